#pragma once
// The global panel hotkey: four key combinations that hide and show the panel from
// anywhere. Registering a global key needs Windows; elsewhere every choice is refused
// as unsupported. The registration sits behind a seam, and the message loop that holds a
// key over the system's calls behind another.
#include <array>
#include <cstdint>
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

inline constexpr std::array<HotkeyChoice, 4> kChoices{{
    {"ctrl+alt+v", "Ctrl+Alt+V", 3, 86},
    {"ctrl+shift+v", "Ctrl+Shift+V", 6, 86},
    {"ctrl+alt+f12", "Ctrl+Alt+F12", 3, 123},
    {"ctrl+shift+f12", "Ctrl+Shift+F12", 6, 123},
}};
// Added to every registration, so a held key does not repeat.
inline constexpr unsigned kModNorepeat = 0x4000;
// The identifier of the program's one hotkey.
inline constexpr unsigned kHotkeyId = 0xB0E1;
// The messages of the loop: a press of a registered key, and the end of the loop.
inline constexpr unsigned kWmHotkey = 0x0312;
inline constexpr unsigned kWmQuit = 0x0012;

// The label of a choice; empty for an empty or unknown value.
std::string label(std::string_view value);

// The system's global-key registration.
class HotkeyRegistrar {
 public:
  virtual ~HotkeyRegistrar() = default;
  virtual bool supported() const = 0;
  // Registers the key, calling `pressed` on a thread of its own for every press; gives
  // whether the system took it within `wait_s`.
  virtual bool register_key(unsigned modifiers, unsigned key, std::function<void()> pressed,
                            double wait_s) = 0;
  // Ends the registration (if any) and its thread.
  virtual void unregister() = 0;
};

// The registrar of this system: one that is not supported off Windows.
std::shared_ptr<HotkeyRegistrar> system_registrar();

// One message of a thread's queue.
struct HotkeyMessage {
  unsigned message = 0;
  // For kWmHotkey, the identifier of the key pressed.
  std::uintptr_t param = 0;
};

// The system's calls a message loop makes to hold a global key (Windows: RegisterHotKey,
// UnregisterHotKey, GetMessageW, PostThreadMessageW). The key belongs to the thread that
// registers it, and its presses arrive in that thread's queue.
class HotkeyCalls {
 public:
  virtual ~HotkeyCalls() = default;
  // The calling thread's identifier, once it has a queue that messages can be posted to.
  virtual std::uint32_t current_thread() = 0;
  // Registers the key for the calling thread; false when the system refuses it.
  virtual bool register_hotkey(unsigned id, unsigned modifiers, unsigned key) = 0;
  virtual void unregister_hotkey(unsigned id) = 0;
  // Waits for the calling thread's next message: above 0 for a message, 0 for kWmQuit, below
  // 0 for a failure.
  virtual int get_message(HotkeyMessage& out) = 0;
  // Puts a message into a thread's queue; false when it cannot.
  virtual bool post_thread_message(std::uint32_t thread, unsigned message) = 0;
};

// A registrar that holds the key on a message loop of its own thread (`acars-hotkey`) over
// `calls`: register_key waits `wait_s` for the loop to say whether the key was taken;
// unregister ends the loop, waiting at most 1 s before it lets a stuck loop go.
std::shared_ptr<HotkeyRegistrar> loop_registrar(std::shared_ptr<HotkeyCalls> calls);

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
