#include "acars/flight/controller/dispatching.hpp"

#include <algorithm>

namespace acars::flight {

void Dispatching::new_flight() {
  std::lock_guard lock(mu_);
  announced_ = false;
}

bool Dispatching::arrived(Arrival arrival) {
  std::lock_guard lock(mu_);
  if (announced_) return false;
  announced_ = true;
  arrival_ = std::move(arrival);
  return true;
}

Dispatching::Arrival Dispatching::arrival() const {
  std::lock_guard lock(mu_);
  return arrival_;
}

bool Dispatching::first_sight(long long id, std::size_t most) {
  std::lock_guard lock(mu_);
  if (std::find(seen_.begin(), seen_.end(), id) != seen_.end()) return false;
  seen_.push_back(id);
  while (seen_.size() > most) seen_.pop_front();
  return true;
}

void Dispatching::report_taken(double now) {
  std::lock_guard lock(mu_);
  report_ok_at_ = now;
}

bool Dispatching::poll_due(const tracking::BookingId& booking_id, double now,
                           double reports_fresh) const {
  std::lock_guard lock(mu_);
  if (now - report_ok_at_ < reports_fresh) return false;
  return !(skip_ && skip_->first == booking_id && now < skip_->second);
}

void Dispatching::skip(const tracking::BookingId& booking_id, double until) {
  std::lock_guard lock(mu_);
  skip_ = std::make_pair(booking_id, until);
}

void Dispatching::unskip() {
  std::lock_guard lock(mu_);
  skip_.reset();
}

}  // namespace acars::flight
