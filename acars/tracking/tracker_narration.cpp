// Narration of changes in the event log.
//
// Texts are put together by concatenation: a value goes into its line once and is never
// read again as a pattern. Values that come from the simulator (flap names, squawk, type
// code) are made valid UTF-8 and bounded before they are kept or written.
#include <algorithm>
#include <cmath>

#include "acars/common/bytes.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/tracker_helpers.hpp"
#include "acars/tracking/tracker_parts.hpp"

namespace acars::tracking {

using detail::finite_or_empty;
using detail::grouped;
using detail::opt_json;

// ---------------------------------------------------------------- working fields

namespace {

// where() writes this exact text into a slot and switch_at compares against it to add the
// brackets. The slot's place is also saved with the tracker, so with a new wording here, places
// restored from older states would lose their brackets.
constexpr std::string_view kOnGround = "on the ground";
// Longest simulator text kept for a flap name, a squawk or a type code.
constexpr std::size_t kNameMaxBytes = 32;

// Outside text fit to keep: valid UTF-8 and short enough.
bool clean_already(std::string_view text) noexcept {
  return text.size() <= kNameMaxBytes && utf8_valid(text);
}
std::string clean(std::string_view text) {
  if (clean_already(text)) return std::string(text);
  // The raw text is first cut to 128 bytes, so the repair works on a bounded piece however long
  // the input is. A character split by that cut ends in invalid bytes and is repaired like any
  // other. The final limit is 8 because a UTF-8 character takes up to 4 bytes, and 8 of them fill
  // the 32 bytes at most.
  return utf8_cut(utf8_replace_invalid(text.substr(0, kNameMaxBytes * 4)), kNameMaxBytes / 4);
}
// Whether `kept` is what clean(raw) gives, without building it in the usual case.
bool same_clean(std::string_view kept, std::string_view raw) {
  // Equal texts settle the usual case. If they differ and `raw` is fit to keep as it is,
  // clean(raw) would be `raw` itself, so the answer is no; a string is built just for text that
  // needs repair or cutting.
  if (same_text(kept, raw)) return true;
  return !clean_already(raw) && kept == clean(raw);
}

// "no decimals" and "no decimals, thousands separator".
std::string whole(double x) { return fmt_fixed(x, 0); }

// The comparison ignores case, and an unknown type counts as not being one of these aircraft.
bool is_airbus_1f(const std::optional<std::string>& icao) noexcept {
  if (!icao) return false;
  return std::ranges::any_of(kAirbus1F, [&](std::string_view t) { return iequals(t, *icao); });
}

// The two labels that flaps() treats as undecided while the trailing edge moves.
bool is_one(std::string_view label) noexcept { return label == "1" || label == "1+F"; }

}  // namespace

// Slots run in one fixed order: the switches, the on/off states from kStateSlot0, then the three
// text slots. The name returned is also the slot's key in the saved state, so renaming a field
// cuts it off from states already saved.
std::string_view switch_slot_field(std::size_t slot) noexcept {
  if (slot < kStateSlot0) return kSwitchNames[slot].field;
  if (slot < kTransponderModeSlot) return kStateNames[slot - kStateSlot0].field;
  if (slot == kTransponderModeSlot) return "transponder_mode";
  if (slot == kSeatbeltsModeSlot) return "seatbelts_mode";
  if (slot == kSquawkSlot) return "squawk";
  return {};
}

// The inverse of switch_slot_field, by linear search. An unknown field gives kSwitchSlots, which
// is one past the last slot, so a caller has to test for it before indexing.
std::size_t switch_slot_of(std::string_view field) noexcept {
  for (std::size_t i = 0; i < kSwitchSlots; ++i)
    if (switch_slot_field(i) == field) return i;
  return kSwitchSlots;
}

// `own_` is set when the view stands on a list of names rather than on a built-in table; both
// kinds go through the same lookup.
std::optional<int> LeverView::index_of(std::optional<double> ratio) const {
  return own_ ? lever_index(*own_, ratio) : lever_index(table_, ratio);
}

bool LeverView::airbus_six() const noexcept {
  return own_ ? is_airbus_six(*own_) : is_airbus_six(table_);
}

// Null stands both for an unknown field and for a switch that no sample has reported yet.
const SwitchSlot* NarrationPart::switch_state(std::string_view field) const noexcept {
  const std::size_t i = switch_slot_of(field);
  return i < kSwitchSlots && switches_[i].seen ? &switches_[i] : nullptr;
}

// Answers with the logged value, not the pending one, so a switch that has just moved still reads
// as before until its wait is over. Slots that hold a text, such as the squawk, give empty.
std::optional<bool> NarrationPart::steady_switch(std::string_view field) const noexcept {
  const SwitchSlot* slot = switch_state(field);
  if (!slot) return std::nullopt;
  if (slot->logged.is_flag) return slot->logged.on;
  return std::nullopt;
}

// Moves the start of each wait together with the sample clock, so the elapsed time `s.t - since`
// stays the same. With a shift of 50, a change that began at 100 now began at 150.
void NarrationPart::shift_times(double shift_s) noexcept {
  for (auto& slot : switches_)
    if (slot.seen) slot.since += shift_s;
}

namespace {

// The JSON type alone records whether the value is a flag or a text, and switch_from relies on
// that when reading it back.
Json switch_json(const SwitchValue& v) {
  if (v.is_flag) return v.on;
  return v.text;
}

// Texts pass through clean again, so the length and UTF-8 rules also hold for a restored state.
// Any other JSON type gives empty, which makes from_json skip the whole slot.
std::optional<SwitchValue> switch_from(const Json& j) {
  if (j.is_boolean()) return SwitchValue{true, j.get<bool>(), {}};
  if (j.is_string()) return SwitchValue{false, false, clean(j.get_ref<const std::string&>())};
  return std::nullopt;
}

// Reads one saved field leniently: a missing key or a value of the wrong type leaves `out` as it
// was. Null empties an optional field but has no effect on a bool.
template <class T>
void take(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) out = it->get<bool>();
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    if (it->is_null())
      out.reset();
    else if (auto x = finite_number(*it))
      out = *x;
  } else {
    if (it->is_null())
      out.reset();
    else if (it->is_string())
      out = clean(it->get_ref<const std::string&>());
  }
}

}  // namespace

void to_json(Json& j, const NarrationPart& w) {
  // Slots are keyed by field name rather than by number, so the slot order may change without
  // breaking saved states.
  Json switches = Json::object();
  for (std::size_t i = 0; i < kSwitchSlots; ++i) {
    const SwitchSlot& s = w.switches_[i];
    if (!s.seen) continue;
    // Each entry holds logged value, pending value, start of the pending value and its place, in
    // that order; for example "squawk": ["1200", "1200", 100.0, "on the ground"]. from_json
    // refuses an array of any other length.
    switches[std::string(switch_slot_field(i))] =
        Json::array({switch_json(s.logged), switch_json(s.pending), s.since, s.where});
  }
  j = Json{{"_settled", w.settled_},
           {"_switches", std::move(switches)},
           {"_flaps_reported", opt_json(w.flaps_reported_)},
           {"_flap_label_reported", opt_json(w.flap_label_reported_)},
           {"_spoilers_reported", opt_json(w.spoilers_reported_)},
           {"_overspeed", w.overspeed_},
           {"_final_logged", w.final_logged_},
           {"_toc_logged", w.toc_logged_},
           {"_brake_set_seen", w.brake_set_seen_}};
}

void from_json(const Json& j, NarrationPart& w) {
  if (!j.is_object()) return;
  take(j, "_settled", w.settled_);
  take(j, "_flaps_reported", w.flaps_reported_);
  take(j, "_flap_label_reported", w.flap_label_reported_);
  take(j, "_spoilers_reported", w.spoilers_reported_);
  take(j, "_overspeed", w.overspeed_);
  take(j, "_final_logged", w.final_logged_);
  take(j, "_toc_logged", w.toc_logged_);
  take(j, "_brake_set_seen", w.brake_set_seen_);
  auto it = j.find("_switches");
  if (it == j.end() || !it->is_object()) return;
  for (const auto& [field, entry] : it->items()) {
    const std::size_t i = switch_slot_of(field);
    // An unknown field or malformed entry is skipped by itself and the other slots are still
    // restored.
    if (i == kSwitchSlots || !entry.is_array() || entry.size() != 4) continue;
    auto logged = switch_from(entry[0]);
    auto pending = switch_from(entry[1]);
    auto since = finite_number(entry[2]);
    // All four parts have to be readable before the slot is touched. A half-restored slot could
    // otherwise measure its wait from a wrong time.
    if (!logged || !pending || !since || !entry[3].is_string()) continue;
    w.switches_[i] = SwitchSlot{true, std::move(*logged), std::move(*pending), *since,
                                clean(entry[3].get_ref<const std::string&>())};
  }
}

// ---------------------------------------------------------------- flap lever

namespace {

// The lever names of a sample for the type in use, without touching the tracker.
LeverView lever_of(const std::optional<std::string>& icao, const Snapshot& s) {
  // Names sent by the simulator win over the type's table. The view is built on the address of the
  // sample's list, so it must not be used after the sample is gone.
  if (s.flaps_names && !s.flaps_names->empty()) return LeverView(&*s.flaps_names);
  const TypeCode code = icao ? TypeCode(*icao) : std::nullopt;
  // The table is chosen by type and detent count together. When nothing fits, the result is an
  // empty view, which callers test with empty().
  if (auto names = flap_names(code, s.flaps_positions)) return LeverView(*names);
  return {};
}

// The type's own lever whatever detent count the simulator reports.
LeverView type_lever(const std::optional<std::string>& icao) {
  // No detent count is passed, unlike in lever_of. flap_label falls back on this lever when
  // lever_of found no names.
  if (auto names = flap_names(icao ? TypeCode(*icao) : std::nullopt)) return LeverView(*names);
  return {};
}

// Compares against the cleaned form of each name. A plain comparison would differ on every sample
// for a name that had to be repaired or shortened, and the kept list would be rebuilt each time.
bool same_names(const std::vector<std::string>& kept, const LeverView& names) {
  if (kept.size() != names.size()) return false;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!same_clean(kept[i], names[i])) return false;
  return true;
}

}  // namespace

// Brings the type and the kept flap names up to date, then returns the lever of this sample. The
// type has to be settled first because lever_of picks its table by it.
LeverView NarrationPart::lever_names(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (s.aircraft_icao && !s.aircraft_icao->empty()) {
    // A type sent by the simulator replaces whatever is kept, including a type guessed from the
    // title. The title is consulted just while no type is known at all.
    if (!st.icao || !same_clean(*st.icao, *s.aircraft_icao)) st.icao = clean(*s.aircraft_icao);
  } else if (!st.icao && s.aircraft_title && !s.aircraft_title->empty()) {
    // The guess depends on the title alone: try each title once.
    if (!guess_tried_ || guessed_title_ != *s.aircraft_title) {
      // Noted before the guess is made, so a title that yields no type is not tried again on the
      // next sample.
      guess_tried_ = true;
      guessed_title_ = *s.aircraft_title;
      if (auto guess = guess_type(*s.aircraft_title)) st.icao = std::string(*guess);
    }
  }
  LeverView names = lever_of(st.icao, s);
  // The kept list is replaced when the names differ, while a sample without names leaves the
  // earlier list in place.
  if (!names.empty() && !(st.flaps_names && same_names(*st.flaps_names, names))) {
    std::vector<std::string> kept;
    kept.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) kept.push_back(clean(names[i]));
    st.flaps_names = std::move(kept);
  }
  return names;
}

// Tells whether the lever stands between the detents of a type table, so that no name can honestly
// be given. Names sent by the simulator itself are not doubted, and a ratio under 0.02 counts as
// up.
bool lever_unclear(const TrackerCore& core, const Snapshot& s) {
  const LeverView names = lever_of(core.st().icao, s);
  const auto flaps = finite_or_empty(s.flaps);
  if (names.empty() || names.own() || !flaps || *flaps < 0.02 || names.index_of(flaps))
    return false;
  // A simulator that counts other detents than the names may still stand on one of its own.
  if (s.flaps_positions && *s.flaps_positions != 0 &&
      static_cast<std::uint64_t>(*s.flaps_positions) != names.size() - 1) {
    const double count = static_cast<double>(*s.flaps_positions);
    // Finds the nearest of the simulator's own detents. With a count of 8, a ratio of 0.25 gives 2
    // and 2/8 = 0.25, so the lever is on a detent; 0.31 gives 2.48, rounds to 2, and lies 0.06
    // away, so it stays unclear.
    if (std::fabs(*flaps - round_half_even(*flaps * count) / count) <= 0.03) return false;
  }
  return true;
}

// Names the flap setting from the detent index if it fits the names, else from the lever ratio. An
// empty result means no name can be given, and callers choose their own words or leave the label
// out.
std::string flap_label(const TrackerCore& core, const Snapshot& s) {
  const TrackerState& st = core.st();
  if (lever_unclear(core, s)) return {};
  const TypeCode code = st.icao ? TypeCode(*st.icao) : std::nullopt;
  const LeverView names = lever_of(st.icao, s);
  if (!names.empty() && s.flaps_index && *s.flaps_index >= 0 &&
      static_cast<std::uint64_t>(*s.flaps_index) < names.size()) {
    const std::string_view name = names[static_cast<std::size_t>(*s.flaps_index)];
    // These names are returned as they stand; the others go through airbus_config, which also gets
    // the trailing edge position.
    if (names.airbus_six()) return std::string(name);
    return airbus_config(code, name, finite_or_empty(s.flaps_te));
  }
  const LeverView lever = names.empty() ? type_lever(st.icao) : names;
  if (lever.size() < 2) return {};
  std::optional<double> pos = finite_or_empty(s.flaps);
  // Without a ratio, index and count stand in for it: index 2 of 4 positions gives 0.5. A count of
  // 0 is left out to avoid dividing by it.
  if (!pos && s.flaps_index && s.flaps_positions && *s.flaps_positions != 0)
    pos = static_cast<double>(*s.flaps_index) / static_cast<double>(*s.flaps_positions);
  if (!pos || !std::isfinite(*pos)) return {};
  const double top = static_cast<double>(lever.size() - 1);
  // Scales the ratio to the detents. With six names `top` is 5, so 0.6 gives index 3, and 0.5
  // gives 2.5, which half-even rounding takes to 2. The clamp keeps the index inside the list: a
  // ratio of 1.2 gives 6 and becomes 5.
  const double at = std::clamp(round_half_even(*pos * top), 0.0, top);
  return airbus_config(code, lever[static_cast<std::size_t>(at)], finite_or_empty(s.flaps_te));
}

// Works out the lever once per sample and stores it with the sample's address and the type. It has
// to run anew for each sample, because a later sample can sit at the same address and would
// otherwise match the old entry in sample_lever.
void NarrationPart::flap_names(TrackerCore& core, const Snapshot& s) {
  sample_lever_.names = lever_names(core, s);
  sample_lever_.sample = &s;
  sample_lever_.icao = core.st().icao;
}

LeverView NarrationPart::sample_lever(TrackerCore& core, const Snapshot& s) {
  // The steps between may change the type in use (an aircraft loaded at the gate).
  if (sample_lever_.sample == &s && sample_lever_.icao == core.st().icao)
    return sample_lever_.names;
  // Worked out again for the changed type or other sample; the stored entry is left as it is.
  return lever_names(core, s);
}

// Index and label are dropped together, so that neither survives as the sole record of a moment.
void NarrationPart::forget_flaps(std::string_view moment) {
  flaps_at_.erase(moment);
  flaps_labels_.erase(moment);
}

void NarrationPart::note_flaps(TrackerCore& core, std::string_view moment, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  // An unclear lever also wipes what was recorded earlier for this moment, as the old setting
  // would no longer be true. "parked" is exempt and still records its index.
  if (moment != "parked" && lever_unclear(core, s)) {
    forget_flaps(moment);
    return;
  }
  // Without an index there is nothing to record, and an earlier record of the moment stays.
  if (!s.flaps_index) return;
  flaps_at_.set(moment, *s.flaps_index);
  if (s.flaps_positions && *s.flaps_positions != 0) st.flaps_positions = *s.flaps_positions;
  const std::string label = flap_label(core, s);
  if (!label.empty()) flaps_labels_.set(moment, clean(label));
}

// ---------------------------------------------------------------- narration

// The texts of the places and speeds in narrated lines.
struct NarrationPlaces {
  const Parts& parts;

  // The altitude of comparisons and texts.
  double alt(const Snapshot& s) const { return parts.air.compared_alt(s); }
  // "at FL350" in the air, "on the ground" on the ground.
  std::string where(const Snapshot& s) const {
    if (s.on_ground) return std::string(kOnGround);
    return "at " + fl_text(alt(s));
  }
  // The height above ground when low in the air, else where().
  std::string low(const Snapshot& s) const {
    const auto agl = finite_or_empty(s.agl_ft);
    // Used from 0 up to but not including 5,000 ft, rounded to tens: 1,234 ft reads "at 1,230 ft
    // above ground". A missing or negative height falls through to where().
    if (!s.on_ground && agl && *agl >= 0 && *agl < 5000)
      return "at " + grouped(round_half_even(*agl, -1)) + " ft above ground";
    return where(s);
  }
  // ", 180 kt" in the air with an airspeed, else "".
  static std::string speed(const Snapshot& s) {
    const auto ias = finite_or_empty(s.ias_kt);
    if (s.on_ground || !ias) return {};
    return ", " + whole(*ias) + " kt";
  }
};

namespace {

// The kind has to match as well as the value, so a flag does not equal a text. A slot restored
// with the other kind therefore counts as changed when the next reading comes.
bool holds(const SwitchValue& v, bool b) noexcept { return v.is_flag && v.on == b; }
bool holds(const SwitchValue& v, std::string_view text) {
  // The slot holds cleaned text, so the raw reading is compared in its cleaned form. Compared
  // directly, an overlong text would look new on each sample and its wait would never end.
  return !v.is_flag && same_clean(v.text, text);
}
SwitchValue make_value(bool b) { return SwitchValue{true, b, {}}; }
SwitchValue make_value(std::string_view text) { return SwitchValue{false, false, clean(text)}; }

// kSteady is returned on the one sample where a changed value becomes the logged one; kQuiet means
// there is nothing to narrate.
enum class Debounce : std::uint8_t { kQuiet = 1, kSteady };

// The steady rule: a first value is the baseline; a new value waits kSwitchSteadyS
// before it is narrated, and one that goes back in time is forgotten.
template <class V>
Debounce debounce(SwitchSlot& slot, const V& value, const Snapshot& s, const NarrationPlaces& at) {
  if (!slot.seen) {
    // Logged and pending start out equal, so the first reading cannot pass the test for a change
    // further down.
    slot = SwitchSlot{true, make_value(value), make_value(value), s.t, at.where(s)};
    return Debounce::kQuiet;
  }
  // The wait restarts whenever the reading differs from the pending value. Time and place are
  // taken here, so the later line names where the change began, not where the wait ended. A switch
  // flicked on and back off inside the wait ends with pending equal to logged and gives no line.
  if (!holds(slot.pending, value)) {
    slot.pending = make_value(value);
    slot.since = s.t;
    slot.where = at.where(s);
    return Debounce::kQuiet;
  }
  // Reached when the reading equals the pending value, so a change is confirmed by a later sample
  // than the one that began it.
  if (!holds(slot.logged, value) && s.t - slot.since >= kSwitchSteadyS) {
    slot.logged = slot.pending;
    return Debounce::kSteady;
  }
  return Debounce::kQuiet;
}

// The place a switch change began, with the ground in brackets.
std::string switch_at(const SwitchSlot& slot) {
  // Gives "Doors open (on the ground)" but "APU off at FL350".
  return slot.where == kOnGround ? "(" + slot.where + ")" : slot.where;
}

std::string switch_line(std::string_view field, std::string_view label, bool on,
                        const std::string& at) {
  // Stays empty for a field without wording of its own, which then reads as its label plus "on" or
  // "off". `at` brings its own preposition or brackets.
  std::string_view words;
  if (field == "transponder")
    words = on ? "Transponder on" : "Transponder to standby or off";
  else if (field == "apu_running")
    words = on ? "APU running" : "APU off";
  else if (field == "hydraulics")
    words = on ? "Hydraulic pressure up" : "Hydraulic pressure low";
  else if (field == "doors_open")
    words = on ? "Doors open" : "Doors closed";
  else if (field == "altimeter_std")
    words = on ? "Altimeter STD" : "Altimeter QNH";
  if (!words.empty()) return std::string(words) + " " + at;
  return std::string(label) + (on ? " on " : " off ") + at;
}

// Empty for a code outside the emergency table, which is how squawk() tells an ordinary code from
// an emergency.
std::string_view emergency_of(std::string_view code) { return mode_word(kEmergencySquawks, code); }

std::string aircraft_ready(const Snapshot& s) {
  std::string text = std::isfinite(s.fuel_kg) ? "Aircraft ready: fuel " + grouped(s.fuel_kg) + " kg"
                                              : std::string("Aircraft ready: fuel not reported");
  // A weight of 0 is treated like a missing one and left out, whereas missing fuel is stated in
  // words.
  if (const auto w = finite_or_empty(s.weight_kg); w && *w != 0)
    text += "; weight " + grouped(*w) + " kg";
  std::string on;
  // Separates lights that are read as off from lights the simulator does not report. It matters
  // when no switch at all is on: one light read as off gives "lights off", and no light reading
  // gives "lights not reported".
  bool lights_reported = false;
  for (const auto& sw : kSwitchNames) {
    const auto& v = s.*sw.member;
    if (v && sw.kind == "lights") lights_reported = true;
    if (v && *v) {
      if (!on.empty()) on += ", ";
      on += sw.label;
    }
  }
  if (!on.empty())
    text += "; on: " + on;
  else
    text += lights_reported ? "; lights off" : "; lights not reported";
  text += s.parking_brake ? "; parking brake set" : "; parking brake released";
  return text;
}

}  // namespace

// The narration of one sample's switches and of its changes against the previous sample.
struct NarrationPart::Narrator {
  // Apart from `at`, which itself wraps a reference, the members are references to the tracker's
  // parts and the current sample. A Narrator therefore serves one call of step and must not
  // outlive it.
  TrackerCore& core;
  Parts& parts;
  NarrationPart& w;
  // The tracker's count of speed-limit breaches.
  std::int64_t& overspeed_events;
  const Snapshot& s;
  NarrationPlaces at;

  void log(std::string_view kind, std::string text) { core.log_held(kind, std::move(text)); }

  // Switches and states, then the squawk.
  void switches() {
    // The word is empty when the mode is missing or not in the table. In both cases the plain
    // on/off reading is narrated instead.
    const std::string_view xpdr =
        s.transponder_mode ? mode_word(kTransponderModes, *s.transponder_mode) : "";
    const std::string_view belts =
        s.seatbelts_mode ? mode_word(kSeatbeltModes, *s.seatbelts_mode) : "";
    // Slots rather than names: this loop runs for every sample.
    static constexpr std::size_t kTransponder = switch_index("transponder");
    static constexpr std::size_t kSeatbelts = switch_index("seatbelts");
    // Stops before the three text slots, which are handled separately below.
    for (std::size_t i = 0; i < kTransponderModeSlot; ++i) {
      const SwitchName& sw = i < kStateSlot0 ? kSwitchNames[i] : kStateNames[i - kStateSlot0];
      // A mode switch stands in for its on/off reading.
      if ((i == kTransponder && !xpdr.empty()) || (i == kSeatbelts && !belts.empty())) continue;
      const std::optional<bool>& v = s.*sw.member;
      // A missing reading leaves the slot alone, so a gap in the data neither counts as a change
      // nor restarts a wait.
      if (!v) continue;
      SwitchSlot& slot = w.switches_[i];
      if (debounce(slot, *v, s, at) == Debounce::kSteady)
        log(sw.kind, switch_line(sw.field, sw.label, *v, switch_at(slot)));
    }
    // A word exists just when the mode is present, which is what allows the optional to be read
    // without another test.
    if (!xpdr.empty()) {
      SwitchSlot& slot = w.switches_[kTransponderModeSlot];
      if (debounce(slot, *s.transponder_mode, s, at) == Debounce::kSteady)
        log("systems", "Transponder " + std::string(xpdr) + " " + switch_at(slot));
    }
    if (!belts.empty()) {
      SwitchSlot& slot = w.switches_[kSeatbeltsModeSlot];
      if (debounce(slot, *s.seatbelts_mode, s, at) == Debounce::kSteady)
        log("systems", "Seat belt sign " + std::string(belts) + " " + switch_at(slot));
    }
    squawk();
  }

  void squawk() {
    // An empty code is no reading, so the pending code and its wait carry on.
    if (!s.squawk || s.squawk->empty()) return;
    SwitchSlot& slot = w.switches_[kSquawkSlot];
    // The first code is the silent baseline like any switch, except that an emergency code already
    // set is reported at once; otherwise it would go unmentioned until changed.
    if (!slot.seen) {
      debounce(slot, *s.squawk, s, at);
      const std::string& code = slot.logged.text;
      if (auto meaning = emergency_of(code); !meaning.empty())
        log("systems", "Squawk " + code + " (" + std::string(meaning) + ") " + slot.where);
      return;
    }
    if (debounce(slot, *s.squawk, s, at) != Debounce::kSteady) return;
    const std::string& code = slot.logged.text;
    std::string text = "Squawk " + code;
    if (auto meaning = emergency_of(code); !meaning.empty())
      text += " (" + std::string(meaning) + ")";
    log("systems", text + " " + slot.where);
  }

  // Compares two neighbouring samples, without the wait that the switches have.
  void changes(const Snapshot& prev) {
    engines(prev);
    brake(prev);
    spoilers(prev);
    if (s.gear_down && prev.gear_down && *s.gear_down != *prev.gear_down)
      log("gear",
          (*s.gear_down ? "Gear down " : "Gear up ") + at.low(s) + NarrationPlaces::speed(s));
    flaps(prev);
  }

  void engines(const Snapshot& prev) {
    // Both stay 0 unless the two samples list the same number of engines, more than one. The
    // combined engines_running flag then decides alone.
    std::size_t changed = 0, count = 0;
    if (s.engines && prev.engines && s.engines->size() == prev.engines->size() &&
        s.engines->size() > 1) {
      count = s.engines->size();
      for (std::size_t i = 0; i < count; ++i)
        changed += (*s.engines)[i] != (*prev.engines)[i] ? 1 : 0;
    }
    // Some but not all engines changed: each gets its own line.
    const bool individual = changed > 0 && changed < count;
    if (s.engines_running != prev.engines_running) {
      if (!individual) log("engines", s.engines_running ? "Engines started" : "Engines shut down");
      // Signalled even when the engines get lines of their own, since it marks the change from
      // none running to running as the combined flag has it.
      if (s.engines_running) core.moment("engines_started");
    }
    if (!individual) return;
    for (std::size_t i = 0; i < count; ++i) {
      if ((*s.engines)[i] == (*prev.engines)[i]) continue;
      log("engines", "Engine " + std::to_string(i + 1) +
                         ((*s.engines)[i] ? " started " : " shut down ") + at.where(s));
    }
  }

  void brake(const Snapshot& prev) {
    if (s.parking_brake == prev.parking_brake) return;
    // Set here on a change from released to set; a brake that was already set on the first sample
    // does not count.
    if (s.parking_brake) w.brake_set_seen_ = true;
    std::string text = s.parking_brake ? "Parking brake set" : "Parking brake released";
    // The lower speed of the two samples is used: 12 kt and then 9 kt gives "at 9 kt". Below 2 kt
    // the aircraft counts as standing and no speed is written.
    const double slower = std::min(s.groundspeed_kt, prev.groundspeed_kt);
    if (slower >= 2) text += " at " + whole(slower) + " kt";
    log("brakes", std::move(text));
  }

  static std::string percent(double ratio) { return whole(ratio * 100); }

  void spoilers(const Snapshot& prev) {
    const auto now = finite_or_empty(s.spoilers), before = finite_or_empty(prev.spoilers);
    // Armed on the last sample, disarmed on this one, and out past the threshold within the same
    // step on the ground: together that is an automatic deployment. It gets one line in place of a
    // "disarmed" and a "deployed" line.
    const bool automatic = s.on_ground && prev.spoilers_armed == true &&
                           s.spoilers_armed == false && now && *now >= kSpeedbrakeOut && before &&
                           *before < kSpeedbrakeOut;
    if (automatic) {
      w.spoilers_reported_ = *now;
      log("spoilers", "Ground spoilers deployed automatically (" + percent(*now) + "%)");
    } else if (s.spoilers_armed && prev.spoilers_armed &&
               *s.spoilers_armed != *prev.spoilers_armed) {
      log("spoilers", (*s.spoilers_armed ? "Spoilers armed " : "Spoilers disarmed ") + at.low(s));
    } else if (!s.spoilers_armed && s.spoilers_arm_heard &&
               s.spoilers_arm_heard != prev.spoilers_arm_heard) {
      // Used when the sample has no arming reading of its own: the arming command heard from the
      // controls stands in for it.
      log("spoilers", (*s.spoilers_arm_heard ? "Spoilers armed from your controls "
                                             : "Spoilers disarmed from your controls ") +
                          at.low(s));
    }
    // An automatic deployment has already been written and must not be reported again as a plain
    // one. Both positions are needed to see a crossing of the threshold.
    if (automatic || !now || !before) return;
    const bool out = *now >= kSpeedbrakeOut, was_out = *before >= kSpeedbrakeOut;
    if (out != was_out) {
      if (out) {
        // Applies just when the simulator gives no arming reading, since automatic deployment
        // cannot be recognised then. A deployment soon enough after the touchdown is worded as
        // part of it.
        const bool at_touchdown = s.on_ground && !s.spoilers_armed && core.touchdown_t() &&
                                  s.t - *core.touchdown_t() <= kSpoilersAtTouchdownS;
        w.spoilers_reported_ = *now;
        log("spoilers", "Spoilers deployed " +
                            (at_touchdown ? std::string("at touchdown") : at.low(s)) + " (" +
                            percent(*now) + "%)");
      } else {
        // Emptied on stowing, so the later test for a changed setting has nothing to compare with
        // until the next deployment.
        w.spoilers_reported_.reset();
        log("spoilers", "Spoilers stowed " + at.low(s));
      }
    } else if (out && std::fabs(*now - *before) < 0.01 && w.spoilers_reported_ &&
               std::fabs(*now - *w.spoilers_reported_) >= 0.1) {
      // Gets here once the lever has come to rest, moving less than 0.01 between samples, at least
      // 0.1 from the last reported setting. After a report at 50%, resting at 58% stays silent and
      // 75% is written, so a slow pull does not give a line per sample.
      w.spoilers_reported_ = *now;
      log("spoilers", "Spoilers " + percent(*now) + "% " + at.low(s));
    }
  }

  void flaps(const Snapshot& prev) {
    const auto now = finite_or_empty(s.flaps), before = finite_or_empty(prev.flaps);
    // A lever still on the move is not judged, so passing through detents gives no lines for them.
    if (!now || !before || std::fabs(*now - *before) >= 0.01) return;
    const auto te = finite_or_empty(s.flaps_te), te_before = finite_or_empty(prev.flaps_te);
    const bool moving =
        te && te_before && std::fabs(*te - *te_before) >= 0.005 && is_airbus_1f(core.icao());
    // The first resting position is taken as the baseline without a line.
    if (!w.flaps_reported_) {
      w.flaps_reported_ = *now;
      w.flap_label_reported_ = flap_label(core, s);
      return;
    }
    if (std::fabs(*now - *w.flaps_reported_) >= 0.04) {
      w.flaps_reported_ = *now;
      // Without a label the text is "up" under a ratio of 0.02, "out" for a lever between known
      // detents, and else a percentage such as "40%".
      std::string setting = flap_label(core, s);
      if (setting.empty())
        setting = *now < 0.02 ? "up" : lever_unclear(core, s) ? "out" : percent(*now) + "%";
      // CONF 1 and 1+F differ only once the trailing edge has stopped.
      if (is_one(setting) && moving) {
        // The empty text marks a setting still owed. The lever position has been noted above, so
        // later samples skip this branch and reach the code below, which writes the line once the
        // trailing edge stops.
        w.flap_label_reported_ = std::string();
        return;
      }
      setting = clean(setting);
      w.flap_label_reported_ = setting;
      log("flaps", "Flaps " + setting + " " + at.low(s) + NarrationPlaces::speed(s));
      return;
    }
    if (!w.flap_label_reported_ ||
        !(w.flap_label_reported_->empty() || is_one(*w.flap_label_reported_)) || moving)
      return;
    const std::string label = flap_label(core, s);
    // Covers both the owed line and a change between 1 and 1+F while the lever itself stays put.
    // Any other label, or the one already reported, gives nothing.
    if (!is_one(label) || label == *w.flap_label_reported_) return;
    w.flap_label_reported_ = label;
    log("flaps", "Flaps " + label + " " + at.low(s) + NarrationPlaces::speed(s));
  }

  void speed_limit() {
    const auto ias = finite_or_empty(s.ias_kt);
    // A breach begins above the limit plus a margin and below the altitude minus a margin. It ends
    // at the limits themselves, so a speed or altitude wavering in between remains one breach.
    const bool fast =
        ias && !s.on_ground &&
        s.altitude_ft<kSpeedLimitBelowFt - kSpeedLimitMarginFt&& * ias> kSpeedLimitKt +
            kSpeedMarginKt;
    if (fast) {
      // Counted, logged and alerted once per breach, however many samples it lasts.
      if (w.overspeed_) return;
      w.overspeed_ = true;
      ++overspeed_events;
      log("warning",
          "Over 250 kt below 10,000 ft: " + whole(*ias) + " kt at " + fl_text(at.alt(s)));
      core.alert("speed_limit");
    } else if (s.on_ground || (ias && *ias <= kSpeedLimitKt) ||
               s.altitude_ft >= kSpeedLimitBelowFt) {
      // A missing airspeed does not end the breach; landing or climbing to the altitude limit
      // still does.
      w.overspeed_ = false;
    }
  }

  void final_approach() {
    // One line per approach: narrate_phase_change clears `final_logged_` on a go-around so that
    // the next approach gets its own.
    if (core.phase() != Phase::kApproach || w.final_logged_ || s.on_ground) return;
    const auto agl = finite_or_empty(s.agl_ft);
    if (!agl || *agl >= kFinalAglFt) return;
    w.final_logged_ = true;
    std::string text = "Final approach, " + grouped(*agl) + " ft above ground";
    if (const auto ias = finite_or_empty(s.ias_kt)) text += ", " + whole(*ias) + " kt";
    log("phase", std::move(text));
  }
};

void NarrationPart::step(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  Narrator n{core, parts, *this, st.overspeed_events, s, NarrationPlaces{parts}};
  // `st.last` must still be the sample before `s` here; it has to be replaced after this step, or
  // the narrator would compare the sample with itself and find no changes.
  const Snapshot* prev = st.last ? &*st.last : nullptr;

  // The start and, once, the aircraft's state.
  if (!prev) core.log_held("start", std::string("Tracking started"));
  // Waits for the readings to settle for kSettleS, but does not wait once the flight is past
  // boarding. The comparison relies on the order of the Phase values.
  if (!settled_ && (st.phase > Phase::kBoarding || (st.first_t && s.t - *st.first_t >= kSettleS))) {
    settled_ = true;
    core.log_held("start", aircraft_ready(s));
  }
  // A pending top of descent, before the phase lines.
  parts.air.judge_top_of_descent(core, s);
  // A touchdown line comes before the other lines of its sample.
  const bool landed_now = st.phase == Phase::kLanded && before != Phase::kLanded;
  // Together with the opposite test at the end, this makes sure the phase change is narrated
  // exactly once, either early for a touchdown or last for everything else.
  if (landed_now) narrate_phase_change(core, parts, before, s);
  // Switches, other changes and the speed limit.
  n.switches();
  if (prev) n.changes(*prev);
  n.speed_limit();
  // The ground impact and take-off roll watchers run here (tracker_aircraft.cpp).
  parts.watchers.note_impact(core, s, prev);
  parts.watchers.note_roll(core, s, prev);
  // Final approach, then the phase change.
  n.final_approach();
  if (!landed_now) narrate_phase_change(core, parts, before, s);
}

// ---------------------------------------------------------------- phase changes

namespace {

std::string liftoff_line(const Snapshot& s) {
  const auto ias = finite_or_empty(s.ias_kt);
  // Falls back on groundspeed without an airspeed. A full line reads "Lift-off: 145 kt, pitch
  // 8.2°, bank 2° right, heading 047°".
  std::string text = "Lift-off: " + whole(ias ? *ias : s.groundspeed_kt) + " kt";
  if (const auto pitch = finite_or_empty(s.pitch_deg))
    text += ", pitch " + fmt_fixed(*pitch, 1) + "°";
  // A bank under one degree is left out; positive values are to the right.
  if (const auto bank = finite_or_empty(s.bank_deg); bank && std::fabs(*bank) >= 1)
    text += ", bank " + whole(std::fabs(*bank)) + "° " + (*bank > 0 ? "right" : "left");
  const auto mag = finite_or_empty(s.heading_mag);
  // Prefers the magnetic heading and wraps it first, so -10 becomes 350. Padding then makes three
  // digits: 7 gives "007".
  std::string heading = whole(floored_mod(mag ? *mag : s.heading, 360.0));
  if (heading.size() < 3) heading.insert(0, 3 - heading.size(), '0');
  return text + ", heading " + heading + "°";
}

}  // namespace

void NarrationPart::narrate_phase_change(TrackerCore& core, Parts& parts, Phase before,
                                         const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  // step calls this for every sample, so an unchanged phase ends here.
  if (st.phase == before) return;
  const NarrationPlaces at{parts};
  const auto agl = finite_or_empty(s.agl_ft);
  switch (st.phase) {
    case Phase::kBoarding:
      core.log_held("phase", std::string("Boarding at the gate"));
      core.moment("boarding");
      return;
    case Phase::kPushback:
      core.log_held("phase", std::string("Pushback (block off)"));
      core.moment("pushback");
      return;
    case Phase::kTaxiOut:
      // The same phase is worded by where it came from: without a pushback before it, this line is
      // also the block-off. From any phase other than these three it is a return to the ground,
      // which gets a warning and no moment.
      if (before == Phase::kPreflight || before == Phase::kBoarding) {
        core.log_held("phase", std::string("Pushback / taxi out (block off)"));
        core.moment("taxi_out");
      } else if (before == Phase::kPushback) {
        core.log_held("phase", std::string("Taxi out"));
        core.moment("taxi_out");
      } else {
        core.log_held(
            "warning",
            std::string("Back on the ground straight after lift-off; not counted as a take-off"));
      }
      return;
    case Phase::kApproach:
      core.log_held("phase", agl ? "Approach, " + grouped(*agl) + " ft above the ground"
                                 : std::string("Approach"));
      core.moment("approach");
      return;
    case Phase::kTakeoff:
      core.log_held("phase", liftoff_line(s));
      core.moment("liftoff");
      return;
    case Phase::kCruise: {
      // Levelling off counts just after a climb or take-off; a return to cruise from another
      // phase, such as descent, stays silent.
      if (before != Phase::kClimb && before != Phase::kTakeoff) return;
      // The level held by the airborne part is preferred to the altitude of this one sample.
      const double level = parts.air.level_alt() ? *parts.air.level_alt() : at.alt(s);
      std::string text = fl_text(level);
      if (st.planned_level_ft && std::fabs(level - *st.planned_level_ft) > kPlanBandFt)
        text += " (the plan is " + fl_text(*st.planned_level_ft) + ")";
      // The first level-off of the flight is the top of climb and later ones are step climbs. The
      // flag is saved with the tracker, so a restored flight does not announce a second top of
      // climb.
      if (!toc_logged_) {
        toc_logged_ = true;
        core.log_held("phase", "Top of climb, " + text);
        core.moment("top_of_climb");
      } else {
        core.log_held("phase", "Step climb to " + text);
      }
      return;
    }
    case Phase::kDescent:
      // Not narrated yet: the top of descent is logged once the airborne part confirms it.
      if (before == Phase::kCruise && !parts.air.tod_logged())
        parts.air.pend_top_of_descent(core, s);
      return;
    case Phase::kClimb:
      if (before == Phase::kLanded || before == Phase::kTaxiIn) {
        core.log_held("phase", std::string("Go-around / touch-and-go"));
      } else if (before == Phase::kApproach) {
        // The height at the lowest point of the approach, else this sample's.
        const auto low =
            parts.air.approach_low() ? finite_or_empty(parts.air.approach_low()->agl_ft) : agl;
        core.log_held("phase", low ? "Go-around, " + grouped(*low) + " ft above the ground"
                                   : std::string("Go-around"));
      } else {
        // Any other way into the climb, such as from the take-off, is no go-around and must not
        // reach the reset and the moment below.
        return;
      }
      final_logged_ = false;
      core.moment("go_around");
      return;
    case Phase::kLanded: {
      // Without a measured rate no line is written here, but the touchdown moment is still
      // signalled.
      if (const auto rate = finite_or_empty(st.landing_rate_fpm)) {
        std::string text = "Touchdown: " + whole(*rate) + " fpm";
        if (const auto kt = finite_or_empty(st.touchdown_speed_kt))
          text += ", " + whole(*kt) + " kt";
        if (const auto pitch = finite_or_empty(st.touchdown_pitch_deg))
          text += ", pitch " + fmt_fixed(*pitch, 1) + "°";
        core.log_held("landing", std::move(text));
      }
      core.moment("touchdown");
      return;
    }
    case Phase::kTaxiIn: {
      // Bounces and g are given here because further contacts may follow the first touchdown. Two
      // bounces give "Runway roll-out complete (2 bounces), 1.32 G".
      std::string text = "Runway roll-out complete";
      if (st.bounces == 1)
        text += " (1 bounce)";
      else if (st.bounces > 1)
        text += " (" + std::to_string(st.bounces) + " bounces)";
      if (const auto g = finite_or_empty(st.landing_g)) text += ", " + fmt_fixed(*g, 2) + " G";
      core.log_held("phase", std::move(text));
      core.moment("vacated");
      return;
    }
    case Phase::kArrived: {
      // The fuel recorded for the end of the flight comes first, with this sample's reading as the
      // substitute; without either the sentence about fuel is dropped.
      const auto left = st.fuel_end ? st.fuel_end : finite_or_empty(s.fuel_kg);
      core.log_held("phase", left ? "Parked (block on). Fuel remaining " + grouped(*left) + " kg."
                                  : "Parked (block on).");
      core.moment("parked");
      return;
    }
    case Phase::kPreflight:
      return;
  }
}

}  // namespace acars::tracking
