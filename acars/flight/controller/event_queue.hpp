#pragma once
// The queue that carries the controller's events from its threads to the front end's.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "acars/flight/controller/controller_events.hpp"

namespace acars::flight {

// Unbounded, first in first out; putting never blocks, any thread may put, only the front
// end takes.
class EventQueue {
 public:
  // Called after each put, on the putting thread: a window wakes its own thread with it. It
  // must not block nor take the queue.
  void on_put(std::function<void()> wake);
  void put(ControllerEvent event);
  // The oldest event, or nothing when empty.
  std::optional<ControllerEvent> take();
  // Waits up to `seconds` for an event; nothing when none came.
  std::optional<ControllerEvent> take_for(double seconds);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ControllerEvent> items_;
  std::shared_ptr<const std::function<void()>> wake_;
};

}  // namespace acars::flight
