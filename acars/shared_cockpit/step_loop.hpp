#pragma once
// The thread shell both cockpit runners stand on: a core shared with the counted daemon thread,
// which runs twenty steps a second under the core's lock until it is stopped, then its close
// under the lock. A failing step is logged and the next one runs, so one bad message never ends
// a shared flight. The thread holds its own share of the core, so a runner dropped while its
// loop runs never frees what the loop uses.
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "acars/common/clock.hpp"

namespace acars::cockpit {

// What a runner shares with its thread; a runner's core adds its state, step and close.
struct StepCore {
  explicit StepCore(std::shared_ptr<Clock> clock) : stop(std::move(clock)) {}
  StepCore(const StepCore&) = delete;
  StepCore& operator=(const StepCore&) = delete;
  virtual ~StepCore() = default;

  // One step of the loop, under `lock`; may throw.
  virtual void step() = 0;
  // Lets go of the outside parts, under `lock`, when the loop ends or the owner closes.
  virtual void close() = 0;

  std::mutex lock;
  StopFlag stop;
  StopFlag closed;
};

// Starts, stops and closes one core's loop. Dropping it asks the loop to end; never waits.
class StepLoop {
 public:
  // `thread` names the daemon thread, `what` a failing step in the log.
  StepLoop(std::shared_ptr<StepCore> core, std::string thread, std::string what);
  StepLoop(const StepLoop&) = delete;
  StepLoop& operator=(const StepLoop&) = delete;
  ~StepLoop();

  // Starts the loop on its thread (once).
  void start();
  // Asks the loop to end after its step; it then closes.
  void stop();
  bool stopped() const;
  // Waits up to `seconds` for the core to have closed; true when it has.
  bool wait_closed(double seconds);
  // Closes the core on the calling thread, for an owner whose loop never ran.
  void close();
  // One step on the calling thread.
  void step();

 private:
  std::shared_ptr<StepCore> core_;
  std::string thread_;
  std::string what_;
  bool started_ = false;
};

}  // namespace acars::cockpit
