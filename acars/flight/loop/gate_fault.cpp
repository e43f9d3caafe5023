/*
 * Fails a system in X-Plane when the crew centre asks for it and repairs it later, with the
 * settings record as the memory between flights. Both drills take one path: the fault record is
 * fetched and checked, its text is told to the pilot, and `detail::send` writes the failure value
 * to the dataref that `kXplane` gives for the code. `start` deals with a left-over gate fault
 * before it asks for a new one. A repair must be sent before the record is dropped, because the
 * code to repair is read from that record.
 */
#include "acars/flight/loop/gate_fault.hpp"

#include "acars/common/text.hpp"
#include "acars/flight/loop/source_wrappers.hpp"
#include "acars/sim/xplane_link.hpp"
#include "acars/sim/xplane_udp.hpp"

namespace acars::flight::gate_fault {

namespace {

// Bad bytes are replaced before the cut, so the cut works on valid UTF-8. A missing key or a value
// that is not text gives an empty string.
std::string text_of(const Json& rec, std::string_view key, std::size_t max_chars) {
  auto it = rec.find(std::string(key));
  if (it == rec.end() || !it->is_string()) return {};
  return utf8_cut(utf8_replace_invalid(it->get<std::string>()), max_chars);
}

// The crew centre's fault record, or nothing for any failure or an answer without a text code.
std::optional<Json> fetch(const AskFault& ask_fault, const tracking::Booking& booking) {
  if (!ask_fault || !booking.has_id()) return std::nullopt;
  std::optional<Json> fault;
  try {
    fault = ask_fault(booking.id());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!fault || !fault->is_object()) return std::nullopt;
  // `ask` and `in_flight` read `code` as a string without a check of their own, so only a record
  // with a text code may pass here.
  auto code = fault->find("code");
  if (code == fault->end() || !code->is_string()) return std::nullopt;
  return fault;
}

void tell(const std::string& line, const Log& log, const Show& show) {
  if (log) log(line);
  if (show) show(Json{{"from", "Norvane"}, {"text", line}});
}

void remember(base::AppSettings* settings, const Save& save, base::settings::Drill drill,
              const tracking::Booking& booking, const std::string& code) {
  if (!settings) return;
  settings->set_live_fault(drill, booking.id().json(), code);
  if (save) save();
}

}  // namespace

std::optional<std::string_view> dataref_of(std::string_view code) {
  for (const auto& [c, ref] : kXplane) {
    if (c == code) return ref;
  }
  return std::nullopt;
}

bool detail::send(sim::Source& source, std::string_view code, float value) {
  try {
    // The code is looked up first, so an unknown one ends here before the simulator is touched.
    const auto ref = dataref_of(code);
    if (!ref) return false;
    sim::Source& inner = simulator(source);
    if (inner.simulator_code() != "xplane") return false;
    sim::XplaneLink* link = inner.xplane_link();
    return link && sim::send_to_xplane(*link, sim::dref(*ref, value));
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> ask(const AskFault& gate_fault, const tracking::Booking& booking,
                               sim::Source& source, const Log& log, const Show& show) {
  const auto fault = fetch(gate_fault, booking);
  if (!fault) return std::nullopt;
  const std::string text = text_of(*fault, "text", 120);
  const std::string note = text_of(*fault, "note", 200);
  // The pilot is told before the fault is sent, so the message appears even when the code cannot
  // be applied and the result is nothing. With text "Beacon out" and no note, "Beacon out. " is
  // stripped to "Beacon out.".
  tell(std::string(strip(text + ". " + note)), log, show);
  std::string code = (*fault)["code"].get<std::string>();
  if (!detail::send(source, code, kFailNow)) return std::nullopt;
  return code;
}

std::optional<std::string> start(base::AppSettings* settings, const Save& save,
                                 const AskFault& gate_fault, const tracking::Booking& booking,
                                 sim::Source& source, const Log& log, const Show& show,
                                 bool ask_now, bool resume) {
  // Without a settings record a local one stands in, with an empty save, so `left_over` runs the
  // same way and nothing it changes outlives this call.
  base::AppSettings scratch;
  const Save none;
  base::AppSettings* record = settings ? settings : &scratch;
  const Save& saving = settings ? save : none;
  // A kept fault ends the call: the crew centre is not asked for a second one.
  if (auto kept = left_over(record, saving, kLive, booking, source, resume)) return kept;
  if (!ask_now) return std::nullopt;
  auto code = ask(gate_fault, booking, source, log, show);
  if (code && settings) remember(settings, save, kLive, booking, *code);
  return code;
}

std::optional<std::string> left_over(base::AppSettings* settings, const Save& save,
                                     base::settings::Drill drill, const tracking::Booking& booking,
                                     sim::Source& source, bool resume) {
  if (!settings) return std::nullopt;
  const auto live = settings->live_fault(drill);
  if (!live || !live->is_record) return std::nullopt;
  const std::optional<std::string> code = live->code;
  const bool same_booking =
      booking.has_id() && live->booking && *live->booking == booking.id().json();
  if (resume && same_booking && code && dataref_of(*code)) {
    detail::send(source, *code, kFailNow);
    return code;
  }
  // Only a known code was ever applied; anything else has nothing to repair.
  if (code && dataref_of(*code) && !clear(source, code)) return std::nullopt;
  forget(settings, save, drill);
  return std::nullopt;
}

std::optional<std::string> in_flight(base::AppSettings* settings, const Save& save,
                                     const AskFault& system_fault, const tracking::Booking& booking,
                                     sim::Source& source, const Log& log, const Show& show) {
  const auto fault = fetch(system_fault, booking);
  if (!fault) return std::nullopt;
  std::string line;
  // Joins the parts with one space and skips empty ones. Message "OPS", text "Beacon out" and note
  // "Check it" give "OPS: Beacon out. Check it".
  auto add = [&line](const std::string& part) {
    if (part.empty()) return;
    if (!line.empty()) line += ' ';
    line += part;
  };
  const std::string message = text_of(*fault, "message", 40);
  const std::string text = text_of(*fault, "text", 120);
  if (!message.empty()) add(message + ":");
  if (!text.empty()) add(text + ".");
  add(text_of(*fault, "note", 200));
  tell(line, log, show);
  std::string code = (*fault)["code"].get<std::string>();
  if (!detail::send(source, code, kFailNow)) return std::nullopt;
  remember(settings, save, kSystemLive, booking, code);
  return code;
}

void forget(base::AppSettings* settings, const Save& save, base::settings::Drill drill) {
  // The check avoids a needless save when the drill has nothing remembered.
  if (!settings || !settings->live_fault(drill)) return;
  settings->forget_live_fault(drill);
  if (save) save();
}

bool clear(sim::Source& source, const std::optional<std::string>& code) {
  if (!code) return false;
  return detail::send(source, *code, kWorks);
}

bool clear_and_forget(base::AppSettings* settings, const Save& save, base::settings::Drill drill,
                      sim::Source& source) {
  if (!settings) return true;
  const auto live = settings->live_fault(drill);
  if (!live) return true;
  // A code without a dataref has nothing to repair and goes straight to `forget`. For a known one
  // the repair comes first, so a failed send returns with the record intact.
  if (live->code && dataref_of(*live->code) && !clear(source, live->code)) return false;
  forget(settings, save, drill);
  return true;
}

}  // namespace acars::flight::gate_fault
