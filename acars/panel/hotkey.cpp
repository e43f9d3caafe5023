#include "acars/panel/hotkey.hpp"

#include <algorithm>
#include <utility>

namespace acars::panel {

namespace {

const HotkeyChoice* choice_of(std::string_view value) {
  const auto it = std::find_if(CHOICES.begin(), CHOICES.end(), [&](const HotkeyChoice& c) { return c.value == value; });
  return it == CHOICES.end() ? nullptr : &*it;
}

// Off Windows there is no global key to register.
class UnsupportedRegistrar final : public HotkeyRegistrar {
 public:
  bool supported() const override { return false; }
  bool register_key(unsigned, unsigned, std::function<void()>, double) override { return false; }
  void unregister() override {}
};

// How long the system may take to answer a registration.
constexpr double REGISTER_WAIT_S = 2.0;

}  // namespace

std::string label(std::string_view value) {
  const HotkeyChoice* c = choice_of(value);
  return c == nullptr ? std::string() : std::string(c->label);
}

std::shared_ptr<HotkeyRegistrar> system_registrar() { return std::make_shared<UnsupportedRegistrar>(); }

Hotkey::Hotkey(std::shared_ptr<HotkeyRegistrar> registrar)
    : registrar_(registrar ? std::move(registrar) : system_registrar()) {}

Hotkey::~Hotkey() { stop(); }

bool Hotkey::start(std::string_view value, std::function<void()> pressed) {
  stop();
  error_.clear();
  if (value.empty()) return true;
  const HotkeyChoice* c = choice_of(value);
  if (c == nullptr) {
    error_ = "unknown";
    return false;
  }
  if (!registrar_->supported()) {
    error_ = "unsupported";
    return false;
  }
  // A press must never end the loop that delivers it.
  auto guarded = [pressed = std::move(pressed)] {
    try {
      if (pressed) pressed();
    } catch (...) {
    }
  };
  if (!registrar_->register_key(c->modifiers | MOD_NOREPEAT, c->key, std::move(guarded), REGISTER_WAIT_S)) {
    error_ = "taken";
    stop();
    return false;
  }
  value_ = std::string(value);
  return true;
}

void Hotkey::stop() {
  registrar_->unregister();
  value_.clear();
}

}  // namespace acars::panel
