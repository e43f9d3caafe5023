#include "acars/panel/panel_feed.hpp"

namespace acars::panel {

Json idle(bool signed_in) { return Json{{"state", signed_in ? "idle" : "signed out"}}; }

void NoFeed::set_hotkey_label(std::string label) {
  std::lock_guard lock(mu_);
  hotkey_ = std::move(label);
}

std::string NoFeed::hotkey_label() const {
  std::lock_guard lock(mu_);
  return hotkey_;
}

void NoFeed::update(Json status) {
  std::lock_guard lock(mu_);
  status_ = std::move(status);
}

Json NoFeed::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

}  // namespace acars::panel
