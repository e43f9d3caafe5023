/*
 * Passes crew-centre messages, report results and the arrival to the event queue, and leads the
 * pilot from a filed flight to the next booking. Line is held by shared pointer in the poll thread
 * and by the flight's hooks, so it guards its fields with a mutex. The connected-flight fields
 * have no lock, so the search thread works on copies and answers through events. That path runs
 * from answer_connected and connected_done, in either order, through wait_for_connected and
 * look_for_connected to connected_found, connected_pick and connected_loaded, which starts the
 * flight.
 */
#include "acars/flight/controller/dispatching.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/errors.hpp"

namespace acars::flight {

using base::t;

namespace {

constexpr std::size_t kMessagesSeenMost = 200;
// A booking created this long before the arrival may still be the next flight.
constexpr double kCreatedBeforeArrivalS = 60;

// Numbers with a fraction and digits held in a text both fail, so callers can take get<long
// long>() from a value that passes without a type error.
bool whole_id(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

std::string icao_text(std::string_view icao) {
  return icao.empty() ? std::string("?") : std::string(icao);
}

// Seconds since the epoch of a booking's `created_at`: "Z" or an offset name the zone, a text
// without one is local time; nothing when absent or unreadable.
std::optional<double> created(const Json& booking) {
  const Json& v = member(booking, "created_at");
  if (!v.is_string()) return std::nullopt;
  const std::string text(strip(v.get<std::string>()));
  const auto tpos = text.find_first_of("Tt ");
  if (tpos == std::string::npos) return std::nullopt;
  const std::string clock = text.substr(tpos + 1);
  // Only the part after the separator is searched, because the hyphens of the date would otherwise
  // pass for an offset: "10:00:00-05:00" names a zone, "10:00:00" does not.
  if (clock.find_first_of("Zz+-") != std::string::npos) return parse_iso_utc(text);
  const auto as_utc = parse_iso_utc(text);
  if (!as_utc) return std::nullopt;
  // The text was read as if it were UTC. Its fields are taken back out and given to mktime as
  // local time: two hours ahead of UTC, 10:00:00.5 becomes 08:00:00 UTC, and the half second that
  // time_t can't hold is added back at the end.
  const double whole = std::floor(*as_utc);
  const std::time_t fields_at = static_cast<std::time_t>(whole);
  std::tm fields{};
  if (::gmtime_r(&fields_at, &fields) == nullptr) return std::nullopt;
  // gmtime_r leaves this at 0, which would mean no summer time; -1 lets mktime work it out for
  // that day.
  fields.tm_isdst = -1;
  const std::time_t local = ::mktime(&fields);
  if (local == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(local) + (*as_utc - whole);
}

}  // namespace

// ---------------------------------------------------------------- the line

Dispatching::Line::Line(Shares shares) : shares_(std::move(shares)) {}

void Dispatching::Line::new_flight() {
  std::lock_guard lock(mu_);
  announced_ = false;
}

// True for the first call after new_flight() only. The update hook calls this on every sample once
// the tracker is done, and later calls leave the stored place and time untouched.
bool Dispatching::Line::arrived(Arrival arrival) {
  std::lock_guard lock(mu_);
  if (announced_) return false;
  announced_ = true;
  arrival_ = std::move(arrival);
  return true;
}

Dispatching::Arrival Dispatching::Line::arrival() const {
  std::lock_guard lock(mu_);
  return arrival_;
}

// Remembers the last `most` ids in order of first arrival. A repeat does not move its id to the
// back, and an id pushed out by newer ones counts as new again.
bool Dispatching::Line::first_sight(long long id, std::size_t most) {
  std::lock_guard lock(mu_);
  if (std::find(seen_.begin(), seen_.end(), id) != seen_.end()) return false;
  seen_.push_back(id);
  while (seen_.size() > most) seen_.pop_front();
  return true;
}

// Polling rests while a report was accepted less than kReportsFreshS ago. The skip holds for the
// booking it was set for, so another booking is asked about at once.
bool Dispatching::Line::poll_due(const tracking::BookingId& booking_id, double now) const {
  std::lock_guard lock(mu_);
  if (now - report_ok_at_ < kReportsFreshS) return false;
  return !(skip_ && skip_->first == booking_id && now < skip_->second);
}

void Dispatching::Line::message(const Json& message) {
  // Acted on before the duplicate check, so a repeated message still switches the gate fault off.
  if (message.is_object() && member(message, "kind") == "gate_fault_off") shares_.gate_off();
  const Json& id = member(message, "id");
  // A message without a whole-number id can't be recognised as a repeat and is passed on each
  // time.
  if (message.is_object() && whole_id(id)) {
    if (!first_sight(id.get<long long>(), kMessagesSeenMost)) return;
  }
  shares_.events->put(event::Message{message});
}

// A refused report leaves the last accepted time as it was, so polling resumes once that time is
// no longer fresh.
void Dispatching::Line::report(bool accepted, const std::string& detail) {
  if (accepted) {
    const double now = shares_.clock->monotonic();
    std::lock_guard lock(mu_);
    report_ok_at_ = now;
  }
  shares_.events->put(event::Report{accepted, detail});
}

void Dispatching::Line::ask() {
  const double now = shares_.clock->monotonic();
  const std::shared_ptr<const tracking::Booking> current = shares_.booking();
  if (!current) return;
  const tracking::BookingId id = current->id();
  if (id.none()) return;
  if (!poll_due(id, now)) return;
  if (!shares_.cfg->read_or(&base::AppSettings::key, {})) return;
  std::optional<Json> list;
  try {
    // Called without mu_ held: the flight's hooks take the same lock and would otherwise wait on
    // the network.
    list = shares_.client()->messages(id);
  } catch (const std::exception&) {
    return;  // the next poll tries again
  }
  {
    std::lock_guard lock(mu_);
    if (list) {
      skip_.reset();
    } else {
      // The crew centre has no message list for the booking: asked again after kRecheckS.
      skip_ = std::make_pair(id, now + kRecheckS);
    }
  }
  // Handed on after mu_ is released, because message() takes it again in first_sight().
  if (list && list->is_array())
    for (const Json& m : *list) message(m);
}

// ---------------------------------------------------------------- set-up and shutdown

Dispatching::Dispatching(Needs needs)
    : needs_(std::move(needs)),
      line_(std::make_shared<Line>(needs_.shares)),
      connected_stop_(std::make_shared<StopFlag>()) {
  // A set flag means that no search is running, so a first stop_connected() has nothing to end.
  connected_stop_->set();
}

void Dispatching::start() {
  // Cleared before the thread starts, since a flag left set by end() would finish the loop at its
  // first wait. The first poll comes kPollS after the start.
  line_->poll_stop().clear();
  start_daemon("acars-dispatch", [line = line_] {
    while (!line->poll_stop().wait_for(kPollS)) line->ask();
  });
}

void Dispatching::end() {
  stop_connected();
  line_->poll_stop().set();
}

void Dispatching::log(const std::string& text) const {
  needs_.shares.events->put(event::Log{text});
}

// ---------------------------------------------------------------- dispatch messages

bool Dispatching::send_message(std::string_view text) {
  const Shares& sh = needs_.shares;
  const std::string said(strip(text));
  const auto current = sh.booking();
  if (said.empty() || !current || !sh.cfg->signed_in()) return false;
  const tracking::BookingId id = current->id();
  // The thread gets copies and shares, never `this`, so it can outlive this object.
  start_daemon("acars-message", [events = sh.events, client = sh.client, id, said] {
    try {
      client()->send_message(id, said);
    } catch (const ApiError& e) {
      events->put(event::Log{t("Message not sent ({error}).", {{"error", e.text()}})});
      events->put(event::MessageFailed{said});
      return;
    } catch (const SystemFailure& e) {
      events->put(event::Log{t("Message not sent ({error}).", {{"error", e.text()}})});
      events->put(event::MessageFailed{said});
      return;
    }
    events->put(event::Log{t("You: {text}", {{"text", said}})});
    events->put(event::MessageSent{said});
  });
  // Means that sending has begun; the outcome follows as MessageSent or MessageFailed, the latter
  // carrying the text.
  return true;
}

// ---------------------------------------------------------------- connected flights

void Dispatching::new_flight() {
  // Empty means the pilot has not answered, which differs from a no. Likewise an empty result
  // covers a filing that has not ended yet.
  connected_ = std::nullopt;
  connected_result_ = std::nullopt;
  stop_connected();
}

std::string Dispatching::connected_question(std::string_view icao) const {
  return t(
      "You're at the gate. Fly a connected flight next? This PIREP is sent now; book your next "
      "flight from "
      "{icao} and ACARS starts tracking it as a new PIREP.",
      {{"icao", icao_text(icao)}});
}

void Dispatching::answer_connected(bool yes) {
  connected_ = yes;
  // The answer and the filing result may come in either order, and the second one starts the wait.
  // After an early yes there is no result here yet, so connected_done() goes on from it.
  if (yes && connected_result_ && !connected_result_->is_null()) wait_for_connected();
}

void Dispatching::connected_done(const std::optional<Json>& result) {
  connected_result_ = result;
  // Holds for a no and for a missing answer alike; the result is already stored in case a yes
  // comes later.
  if (connected_ != true) return;
  if (!result || result->is_null()) {
    connected_ = std::nullopt;
    log(
        t("This PIREP wasn't filed, so the connected flight doesn't start. Start the next flight "
          "by hand once it's "
          "sent."));
    return;
  }
  wait_for_connected();
}

void Dispatching::wait_for_connected() {
  const Arrival from = line_->arrival();
  const tracking::BookingId finished = from.booking;
  const std::string icao = from.icao;
  const std::optional<double> arrival = from.at;
  connected_ = std::nullopt;
  connected_result_ = std::nullopt;
  // An earlier search keeps its own flag, which stays set. Clearing and reusing that flag could
  // bring the old thread back to life beside the new one.
  connected_stop_->set();
  connected_stop_ = std::make_shared<StopFlag>();
  log(
      t("Connected flight: book your next flight from {icao} on the crew centre. ACARS starts "
        "tracking it as soon "
        "as it's booked.",
        {{"icao", icao_text(icao)}}));
  needs_.waiting(icao);
  start_daemon("acars-connected",
               [shares = needs_.shares, finished, icao, arrival, stop = connected_stop_] {
                 look_for_connected(shares, finished, icao, arrival, stop);
               });
}

void Dispatching::look_for_connected(const Shares& shares, const tracking::BookingId& finished,
                                     const std::string& icao, std::optional<double> arrival,
                                     const std::shared_ptr<StopFlag>& stop) {
  // The deadline is tested after a look, so at least one look is made however slow the crew centre
  // is. A failed call counts as nothing found and is tried again until then.
  const double deadline = shares.clock->monotonic() + kConnectWaitS;
  while (!stop->is_set()) {
    std::vector<Json> found;
    try {
      auto client = shares.client();
      std::optional<Json> list = client->bookings();
      Json bookings = Json::array();
      if (list) {
        bookings = *list;
      } else if (auto current = client->current_booking()) {
        bookings.push_back(*current);
      }
      found = next_bookings(bookings, finished, icao, arrival);
    } catch (const std::exception&) {
      found.clear();
    }
    if (!found.empty()) {
      // Tested again because the pilot may have stopped the search during the network call.
      if (!stop->is_set()) shares.events->put(event::ConnectedFound{std::move(found)});
      return;
    }
    if (shares.clock->monotonic() >= deadline) {
      shares.events->put(event::ConnectedNone{icao});
      return;
    }
    stop->wait_for(kConnectPollS);
  }
}

std::vector<Json> Dispatching::next_bookings(const Json& bookings,
                                             const tracking::BookingId& finished,
                                             std::string_view icao, std::optional<double> arrival) {
  const Json& finished_id = finished.json();
  std::vector<Json> out;
  if (!bookings.is_array()) return out;
  for (const Json& b : bookings) {
    if (!b.is_object() || !whole_id(member(b, "id"))) continue;
    const Json& id = member(b, "id");
    if (id == finished_id) continue;
    // With no arrival airport known, a booking from anywhere will do.
    if (!icao.empty()) {
      const Json& dep = member(member(b, "departure"), "icao");
      if (!dep.is_string() || dep.get<std::string>() != icao) continue;
    }
    const auto made = created(b);
    // Creation time decides when both times are known: for an arrival at 1000 s, a booking made at
    // 940 stays and one made at 939 is dropped. Otherwise ids decide: after booking 50, 49 is
    // dropped and 51 stays.
    if (made && arrival) {
      if (*made < *arrival - kCreatedBeforeArrivalS) continue;
    } else if (whole_id(finished_id)) {
      if (id.get<long long>() < finished_id.get<long long>()) continue;
    }
    out.push_back(b);
  }
  // Lowest id first. Every entry passed whole_id(), which the unchecked lookups here rely on.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return a["id"].get<long long>() < b["id"].get<long long>();
  });
  return out;
}

void Dispatching::connected_found(const std::vector<Json>& found) {
  // The event may be handled after the search was stopped or another flight started, and is then
  // dropped.
  if (connected_stop_->is_set() || needs_.tracking() || found.empty()) return;
  if (found.size() == 1) {
    connected_pick(tracking::BookingId(found.front()["id"]));
  } else {
    // The stop flag stays clear while the pilot chooses, so stop_connected() can still end the
    // wait.
    needs_.choose(found);
  }
}

void Dispatching::connected_none(const std::string& icao) {
  connected_stop_->set();
  needs_.waited();
  log(t("No new booking from {icao}: the connected flight didn't start.",
        {{"icao", icao_text(icao)}}));
}

void Dispatching::connected_pick(const tracking::BookingId& booking_id) {
  connected_stop_->set();
  needs_.waited();
  // Set before the refresh is asked for, because connected_loaded() compares what was loaded with
  // it.
  connected_pending_ = booking_id;
  connected_tries_ = 0;
  needs_.pick(booking_id);
  needs_.refresh();
}

void Dispatching::connected_loaded(const tracking::Booking* loaded) {
  if (!connected_pending_ || needs_.tracking()) return;
  if (loaded && loaded->id() == *connected_pending_) {
    // Cleared before start(): new_flight() calls stop_connected(), which would take a pending
    // booking for a wait still to be ended.
    connected_pending_ = std::nullopt;
    log(t("Connected flight: tracking {flight}.",
          {{"flight", loaded->flight_number().value_or("?")}}));
    needs_.start();
    return;
  }
  // Nothing loaded and a different booking both count as a miss. With a limit of 3, two misses ask
  // again and the third gives up.
  ++connected_tries_;
  if (connected_tries_ < kConnectLoadTries) {
    needs_.pick(*connected_pending_);
    needs_.refresh();
    return;
  }
  connected_pending_ = std::nullopt;
  log(
      t("The connected flight didn't start: the crew centre didn't give that booking. See the "
        "message above, then "
        "start it by hand."));
}

void Dispatching::stop_connected() {
  // new_flight() and end() call this whether or not a wait is on, so waited() is called just when
  // a search or a pending booking is really being ended.
  if (!connected_stop_->is_set() || connected_pending_) {
    connected_stop_->set();
    connected_pending_ = std::nullopt;
    needs_.waited();
  }
}

}  // namespace acars::flight
