/*
 * Checks how Hotkey turns a chosen name into a registration, using a registrar that keeps the last
 * key and callback it was given. A test shares that registrar with the Hotkey, so it can read the
 * held key, make the next registration fail, or run the callback as a key press would. Results
 * show in value() and error(): a failed start leaves no value and names its reason.
 */
#include "acars/panel/hotkey.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace acars::panel {
namespace {

// Registers whatever it is asked, like a system where no other program holds a key.
class Registrar final : public HotkeyRegistrar {
 public:
  bool supported() const override { return true; }
  bool register_key(unsigned modifiers, unsigned key, std::function<void()> pressed,
                    double) override {
    // A refusal returns before anything is stored, so only successful registrations are counted.
    if (refuse) return false;
    ++registrations;
    held = {modifiers, key};
    press = std::move(pressed);
    return true;
  }
  void unregister() override { held.reset(); }
  bool refuse = false;
  int registrations = 0;
  std::optional<std::pair<unsigned, unsigned>> held;
  std::function<void()> press;
};

TEST(Hotkey, LabelsOfTheFourChoicesOnly) {
  EXPECT_EQ(label("ctrl+shift+f12"), "Ctrl+Shift+F12");
  EXPECT_EQ(label("ctrl+alt+v"), "Ctrl+Alt+V");
  EXPECT_EQ(label(""), "");
  EXPECT_EQ(label("Ctrl+Alt+V"), "");
}

TEST(Hotkey, StartReplacesTheKeyAndAFailureLeavesNone) {
  auto r = std::make_shared<Registrar>();
  Hotkey h(r);
  EXPECT_TRUE(h.start("ctrl+shift+v", [] {}));
  EXPECT_TRUE(h.start("ctrl+alt+v", [] {}));
  EXPECT_EQ(h.value(), "ctrl+alt+v");
  ASSERT_TRUE(r->held);
  // Ctrl+alt+v arrives as key 86 and modifiers 3, with the no-repeat bit added.
  EXPECT_EQ(*r->held, (std::pair<unsigned, unsigned>{3u | kModNorepeat, 86u}));

  // An unknown name still costs the old key: ctrl+alt+v was held until this call.
  EXPECT_FALSE(h.start("ctrl+alt+x", [] {}));
  EXPECT_EQ(h.error(), "unknown");
  EXPECT_EQ(h.value(), "");
  EXPECT_FALSE(r->held);

  r->refuse = true;
  EXPECT_FALSE(h.start("ctrl+alt+f12", [] {}));
  EXPECT_EQ(h.error(), "taken");
  EXPECT_EQ(h.value(), "");

  // The empty name asks for no key, so it succeeds and clears the earlier "taken".
  r->refuse = false;
  EXPECT_TRUE(h.start("", [] {}));
  EXPECT_EQ(h.error(), "");
  EXPECT_FALSE(r->held);
}

TEST(Hotkey, AFailingCallbackNeverReachesTheLoop) {
  auto r = std::make_shared<Registrar>();
  Hotkey h(r);
  int presses = 0;
  ASSERT_TRUE(h.start("ctrl+alt+v", [&] {
    ++presses;
    throw std::runtime_error("panel gone");
  }));
  // This calls what Hotkey handed to the registrar, so the throw has to be caught in there; the
  // count shows the callback did run.
  EXPECT_NO_THROW(r->press());
  EXPECT_EQ(presses, 1);
}

TEST(Hotkey, ThisSystemHasNoGlobalKeys) {
  Hotkey h;
  EXPECT_FALSE(h.supported());
  EXPECT_FALSE(h.start("ctrl+alt+v", [] {}));
  EXPECT_EQ(h.error(), "unsupported");
  // The name is judged before support: "nope" is unknown even here, and the empty name succeeds.
  EXPECT_FALSE(h.start("nope", [] {}));
  EXPECT_EQ(h.error(), "unknown");
  EXPECT_TRUE(h.start("", [] {}));
}

}  // namespace
}  // namespace acars::panel
