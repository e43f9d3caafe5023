#pragma once
// The simulator add-ons the controller puts in place once at start-up, on a daemon thread: the
// toolbar panel package, then the MobiFlight module. Removal takes them out again (removal.hpp).
#include <filesystem>
#include <functional>
#include <string>

#include "acars/base/lang.hpp"
#include "acars/panel/sim_panel.hpp"
#include "acars/panel/wasm_module.hpp"

namespace acars::flight {

// Whether the start-up installs them on `platform`: only Windows runs the simulator they are for.
constexpr bool installs_at_start(base::Platform platform) noexcept {
  return platform == base::Platform::kWindows;
}

// Installs both into the Community folders that `env` names, the panel's notice going to
// `log`; every problem and failure of each is ignored.
void install_sim_addons(
    const panel::sim_panel::Environment& env, const std::function<void(const std::string&)>& log,
    const std::filesystem::path& vendor = panel::wasm_module::vendor_dir()) noexcept;

}  // namespace acars::flight
