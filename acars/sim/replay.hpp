#pragma once
// The recorded-samples file: one JSON line {"t": seconds since recording began, "s": sample}
// a sample; its reader, and a source that plays a recording back in time.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::sim {

// One line of the file (with its line feed): the time rounded half-even to 3 places.
std::string recording_line(double seconds, const tracking::Snapshot& sample);

// A recording read back: (seconds since recording began, sample).
using Recording = std::vector<std::pair<double, tracking::Snapshot>>;
// The samples of a recording text; throws BadValue or WrongType (naming the line) on the
// first line that is not a sample.
Recording parse_recording(std::string_view text);
// parse_recording of a file; SystemFailure when it cannot be read.
Recording load_recording(const std::filesystem::path& path);

// Plays a recording back in time; `read` never gives nothing.
class ReplaySource final : public Source {
 public:
  // Throws BadValue "the recording is empty" for no samples.
  explicit ReplaySource(Recording samples, double speed = 1.0,
                        std::shared_ptr<Clock> clock = SystemClock::shared());

  // The latest sample whose time has come (the first one until the second's time).
  std::optional<tracking::Snapshot> read() override;
  void close() override {}
  // A replay needs no simulator; it counts as the demo flight.
  std::string simulator_code() const override { return "demo"; }

  // Whether the last sample's time has been reached.
  bool finished() const;

 private:
  double elapsed() const;

  Recording samples_;
  double speed_;
  std::shared_ptr<Clock> clock_;
  double start_;
  std::size_t index_ = 0;
};

}  // namespace acars::sim
