#include "acars/sim/detect.hpp"

#include <algorithm>
#include <vector>

#include "acars/sim/fsuipc_source.hpp"
#include "acars/sim/infinite_flight.hpp"
#include "acars/sim/sources_msfs.hpp"
#include "acars/sim/xplane_source.hpp"

namespace acars::sim {

namespace {

std::string name_of(std::string_view code) { return std::string(sim_name(code).value_or(code)); }

void close_quietly(Source& source) {
  try {
    source.close();
  } catch (...) {
    // A candidate that fails to close has still been tried.
  }
}

// Whether the open candidate of `code` is the running simulator.
bool answers(std::string_view code, Source& source) {
  if (code == "xplane") {
    // The first draining throws when no reply comes within its wait.
    (void)source.read();
    return true;
  }
  if (code == "fsuipc") {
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

std::optional<std::string> detect(std::string_view kind, const DetectOpeners& openers) {
  try {
    if (kind == "demo") return name_of("demo");
    if (kind == "infinite") {
      if (openers.infinite && openers.infinite(kInfiniteDiscoveryS)) return name_of("infinite");
      return std::nullopt;
    }
    std::vector<std::pair<std::string_view, const Opener*>> candidates;
    const bool windows_auto = kind == "auto" && openers.windows;
    if (kind == "msfs" || windows_auto) candidates.emplace_back("msfs", &openers.msfs);
    if (kind == "fsuipc" || windows_auto) candidates.emplace_back("fsuipc", &openers.fsuipc);
    if (kind == "xplane" || kind == "auto") candidates.emplace_back("xplane", &openers.xplane);

    for (const auto& [code, opener] : candidates) {
      std::shared_ptr<Source> source;
      std::optional<std::string> found;
      try {
        if (*opener) source = (*opener)();
        if (source && answers(code, *source)) {
          found = (code == "fsuipc" && kind == "auto" && detail::xplane_behind(*source, openers))
                      ? name_of("xplane")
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

}  // namespace acars::sim
