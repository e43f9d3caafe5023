/*
 * Holds the flight's shared state and moves a system-fault request through its stages.
 * want_system_fault stores it, saw times it and hands it out, and applied_late records the result
 * only while the same flight is open. end has to come before take_faults: otherwise a late fault
 * could be stored after the slots were emptied, and nobody would repair it.
 */
#include "acars/flight/controller/flight_state.hpp"

#include <algorithm>
#include <random>

#include "acars/flight/loop/gate_fault.hpp"

namespace acars::flight {

void FlightState::running_as(std::shared_ptr<std::atomic<bool>> running) {
  std::lock_guard lock(mu_);
  running_ = std::move(running);
}

bool FlightState::flying() const {
  std::lock_guard lock(mu_);
  return running_ && running_->load();
}

void FlightState::new_flight() {
  std::lock_guard lock(mu_);
  tracker_.reset();
  sample_.reset();
  last_live_ = -1e300;
}

void FlightState::begin(const tracking::BookingId& booking_id) {
  std::lock_guard lock(mu_);
  gate_ = {};
  system_ = {};
  request_.reset();
  flight_ = booking_id;
}

void FlightState::applied_gate(FaultSlot slot) {
  std::lock_guard lock(mu_);
  gate_ = std::move(slot);
}

void FlightState::applied_system(FaultSlot slot) {
  std::lock_guard lock(mu_);
  system_ = std::move(slot);
}

void FlightState::want_system_fault(FaultRequest request) {
  std::lock_guard lock(mu_);
  request_ = std::move(request);
}

bool FlightState::applied_late(const tracking::BookingId& booking_id, FaultSlot slot) {
  std::lock_guard lock(mu_);
  // Between flights flight_ is null, so the result is refused and the caller keeps the duty to
  // repair.
  if (flight_.none() || flight_ != booking_id) return false;
  system_ = std::move(slot);
  return true;
}

FlightState::Step FlightState::saw(const std::shared_ptr<tracking::FlightTracker>& tracker,
                                   const tracking::Snapshot& sample, double now, bool climbed,
                                   double live_every, double fault_after_min,
                                   double fault_after_max) {
  Step step;
  std::lock_guard lock(mu_);
  tracker_ = tracker;
  sample_ = sample;
  const auto& code = system_.code;
  step.slats =
      code && std::find(gate_fault::kFasterApproach.begin(), gate_fault::kFasterApproach.end(),
                        *code) != gate_fault::kFasterApproach.end();
  if (request_ && climbed) {
    // The first climbed sample only draws the due time: at now 1000 with bounds 300 and 600 it
    // lands between 1300 and 1600, and a later climbed sample hands the request out.
    if (!request_->due) {
      thread_local std::mt19937_64 draw{std::random_device{}()};
      request_->due =
          now + std::uniform_real_distribution<double>(fault_after_min, fault_after_max)(draw);
    } else if (now >= *request_->due) {
      step.ask = std::move(request_);
      // A moved-from optional still counts as filled, so without this reset the next sample would
      // ask again.
      request_.reset();
      fault_done_ = std::make_shared<StopFlag>();
      step.fault_done = fault_done_;
    }
  }
  if (now - last_live_ >= live_every) {
    last_live_ = now;
    step.live = true;
  }
  return step;
}

std::shared_ptr<StopFlag> FlightState::end() {
  std::lock_guard lock(mu_);
  flight_ = {};
  return fault_done_;
}

std::pair<FlightState::FaultSlot, FlightState::FaultSlot> FlightState::take_faults() {
  std::lock_guard lock(mu_);
  request_.reset();
  // The slots are left empty, so a second call gets no codes and repairs nothing twice.
  return {std::exchange(gate_, {}), std::exchange(system_, {})};
}

std::shared_ptr<tracking::FlightTracker> FlightState::tracker() const {
  std::lock_guard lock(mu_);
  return tracker_;
}

std::optional<tracking::Snapshot> FlightState::sample() const {
  std::lock_guard lock(mu_);
  return sample_;
}

}  // namespace acars::flight
