#pragma once
// The controller's bookings and loading part: what the refresh job keeps between refreshes (the
// picked booking, the crew centre's refusal, the kept questions and invitations, the what's-new
// turn) and the one-refresh-at-a-time turn, under a lock of its own. The refresh job and the
// window's thread share it; neither reaches the controller through it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/flight/controller/controller_types.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::flight {

class Bookings {
 public:
  // What a refresh asks the crew centre for: the picked booking (none: the current one) and
  // whether the saved flight was offered already.
  struct Ask {
    tracking::BookingId booking;
    bool resume_offered = false;
  };

  // Takes the refresh turn; false while a refresh holds it.
  bool begin_refresh();
  void end_refresh();
  bool refreshing() const;

  // The refresh's ask: a picked booking no longer among `open_ids` (the open bookings' ids,
  // nothing when the list was not read) is dropped first.
  Ask ask(const std::optional<std::vector<Json>>& open_ids);
  std::optional<tracking::BookingId> picked() const;
  void pick(std::optional<tracking::BookingId> booking_id);
  bool resume_offered() const;
  void set_resume_offered(bool offered);

  // The crew centre took the booking: its last refusal is forgotten.
  void taken();
  // The crew centre refused it with `message`; true when the refusal differs from the last.
  bool refused(const std::string& message);
  std::optional<std::string> refusal() const;

  // The lists a refresh read, replaced whole.
  void keep(std::vector<PirepQuestion> questions, std::vector<CockpitInvite> invites);
  std::vector<PirepQuestion> questions() const;
  std::vector<CockpitInvite> invites() const;
  bool asks(std::int64_t pirep_id) const;

  // What's new is asked once per run: true when this call took the turn; given back when the
  // asking failed, so the next refresh tries again.
  bool take_whats_new();
  void give_back_whats_new();

 private:
  mutable std::mutex mu_;
  bool refreshing_ = false;
  std::optional<tracking::BookingId> picked_;
  bool resume_offered_ = false;
  std::optional<std::string> refusal_;
  std::vector<PirepQuestion> questions_;
  std::vector<CockpitInvite> invites_;
  bool whats_new_asked_ = false;
};

}  // namespace acars::flight
