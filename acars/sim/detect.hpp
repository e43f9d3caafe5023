#pragma once
// Finding the running simulator: each candidate source is opened briefly, asked once and
// closed again. The openers are parameters, so the order on Windows is testable anywhere.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acars/sim/sources.hpp"
#include "acars/sim/xplane_udp.hpp"

namespace acars::sim {

// Opens one simulator's source; nullptr (or a throw) when that simulator is not available.
using Opener = std::function<std::shared_ptr<Source>()>;

// An opener for a simulator this build cannot reach: always nullptr.
std::shared_ptr<Source> not_available();

// FSUIPC simulator versions that are MSFS 2020 and MSFS 2024.
inline constexpr std::array<int, 2> kFsMsfs = {13, 14};
// Listening for X-Plane's beacon when checking for X-Plane behind XPUIPC.
inline constexpr double kXplaneBehindListenS = 1.1;
// How long Infinite Flight's discovery may look.
inline constexpr double kInfiniteDiscoveryS = 1.5;

struct DetectOpeners {
  // MSFS through SimConnect, FSUIPC, and X-Plane (an XPlaneSource without a host); the
  // defaults of default_openers open the real ones.
  Opener msfs = not_available;
  Opener fsuipc = not_available;
  Opener xplane;
  // Whether Infinite Flight's discovery finds a device within the timeout in seconds.
  std::function<bool(double timeout_s)> infinite = [](double) { return false; };
  // The simulator version an open FSUIPC source's link reports; 0 when unknown.
  std::function<int(Source&)> fs_version = [](Source&) { return 0; };
  // Where X-Plane's beacon is listened for.
  BeaconListen beacon;
  // The Windows order applies (MSFS, FSUIPC, X-Plane for "auto").
  bool windows = kRunsOnWindows;

#ifdef _WIN32
  static constexpr bool kRunsOnWindows = true;
#else
  static constexpr bool kRunsOnWindows = false;
#endif
};

// The openers of this build: X-Plane is opened without a host (its beacon listened for as
// `beacon` says); the rest are not available.
DetectOpeners default_openers(const BeaconListen& beacon = {});

// The display name (kSimNames) of the simulator of `kind` that answers, or nothing. Never
// throws; every candidate it opened is closed before it returns.
std::optional<std::string> detect(SimKind kind, const DetectOpeners& openers = default_openers());
// The same for a kind's text; nothing for a text that names no kind.
std::optional<std::string> detect(std::string_view kind,
                                  const DetectOpeners& openers = default_openers());

// Whether an open FSUIPC source is XPUIPC in front of an X-Plane that can be read directly:
// false for FSUIPC inside MSFS (version 13 or 14), else whether a beacon is heard.
namespace detail {
bool xplane_behind(Source& source, const DetectOpeners& openers = default_openers());
}  // namespace detail

}  // namespace acars::sim
