// Simulator detection: the candidate order with fake openers, and the X-Plane candidate over
// real UDP with its beacon on loopback.
#include "acars/sim/detect.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/sim/xplane_source.hpp"
#include "tests/sim/scripted_xplane.hpp"
#include "tests/sim/udp_peer.hpp"

namespace acars::sim {
namespace {

using testing::hex;
using testing::ScriptedXplane;
using testing::UdpPeer;

// A candidate whose read answers as told; it notes what was done to it.
class FakeSim final : public Source {
 public:
  FakeSim(std::string code, std::vector<std::string>& calls, std::optional<Snapshot> sample,
          bool read_throws, bool close_throws)
      : code_(std::move(code)),
        calls_(calls),
        sample_(std::move(sample)),
        read_throws_(read_throws),
        close_throws_(close_throws) {}
  std::optional<Snapshot> read() override {
    // Noted before the throw, so a failed read shows up in the call list as well; close() does the
    // same.
    calls_.push_back("read " + code_);
    if (read_throws_) throw ConnectionFailure("no answer");
    return sample_;
  }
  void close() override {
    calls_.push_back("close " + code_);
    if (close_throws_) throw ConnectionFailure("close failed");
  }
  std::string simulator_code() const override { return code_; }

 private:
  std::string code_;
  // Refers to the list inside Fakes, which must therefore outlive the sources its openers hand
  // out.
  std::vector<std::string>& calls_;
  std::optional<Snapshot> sample_;
  bool read_throws_, close_throws_;
};

Snapshot at(double lat, double lon) {
  Snapshot s;
  s.lat = lat;
  s.lon = lon;
  return s;
}

// What each fake simulator does when opened.
enum class Sim { kAbsent, kThrows, kAnswers, kSilent, kAtZero, kCloseThrows };

// The openers capture `this`, so a Fakes has to stay where it was built: a copy would carry
// openers that still write to the first object's list.
struct Fakes {
  std::vector<std::string> calls;
  DetectOpeners openers;

  Fakes(bool windows, Sim msfs, Sim fsuipc, Sim xplane, int fs_version = 0) {
    openers.windows = windows;
    openers.msfs = opener("msfs", msfs);
    openers.fsuipc = opener("fsuipc", fsuipc);
    openers.xplane = opener("xplane", xplane);
    openers.fs_version = [fs_version](Source&) { return fs_version; };
    openers.infinite = [this](double timeout_s) {
      // std::to_string gives "1.500000"; the first three characters are enough to check the
      // timeout.
      calls.push_back("infinite " + std::to_string(timeout_s).substr(0, 3));
      return true;
    };
  }

  Opener opener(const std::string& code, Sim sim) {
    return [this, code, sim]() -> std::shared_ptr<Source> {
      // Noted before the outcome is chosen, so that a simulator that is absent or throws still
      // leaves an "open" entry. No "close" follows for those two, as there is no source to close.
      calls.push_back("open " + code);
      switch (sim) {
        case Sim::kAbsent:
          return nullptr;
        case Sim::kThrows:
          throw ConnectionFailure(code + " is not running");
        case Sim::kAnswers:
          return std::make_shared<FakeSim>(code, calls, at(50, 8), false, false);
        case Sim::kSilent:
          return std::make_shared<FakeSim>(code, calls, std::nullopt, true, false);
        // The read succeeds but gives 0,0, which detection must take as no aircraft and go on to
        // the next candidate.
        case Sim::kAtZero:
          return std::make_shared<FakeSim>(code, calls, at(0, 0), false, false);
        case Sim::kCloseThrows:
          return std::make_shared<FakeSim>(code, calls, at(50, 8), false, true);
      }
      // Each enumerator returns or throws above; this is reached only by a value outside them.
      return nullptr;
    };
  }
};

std::string joined(const std::vector<std::string>& calls) {
  std::string out;
  for (const auto& c : calls) out += (out.empty() ? "" : ", ") + c;
  return out;
}

// Listening for beacons on a loopback port where none are sent.
BeaconListen quiet_beacon() {
  ScriptedXplane holder;  // a port the system just handed out, free again once closed
  BeaconListen l;
  // Read while the holder still has the port; the holder is released on return, so that the
  // listener can bind it.
  l.port = static_cast<std::uint16_t>(holder.port());
  l.interface_address = "127.0.0.1";
  return l;
}

TEST(Detect, CandidateOrderAndResults) {
  // `calls` holds the complete list in order, so a superfluous open or a forgotten close fails the
  // case too. MSFS counts as found once it opens, with no read, while FSUIPC and X-Plane must also
  // deliver a usable sample.
  const struct {
    const char* what;
    const char* kind;
    bool windows;
    Sim msfs, fsuipc, xplane;
    std::optional<std::string> found;
    const char* calls;
  } cases[] = {
      {"auto on Windows with MSFS running", "auto", true, Sim::kAnswers, Sim::kAnswers,
       Sim::kAnswers, "MSFS", "open msfs, close msfs"},
      {"auto on Windows, MSFS fails, FSUIPC at 0,0, X-Plane answers", "auto", true, Sim::kThrows,
       Sim::kAtZero, Sim::kAnswers, "X-Plane",
       "open msfs, open fsuipc, read fsuipc, close fsuipc, open xplane, read xplane, close xplane"},
      {"auto elsewhere tries X-Plane alone", "auto", false, Sim::kAnswers, Sim::kAnswers,
       Sim::kSilent, std::nullopt, "open xplane, read xplane, close xplane"},
      {"msfs chosen on Linux", "msfs", false, Sim::kAbsent, Sim::kAnswers, Sim::kAnswers,
       std::nullopt, "open msfs"},
      {"xplane chosen on Windows", "xplane", true, Sim::kAnswers, Sim::kAnswers, Sim::kAnswers,
       "X-Plane", "open xplane, read xplane, close xplane"},
      {"a failing close is ignored", "fsuipc", false, Sim::kAnswers, Sim::kCloseThrows,
       Sim::kAnswers, "FSUIPC", "open fsuipc, read fsuipc, close fsuipc"},
      {"a silent FSUIPC is closed and the next is tried", "auto", true, Sim::kAbsent, Sim::kSilent,
       Sim::kSilent, std::nullopt,
       "open msfs, open fsuipc, read fsuipc, close fsuipc, open xplane, read xplane, close xplane"},
      {"demo opens nothing", "demo", true, Sim::kAnswers, Sim::kAnswers, Sim::kAnswers,
       "Demo flight", ""},
      {"infinite asks its discovery for 1.5 s", "infinite", false, Sim::kAnswers, Sim::kAnswers,
       Sim::kAnswers, "Infinite Flight", "infinite 1.5"},
      {"an unknown kind finds nothing", "p3d", true, Sim::kAnswers, Sim::kAnswers, Sim::kAnswers,
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Fakes f(c.windows, c.msfs, c.fsuipc, c.xplane);
    // With no beacon to hear, an FSUIPC that answers is reported as itself and not as an X-Plane
    // behind it.
    f.openers.beacon = quiet_beacon();
    EXPECT_EQ(detect(c.kind, f.openers), c.found) << c.what;
    EXPECT_EQ(joined(f.calls), c.calls) << c.what;
  }
}

// The beacon of an X-Plane on this computer, sent to a loopback port for a while.
struct Beacon {
  explicit Beacon(std::uint16_t xplane_port, int rounds = 400)
      : listen(quiet_beacon()),
        peer({"beacon", "239.255.1.1", std::to_string(listen.port), "127.0.0.1",
              std::to_string(rounds), "0.02",
              hex(testing::master_beacon(xplane_port, "sim-rig"))}) {}
  // Must stay declared before `peer`: members are initialised in declaration order, and the
  // arguments of `peer` read listen.port.
  BeaconListen listen;
  UdpPeer peer;
};

TEST(Detect, XplaneBehindFsuipcNeedsABeaconAndNoMsfsVersion) {
  // The simulators are the same in each row: MSFS fails and FSUIPC answers. Only the version or
  // the chosen kind varies. Version 0 with a beacon means X-Plane, version 14 keeps FSUIPC despite
  // the beacon, and a kind chosen by name is not reinterpreted.
  const struct {
    const char* what;
    const char* kind;
    int fs_version;
    std::string found;
  } cases[] = {
      {"X-Plane behind XPUIPC", "auto", 0, "X-Plane"},
      {"FSUIPC inside MSFS 2024 with an X-Plane elsewhere", "auto", 14, "FSUIPC"},
      {"FSUIPC chosen by name", "fsuipc", 0, "FSUIPC"},
  };
  Beacon beacon(49000);
  // Waits for the helper to report that it is up, since detection would otherwise listen before a
  // beacon is sent.
  ASSERT_EQ(beacon.peer.line(), "ready");
  for (const auto& c : cases) {
    Fakes f(true, Sim::kThrows, Sim::kAnswers, Sim::kAnswers, c.fs_version);
    f.openers.beacon = beacon.listen;
    EXPECT_EQ(detect(c.kind, f.openers), c.found) << c.what;
  }
  // Without a beacon nothing is behind it.
  Fakes f(true, Sim::kThrows, Sim::kAnswers, Sim::kAnswers);
  // Same simulators and version 0 as in the first row above; only the beacon is gone, and the
  // answer changes from X-Plane to FSUIPC.
  f.openers.beacon = quiet_beacon();
  EXPECT_EQ(detect("auto", f.openers), "FSUIPC");
}

// Uses the steady clock, so that a change of the system time during a test cannot distort the
// measured span.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Detect, FindsXplaneByItsBeacon) {
  ScriptedXplane xp;
  Beacon beacon(xp.port());
  ASSERT_EQ(beacon.peer.line(), "ready");
  // detect() blocks until it has its answer, so the scripted simulator has to reply from another
  // thread. The jthread is declared last and is therefore joined first, while `xp`, which it uses
  // by reference, still exists.
  std::jthread answering([&] {
    xp.answer(testing::reply({{0, 50.0f}, {1, 8.5f}, {2, 100.0f}}), 15);
  });
  EXPECT_EQ(detect("auto", default_openers(beacon.listen)), "X-Plane");
}

TEST(Detect, NothingWithinAboutSevenSecondsWithoutXplane) {
  const auto t0 = std::chrono::steady_clock::now();
  // No beacon: the source falls back to 127.0.0.1:49000, where nothing answers here.
  const auto found = detect("xplane", default_openers(quiet_beacon()));
  // Taken directly after detect() returns, before the skip check, so that it covers the search
  // alone.
  const double took = seconds_since(t0);
  if (found) GTEST_SKIP() << "something answers on 127.0.0.1:49000 on this machine";
  // The lower bound shows that the source waited its full first period instead of giving up early;
  // the upper one leaves about two seconds for a slow machine.
  EXPECT_GE(took, kFirstWaitS);
  EXPECT_LT(took, 9.0);
}

}  // namespace
}  // namespace acars::sim
