#include "acars/flight/controller/bookings.hpp"

#include <algorithm>

namespace acars::flight {

bool Bookings::begin_refresh() {
  std::lock_guard lock(mu_);
  if (refreshing_) return false;
  refreshing_ = true;
  return true;
}

void Bookings::end_refresh() {
  std::lock_guard lock(mu_);
  refreshing_ = false;
}

bool Bookings::refreshing() const {
  std::lock_guard lock(mu_);
  return refreshing_;
}

Bookings::Ask Bookings::ask(const std::optional<std::vector<Json>>& open_ids) {
  std::lock_guard lock(mu_);
  if (picked_ && !(open_ids && std::find(open_ids->begin(), open_ids->end(), picked_->json()) !=
                                   open_ids->end()))
    picked_.reset();
  return Ask{picked_.value_or(tracking::BookingId()), resume_offered_};
}

std::optional<tracking::BookingId> Bookings::picked() const {
  std::lock_guard lock(mu_);
  return picked_;
}

void Bookings::pick(std::optional<tracking::BookingId> booking_id) {
  std::lock_guard lock(mu_);
  picked_ = std::move(booking_id);
}

bool Bookings::resume_offered() const {
  std::lock_guard lock(mu_);
  return resume_offered_;
}

void Bookings::set_resume_offered(bool offered) {
  std::lock_guard lock(mu_);
  resume_offered_ = offered;
}

void Bookings::taken() {
  std::lock_guard lock(mu_);
  refusal_.reset();
}

bool Bookings::refused(const std::string& message) {
  std::lock_guard lock(mu_);
  const bool repeated = refusal_ == message;
  refusal_ = message;
  return !repeated;
}

std::optional<std::string> Bookings::refusal() const {
  std::lock_guard lock(mu_);
  return refusal_;
}

void Bookings::keep(std::vector<PirepQuestion> questions, std::vector<CockpitInvite> invites) {
  std::lock_guard lock(mu_);
  questions_ = std::move(questions);
  invites_ = std::move(invites);
}

std::vector<PirepQuestion> Bookings::questions() const {
  std::lock_guard lock(mu_);
  return questions_;
}

std::vector<CockpitInvite> Bookings::invites() const {
  std::lock_guard lock(mu_);
  return invites_;
}

bool Bookings::asks(std::int64_t pirep_id) const {
  std::lock_guard lock(mu_);
  return std::any_of(questions_.begin(), questions_.end(),
                     [&](const PirepQuestion& q) { return q.id == pirep_id; });
}

bool Bookings::take_whats_new() {
  std::lock_guard lock(mu_);
  if (whats_new_asked_) return false;
  whats_new_asked_ = true;
  return true;
}

void Bookings::give_back_whats_new() {
  std::lock_guard lock(mu_);
  whats_new_asked_ = false;
}

}  // namespace acars::flight
