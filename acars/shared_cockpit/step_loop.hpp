#pragma once
// The loop a cockpit runner's thread runs: twenty steps a second under the runner's lock until
// it is stopped, then its close under the lock. A failing step is logged and the next one runs,
// so one bad message never ends a shared flight.
#include <exception>
#include <mutex>
#include <string_view>

#include <spdlog/spdlog.h>

#include "acars/shared_cockpit/link.hpp"

namespace acars::cockpit {

// `core` has `lock`, `stop` (a StopFlag), `closed` and the members `step()` and `close()`;
// `what` names the step in the log.
template <class Core>
void run_steps(Core& core, std::string_view what) {
  while (!core.stop.is_set()) {
    {
      std::lock_guard<std::mutex> hold(core.lock);
      try {
        core.step();
      } catch (const std::exception& e) {
        spdlog::error("{}: {}", what, e.what());
      }
    }
    core.stop.wait_for(1.0 / kPerSecond);
  }
  {
    std::lock_guard<std::mutex> hold(core.lock);
    core.close();
  }
  core.closed.set();
}

}  // namespace acars::cockpit
