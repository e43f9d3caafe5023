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
#include "acars/flight/controller/controller.hpp"
#include "acars/flight/loop/gate_fault.hpp"

namespace acars::flight {

using base::t;

namespace {

constexpr std::size_t kMessagesSeenMost = 200;
// A booking created this long before the arrival may still be the next flight.
constexpr double kCreatedBeforeArrivalS = 60;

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
  if (clock.find_first_of("Zz+-") != std::string::npos) return parse_iso_utc(text);
  const auto as_utc = parse_iso_utc(text);
  if (!as_utc) return std::nullopt;
  const double whole = std::floor(*as_utc);
  const std::time_t fields_at = static_cast<std::time_t>(whole);
  std::tm fields{};
  if (::gmtime_r(&fields_at, &fields) == nullptr) return std::nullopt;
  fields.tm_isdst = -1;
  const std::time_t local = ::mktime(&fields);
  if (local == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(local) + (*as_utc - whole);
}

// The gate-fault settings key or the system one, repaired on `slot`'s source and forgotten;
// remembered still when the repair did not reach the simulator, for the next flight to repair.
void repair(base::SettingsStore& cfg, const std::optional<std::string>& code,
            const std::shared_ptr<SerialSource>& source, base::settings::Drill drill) {
  if (!code || !source) return;
  bool cleared = false;
  source->with_inner([&](sim::Source& inner) { cleared = gate_fault::clear(inner, code); });
  if (cleared)
    cfg.update([drill](base::AppSettings& record) { return record.forget_live_fault(drill); });
}

}  // namespace

// ---------------------------------------------------------------- set-up and shutdown

void Controller::init_connected() {
  connected_ = std::nullopt;
  connected_result_ = std::nullopt;
  connected_stop_ = std::make_shared<StopFlag>();
  connected_stop_->set();
  connected_pending_ = std::nullopt;
  connected_tries_ = 0;
}

void Controller::start_dispatch() {
  dispatching_->poll_stop().clear();
  std::shared_ptr<const FlightKit> kit = flight_kit();
  start_daemon("acars-dispatch", [kit] {
    while (!kit->dispatching->poll_stop().wait_for(kDispatchPollS)) ask_dispatch_in(*kit);
  });
}

void Controller::end_threads() {
  stop_connected();
  // Ends the dispatch loop at its next wait; a poll blocked on the network finishes on its own
  // share.
  dispatching_->poll_stop().set();
}

// ---------------------------------------------------------------- dispatch messages

bool Controller::send_message(std::string_view text) {
  const std::string said(strip(text));
  const auto current = booking();
  if (said.empty() || !current || !cfg().signed_in()) return false;
  const tracking::BookingId id = current->id();
  std::shared_ptr<const FlightKit> kit = flight_kit();
  start_daemon("acars-message", [kit, id, said] {
    Shared& sh = *kit->shared;
    try {
      kit_api(*kit)->send_message(id, said);
    } catch (const ApiError& e) {
      sh.events.put(event::Log{t("Message not sent ({error}).", {{"error", e.text()}})});
      sh.events.put(event::MessageFailed{said});
      return;
    } catch (const SystemFailure& e) {
      sh.events.put(event::Log{t("Message not sent ({error}).", {{"error", e.text()}})});
      sh.events.put(event::MessageFailed{said});
      return;
    }
    sh.events.put(event::Log{t("You: {text}", {{"text", said}})});
    sh.events.put(event::MessageSent{said});
  });
  return true;
}

void Controller::report_event(bool accepted, const std::string& detail) {
  report_to(*flight_kit(), accepted, detail);
}

void Controller::report_to(const FlightKit& kit, bool accepted, const std::string& detail) {
  Shared& sh = *kit.shared;
  if (accepted) kit.dispatching->report_taken(kit.clock->monotonic());
  sh.events.put(event::Report{accepted, detail});
}

void Controller::incoming_message(const Json& message) { message_to(*flight_kit(), message); }

void Controller::message_to(const FlightKit& kit, const Json& message) {
  Shared& sh = *kit.shared;
  if (message.is_object() && member(message, "kind") == "gate_fault_off") gate_off_in(kit);
  const Json& id = member(message, "id");
  if (message.is_object() && whole_id(id)) {
    if (!kit.dispatching->first_sight(id.get<long long>(), kMessagesSeenMost)) return;
  }
  sh.events.put(event::Message{message});
}

void Controller::ask_dispatch() { ask_dispatch_in(*flight_kit()); }

void Controller::ask_dispatch_in(const FlightKit& kit) {
  Shared& sh = *kit.shared;
  const double now = kit.clock->monotonic();
  tracking::BookingId id;
  {
    std::lock_guard lock(sh.shared_lock);
    if (!sh.booking) return;
    id = sh.booking->id();
    if (id.none()) return;
  }
  if (!kit.dispatching->poll_due(id, now, kReportsFreshS)) return;
  if (!sh.cfg.read_or(&base::AppSettings::key, {})) return;
  std::optional<Json> list;
  try {
    list = kit_api(kit)->messages(id);
  } catch (const std::exception&) {
    return;  // the next poll tries again
  }
  if (!list) {
    kit.dispatching->skip(id, now + kDispatchRecheckS);
    return;
  }
  kit.dispatching->unskip();
  if (list->is_array())
    for (const Json& m : *list) message_to(kit, m);
}

// ---------------------------------------------------------------- the fault drills' end

void Controller::gate_off() { gate_off_in(*flight_kit()); }

void Controller::gate_off_in(const FlightKit& kit) {
  Shared& sh = *kit.shared;
  const auto [gate, system] = kit.flight->take_faults();
  repair(sh.cfg, gate.code, gate.source, gate_fault::kLive);
  repair(sh.cfg, system.code, system.source, gate_fault::kSystemLive);
}

void Controller::system_fault(const std::shared_ptr<const FlightKit>& kit,
                              FlightState::FaultRequest request) {
  Shared& sh = *kit->shared;
  if (!request.source) return;
  const std::shared_ptr<Shared> shp = kit->shared;
  const LogFn log = [shp](const std::string& text) { shp->events.put(event::Log{text}); };
  const gate_fault::Show show = [kit](const Json& m) { message_to(*kit, m); };
  // Asked before the source's turn is taken, so the flight's reads never wait on the network.
  std::optional<Json> answer;
  std::exception_ptr refused;
  if (request.booking.has_id()) {
    try {
      answer = kit_api(*kit)->system_fault(request.booking.id());
    } catch (...) {
      refused = std::current_exception();
    }
  }
  const gate_fault::AskFault ask = [&](const tracking::BookingId&) {
    if (refused) std::rethrow_exception(refused);
    return answer;
  };
  std::optional<base::AppSettings> copy = sh.cfg.snapshot();
  const gate_fault::Save save = [&sh, &copy] {
    if (!copy) return;
    sh.cfg.update([&](base::AppSettings& record) {
      return record.take_live_fault(gate_fault::kSystemLive, *copy);
    });
  };
  std::optional<std::string> code;
  request.source->with_inner([&](sim::Source& inner) {
    code = gate_fault::in_flight(copy ? &*copy : nullptr, save, ask, request.booking, inner, log,
                                 show);
  });
  if (!code) return;
  if (!kit->flight->applied_late(request.booking.id(), {request.source, code}))
    repair(sh.cfg, code, request.source, gate_fault::kSystemLive);
}

// ---------------------------------------------------------------- connected flights

std::string Controller::connected_question(std::string_view icao) const {
  return t(
      "You're at the gate. Fly a connected flight next? This PIREP is sent now; book your next "
      "flight from "
      "{icao} and ACARS starts tracking it as a new PIREP.",
      {{"icao", icao_text(icao)}});
}

void Controller::answer_connected(bool yes) {
  connected_ = yes;
  if (yes && connected_result_ && !connected_result_->is_null()) wait_for_connected();
}

void Controller::connected_done(const std::optional<Json>& result) {
  connected_result_ = result;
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

void Controller::wait_for_connected() {
  const Dispatching::Arrival from = dispatching_->arrival();
  const tracking::BookingId finished = from.booking;
  const std::string icao = from.icao;
  const std::optional<double> arrival = from.at;
  connected_ = std::nullopt;
  connected_result_ = std::nullopt;
  connected_stop_->set();
  connected_stop_ = std::make_shared<StopFlag>();
  log(
      t("Connected flight: book your next flight from {icao} on the crew centre. ACARS starts "
        "tracking it as soon "
        "as it's booked.",
        {{"icao", icao_text(icao)}}));
  connected_waiting(icao);
  std::shared_ptr<const FlightKit> kit = flight_kit();
  start_daemon("acars-connected", [kit, finished, icao, arrival, stop = connected_stop_] {
    look_for_connected(kit, finished, icao, arrival, stop);
  });
}

void Controller::look_for_connected(const std::shared_ptr<const FlightKit>& kit,
                                    const tracking::BookingId& finished, const std::string& icao,
                                    std::optional<double> arrival,
                                    const std::shared_ptr<StopFlag>& stop) {
  Shared& sh = *kit->shared;
  const double deadline = kit->clock->monotonic() + kConnectWaitS;
  while (!stop->is_set()) {
    std::vector<Json> found;
    try {
      auto client = kit_api(*kit);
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
      if (!stop->is_set()) sh.events.put(event::ConnectedFound{std::move(found)});
      return;
    }
    if (kit->clock->monotonic() >= deadline) {
      sh.events.put(event::ConnectedNone{icao});
      return;
    }
    stop->wait_for(kConnectPollS);
  }
}

std::vector<Json> Controller::next_bookings(const Json& bookings,
                                            const tracking::BookingId& finished,
                                            std::string_view icao, std::optional<double> arrival) {
  const Json& finished_id = finished.json();
  std::vector<Json> out;
  if (!bookings.is_array()) return out;
  for (const Json& b : bookings) {
    if (!b.is_object() || !whole_id(member(b, "id"))) continue;
    const Json& id = member(b, "id");
    if (id == finished_id) continue;
    if (!icao.empty()) {
      const Json& dep = member(member(b, "departure"), "icao");
      if (!dep.is_string() || dep.get<std::string>() != icao) continue;
    }
    const auto made = created(b);
    if (made && arrival) {
      if (*made < *arrival - kCreatedBeforeArrivalS) continue;
    } else if (whole_id(finished_id)) {
      if (id.get<long long>() < finished_id.get<long long>()) continue;
    }
    out.push_back(b);
  }
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return a["id"].get<long long>() < b["id"].get<long long>();
  });
  return out;
}

void Controller::on_connected_found(const std::vector<Json>& found) {
  if (connected_stop_->is_set() || tracking() || found.empty()) return;
  if (found.size() == 1) {
    connected_pick(tracking::BookingId(found.front()["id"]));
  } else {
    connected_choose(found);
  }
}

void Controller::on_connected_none(const std::string& icao) {
  connected_stop_->set();
  connected_waited();
  log(t("No new booking from {icao}: the connected flight didn't start.",
        {{"icao", icao_text(icao)}}));
}

void Controller::connected_waiting(const std::string&) {}
void Controller::connected_waited() {}

void Controller::connected_choose(const std::vector<Json>&) {
  stop_connected();
  log(start_flight_button()
          ? t("Several new bookings: pick the next flight and press Start flight.")
          : t("Several new bookings: pick the next flight and press Start tracking."));
}

void Controller::connected_pick(const tracking::BookingId& booking_id) {
  connected_stop_->set();
  connected_waited();
  connected_pending_ = booking_id;
  connected_tries_ = 0;
  pick_connected(booking_id);
  refresh();
}

void Controller::connected_loaded(const tracking::Booking* loaded) {
  if (!connected_pending_ || tracking()) return;
  if (loaded && loaded->id() == *connected_pending_) {
    connected_pending_ = std::nullopt;
    log(t("Connected flight: tracking {flight}.",
          {{"flight", loaded->flight_number().value_or("?")}}));
    start();
    return;
  }
  ++connected_tries_;
  if (connected_tries_ < kConnectLoadTries) {
    pick_connected(*connected_pending_);
    refresh();
    return;
  }
  connected_pending_ = std::nullopt;
  log(
      t("The connected flight didn't start: the crew centre didn't give that booking. See the "
        "message above, then "
        "start it by hand."));
}

void Controller::pick_connected(const tracking::BookingId& booking_id) {
  // The next refresh loads the picked booking, and offers its saved flight afresh.
  pick_booking(booking_id);
  set_resume_offered(false);
}

void Controller::stop_connected() {
  if (!connected_stop_) return;
  if (!connected_stop_->is_set() || connected_pending_) {
    connected_stop_->set();
    connected_pending_ = std::nullopt;
    connected_waited();
  }
}

void Controller::on_message_sent(const std::string&) {}
void Controller::on_message_failed(const std::string&) {}

}  // namespace acars::flight
