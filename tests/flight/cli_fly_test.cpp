// The command line's flight step: how a flight's end becomes the exit code and the last
// line, and that the source is closed whatever the flight threw.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/flight/cli/cli.hpp"
#include "acars/sim/sources.hpp"

namespace acars::flight {
namespace {

// A source that only counts its closes; closing it may fail.
class CountingSource final : public sim::Source {
 public:
  explicit CountingSource(bool close_fails = false) : close_fails_(close_fails) {}
  std::optional<Snapshot> read() override { return std::nullopt; }
  void close() override {
    ++closed;
    if (close_fails_) throw SystemFailure("the link is gone");
  }
  std::string simulator_code() const override { return "demo"; }
  int closed = 0;

 private:
  bool close_fails_;
};

struct Ending {
  std::string name;
  std::function<void()> flight;
  int code;
  // Where the line goes and a part of it.
  bool on_stderr;
  std::string line;
};

TEST(CliFlightStep, EveryEndingGivesItsCodeAndLineAndClosesTheSource) {
  const Ending endings[] = {
      {"done", [] {}, 0, false, ""},
      {"a fault of no kind of ours", [] { throw std::logic_error("vector index out of range"); }, 1,
       true,
       "The flight stopped on an unexpected error: std::logic_error: vector index out of range\n"},
      {"not even an exception", [] { throw 42; }, 1, true,
       "The flight stopped on an unexpected error: Error: unknown error\n"},
      {"one of the program's errors", [] { throw ConnectionFailure("the simulator went away"); }, 1,
       true, "the simulator went away\n"},
      {"a refusal of the crew centre", [] { throw ApiError(422, "bad PIREP"); }, 1, true,
       "HTTP 422: bad PIREP\n"},
      {"a queued PIREP", [] { throw PirepQueued("Your PIREP waits in the outbox.", false, false); },
       1, false, "Your PIREP waits in the outbox.\n"},
      {"interrupted", [] { throw Interrupted(); }, 130, false,
       "Stopped. The flight so far is saved"},
  };
  for (const Ending& e : endings) {
    for (const bool close_fails : {false, true}) {
      auto source = std::make_shared<CountingSource>(close_fails);
      StopFlag interrupted;
      const sim::Source* seen = nullptr;
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const int code = fly_source(
          source,
          [&](const std::shared_ptr<sim::Source>& flown) {
            seen = flown.get();
            e.flight();
          },
          interrupted);
      const std::string out = testing::internal::GetCapturedStdout();
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(code, e.code) << e.name;
      EXPECT_EQ(seen, source.get()) << e.name;
      EXPECT_EQ(source->closed, 1) << e.name << (close_fails ? ", the close failing" : "");
      if (e.line.empty()) {
        EXPECT_EQ(out + err, "") << e.name;
      } else {
        EXPECT_NE((e.on_stderr ? err : out).find(e.line), std::string::npos)
            << e.name << ": out " << out << " err " << err;
      }
    }
  }
}

TEST(CliFlightStep, AQueuedPirepAfterAnInterruptEndsAsInterrupted) {
  auto source = std::make_shared<CountingSource>();
  StopFlag interrupted;
  interrupted.set();
  testing::internal::CaptureStdout();
  const int code = fly_source(
      source,
      [](const std::shared_ptr<sim::Source>&) {
        throw PirepQueued("Your PIREP waits in the outbox.", false, false);
      },
      interrupted);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 130);
  EXPECT_EQ(out,
            "Your PIREP waits in the outbox.\n\nStopped. The flight so far is saved: start ACARS "
            "again to carry on "
            "with it.\n");
  EXPECT_EQ(source->closed, 1);
}

// An interrupt claims a saved flight only when one is on disk.
TEST(CliFlightStep, AnInterruptSaysWhetherTheFlightIsSaved) {
  for (const bool saved : {true, false}) {
    auto source = std::make_shared<CountingSource>();
    StopFlag interrupted;
    testing::internal::CaptureStdout();
    const int code = fly_source(
        source, [](const std::shared_ptr<sim::Source>&) { throw Interrupted(); }, interrupted,
        [saved] { return saved; });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 130);
    EXPECT_EQ(out, saved ? "\nStopped. The flight so far is saved: start ACARS again to carry on "
                           "with it.\n"
                         : "\nStopped. Nothing of the flight could be saved on this computer (its "
                           "folder cannot be written); your booking is still open.\n");
  }
}

}  // namespace
}  // namespace acars::flight
