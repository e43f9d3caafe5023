#pragma once
// The global panel hotkey: four key combinations that hide and show the panel from
// anywhere. Registering a global key needs Windows; elsewhere every choice is refused
// as unsupported, and the registration itself sits behind a seam.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace acars::panel {

struct HotkeyChoice {
  std::string_view value;  // as saved
  std::string_view label;  // as shown
  unsigned modifiers;      // Alt 1, Control 2, Shift 4
  unsigned key;            // virtual-key code
};

inline constexpr std::array<HotkeyChoice, 4> CHOICES{{
    {"ctrl+alt+v", "Ctrl+Alt+V", 3, 86},
    {"ctrl+shift+v", "Ctrl+Shift+V", 6, 86},
    {"ctrl+alt+f12", "Ctrl+Alt+F12", 3, 123},
    {"ctrl+shift+f12", "Ctrl+Shift+F12", 6, 123},
}};
// Added to every registration, so a held key does not repeat.
inline constexpr unsigned MOD_NOREPEAT = 0x4000;
// The identifier of the program's one hotkey.
inline constexpr unsigned HOTKEY_ID = 0xB0E1;

// The label of a choice; empty for an empty or unknown value.
std::string label(std::string_view value);

// The system's global-key registration.
class HotkeyRegistrar {
 public:
  virtual ~HotkeyRegistrar() = default;
  virtual bool supported() const = 0;
  // Registers the key, calling `pressed` on a thread of its own for every press; gives
  // whether the system took it within `wait_s`.
  virtual bool register_key(unsigned modifiers, unsigned key, std::function<void()> pressed, double wait_s) = 0;
  // Ends the registration (if any) and its thread.
  virtual void unregister() = 0;
};

// The registrar of this system: one that is not supported off Windows.
std::shared_ptr<HotkeyRegistrar> system_registrar();

class Hotkey {
 public:
  explicit Hotkey(std::shared_ptr<HotkeyRegistrar> registrar = system_registrar());
  ~Hotkey();
  Hotkey(const Hotkey&) = delete;
  Hotkey& operator=(const Hotkey&) = delete;

  bool supported() const { return registrar_->supported(); }
  // Replaces the current hotkey. True for an empty value (none wanted) or a registered
  // key; false with error() "unknown", "unsupported" or "taken".
  bool start(std::string_view value, std::function<void()> pressed);
  // Forgets the hotkey; error() stays.
  void stop();
  // The registered choice's value; empty when none.
  const std::string& value() const noexcept { return value_; }
  const std::string& error() const noexcept { return error_; }

 private:
  std::shared_ptr<HotkeyRegistrar> registrar_;
  std::string value_;
  std::string error_;
};

}  // namespace acars::panel
