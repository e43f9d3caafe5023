#include "acars/panel/hotkey.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "acars/common/thread.hpp"

namespace acars::panel {

namespace {

const HotkeyChoice* hotkey_choice_of(std::string_view value) {
  const auto it = std::find_if(kChoices.begin(), kChoices.end(),
                               [&](const HotkeyChoice& c) { return c.value == value; });
  return it == kChoices.end() ? nullptr : &*it;
}

// Off Windows there is no global key to register.
class UnsupportedRegistrar final : public HotkeyRegistrar {
 public:
  bool supported() const override { return false; }
  bool register_key(unsigned, unsigned, std::function<void()>, double) override { return false; }
  void unregister() override {}
};

// How long the system may take to answer a registration.
constexpr double kHotkeyRegisterWaitS = 2.0;
// How long a loop may take to end after it was told to.
constexpr double kHotkeyLoopEndS = 1.0;

// What one message loop shares with its owner. The loop holds its own share, so an owner that
// lets a stuck loop go never frees what the loop still touches.
struct HotkeyLoopShare {
  std::shared_ptr<HotkeyCalls> calls;
  std::function<void()> pressed;
  unsigned modifiers = 0;
  unsigned key = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::uint32_t> thread;
  // Written by the loop alone, once: whether the key was registered.
  std::optional<bool> registered;
  bool ended = false;
  // Set by the owner: a loop that has not noted its thread yet ends before it registers.
  bool cancelled = false;
};

void run_hotkey_loop(const std::shared_ptr<HotkeyLoopShare>& share) {
  HotkeyCalls& calls = *share->calls;
  const std::uint32_t me = calls.current_thread();
  const auto end = [&] {
    std::lock_guard lock(share->mu);
    share->ended = true;
    share->cv.notify_all();
  };
  {
    std::lock_guard lock(share->mu);
    share->thread = me;
    if (share->cancelled) {
      share->ended = true;
      share->cv.notify_all();
      return;
    }
  }
  const bool ok = calls.register_hotkey(kHotkeyId, share->modifiers, share->key);
  {
    std::lock_guard lock(share->mu);
    share->registered = ok;
    share->cv.notify_all();
  }
  if (!ok) return end();
  // An owner that stops from here on finds the thread noted and posts the quit, also when it
  // gave up waiting for the answer above.
  HotkeyMessage msg;
  while (calls.get_message(msg) > 0)
    if (msg.message == kWmHotkey && msg.param == kHotkeyId) share->pressed();
  calls.unregister_hotkey(kHotkeyId);
  end();
}

class LoopRegistrar final : public HotkeyRegistrar {
 public:
  explicit LoopRegistrar(std::shared_ptr<HotkeyCalls> calls) : calls_(std::move(calls)) {}
  ~LoopRegistrar() override { unregister(); }
  LoopRegistrar(const LoopRegistrar&) = delete;
  LoopRegistrar& operator=(const LoopRegistrar&) = delete;

  bool supported() const override { return true; }

  bool register_key(unsigned modifiers, unsigned key, std::function<void()> pressed,
                    double wait_s) override {
    unregister();
    auto share = std::make_shared<HotkeyLoopShare>();
    share->calls = calls_;
    share->pressed = std::move(pressed);
    share->modifiers = modifiers;
    share->key = key;
    share_ = share;
    thread_ = start_thread("acars-hotkey", [share] { run_hotkey_loop(share); });
    std::unique_lock lock(share->mu);
    share->cv.wait_for(lock, std::chrono::duration<double>(wait_s),
                       [&] { return share->registered.has_value(); });
    return share->registered.value_or(false);
  }

  void unregister() override {
    if (!share_) return;
    std::optional<std::uint32_t> thread;
    {
      std::lock_guard lock(share_->mu);
      share_->cancelled = true;
      if (!share_->ended) thread = share_->thread;
    }
    if (thread) share_->calls->post_thread_message(*thread, kWmQuit);
    bool ended = false;
    {
      std::unique_lock lock(share_->mu);
      ended = share_->cv.wait_for(lock, std::chrono::duration<double>(kHotkeyLoopEndS),
                                  [&] { return share_->ended; });
    }
    if (ended)
      thread_.join();
    else
      thread_.detach();
    share_.reset();
  }

 private:
  std::shared_ptr<HotkeyCalls> calls_;
  std::shared_ptr<HotkeyLoopShare> share_;
  std::jthread thread_;
};

}  // namespace

std::string label(std::string_view value) {
  const HotkeyChoice* c = hotkey_choice_of(value);
  return c == nullptr ? std::string() : std::string(c->label);
}

std::shared_ptr<HotkeyRegistrar> system_registrar() {
  return std::make_shared<UnsupportedRegistrar>();
}

std::shared_ptr<HotkeyRegistrar> loop_registrar(std::shared_ptr<HotkeyCalls> calls) {
  return std::make_shared<LoopRegistrar>(std::move(calls));
}

Hotkey::Hotkey(std::shared_ptr<HotkeyRegistrar> registrar)
    : registrar_(registrar ? std::move(registrar) : system_registrar()) {}

Hotkey::~Hotkey() { stop(); }

bool Hotkey::start(std::string_view value, std::function<void()> pressed) {
  stop();
  error_.clear();
  if (value.empty()) return true;
  const HotkeyChoice* c = hotkey_choice_of(value);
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
  if (!registrar_->register_key(c->modifiers | kModNorepeat, c->key, std::move(guarded),
                                kHotkeyRegisterWaitS)) {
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
