#pragma once
// The controller's bookings and loading part: the refresh job on `acars-refresh` (one at a time)
// and what the window makes of its answer, the saved flight, the picked booking, the crew
// centre's refusal, the kept questions and invitations with the answers to them, and the
// what's-new turn and text. Its threads hold shares of the part's `Kept`, never the part or the
// controller; it reaches the rest only through the named members of Bookings::Needs: the
// queue, the settings, the outbox, the cabin, the clock, clients, and the current booking,
// pilot, site language and status board.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/base/settings.hpp"
#include "acars/cabin/soundpack.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/pilot.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/controller/controller_events.hpp"
#include "acars/flight/controller/event_queue.hpp"
#include "acars/flight/controller/status.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::flight {

// The booking's `aircraft_aliases`: its pairs of two, at most kMaxAliases.
std::vector<AircraftAlias> aliases_of(const Json& booking);

// One open question of the crew centre about a filed PIREP.
struct PirepQuestion {
  std::int64_t id = 0;  // the PIREP's
  std::string flight;
  std::string airline;
  std::string route;  // departure and arrival joined by " → ", each only when present
  std::string question;
  bool blocks = false;  // the PIREP waits for the answer
  std::string url;
  friend bool operator==(const PirepQuestion&, const PirepQuestion&) = default;
};
// One pending shared-cockpit invitation.
struct CockpitInvite {
  std::int64_t id = 0;   // the booking's
  std::string captain;   // at most 80 characters
  std::string flight;    // at most 16
  std::string dep, arr;  // at most 4 each
  friend bool operator==(const CockpitInvite&, const CockpitInvite&) = default;
};
// The title and body of the what's-new note.
struct WhatsNewText {
  std::string title;
  std::string body;
};

// The bookings the picker shows: those with a whole-number id, only when there are two or more.
std::vector<Json> usable_bookings(const std::optional<std::vector<Json>>& bookings);
// The picker's label of one booking.
std::string booking_label(const Json& booking);
namespace detail {
// The version before `version`: its all-digit parts, the last lowered by one when above 0.
std::string previous(std::string_view version);
}  // namespace detail

class Bookings {
 public:
  // What the part uses of the rest: shares only, callable on any thread, since the refresh may
  // outlive the controller.
  struct Shares {
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<base::SettingsStore> cfg;
    std::shared_ptr<crewcentre::Store> store;
    std::shared_ptr<cabin::Cabin> cabin;
    // A new client for the signed-in record; throws MissingKey while signed out.
    std::function<std::unique_ptr<crewcentre::CrewCentre>()> client;
    // Whether a flight runs: the sound packs then follow its booking.
    std::function<bool()> flying;
    // The error report of a failure the refresh did not understand (in flight in the caller).
    std::function<void(std::exception_ptr)> report_error;
    std::string version;
    // Whether a settings record was read at start.
    bool ran_before = false;
  };
  // What the window's side of the part needs besides the shares.
  struct Needs {
    Shares shares;
    std::shared_ptr<Clock> clock;
    // A client for a settings record, telling the controller of a server move; any thread.
    std::function<std::unique_ptr<crewcentre::CrewCentre>(const base::AppSettings& record)>
        client_for;
    // The current booking and pilot, replaced whole (null when none).
    std::function<std::shared_ptr<const tracking::Booking>()> booking;
    std::function<void(std::shared_ptr<const tracking::Booking>)> set_booking;
    std::function<void(std::shared_ptr<const crewcentre::Pilot>)> set_me;
    // Stores the site's language (text, or nothing to remove it) when it changed.
    std::function<void(const Json& code)> site_language;
    // Changes the status board under the shared lock; `fn` must not call out.
    std::function<void(const std::function<void(State&)>& fn)> update_state;
  };

  // What a refresh asks the crew centre for: the picked booking (none: the current one) and
  // whether the saved flight was offered already.
  struct Ask {
    tracking::BookingId booking;
    bool resume_offered = false;
  };

  // What the refresh job and the window's thread share, under a lock of its own.
  class Kept {
   public:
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

  explicit Bookings(Needs needs);
  Bookings(const Bookings&) = delete;
  Bookings& operator=(const Bookings&) = delete;

  // Starts the refresh job on a thread of its own; false while one runs.
  bool start_refresh();
  // The refresh job on the calling thread; reports only through events: possibly `outbox` and a
  // `log` line, then exactly one of `loaded`, `signed_out`, `outdated` or `error`, then what's
  // new.
  void load() const;
  // Sends the pilot's answer to a kept question on a thread; gives whether it started.
  bool answer_question(std::int64_t pirep_id, std::string_view text);

  // ---- the window's side
  // Adopts a `loaded` answer; window thread.
  void apply_loaded(const crewcentre::Pilot& pilot,
                    const std::optional<tracking::Booking>& booking);
  // The resumable saved flight of the current booking, or nothing; reads only the disk.
  std::optional<Json> saved_flight() const;
  // A text when the booking is no longer open, else empty; blocks on one crew-centre request.
  std::string booking_closed(const tracking::BookingId& booking_id) const;
  // The kept questions and invitations.
  std::vector<PirepQuestion> pirep_questions() const;
  std::vector<CockpitInvite> cockpit_invites() const;
  // The booking the pilot picked (asked for instead of the current one), or nothing.
  std::optional<tracking::BookingId> picked_booking() const;
  void pick_booking(std::optional<tracking::BookingId> booking_id);
  // Whether the saved flight was offered in this run; the front ends set and clear it.
  bool resume_offered() const;
  void set_resume_offered(bool offered);
  // The crew centre's last refusal of the booking, or nothing.
  std::optional<std::string> booking_refused() const;
  // The title and body that show the version entries of `versions` (what's new in this version).
  WhatsNewText whats_new_text(const Json& versions) const;

 private:
  static void load_in(const Shares& shares, Kept& kept);
  // Ends the refresh with its one failure event.
  static void load_failed(const Shares& shares, const std::exception& error);
  // The two lists, built from the crew centre's answers.
  static std::vector<PirepQuestion> questions(crewcentre::CrewCentre& client);
  static std::vector<CockpitInvite> invites(crewcentre::CrewCentre& client);
  // The what's-new step, once per run; a failure becomes a log line.
  static void whats_new(const Shares& shares, Kept& kept, crewcentre::CrewCentre& client);
  static void ask_whats_new(const Shares& shares, Kept& kept, crewcentre::CrewCentre& client);

  const Needs needs_;
  const Shares& shares_ = needs_.shares;
  const std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

}  // namespace acars::flight
