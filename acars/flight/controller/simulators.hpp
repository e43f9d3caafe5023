#pragma once
// The controller's simulator part: how the simulators are reached, the window's choice, the
// probe turn the background and departure probes and the worker's opening take in turn, and
// what the departure probe saw, under a lock of its own. The probes and the worker hold shares
// of it, never the controller.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/flight/controller/controller_types.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::flight {

// The quiet-simulator warning's changes: no data for too long, and data again.
enum class SimQuiet { kLost, kBack };

class Simulators {
 public:
  // How the simulators are reached, replaced whole: an opening that outlasts the controller
  // holds its own share.
  struct Access {
    SimOpeners openers;
    OpenHook own;
  };

  Simulators();
  Simulators(const Simulators&) = delete;
  Simulators& operator=(const Simulators&) = delete;

  std::shared_ptr<const Access> access() const;
  void use_openers(SimOpeners openers);
  void use_opening(OpenHook open);

  // The simulator kind chosen in the window.
  sim::SimKind choice() const;
  void choose(sim::SimKind kind);

  // The probe turn: taken on one thread and given back on another. Probes try it and skip
  // when it is held; the worker waits for it in steps while it opens the simulator.
  bool try_take_turn();
  bool take_turn_within(std::chrono::milliseconds wait);
  void give_turn();

  // What the last departure probe saw for the current booking.
  void saw(Json seen);
  std::optional<Json> seen() const;
  // The bookings whose tracking this run started by itself; only grows.
  bool started_by_itself(const tracking::BookingId& booking_id) const;
  void mark_started(const tracking::BookingId& booking_id);

  // The quiet-simulator warning when it changes at `now`, for a board that says whether a
  // flight runs and when the simulator was last seen.
  std::optional<SimQuiet> quiet_change(bool tracking, std::optional<double> seen, double now,
                                       double bad_after, double good_within);
  void clear_quiet();

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Access> access_;
  sim::SimKind choice_ = sim::SimKind::kAuto;
  std::binary_semaphore turn_{1};
  std::optional<Json> seen_;
  std::vector<tracking::BookingId> started_;
  bool warned_quiet_ = false;
};

}  // namespace acars::flight
