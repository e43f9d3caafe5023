/*
 * Reads the pilot's record, bookings, questions and invites from the crew centre, and carries the
 * answers to the window. A refresh runs load_in on a thread of its own, or on the caller's through
 * load, and speaks to the window through the event queue: it ends with one Loaded event or with
 * the one load_failed picks. What must last between refreshes (the picked booking, the last
 * refusal, the questions and invites) lies in Kept behind its mutex, held by share so that a
 * running thread does not need the Bookings object. The window's side then passes a loaded pilot
 * and booking to apply_loaded.
 */
#include "acars/flight/controller/bookings.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>

#include "acars/aircraft/teach.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/errors.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/flight/loop/loop_support.hpp"
#include "acars/flight/loop/pirep_filing.hpp"

namespace acars::flight {

using base::t;

namespace {

// Both caps count entries taken over, not entries looked at: a record without a usable id is
// skipped and uses up no place.
constexpr std::size_t kQuestionsKept = 5;
constexpr std::size_t kInvitesKept = 3;

// Invalid UTF-8 is replaced before the cut, so the cut works on well-formed text.
std::string cut_text(const Json& record, std::string_view key, std::size_t max_chars) {
  return utf8_cut(utf8_replace_invalid(plain_text(member(record, key))), max_chars);
}

std::string cant_reach(const std::exception& e) {
  return t("Can't reach the crew centre ({error}). Check your internet connection.",
           {{"error", crewcentre::error_text(e)}});
}

// Compares JSON values, so a saved booking id matches only when it equals an id in the server's
// list as JSON.
bool holds_id(const std::vector<Json>& ids, const tracking::BookingId& id) {
  return std::find(ids.begin(), ids.end(), id.json()) != ids.end();
}

std::string icao_of(const Json& booking, std::string_view place) {
  return plain_text(member(member(booking, place), "icao"));
}

// "  ·  co-pilot for {captain}" when the booking seats the pilot as co-pilot, else empty.
std::string copilot_note(const Json& booking, bool need_captain) {
  // With need_captain, a co-pilot seat whose captain is null gives no note at all, as the board
  // wants it; without it, the picker's label shows "?" in the captain's place.
  const Json& copilot = member(booking, "copilot");
  if (!copilot.is_object()) return {};
  const Json& captain = member(copilot, "captain");
  if (need_captain && captain.is_null()) return {};
  const std::string name = captain.is_null() ? std::string("?") : plain_text(captain);
  return "  ·  " + t("co-pilot for {captain}", {{"captain", name}});
}

}  // namespace

// Takes only entries that are arrays of exactly two values and stops at kMaxAliases; malformed
// entries are passed over without counting towards that limit.
std::vector<AircraftAlias> aliases_of(const Json& booking) {
  std::vector<AircraftAlias> aliases;
  const Json& list = member(booking, "aircraft_aliases");
  if (!list.is_array()) return aliases;
  for (const Json& pair : list) {
    if (aliases.size() == kMaxAliases) break;
    if (pair.is_array() && pair.size() == 2)
      aliases.push_back({plain_text(pair[0]), plain_text(pair[1])});
  }
  return aliases;
}

// Entries without an integer id are dropped first, because a choice is made by id. So two bookings
// of which one lacks an id leave one, and the result is empty.
std::vector<Json> usable_bookings(const std::optional<std::vector<Json>>& bookings) {
  std::vector<Json> out;
  if (!bookings) return out;
  for (const Json& b : *bookings)
    if (opt_int(b, "id")) out.push_back(b);
  if (out.size() < 2) out.clear();  // a picker only when there is a choice
  return out;
}

// Null values show as "?", so a booking without a flight number from EDDF to EGLL reads "?  EDDF →
// EGLL"; a null airline name is left out instead.
std::string booking_label(const Json& booking) {
  auto or_unknown = [](const Json& v) { return v.is_null() ? std::string("?") : plain_text(v); };
  std::string label = or_unknown(member(booking, "flight_number")) + "  " +
                      or_unknown(member(member(booking, "departure"), "icao")) + " → " +
                      or_unknown(member(member(booking, "arrival"), "icao"));
  const Json& airline = member(member(booking, "airline"), "name");
  if (!airline.is_null()) label += "  ·  " + plain_text(airline);
  return label + copilot_note(booking, /*need_captain=*/false);
}

// Lowers the last numeric part of a version by one, for use as the "since" version when none was
// stored. Parts that are empty or hold anything but digits are dropped, so "2.4.1" gives "2.4.0"
// and "2.4.beta" gives "2.3".
std::string detail::previous(std::string_view version) {
  std::vector<std::string> parts;
  for (const std::string& part : split(version, ".")) {
    if (!part.empty() &&
        std::all_of(part.begin(), part.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
      parts.push_back(part);
  }
  if (!parts.empty()) {
    std::string& last = parts.back();
    // Digit texts of any length: lower by one without a conversion that could overflow.
    if (last.find_first_not_of('0') != std::string::npos) {
      // Borrows from the right as in written subtraction: "100" becomes "199" while the zeros turn
      // to nines, then "099", and then "99" without its leading zero. The check above guarantees a
      // non-zero digit, so the loop stops before i reaches 0 and last[i - 1] is valid.
      std::size_t i = last.size();
      while (i > 0 && last[i - 1] == '0') last[--i] = '9';
      --last[i - 1];
      const std::size_t lead = last.find_first_not_of('0');
      last = lead == std::string::npos ? "0" : last.substr(lead);
    }
  }
  return join(parts, ".");
}

// ---------------------------------------------------------------- the kept state

bool Bookings::Kept::begin_refresh() {
  // Test and set happen under one lock, so of two callers at the same moment only one gets true.
  // Whoever gets true must call end_refresh, or start_refresh would refuse from then on.
  std::lock_guard lock(mu_);
  if (refreshing_) return false;
  refreshing_ = true;
  return true;
}

void Bookings::Kept::end_refresh() {
  std::lock_guard lock(mu_);
  refreshing_ = false;
}

bool Bookings::Kept::refreshing() const {
  std::lock_guard lock(mu_);
  return refreshing_;
}

// Drops a pick that is not among the open bookings, then gives the pick and the resume flag as
// they stood at one moment. Without a list (open_ids is nothing) the pick is dropped as well, and
// an id holding none is returned.
Bookings::Ask Bookings::Kept::ask(const std::optional<std::vector<Json>>& open_ids) {
  std::lock_guard lock(mu_);
  if (picked_ && !(open_ids && std::find(open_ids->begin(), open_ids->end(), picked_->json()) !=
                                   open_ids->end()))
    picked_.reset();
  return Ask{picked_.value_or(tracking::BookingId()), resume_offered_};
}

std::optional<tracking::BookingId> Bookings::Kept::picked() const {
  std::lock_guard lock(mu_);
  return picked_;
}

void Bookings::Kept::pick(std::optional<tracking::BookingId> booking_id) {
  std::lock_guard lock(mu_);
  picked_ = std::move(booking_id);
}

bool Bookings::Kept::resume_offered() const {
  std::lock_guard lock(mu_);
  return resume_offered_;
}

void Bookings::Kept::set_resume_offered(bool offered) {
  std::lock_guard lock(mu_);
  resume_offered_ = offered;
}

// Forgets the last refusal once a booking request went through, so that the same refusal is
// reported again if it comes back later.
void Bookings::Kept::taken() {
  std::lock_guard lock(mu_);
  refusal_.reset();
}

// Gives true when the message differs from the last one kept. As refreshes repeat, this lets an
// unchanged refusal reach the log once instead of on each refresh.
bool Bookings::Kept::refused(const std::string& message) {
  std::lock_guard lock(mu_);
  const bool repeated = refusal_ == message;
  refusal_ = message;
  return !repeated;
}

std::optional<std::string> Bookings::Kept::refusal() const {
  std::lock_guard lock(mu_);
  return refusal_;
}

// Replaces both lists under one lock. A refresh that fails before this point leaves the earlier
// questions and invites in place.
void Bookings::Kept::keep(std::vector<PirepQuestion> questions,
                          std::vector<CockpitInvite> invites) {
  std::lock_guard lock(mu_);
  questions_ = std::move(questions);
  invites_ = std::move(invites);
}

std::vector<PirepQuestion> Bookings::Kept::questions() const {
  std::lock_guard lock(mu_);
  return questions_;
}

std::vector<CockpitInvite> Bookings::Kept::invites() const {
  std::lock_guard lock(mu_);
  return invites_;
}

// Tells whether the question is among those kept from the last refresh that stored its lists;
// answer_question sends nothing for other ids.
bool Bookings::Kept::asks(std::int64_t pirep_id) const {
  std::lock_guard lock(mu_);
  return std::any_of(questions_.begin(), questions_.end(),
                     [&](const PirepQuestion& q) { return q.id == pirep_id; });
}

// Gives true to the first caller only, until give_back_whats_new clears the mark; later refreshes
// then skip the question for news.
bool Bookings::Kept::take_whats_new() {
  std::lock_guard lock(mu_);
  if (whats_new_asked_) return false;
  whats_new_asked_ = true;
  return true;
}

void Bookings::Kept::give_back_whats_new() {
  std::lock_guard lock(mu_);
  whats_new_asked_ = false;
}

// ---------------------------------------------------------------- the refresh job

Bookings::Bookings(Needs needs) : needs_(std::move(needs)) {}

// Gives false when a refresh started here is still running or the thread cannot start; in both
// cases this call brings no event.
bool Bookings::start_refresh() {
  if (!kept_->begin_refresh()) return false;
  try {
    // Captures the shares and the kept state, not `this`, because the thread may outlive the
    // object.
    start_daemon("acars-refresh", [shares = shares_, kept = kept_] {
      struct Ended {
        Kept& kept;
        // The destructor clears the mark on each way out of the thread's work. It runs after
        // load_in returns, so refreshing() may still be true while the window is already handling
        // Loaded.
        ~Ended() { kept.end_refresh(); }
      } ended{*kept};
      load_in(shares, *kept);
    });
  } catch (const std::system_error&) {
    // The thread never ran, so its guard does not exist and the mark must be cleared here.
    kept_->end_refresh();
    return false;
  }
  return true;
}

// Runs the same job on the calling thread. It does not set the refreshing mark, so it neither
// blocks start_refresh nor is blocked by it.
void Bookings::load() const {
  // On copies: the window may close while the refresh runs on its caller's thread.
  const Shares shares = shares_;
  const std::shared_ptr<Kept> kept = kept_;
  load_in(shares, *kept);
}

void Bookings::load_in(const Shares& shares, Kept& kept) {
  EventQueue& events = *shares.events;
  try {
    std::shared_ptr<crewcentre::CrewCentre> client = shares.client();
    crewcentre::Store& box = *shares.store;
    // The callback holds its own share of the queue, so it stays valid wherever send_saved_pireps
    // keeps it.
    LogFn to_window = [queue = shares.events](const std::string& line) {
      queue->put(event::Log{line});
    };

    // Saved PIREPs go out before the pilot and the bookings are read, so the answers below are
    // asked for after that filing attempt.
    if (!box.pending().empty())
      events.put(event::Outbox{send_saved_pireps(box, *client, to_window)});

    const crewcentre::Pilot pilot = client->me();

    // Nothing here means that the server gave no usable list, which differs from an empty list:
    // open_ids then stays unset too, and the steps below can tell "unknown" from "none open".
    std::optional<std::vector<Json>> bookings;
    if (const auto list = client->bookings(); list && list->is_array())
      bookings.emplace(list->begin(), list->end());

    std::optional<std::vector<Json>> open_ids;
    if (bookings) {
      open_ids.emplace();
      for (const Json& b : *bookings) open_ids->push_back(member(b, "id"));
    }

    const Ask ask = kept.ask(open_ids);
    tracking::BookingId pick = ask.booking;
    const bool offered = ask.resume_offered;

    // A saved flight brings its own booking back after a restart.
    if (pick.none() && !offered && open_ids && !open_ids->empty()) {
      std::optional<Json> saved;
      try {
        saved = box.load_flight();
      } catch (const std::exception&) {
        // An unreadable saved flight only costs the automatic pick; the refresh goes on without
        // it.
        saved.reset();
      }
      if (saved && saved->is_object() &&
          holds_id(*open_ids, tracking::BookingId(member(*saved, "booking_id")))) {
        const Json& url = member(*saved, "url");
        // A booking id means something only on the server that gave it: booking 12 of another crew
        // centre would be a different flight. So the saved address must belong to this client's
        // server as well.
        if (url.is_string() && client->same_server(url.get<std::string>())) {
          pick = tracking::BookingId(member(*saved, "booking_id"));
          // Stored as if the pilot had picked it, so the next refresh keeps asking for this
          // booking while it is open.
          kept.pick(pick);
        }
      }
    }

    std::optional<tracking::Booking> booking;
    try {
      if (auto record = client->current_booking(pick)) booking.emplace(std::move(*record));
      // Reached also when the server has no current booking: an answer without a refusal is enough
      // to clear the old one.
      kept.taken();
    } catch (const ApiError& e) {
      // Only status 409 is a refusal the refresh can live with; it then goes on without a booking.
      // Other errors go to the outer handler and end the refresh through load_failed.
      if (e.status() != 409) throw;
      // The crew centre refuses this booking for tracking.
      booking.reset();
      const std::string message = e.what();
      if (kept.refused(message)) events.put(event::Log{message});
    }

    // Questions are asked for only without a booking, and invites unless the booking is already a
    // shared cockpit. Otherwise the list is empty, and keep clears what an earlier refresh stored.
    std::vector<PirepQuestion> asked = booking ? std::vector<PirepQuestion>{} : questions(*client);
    std::vector<CockpitInvite> invited =
        (!booking || !booking->shared_cockpit()) ? invites(*client) : std::vector<CockpitInvite>{};
    kept.keep(std::move(asked), std::move(invited));

    std::optional<Json> saved;
    // `offered` is the value read at the start of this refresh, so a change made meanwhile takes
    // effect with the next one.
    if (!offered) saved = resumable_flight(box, *client, booking ? &*booking : nullptr, open_ids);

    events.put(event::Loaded{pilot, booking, saved, bookings});

    // The terminal event is out: nothing below may end the refresh with a second one.
    try {
      const bool flying = shares.flying();
      // In flight, the sound packs follow the booking being flown, which may differ from the one
      // just loaded; the loaded one serves when the cabin has none.
      std::optional<Json> flown = flying ? shares.cabin->flight_booking() : std::nullopt;
      const Json* packs_for = flown ? &*flown : booking ? &booking->json() : nullptr;
      shares.cabin->start_packs(client, pilot.json(), packs_for);
    } catch (const std::exception& e) {
      spdlog::warn("The sound packs did not start: {}", e.what());
    }
    whats_new(shares, kept, *client);
  } catch (const std::exception& e) {
    load_failed(shares, e);
  }
}

// Turns a failed refresh into one closing event: 401 signs the pilot out, 426 reports an outdated
// program, and the rest become an error text. The ApiError test returns before the others, so a
// server's answer is not also sent as an error report.
void Bookings::load_failed(const Shares& shares, const std::exception& error) {
  EventQueue& events = *shares.events;
  if (const auto* e = dynamic_cast<const ApiError*>(&error)) {
    if (e->status() == 401) {
      events.put(event::SignedOut{e->what()});
    } else if (e->status() == 426) {
      // The window gets the server's own JSON when it is a non-empty object; otherwise the message
      // is wrapped as "detail", so the event carries an object in both cases.
      const bool has_body = e->data().is_object() && !e->data().empty();
      events.put(event::Outdated{has_body ? e->data() : Json{{"detail", e->what()}}});
    } else {
      events.put(event::Error{e->text()});
    }
    return;
  }
  // A failure of the connection is shown to the pilot but not reported as a program error.
  if (dynamic_cast<const SystemFailure*>(&error) != nullptr) {
    events.put(event::Error{cant_reach(error)});
    return;
  }
  // Called inside the refresh's handler, so the error in flight is the one to report.
  spdlog::error("The refresh failed: {}: {}", error_kind(error), error.what());
  shares.report_error(std::current_exception());
  events.put(event::Error{
      t("The crew centre's answer wasn't understood ({error}). ACARS tries again in a minute.",
        {{"error", error_kind(error)}})});
}

// An ApiError gives an empty list, so the refresh still loads. Other exceptions pass to load_in
// and end the refresh there.
std::vector<PirepQuestion> Bookings::questions(crewcentre::CrewCentre& client) {
  std::optional<Json> answer;
  try {
    answer = client.pirep_questions();
  } catch (const ApiError&) {
    return {};
  }
  std::vector<PirepQuestion> out;
  if (!answer || !answer->is_array()) return out;
  for (const Json& q : *answer) {
    if (out.size() == kQuestionsKept) break;
    const auto id = opt_int(q, "pirep_id");
    if (!id) continue;
    PirepQuestion item;
    item.id = *id;
    item.flight = plain_text(member(q, "flight_number"));
    item.airline = plain_text(member(member(q, "airline"), "name"));
    std::vector<std::string> ends;
    // A null end is left out before joining, so a question with only a departure shows "EDDF"
    // without a dangling arrow.
    for (const char* place : {"departure", "arrival"}) {
      const Json& v = member(q, place);
      if (!v.is_null()) ends.push_back(plain_text(v));
    }
    item.route = join(ends, " → ");
    item.question = plain_text(member(q, "question"));
    item.blocks = truthy(member(q, "blocks"));
    item.url = plain_text(member(q, "url"));
    out.push_back(std::move(item));
  }
  return out;
}

// Invites are an extra: server, connection and JSON errors give an empty list and do not end the
// refresh. If one record throws, the invites gathered before it are dropped too, since the list is
// local to the try block.
std::vector<CockpitInvite> Bookings::invites(crewcentre::CrewCentre& client) {
  try {
    const Json answer = client.cockpit_invites();
    std::vector<CockpitInvite> out;
    if (!answer.is_array()) return out;
    for (const Json& invite : answer) {
      if (out.size() == kInvitesKept) break;
      const auto id = opt_int(invite, "booking_id");
      if (!id) continue;
      out.push_back(CockpitInvite{*id, cut_text(invite, "captain", 80),
                                  cut_text(invite, "flight", 16), cut_text(invite, "dep", 4),
                                  cut_text(invite, "arr", 4)});
    }
    return out;
  } catch (const ApiError&) {
    return {};
  } catch (const SystemFailure&) {
    return {};
  } catch (const Json::exception&) {
    return {};
  }
}

// ---------------------------------------------------------------- what's new

void Bookings::whats_new(const Shares& shares, Kept& kept, crewcentre::CrewCentre& client) {
  try {
    ask_whats_new(shares, kept, client);
  } catch (const std::exception& e) {
    shares.events->put(event::Log{t("Couldn't load what's new in this version: {error}",
                                    {{"error", crewcentre::error_text(e)}})});
  }
}

void Bookings::ask_whats_new(const Shares& shares, Kept& kept, crewcentre::CrewCentre& client) {
  base::SettingsStore& cfg = *shares.cfg;
  if (!cfg.signed_in()) return;
  // Taken only after the sign-in check, so a refresh while signed out does not use up the one
  // question of this run.
  if (!kept.take_whats_new()) return;
  const std::string running = shares.version;
  const std::string seen = cfg.read_or(&base::AppSettings::seen_version, {}).value_or("");
  if (seen == running) return;

  Json versions = Json::array();
  // News is fetched after an upgrade, or when no version is stored though the program ran before.
  // With 2.4.1 running and 2.3.0 seen it asks from 2.3.0; with nothing stored it asks from 2.4.0,
  // by way of previous.
  if ((!seen.empty() && crewcentre::updater::is_newer(running, seen)) ||
      (seen.empty() && shares.ran_before)) {
    try {
      versions =
          client.changes(seen.empty() ? detail::previous(running) : seen, running, base::current());
    } catch (const std::exception& e) {
      shares.events->put(event::Log{t("Couldn't load what's new in this version: {error}",
                                      {{"error", crewcentre::error_text(e)}})});
      kept.give_back_whats_new();  // the next refresh tries again
      return;
    }
  }
  // A first start ever, or a version older than the one seen, has no news.
  cfg.update([&](base::AppSettings& record) {
    // Stored only after the news was fetched or found not to apply; the early return above leaves
    // the old value, so a failed fetch loses no news. After a downgrade the older running version
    // is stored as well.
    record.set_seen_version(running);
    return true;
  });
  if (versions.is_array() && !versions.empty()) shares.events->put(event::WhatsNew{versions});
}

// Version headings appear only with two or more entries, since the title names the running
// version. Two entries give "2.4.0", its bullets, a blank line, then "2.4.1" and its bullets.
WhatsNewText Bookings::whats_new_text(const Json& versions) const {
  WhatsNewText out;
  out.title = t("What's new in ACARS {version}", {{"version", shares_.version}});
  std::vector<std::string> blocks;
  const bool several = versions.is_array() && versions.size() > 1;
  if (versions.is_array()) {
    for (const Json& entry : versions) {
      std::vector<std::string> lines;
      if (several) lines.push_back(plain_text(member(entry, "version")));
      const Json& items = member(entry, "items");
      if (items.is_array())
        for (const Json& item : items) lines.push_back("• " + plain_text(item));
      blocks.push_back(join(lines, "\n"));
    }
  }
  out.body = join(blocks, "\n\n");
  return out;
}

// ---------------------------------------------------------------- the answers

bool Bookings::answer_question(std::int64_t pirep_id, std::string_view text) {
  const std::string answer(strip(text));
  if (answer.empty() || !shares_.cfg->signed_in()) return false;
  if (!kept_->asks(pirep_id)) return false;
  std::shared_ptr<crewcentre::CrewCentre> client;
  try {
    // Made on the caller's thread, so that a missing key is answered with false at once.
    client = shares_.client();
  } catch (const MissingKey&) {
    return false;
  }
  try {
    start_daemon("acars-answer", [events = shares_.events, client, pirep_id, answer] {
      try {
        client->answer_question(Json(pirep_id), answer);
        events->put(event::QuestionAnswered{pirep_id});
      } catch (const ApiError& e) {
        events->put(event::QuestionFailed{pirep_id, e.what()});
      } catch (const SystemFailure& e) {
        events->put(event::QuestionFailed{pirep_id, cant_reach(e)});
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the window's side

void Bookings::apply_loaded(const crewcentre::Pilot& pilot,
                            const std::optional<tracking::Booking>& booking) {
  needs_.set_me(std::make_shared<const crewcentre::Pilot>(pilot));
  // Two levels of optional: nothing outside means there is no word on the language, so the setting
  // stays; an outer value with nothing inside passes null, which removes the stored language.
  if (const auto& lang = pilot.site_lang()) needs_.site_language(*lang ? Json(**lang) : Json());
  needs_.set_booking(booking ? std::make_shared<const tracking::Booking>(*booking) : nullptr);

  std::string line;
  std::string type;
  std::vector<AircraftAlias> aliases;
  if (booking) {
    // The board shows the crew centre's values as the picker's labels do.
    const Json& b = booking->json();
    line = plain_text(member(b, "flight_number")) + " " + icao_of(b, "departure") + " → " +
           icao_of(b, "arrival") + copilot_note(b, /*need_captain=*/true);
    type = plain_text(member(member(b, "aircraft"), "type"));
    aliases = aliases_of(b);
  }
  const double now = needs_.clock->monotonic();
  // The callback uses references to locals and moves the aliases out, so update_state must run it
  // once, before it returns.
  needs_.update_state([&](State& s) {
    s.signed_in = true;
    s.name = pilot.name();
    s.server_ok = true;
    s.server_at = now;
    s.booking = line;
    s.booked_type = type;
    s.aliases = std::move(aliases);
  });

  // Taught aircraft the crew centre could not take yet go out with every loaded booking.
  if (booking) {
    // The client is made from the settings at the moment of the call, and the lambda holds shares
    // instead of `this`, so it stays usable apart from this object.
    auto api = [cfg = shares_.cfg, client_for = needs_.client_for] {
      return client_for(cfg->snapshot().value_or(base::AppSettings()));
    };
    aircraft::send_pending({shares_.cfg, api, needs_.clock, {}}, true);
  }
}

// No booking list is fetched here, so resumable_flight gets nothing for the open ids. A missing
// key, a network error or an unreadable file all count as no saved flight.
std::optional<Json> Bookings::saved_flight() const {
  try {
    const auto client = shares_.client();
    const auto current = needs_.booking();
    return resumable_flight(*shares_.store, *client, current.get(), std::nullopt);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Gives a text only when the crew centre clearly says no: it returns no booking for the id, or
// refuses with 409. A missing key, a non-integer id, a lost connection or another error gives an
// empty text, so a passing failure does not make a booking look closed.
std::string Bookings::booking_closed(const tracking::BookingId& booking_id) const {
  if (!is_int(booking_id.json()) || !shares_.cfg->read_or(&base::AppSettings::key, {})) return {};
  try {
    if (!shares_.client()->current_booking(booking_id))
      return t(
          "This booking is no longer open on the crew centre: it was cancelled, flown or expired. "
          "Book a "
          "flight there, then press Refresh.");
  } catch (const ApiError& e) {
    if (e.status() == 409) return e.what();
  } catch (const std::exception&) {
  }
  return {};
}

std::vector<PirepQuestion> Bookings::pirep_questions() const { return kept_->questions(); }

std::vector<CockpitInvite> Bookings::cockpit_invites() const { return kept_->invites(); }

std::optional<tracking::BookingId> Bookings::picked_booking() const { return kept_->picked(); }

void Bookings::pick_booking(std::optional<tracking::BookingId> booking_id) {
  kept_->pick(std::move(booking_id));
}

bool Bookings::resume_offered() const { return kept_->resume_offered(); }

void Bookings::set_resume_offered(bool offered) { kept_->set_resume_offered(offered); }

std::optional<std::string> Bookings::booking_refused() const { return kept_->refusal(); }

}  // namespace acars::flight
