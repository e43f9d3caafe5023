#include "acars/sim/detect.hpp"

#include <algorithm>
#include <vector>

#include "acars/sim/fsuipc_source.hpp"
#include "acars/sim/infinite_flight.hpp"
#include "acars/sim/sources_msfs.hpp"
#include "acars/sim/xplane_source.hpp"

namespace acars::sim {

namespace {

std::string name_of(SimKind kind) {
  const std::string_view code = sim_text(kind);
  return std::string(sim_name(code).value_or(code));
}

void close_quietly(Source& source) {
  try {
    source.close();
  } catch (...) {
    // A candidate that fails to close has still been tried.
  }
}

// Whether the open candidate of `code` is the running simulator.
bool answers(SimKind code, Source& source) {
  if (code == SimKind::kXplane) {
    // The first draining throws when no reply comes within its wait.
    (void)source.read();
    return true;
  }
  if (code == SimKind::kFsuipc) {
    const auto sample = source.read();
    return sample && !(sample->lat == 0 && sample->lon == 0);
  }
  return true;  // MSFS: opening is enough
}

}  // namespace

std::shared_ptr<Source> not_available() { return nullptr; }

DetectOpeners default_openers(const BeaconListen& beacon) {
  DetectOpeners openers;
  openers.beacon = beacon;
  openers.xplane = [beacon = openers.beacon]() -> std::shared_ptr<Source> {
    XplaneOptions options;
    options.beacon = beacon;
    return std::make_shared<XPlaneSource>(std::nullopt, kXplanePort, options);
  };
  openers.msfs = [] { return open_msfs(); };
  openers.fsuipc = [] { return open_fsuipc(); };
  openers.infinite = [](double timeout_s) { return find_infinite_flight(timeout_s).has_value(); };
  openers.fs_version = [](Source& source) {
    FsuipcLink* link = source.fsuipc_link();
    return link ? link->ipc().fs_version() : 0;
  };
  return openers;
}

namespace detail {

bool xplane_behind(Source& source, const DetectOpeners& openers) {
  int version = 0;
  try {
    if (openers.fs_version) version = openers.fs_version(source);
  } catch (...) {
    version = 0;
  }
  if (std::find(kFsMsfs.begin(), kFsMsfs.end(), version) != kFsMsfs.end()) return false;
  return find_xplane(kXplaneBehindListenS, openers.beacon).has_value();
}

}  // namespace detail

std::optional<std::string> detect(SimKind kind, const DetectOpeners& openers) {
  try {
    if (kind == SimKind::kDemo) return name_of(SimKind::kDemo);
    if (kind == SimKind::kInfinite) {
      if (openers.infinite && openers.infinite(kInfiniteDiscoveryS)) return name_of(kind);
      return std::nullopt;
    }
    std::vector<std::pair<SimKind, const Opener*>> candidates;
    const bool windows_auto = kind == SimKind::kAuto && openers.windows;
    if (kind == SimKind::kMsfs || windows_auto)
      candidates.emplace_back(SimKind::kMsfs, &openers.msfs);
    if (kind == SimKind::kFsuipc || windows_auto)
      candidates.emplace_back(SimKind::kFsuipc, &openers.fsuipc);
    if (kind == SimKind::kXplane || kind == SimKind::kAuto)
      candidates.emplace_back(SimKind::kXplane, &openers.xplane);

    for (const auto& [code, opener] : candidates) {
      std::shared_ptr<Source> source;
      std::optional<std::string> found;
      try {
        if (*opener) source = (*opener)();
        if (source && answers(code, *source)) {
          found = (code == SimKind::kFsuipc && kind == SimKind::kAuto &&
                   detail::xplane_behind(*source, openers))
                      ? name_of(SimKind::kXplane)
                      : name_of(code);
        }
      } catch (...) {
        found.reset();
      }
      if (source) close_quietly(*source);
      if (found) return found;
    }
  } catch (...) {
    // detect never fails: whatever went wrong, nothing was found.
  }
  return std::nullopt;
}

std::optional<std::string> detect(std::string_view kind, const DetectOpeners& openers) {
  const auto known = sim_kind_of(kind);
  return known ? detect(*known, openers) : std::nullopt;
}

}  // namespace acars::sim
