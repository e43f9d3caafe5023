#include "acars/flight/controller/simulators.hpp"

#include <algorithm>

namespace acars::flight {

Simulators::Simulators()
    : access_(std::make_shared<const Access>(Access{default_sim_openers(), {}})) {}

std::shared_ptr<const Simulators::Access> Simulators::access() const {
  std::lock_guard lock(mu_);
  return access_;
}

void Simulators::use_openers(SimOpeners openers) {
  std::lock_guard lock(mu_);
  access_ = std::make_shared<const Access>(Access{std::move(openers), access_->own});
}

void Simulators::use_opening(OpenHook open) {
  std::lock_guard lock(mu_);
  access_ = std::make_shared<const Access>(Access{access_->openers, std::move(open)});
}

sim::SimKind Simulators::choice() const {
  std::lock_guard lock(mu_);
  return choice_;
}

void Simulators::choose(sim::SimKind kind) {
  std::lock_guard lock(mu_);
  choice_ = kind;
}

bool Simulators::try_take_turn() { return turn_.try_acquire(); }

bool Simulators::take_turn_within(std::chrono::milliseconds wait) {
  return turn_.try_acquire_for(wait);
}

void Simulators::give_turn() { turn_.release(); }

void Simulators::saw(Json seen) {
  std::lock_guard lock(mu_);
  seen_ = std::move(seen);
}

std::optional<Json> Simulators::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

bool Simulators::started_by_itself(const tracking::BookingId& booking_id) const {
  std::lock_guard lock(mu_);
  return std::find(started_.begin(), started_.end(), booking_id) != started_.end();
}

void Simulators::mark_started(const tracking::BookingId& booking_id) {
  std::lock_guard lock(mu_);
  started_.push_back(booking_id);
}

std::optional<SimQuiet> Simulators::quiet_change(bool tracking, std::optional<double> seen,
                                                 double now, double bad_after, double good_within) {
  std::lock_guard lock(mu_);
  if (tracking && seen && now - *seen >= bad_after) {
    if (warned_quiet_) return std::nullopt;
    warned_quiet_ = true;
    return SimQuiet::kLost;
  }
  if (warned_quiet_ && seen && now - *seen < good_within) {
    warned_quiet_ = false;
    return SimQuiet::kBack;
  }
  return std::nullopt;
}

void Simulators::clear_quiet() {
  std::lock_guard lock(mu_);
  warned_quiet_ = false;
}

}  // namespace acars::flight
