// The controller's services that outlive one flight: dispatch messages (both roads, each id
// passed on once), the end of the fault drills, and the connected flight from the arrival gate.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/errors.hpp"
#include "acars/flight/controller.hpp"
#include "acars/flight/gate_fault.hpp"

namespace acars::flight {

using base::t;

namespace {

// Bounds the list of passed-on ids. The oldest id drops out first, so a message would be shown
// twice only if it returned after 200 newer ones.
constexpr std::size_t MESSAGES_SEEN_MOST = 200;
// A booking created this long before the arrival may still be the next flight.
constexpr double CREATED_BEFORE_ARRIVAL_S = 60;

// Refuses texts, fractions and null, so the get<long long> calls on ids that passed this test
// cannot throw.
bool whole_id(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

std::string icao_text(std::string_view icao) { return icao.empty() ? std::string("?") : std::string(icao); }

// Seconds since the epoch of a booking's `created_at`: "Z" or an offset name the zone, a text
// without one is local time; nothing when absent or unreadable.
std::optional<double> created(const Json& booking) {
  const Json& v = member(booking, "created_at");
  if (!v.is_string()) return std::nullopt;
  const std::string text(strip(v.get<std::string>()));
  const auto tpos = text.find_first_of("Tt ");
  if (tpos == std::string::npos) return std::nullopt;
  // The zone is looked for only after the separator, because the hyphens within the date would
  // otherwise pass for an offset. A time such as 10:30-05:00 names its zone; a bare 10:30 does
  // not.
  const std::string clock = text.substr(tpos + 1);
  if (clock.find_first_of("Zz+-") != std::string::npos) return parse_iso_utc(text);
  // Read as UTC only to split the text into its fields; mktime then takes the same fields as local
  // time. In a zone two hours ahead of UTC, 10:00:00.5 becomes 08:00:00 UTC, and the half second
  // is added back at the end.
  const auto as_utc = parse_iso_utc(text);
  if (!as_utc) return std::nullopt;
  // mktime knows whole seconds only. Rounding down keeps the remainder between 0 and 1 for times
  // before the epoch too.
  const double whole = std::floor(*as_utc);
  const std::time_t fields_at = static_cast<std::time_t>(whole);
  std::tm fields{};
  if (::gmtime_r(&fields_at, &fields) == nullptr) return std::nullopt;
  // Lets the system decide whether summer time applied on that day; 0 would shift summer bookings
  // by an hour in zones that have it.
  fields.tm_isdst = -1;
  const std::time_t local = ::mktime(&fields);
  if (local == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(local) + (*as_utc - whole);
}

// The gate-fault settings key or the system one, repaired on `slot`'s source and forgotten;
// remembered still when the repair did not reach the simulator, for the next flight to repair.
void repair(base::SettingsStore& cfg, const std::optional<std::string>& code, const std::shared_ptr<sim::Source>& source,
            base::settings::Drill drill) {
  if (!code || !source) return;
  if (gate_fault::clear(*source, code))
    cfg.update([drill](base::AppSettings& record) { return record.forget_live_fault(drill); });
}

}  // namespace

// ---------------------------------------------------------------- set-up and shutdown

void Controller::init_connected() {
  connected_ = std::nullopt;
  connected_result_ = std::nullopt;
  connected_stop_ = std::make_shared<StopFlag>();
  // A set flag means that no search runs: on_connected_found then ignores a result, and
  // stop_connected has nothing to end.
  connected_stop_->set();
  connected_pending_ = std::nullopt;
  connected_tries_ = 0;
  {
    std::lock_guard lock(shared_->shared_lock);
    shared_->connected_asked = false;
    shared_->connected_from_id = nullptr;
    shared_->connected_from_icao.clear();
    shared_->connected_from_at.reset();
    shared_->messages_seen.clear();
    // So far in the past that no report counts as fresh, and dispatch polling is not held back
    // before the first accepted report.
    shared_->report_ok_at = -1e300;
    shared_->dispatch_skip.reset();
  }
  // The names and value types must match what the threads put in the queue. The search and message
  // threads report through these events and do not touch the connected_ members themselves.
  handle_as<std::vector<Json>>("connected_found", [this](const std::vector<Json>& found) { on_connected_found(found); });
  handle_as<std::string>("connected_none", [this](const std::string& icao) { on_connected_none(icao); });
  handle_as<std::string>("message_sent", [this](const std::string& text) { on_message_sent(text); });
  handle_as<std::string>("message_failed", [this](const std::string& text) { on_message_failed(text); });
}

void Controller::start_dispatch() {
  // end_threads leaves this flag set; without clearing it, a newly started loop would end at its
  // first wait.
  shared_->dispatch_poll.clear();
  std::shared_ptr<const FlightKit> kit = flight_kit();
  // The loop holds the kit and not the controller, so it may finish after the controller is gone.
  // It waits before it asks, so the first poll comes one DISPATCH_POLL after the start.
  start_daemon("acars-dispatch", [kit] {
    Shared& sh = *kit->shared;
    while (!sh.dispatch_poll.wait_for(DISPATCH_POLL)) ask_dispatch_in(*kit);
  });
}

void Controller::end_threads() {
  {
    std::lock_guard lock(shared_->opening_mu);
    shared_->opening = nullptr;
  }
  stop_connected();
  // Ends the dispatch loop at its next wait; a poll blocked on the network finishes on its own share.
  shared_->dispatch_poll.set();
}

// ---------------------------------------------------------------- dispatch messages

bool Controller::send_message(std::string_view text) {
  const std::string said(strip(text));
  const auto current = booking();
  // Blank text, no booking or no sign-in: refused at once, with neither a log line nor an event.
  if (said.empty() || !current || !cfg().signed_in()) return false;
  // Taken now, so the message goes to the booking that was current when the pilot sent it, even if
  // another is loaded before the thread runs.
  const Json id = current->id();
  std::shared_ptr<const FlightKit> kit = flight_kit();
  start_daemon("acars-message", [kit, id, said] {
    Shared& sh = *kit->shared;
    try {
      kit_api(*kit)->send_message(id, said);
    } catch (const ApiError& e) {
      sh.events.put("log", t("Message not sent ({error}).", {{"error", e.text()}}));
      // Hands the stripped text back with the failure, so the receiver still has what was not
      // sent.
      sh.events.put("message_failed", said);
      return;
    } catch (const OSError& e) {
      sh.events.put("log", t("Message not sent ({error}).", {{"error", e.text()}}));
      sh.events.put("message_failed", said);
      return;
    }
    sh.events.put("log", t("You: {text}", {{"text", said}}));
    sh.events.put("message_sent", said);
  });
  // True means that sending has begun, not that the message arrived; message_sent or
  // message_failed tells the outcome.
  return true;
}

void Controller::report_event(bool accepted, const std::string& detail) { report_to(*flight_kit(), accepted, detail); }

void Controller::report_to(const FlightKit& kit, bool accepted, const std::string& detail) {
  Shared& sh = *kit.shared;
  // Only an accepted report renews the time. While it is fresh, ask_dispatch_in does not poll;
  // once reports start to fail, polling takes over after REPORTS_FRESH.
  if (accepted) {
    const double now = kit.clock->monotonic();
    std::lock_guard lock(sh.shared_lock);
    sh.report_ok_at = now;
  }
  sh.events.put("report", ReportData{accepted, detail});
}

void Controller::incoming_message(const Json& message) { message_to(*flight_kit(), message); }

void Controller::message_to(const FlightKit& kit, const Json& message) {
  Shared& sh = *kit.shared;
  // Done before the test for repeats, so the same order received again calls gate_off_in again; by
  // then the slots are empty and there is nothing to repair.
  if (message.is_object() && member(message, "kind") == "gate_fault_off") gate_off_in(kit);
  const Json& id = member(message, "id");
  // A message without a whole-number id cannot be recognised again, so it is passed on each time
  // it comes.
  if (message.is_object() && whole_id(id)) {
    const long long n = id.get<long long>();
    std::lock_guard lock(sh.shared_lock);
    // Looked up and added under one lock: reports and the dispatch loop can bring the same message
    // at the same moment, and only the first may pass it on.
    if (std::find(sh.messages_seen.begin(), sh.messages_seen.end(), n) != sh.messages_seen.end()) return;
    sh.messages_seen.push_back(n);
    while (sh.messages_seen.size() > MESSAGES_SEEN_MOST) sh.messages_seen.pop_front();
  }
  sh.events.put("message", message);
}

void Controller::ask_dispatch() { ask_dispatch_in(*flight_kit()); }

void Controller::ask_dispatch_in(const FlightKit& kit) {
  Shared& sh = *kit.shared;
  const double now = kit.clock->monotonic();
  Json id;
  {
    // The lock covers only these tests and the copy of the id. It is let go before the request, so
    // a slow network does not hold up the other threads.
    std::lock_guard lock(sh.shared_lock);
    if (!sh.booking) return;
    id = sh.booking->id();
    if (id.is_null()) return;
    if (now - sh.report_ok_at < REPORTS_FRESH) return;
    // The pause belongs to one booking: when another is loaded, its id differs and it is asked
    // about at once.
    if (sh.dispatch_skip && sh.dispatch_skip->first == id && now < sh.dispatch_skip->second) return;
  }
  if (!sh.cfg.read_or(&base::AppSettings::key, {})) return;
  std::optional<Json> list;
  try {
    list = kit_api(kit)->messages(id);
  } catch (const std::exception&) {
    return;  // the next poll tries again
  }
  {
    std::lock_guard lock(sh.shared_lock);
    if (!list) {
      // No list came for this booking, so it is left alone until DISPATCH_RECHECK after this poll
      // began. An exception sets no such pause, and the next poll asks again.
      sh.dispatch_skip = std::make_pair(id, now + DISPATCH_RECHECK);
      return;
    }
    sh.dispatch_skip.reset();
  }
  if (list->is_array())
    for (const Json& m : *list) message_to(kit, m);
}

// ---------------------------------------------------------------- the fault drills' end

void Controller::gate_off() { gate_off_in(*flight_kit()); }

void Controller::gate_off_in(const FlightKit& kit) {
  Shared& sh = *kit.shared;
  Shared::FaultSlot gate, system;
  {
    // Both slots are taken and emptied under the lock, so of two callers only one gets each fault
    // to repair. The repairs follow outside it, since they work on the simulator. A request not
    // yet acted on is dropped too.
    std::lock_guard lock(sh.shared_lock);
    gate = std::exchange(sh.gate_slot, {});
    system = std::exchange(sh.system_slot, {});
    sh.fault_request.reset();
  }
  repair(sh.cfg, gate.code, gate.source, gate_fault::LIVE);
  repair(sh.cfg, system.code, system.source, gate_fault::SYSTEM_LIVE);
}

void Controller::system_fault(const std::shared_ptr<const FlightKit>& kit, Shared::FaultRequest request) {
  Shared& sh = *kit->shared;
  if (!request.source) return;
  const std::shared_ptr<Shared> shp = kit->shared;
  const LogFn log = [shp](const std::string& text) { shp->events.put("log", text); };
  // The drill's messages take the same road as dispatch messages, so one that also arrives by poll
  // is shown once.
  const gate_fault::Show show = [kit](const Json& m) { message_to(*kit, m); };
  const gate_fault::AskFault ask = [kit](const Json& id) { return kit_api(*kit)->system_fault(id); };
  std::optional<base::AppSettings> copy = sh.cfg.snapshot();
  // Takes only the system drill's live fault over from the copy, so settings changed while the
  // drill was being prepared are not overwritten. The captured references hold because in_flight
  // uses them before this function returns.
  const gate_fault::Save save = [&sh, &copy] {
    if (!copy) return;
    sh.cfg.update([&](base::AppSettings& record) { return record.take_live_fault(gate_fault::SYSTEM_LIVE, *copy); });
  };
  const auto code = gate_fault::in_flight(copy ? &*copy : nullptr, save, ask, request.booking, *request.source, log, show);
  if (!code) return;
  bool late = false;
  {
    std::lock_guard lock(sh.shared_lock);
    // in_flight can take long enough for the flight to end or another to begin. gate_off_in would
    // then have found an empty slot, so the fault is not stored for it but repaired right here.
    late = sh.system_flight.is_null() || sh.system_flight != request.booking.id();
    if (!late) sh.system_slot = {request.source, code};
  }
  if (late) repair(sh.cfg, code, request.source, gate_fault::SYSTEM_LIVE);
}

// ---------------------------------------------------------------- connected flights

std::string Controller::connected_question(std::string_view icao) const {
  return t("You're at the gate. Fly a connected flight next? This PIREP is sent now; book your next flight from "
           "{icao} and ACARS starts tracking it as a new PIREP.",
           {{"icao", icao_text(icao)}});
}

void Controller::answer_connected(bool yes) {
  connected_ = yes;
  // The answer and the filing result may come in either order, and whichever is second starts the
  // search. Here the result was already in; connected_done covers the other order.
  if (yes && connected_result_ && !connected_result_->is_null()) wait_for_connected();
}

void Controller::connected_done(const std::optional<Json>& result) {
  connected_result_ = result;
  // Not answered yet, or answered no: the result stays in `connected_result_` for a later yes.
  if (connected_ != true) return;
  if (!result || result->is_null()) {
    connected_ = std::nullopt;
    log(t("This PIREP wasn't filed, so the connected flight doesn't start. Start the next flight by hand once it's "
          "sent."));
    return;
  }
  wait_for_connected();
}

void Controller::wait_for_connected() {
  Json finished;
  std::string icao;
  std::optional<double> arrival;
  {
    std::lock_guard lock(shared_->shared_lock);
    finished = shared_->connected_from_id;
    icao = shared_->connected_from_icao;
    arrival = shared_->connected_from_at;
  }
  // Both halves are cleared as they are used, so a later answer or result cannot start a second
  // search from this arrival.
  connected_ = std::nullopt;
  connected_result_ = std::nullopt;
  connected_stop_->set();
  // A new flag, because the earlier search still holds the old one and must find it set. Clearing
  // and reusing that one could set the old search going again beside the new.
  connected_stop_ = std::make_shared<StopFlag>();
  log(t("Connected flight: book your next flight from {icao} on the crew centre. ACARS starts tracking it as soon "
        "as it's booked.",
        {{"icao", icao_text(icao)}}));
  connected_waiting(icao);
  std::shared_ptr<const FlightKit> kit = flight_kit();
  start_daemon("acars-connected", [kit, finished, icao, arrival, stop = connected_stop_] {
    look_for_connected(kit, finished, icao, arrival, stop);
  });
}

void Controller::look_for_connected(const std::shared_ptr<const FlightKit>& kit, const Json& finished,
                                    const std::string& icao, std::optional<double> arrival,
                                    const std::shared_ptr<StopFlag>& stop) {
  Shared& sh = *kit->shared;
  const double deadline = kit->clock->monotonic() + CONNECT_WAIT;
  while (!stop->is_set()) {
    std::vector<Json> found;
    try {
      auto client = kit_api(*kit);
      std::optional<Json> list = client->bookings();
      Json bookings = Json::array();
      if (list) {
        // When the crew centre gives no list, its current booking stands in as a list of one and
        // passes through the same filter.
        bookings = *list;
      } else if (auto current = client->current_booking()) {
        bookings.push_back(*current);
      }
      found = next_bookings(bookings, finished, icao, arrival);
    } catch (const std::exception&) {
      // A failed request counts as a round without a find; the search goes on until the deadline.
      found.clear();
    }
    if (!found.empty()) {
      // Tested again because the search may have been stopped during the request.
      if (!stop->is_set()) sh.events.put("connected_found", std::move(found));
      return;
    }
    // Tested after looking, so there is at least one look, and a booking found in the last round
    // still wins over the deadline.
    if (kit->clock->monotonic() >= deadline) {
      sh.events.put("connected_none", icao);
      return;
    }
    // Ends early when the flag is set, so a stopped search does not sit out the whole interval.
    stop->wait_for(CONNECT_POLL);
  }
}

std::vector<Json> Controller::next_bookings(const Json& bookings, const Json& finished_id, std::string_view icao,
                                            std::optional<double> arrival) {
  std::vector<Json> out;
  if (!bookings.is_array()) return out;
  for (const Json& b : bookings) {
    if (!b.is_object() || !whole_id(member(b, "id"))) continue;
    const Json& id = member(b, "id");
    if (id == finished_id) continue;
    // With no known arrival airport, bookings from anywhere qualify; otherwise the departure must
    // match exactly, and a booking without one is left out.
    if (!icao.empty()) {
      const Json& dep = member(member(b, "departure"), "icao");
      if (!dep.is_string() || dep.get<std::string>() != icao) continue;
    }
    const auto made = created(b);
    // When both times are known they decide alone. With arrival at 1000 s, a booking made at 940
    // stays and one made at 939 is dropped.
    if (made && arrival) {
      if (*made < *arrival - CREATED_BEFORE_ARRIVAL_S) continue;
    } else if (whole_id(finished_id)) {
      // Without both times the ids stand in for age: after finished booking 50, number 49 is
      // dropped and 51 stays.
      if (id.get<long long>() < finished_id.get<long long>()) continue;
    }
    out.push_back(b);
  }
  // Lowest id first. Reading `["id"]` on a const Json needs the key to exist, which the whole_id
  // test above has ensured.
  std::stable_sort(out.begin(), out.end(),
                   [](const Json& a, const Json& b) { return a["id"].get<long long>() < b["id"].get<long long>(); });
  return out;
}

void Controller::on_connected_found(const std::vector<Json>& found) {
  // The event may have waited in the queue while the pilot stopped the search or started a flight
  // by hand; its result is then dropped.
  if (connected_stop_->is_set() || tracking() || found.empty()) return;
  if (found.size() == 1) {
    connected_pick(found.front()["id"]);
  } else {
    connected_choose(found);
  }
}

void Controller::on_connected_none(const std::string& icao) {
  connected_stop_->set();
  connected_waited();
  log(t("No new booking from {icao}: the connected flight didn't start.", {{"icao", icao_text(icao)}}));
}

void Controller::connected_waiting(const std::string&) {}
void Controller::connected_waited() {}

void Controller::connected_choose(const std::vector<Json>&) {
  // Ends the search before asking for a choice, so nothing starts by itself while the pilot picks.
  stop_connected();
  log(start_flight_button() ? t("Several new bookings: pick the next flight and press Start flight.")
                            : t("Several new bookings: pick the next flight and press Start tracking."));
}

void Controller::connected_pick(const Json& booking_id) {
  connected_stop_->set();
  connected_waited();
  // Set before refresh, because connected_loaded recognises the awaited booking by it. The tries
  // begin anew with each pick.
  connected_pending_ = booking_id;
  connected_tries_ = 0;
  pick_connected(booking_id);
  refresh();
}

void Controller::connected_loaded(const tracking::Booking* loaded) {
  if (!connected_pending_ || tracking()) return;
  if (loaded && loaded->id() == *connected_pending_) {
    // Cleared before start, so a later load of the same booking does not start it a second time.
    connected_pending_ = std::nullopt;
    log(t("Connected flight: tracking {flight}.", {{"flight", loaded->flight_number().value_or("?")}}));
    start();
    return;
  }
  // Nothing or another booking was loaded. With a limit of 3, the first two misses pick and
  // refresh again and the third gives up.
  ++connected_tries_;
  if (connected_tries_ < CONNECT_LOAD_TRIES) {
    pick_connected(*connected_pending_);
    refresh();
    return;
  }
  connected_pending_ = std::nullopt;
  log(t("The connected flight didn't start: the crew centre didn't give that booking. See the message above, then "
        "start it by hand."));
}

void Controller::pick_connected(const Json& booking_id) {
  // The next refresh loads the picked booking, and offers its saved flight afresh.
  pick_booking(booking_id);
  set_resume_offered(false);
}

void Controller::stop_connected() {
  // Still null when init_connected has not run yet.
  if (!connected_stop_) return;
  // connected_pick sets the flag while its booking is still loading, so the flag alone would miss
  // that stage; the pending id covers it. With neither, connected_waited is not called.
  if (!connected_stop_->is_set() || connected_pending_) {
    connected_stop_->set();
    connected_pending_ = std::nullopt;
    connected_waited();
  }
}

void Controller::on_message_sent(const std::string&) {}
void Controller::on_message_failed(const std::string&) {}

}  // namespace acars::flight
