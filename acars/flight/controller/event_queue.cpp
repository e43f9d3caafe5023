/*
 * Guards a deque with one mutex: put appends at the back, signals one sleeper in take_for and then
 * runs the wake hook, while both takes move the front event out.
 */
#include "acars/flight/controller/event_queue.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace acars::flight {

void EventQueue::on_put(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
}

void EventQueue::put(ControllerEvent event) {
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(event));
    wake = wake_;
  }
  cv_.notify_one();
  // The lock is already released here, so a slow hook holds up no other thread, and the local
  // share keeps the hook alive if on_put replaces it meanwhile.
  if (wake) (*wake)();
}

std::optional<ControllerEvent> EventQueue::take() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  ControllerEvent e = std::move(items_.front());
  items_.pop_front();
  return e;
}

std::optional<ControllerEvent> EventQueue::take_for(double seconds) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
               [&] { return !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  ControllerEvent e = std::move(items_.front());
  items_.pop_front();
  return e;
}

std::size_t EventQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace acars::flight
