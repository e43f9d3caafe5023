#include "acars/flight/controller/start_installs.hpp"

#include <exception>

namespace acars::flight {

void install_sim_addons(const panel::sim_panel::Environment& env,
                        const std::function<void(const std::string&)>& log,
                        const std::filesystem::path& vendor) noexcept {
  // Neither install may keep the other from running, nor reach the controller.
  try {
    (void)panel::sim_panel::install(env, log);
  } catch (const std::exception&) {
  }
  try {
    (void)panel::wasm_module::install(env, vendor);
  } catch (const std::exception&) {
  }
}

}  // namespace acars::flight
