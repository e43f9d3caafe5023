#pragma once
// The controller's flight-worker part: what the running flight leaves for the others to see
// (its tracker, last sample and running flag) and the fault drills' slots, under a lock of its
// own. The worker, its update hook and the drills' threads hold shares of it, never the
// controller.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "acars/common/clock.hpp"
#include "acars/flight/controller/serial_source.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::flight {

class FlightState {
 public:
  // A fault applied in the simulator: the source it went to and its code.
  struct FaultSlot {
    std::shared_ptr<SerialSource> source;
    std::optional<std::string> code;
  };
  // The system fault to ask in cruise: due on the monotonic clock once timed.
  struct FaultRequest {
    std::shared_ptr<SerialSource> source;
    tracking::Booking booking;
    std::optional<double> due;
  };
  // What one sample of the flight asks of the update hook.
  struct Step {
    // A system fault that makes the approach faster is applied: the speed check is off.
    bool slats = false;
    // The system fault now due, and the flag its thread sets as it ends.
    std::optional<FaultRequest> ask;
    std::shared_ptr<StopFlag> fault_done;
    // A `live` event is due.
    bool live = false;
  };

  // The running worker's flag, set when it starts (null before the first).
  void running_as(std::shared_ptr<std::atomic<bool>> running);
  bool flying() const;

  // A new flight: no tracker or sample yet, and the next sample's `live` event is due.
  void new_flight();
  // The worker of `booking_id` begins: no drill of an earlier flight is repaired on its source.
  void begin(const tracking::BookingId& booking_id);
  // The drills the worker applied at the start.
  void applied_gate(FaultSlot slot);
  void applied_system(FaultSlot slot);
  void want_system_fault(FaultRequest request);
  // A system fault the fault thread applied: kept when its flight still runs, else false and
  // the caller repairs it.
  bool applied_late(const tracking::BookingId& booking_id, FaultSlot slot);

  // One sample of the flight at `now`; `climbed` says the tracker is in cruise above the floor.
  Step saw(const std::shared_ptr<tracking::FlightTracker>& tracker,
           const tracking::Snapshot& sample, double now, bool climbed, double live_every,
           double fault_after_min, double fault_after_max);

  // The worker ends: no late system fault is kept from now; the running fault thread's flag.
  std::shared_ptr<StopFlag> end();
  // The applied faults, taken for repair (gate then system); none is asked later.
  std::pair<FaultSlot, FaultSlot> take_faults();

  std::shared_ptr<tracking::FlightTracker> tracker() const;
  std::optional<tracking::Snapshot> sample() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<tracking::FlightTracker> tracker_;
  std::optional<tracking::Snapshot> sample_;
  double last_live_ = -1e300;
  FaultSlot gate_, system_;
  std::optional<FaultRequest> request_;
  // The booking id whose worker runs; null when none.
  tracking::BookingId flight_;
  // Set when the running system-fault thread has ended (null: none ran).
  std::shared_ptr<StopFlag> fault_done_;
};

}  // namespace acars::flight
