// The MSFS source over a SimConnect block.
#include "acars/sim/sources_msfs.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <set>
#include <span>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"

namespace acars::sim {

namespace {

// Put into heading, vertical speed and fuel when the simulator gives no value, so a missing
// reading cannot pass for a real 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Cuts the fraction toward zero before the checked conversion, so 2.9 gives 2 and -2.9 gives -2;
// nothing stays nothing.
std::optional<std::int64_t> whole(std::optional<double> v) {
  if (!v) return std::nullopt;
  return to_int64_checked(std::trunc(*v));
}

std::optional<std::string> cut(const std::optional<std::string>& text, std::size_t chars) {
  if (!text) return std::nullopt;
  return utf8_cut(*text, chars);
}

// Missing text counts as having no digit. The lambda takes unsigned char because std::isdigit is
// undefined for negative char values, which non-ASCII bytes can be.
bool has_digit(const std::optional<std::string>& text) {
  return text &&
         std::any_of(text->begin(), text->end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

// An exception from the block becomes a missing value, so read() can use the touchdown and
// wheel-height fields without losing the whole sample.
std::optional<double> BlockField::value() const {
  try {
    return detail::number(block_->get(name_));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- opening and reconnecting ----

MsfsSource::MsfsSource(MsfsOptions options) : options_(std::move(options)) {
  // The clock must be filled in before open(), which hands it to the block. If open() throws,
  // construction fails, so a finished source has had a working block.
  if (!options_.clock) options_.clock = SystemClock::shared();
  open();
}

void MsfsSource::open() {
  // The new block is built in a local and moved into aq_ only once it has opened. A failed
  // reopening therefore leaves the old, closed block in place and aq_ is not null for the next
  // read.
  std::unique_ptr<Block> block;
  try {
    block = open_block(options_.link_maker, plain_lvars(), options_.clock);
  } catch (const ConnectionFailure&) {
    // Passed on unchanged to keep its own message; the handlers below turn other standard
    // exceptions into the same type, so callers have one kind of failure to expect.
    throw;
  } catch (const Error& e) {
    throw ConnectionFailure(std::string("SimConnect couldn't be set up (") + e.kind() + ")");
  } catch (const std::exception&) {
    throw ConnectionFailure("SimConnect couldn't be set up (Exception)");
  }
  aq_ = std::move(block);
  // The plain variables went in with open_block, but input events have to be subscribed separately
  // on each new block, or they would be lost after a reconnection.
  aq_->watch_inputs(wanted_inputs());
  // A listing asked for on an earlier block is asked for again here, unless this one already has a
  // listing or is working on it.
  if (listing_asked_ && !aq_->inputs() && !aq_->listing()) aq_->list_inputs();
  // Both fields read through the block they were made with, so they are rebuilt whenever aq_ is
  // replaced.
  touchdown_.emplace(*aq_, "PLANE_TOUCHDOWN_NORMAL_VELOCITY");
  wheels_.emplace(*aq_, "PLANE_ALT_ABOVE_GROUND_MINUS_CG");
}

void MsfsSource::try_reconnect(double now) {
  // The first try runs at once because tried_at_ is empty; later ones wait kReconnectEvery
  // seconds. The time is noted before the attempt, so failed tries are spaced out too.
  if (!options_.reconnect || (tried_at_ && now - *tried_at_ < kReconnectEvery)) return;
  tried_at_ = now;
  try {
    aq_->close();
  } catch (const std::exception&) {
  }
  try {
    open();
    // Clears the silence timer so that the new link gets its full kQuietS to deliver the core
    // readings before silence counts against it.
    missing_since_.reset();
  } catch (const std::exception&) {
    // The closed block stays: the next read fails at once and waits for the next try.
  }
}

void MsfsSource::close() {
  try {
    aq_->close();
  } catch (const std::exception&) {
  }
}

// Turns every exception into nullptr, so the failure message is lost; construct MsfsSource
// directly where the pilot needs to see it.
std::shared_ptr<Source> open_msfs(MsfsOptions options) noexcept {
  try {
    return std::make_shared<MsfsSource>(std::move(options));
  } catch (...) {
    return nullptr;
  }
}

// ---- reading ----

std::optional<double> MsfsSource::value(std::string_view reading) {
  // One failing reading becomes a missing value here and the sample goes on. The core readings in
  // read() bypass this method so that their exceptions reach the reconnect logic.
  try {
    return detail::number(aq_->get(reading));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Snapshot> MsfsSource::read() {
  const double now = options_.clock->monotonic();
  std::array<std::optional<double>, kCore.size()> core;
  try {
    // An exception from the pump or from a core reading is treated as a broken link and goes
    // straight to try_reconnect, without the grace period that merely missing values get below.
    aq_->pump();
    for (std::size_t i = 0; i < kCore.size(); ++i) core[i] = detail::number(aq_->get(kCore[i]));
  } catch (const std::exception&) {
    try_reconnect(now);
    return std::nullopt;
  }
  if (std::any_of(core.begin(), core.end(), [](const auto& v) { return !v; })) {
    // The link answers but a core value is absent. The first such tick starts the timer, and only
    // silence longer than kQuietS leads to a reconnection.
    if (!missing_since_) missing_since_ = now;
    if (now - *missing_since_ > kQuietS) try_reconnect(now);
    return std::nullopt;
  }
  missing_since_.reset();
  // A missing camera state does not equal the replay value, so the sample continues. Leaving
  // before infer_pause keeps replayed positions out of its frozen-position memory.
  if (value("CAMERA_STATE") == kMsfsReplayCamera) return std::nullopt;

  Snapshot s;
  s.t = now;
  // The indices follow the order of kCore: latitude, longitude, altitude, ground speed, on-ground
  // flag. Reordering that list means changing these lines too.
  s.lat = *core[0];
  s.lon = *core[1];
  s.altitude_ft = *core[2];
  s.groundspeed_kt = *core[3];
  s.on_ground = *core[4] >= 0.5;
  s.pressure_alt_ft = value("PRESSURE_ALTITUDE");
  // Needs the position, ground speed and on-ground flag set above, so it must stay after them.
  s.paused = infer_pause(s, now);

  auto flag = [&](std::string_view reading) { return detail::flag(value(reading)); };
  auto signed_degrees = [&](std::string_view reading, bool radians) -> std::optional<double> {
    auto v = value(reading);
    if (!v) return std::nullopt;
    // SimConnect counts nose down and left bank as positive; the negation makes nose up and right
    // bank positive. The touchdown angles are passed with radians false because they are already
    // in degrees.
    return -(radians ? degrees(*v) : *v);
  };

  const auto heading = value("PLANE_HEADING_DEGREES_TRUE");
  s.heading = heading ? compass(degrees(*heading)) : kNaN;
  if (auto mag = value("PLANE_HEADING_DEGREES_MAGNETIC")) s.heading_mag = compass(degrees(*mag));
  // A weight of 0 is left unset instead of reported. Otherwise pounds become whole kilograms:
  // 100000 lb gives 45359.
  if (auto lb = value("TOTAL_WEIGHT"); lb && *lb > 0) s.weight_kg = round_half_even(*lb * kKgPerLb);
  s.vs_fpm = s.on_ground ? 0.0 : value("VERTICAL_SPEED").value_or(kNaN);
  const auto fuel = value("FUEL_TOTAL_QUANTITY_WEIGHT");
  s.fuel_kg = fuel ? *fuel * kKgPerLb : kNaN;

  std::optional<int> engines;
  // A count outside 1 to 4 leaves `engines` empty, which turns off the per-engine lists but not
  // the single reading of engine 1 in fill_engines.
  if (auto n = value("NUMBER_OF_ENGINES"); n && *n >= 1 && *n <= 4) engines = static_cast<int>(*n);
  fill_engines(s, engines);

  // The last answer is kept in brake_seen_, so a tick without the reading repeats the known state
  // instead of looking like a brake change.
  if (auto brake = flag("BRAKE_PARKING_POSITION")) brake_seen_ = *brake;
  s.parking_brake = brake_seen_;
  s.g_force = value("G_FORCE");
  s.pitch_deg = signed_degrees("PLANE_PITCH_DEGREES", true);
  s.bank_deg = signed_degrees("PLANE_BANK_DEGREES", true);
  s.ias_kt = value("AIRSPEED_INDICATED");
  // A missing reading also differs from 0, so the gear handle is skipped only when the simulator
  // positively says the gear is fixed.
  if (value("IS_GEAR_RETRACTABLE") != 0.0) s.gear_down = flag("GEAR_HANDLE_POSITION");
  const auto positions = value("FLAPS_NUM_HANDLE_POSITIONS");
  // Percent is read even when the number of positions is unknown, whereas the index below needs a
  // known, non-zero count to mean anything.
  if (positions != 0.0) s.flaps = value("FLAPS_HANDLE_PERCENT");
  s.flaps_te = value("TRAILING_EDGE_FLAPS_LEFT_PERCENT");
  if (auto index = value("FLAPS_HANDLE_INDEX"); index && positions && *positions != 0) {
    s.flaps_index = whole(index);
    s.flaps_positions = whole(positions);
  }
  s.landing_lights = flag("LIGHT_LANDING");
  s.beacon = flag("LIGHT_BEACON");
  s.strobes = flag("LIGHT_STROBE");
  s.nav_lights = flag("LIGHT_NAV");
  s.taxi_lights = flag("LIGHT_TAXI");
  // Feet per second become a negative rate in feet per minute, whatever the sign: 2.5 gives -150.
  // A value of 0 is taken as no touchdown recorded and leaves the field unset.
  if (auto fps = touchdown_->value(); fps && *fps != 0) s.touchdown_vs_fpm = -std::abs(*fps) * 60;
  s.touchdown_vs_exact = s.touchdown_vs_fpm.has_value();
  s.agl_ft = wheels_->value();
  // Falls back to the plain height above ground when the reading that allows for the centre of
  // gravity is missing.
  if (!s.agl_ft) s.agl_ft = value("PLANE_ALT_ABOVE_GROUND");
  s.stall_warning = flag("STALL_WARNING");
  s.overspeed_warning = flag("OVERSPEED_WARNING");
  s.flaps_overspeed = flag("FLAP_SPEED_EXCEEDED");
  s.gear_overspeed = flag("GEAR_SPEED_EXCEEDED");
  s.sim_rate = value("SIMULATION_RATE");
  s.slew = flag("IS_SLEW_ACTIVE");
  s.crashed = flag("CRASH_FLAG");
  s.spoilers_armed = flag("SPOILERS_ARMED");
  s.unlimited_fuel = flag("UNLIMITED_FUEL");
  s.pitot_heat = flag("PITOT_HEAT");
  s.seatbelts = flag("CABIN_SEATBELTS_ALERT_SWITCH");
  s.spoilers_arm_heard = aq_->arm_heard();
  s.spoilers = value("SPOILERS_HANDLE_POSITION");
  if (auto apu = value("APU_PCT_RPM")) s.apu_running = *apu >= kApuRunning;
  const auto xpdr = value("TRANSPONDER_STATE:1");
  if (xpdr) {
    const double mode = round_half_even(*xpdr);
    // Modes 3 and 4 count as on and 5 (ground) leaves the flag unset, being neither on nor off;
    // other modes count as off. The mode word is still given for 5.
    if (mode != 5) s.transponder = mode == 3 || mode == 4;
  }
  if (auto mode = xpdr_mode(xpdr)) s.transponder_mode = std::string(*mode);
  s.squawk = squawk_bcd(value("TRANSPONDER_CODE:1"));
  s.sim_td_pitch_deg = signed_degrees("PLANE_TOUCHDOWN_PITCH_DEGREES", false);
  s.sim_td_bank_deg = signed_degrees("PLANE_TOUCHDOWN_BANK_DEGREES", false);
  s.sim_td_lat = value("PLANE_TOUCHDOWN_LATITUDE");
  s.sim_td_lon = value("PLANE_TOUCHDOWN_LONGITUDE");
  s.wind_dir = value("AMBIENT_WIND_DIRECTION");
  s.wind_kt = value("AMBIENT_WIND_VELOCITY");
  s.altimeter_hpa = detail::hpa(value("KOHLSMAN_SETTING_MB:1"));
  s.altimeter_std = flag("KOHLSMAN_SETTING_STD:1");
  fill_more(s, engines);
  identity(s, now);
  return s;
}

void MsfsSource::fill_engines(Snapshot& s, std::optional<int> engines) {
  // Read apart from the list so that engines_running can be judged even when the engine count is
  // unknown.
  const auto first = value("GENERAL_ENG_COMBUSTION:1");
  if (engines) {
    std::vector<bool> states;
    for (int i = 1; i <= *engines; ++i) {
      auto v = value("GENERAL_ENG_COMBUSTION:" + std::to_string(i));
      if (!v) break;
      states.push_back(*v >= 0.5);
    }
    // Only a complete set replaces engines_seen_. If engine 2 of 2 does not answer, the previous
    // full list is reported again instead of a shortened one.
    if (static_cast<int>(states.size()) == *engines) engines_seen_ = std::move(states);
  }
  if (!engines_seen_.empty()) s.engines = engines_seen_;
  s.engines_running =
      (first && *first >= 0.5) ||
      (s.engines && std::find(s.engines->begin(), s.engines->end(), true) != s.engines->end());
}

void MsfsSource::fill_more(Snapshot& s, std::optional<int> engines) {
  auto flag = [&](std::string_view reading) { return detail::flag(value(reading)); };
  // A per-engine list, set only when every engine answers.
  auto per_engine = [&](std::string_view base) -> std::optional<std::vector<double>> {
    if (!engines) return std::nullopt;
    std::vector<double> out;
    for (int i = 1; i <= *engines; ++i) {
      auto v = value(std::string(base) + ":" + std::to_string(i));
      if (!v) return std::nullopt;
      out.push_back(*v);
    }
    return out;
  };

  s.tas_kt = value("AIRSPEED_TRUE");
  s.mach = value("AIRSPEED_MACH");
  s.oat_c = value("AMBIENT_TEMPERATURE");
  s.visibility_m = value("AMBIENT_VISIBILITY");
  s.in_cloud = flag("AMBIENT_IN_CLOUD");
  s.windshield_heat = flag("WINDSHIELD_DEICE_SWITCH");
  if (auto precip = whole(value("AMBIENT_PRECIP_STATE"))) {
    // Bits are tested from snow down, so the first match wins: 12 (8 + 4) gives snow and 6 (4 + 2)
    // gives rain. With none of the three bits set the field stays unset.
    if (*precip & 8) {
      s.precip = "snow";
    } else if (*precip & 4) {
      s.precip = "rain";
    } else if (*precip & 2) {
      s.precip = "none";
    }
  }
  s.ice = value("STRUCTURAL_ICE_PCT");
  {
    std::vector<std::optional<double>> heat;
    for (int i = 1; i <= engines.value_or(0); ++i)
      heat.push_back(value("ENG_ANTI_ICE:" + std::to_string(i)));
    // The structural switch is added even when the engine count is unknown. One non-zero value
    // means on; off needs at least one answer, and no answers leave the field unset.
    heat.push_back(value("STRUCTURAL_DEICE_SWITCH"));
    bool any_present = false, on = false;
    for (const auto& v : heat) {
      if (!v) continue;
      any_present = true;
      on = on || *v != 0;
    }
    if (any_present) s.anti_ice = on;
  }
  s.sim_utc = sim_utc(value("ZULU_YEAR"), value("ZULU_DAY_OF_YEAR"), value("ZULU_TIME"));
  s.n1 = per_engine("TURB_ENG_N1");
  s.egt_c = per_engine("GENERAL_ENG_EXHAUST_GAS_TEMPERATURE");
  if (auto reverse = per_engine("TURB_ENG_REVERSE_NOZZLE_PERCENT")) {
    s.reversers =
        std::any_of(reverse->begin(), reverse->end(), [](double v) { return v > kReverseOutPct; });
  }
  s.autobrake = whole(value("AUTO_BRAKE_SWITCH_CB"));
  s.ap_on = flag("AUTOPILOT_MASTER");
  s.at_on = flag("AUTOTHROTTLE_ACTIVE");
  s.ap_alt_ft = value("AUTOPILOT_ALTITUDE_LOCK_VAR");
  s.ap_hdg = value("AUTOPILOT_HEADING_LOCK_DIR");
  s.ap_spd_kt = value("AUTOPILOT_AIRSPEED_HOLD_VAR");
  s.ap_vs_fpm = value("AUTOPILOT_VERTICAL_HOLD_VAR");
  if (auto cg = value("CG_PERCENT")) s.cg_pct = *cg * 100;
  s.trim = value("ELEVATOR_TRIM_PCT");
  s.nav1_mhz = value("NAV_ACTIVE_FREQUENCY:1");
  s.nav1_loc = flag("NAV_HAS_LOCALIZER:1");
  s.nav1_gs = flag("NAV_HAS_GLIDE_SLOPE:1");
  // Scales full deflection, 127 here and 119 for the glide slope, to kNeedleDots: a CDI of -63.5
  // gives -1 dot.
  if (auto cdi = value("NAV_CDI:1")) s.loc_dots = *cdi / 127 * kNeedleDots;
  if (auto gsi = value("NAV_GSI:1")) s.gs_dots = *gsi / 119 * kNeedleDots;
  s.cabin_alt_ft = value("PRESSURIZATION_CABIN_ALTITUDE");
  s.cabin_vs_fpm = value("PRESSURIZATION_CABIN_ALTITUDE_RATE");
  {
    // Looks at exits 0 to 3; one above kDoorOpen is enough for open, and the field stays unset
    // when none of them answers.
    bool any_present = false, open = false;
    for (int i = 0; i < 4; ++i) {
      auto v = value("EXIT_OPEN:" + std::to_string(i));
      if (!v) continue;
      any_present = true;
      open = open || *v > kDoorOpen;
    }
    if (any_present) s.door_open = open;
  }
  s.logo_lights = flag("LIGHT_LOGO");
  s.wing_lights = flag("LIGHT_WING");
  s.recog_lights = flag("LIGHT_RECOGNITION");
  s.panel_lights = flag("LIGHT_PANEL");
  s.cabin_lights = flag("LIGHT_CABIN");
  s.no_smoking = flag("CABIN_NO_SMOKING_ALERT_SWITCH");
  s.battery = flag("ELECTRICAL_MASTER_BATTERY");
  if (auto psi = value("HYDRAULIC_PRESSURE:1")) s.hydraulics = *psi >= kHydraulicsUpPsi;
  s.com1_mhz = value("COM_ACTIVE_FREQUENCY:1");
  s.com2_mhz = value("COM_ACTIVE_FREQUENCY:2");
}

// ---- pause inference ----

std::optional<bool> MsfsSource::infer_pause(const Snapshot& s, double now) {
  // A pause state reported by the block wins over inference, and the stored position is dropped so
  // that a later inference starts afresh.
  if (auto reported = aq_->paused()) {
    frozen_.reset();
    return reported;
  }
  // On the ground or at low speed an unchanged position is normal, so nothing can be concluded
  // from it.
  if (s.on_ground || s.groundspeed_kt < kPauseMinSpeedKt) {
    frozen_.reset();
    return std::nullopt;
  }
  const std::array<double, 3> position{s.lat, s.lon, s.altitude_ft};
  // The comparison is exact, and an empty frozen_ differs as well, so the first airborne sample
  // and every later movement restart the timer and give false.
  if (frozen_ != position) {
    frozen_ = position;
    frozen_since_ = now;
    return false;
  }
  // An unchanged position means paused only after kPauseFrozenS; until then the answer is unknown.
  if (now - frozen_since_ >= kPauseFrozenS) return true;
  return std::nullopt;
}

// ---- aircraft identity ----

void MsfsSource::identity(Snapshot& s, double now) {
  // Text is fetched on the first sample and then every kAircraftEvery seconds; samples in between
  // repeat the stored identity.
  if (!identity_at_ || now - *identity_at_ >= kAircraftEvery) {
    auto text = [&](std::string_view name) -> std::optional<std::string> {
      try {
        auto raw = aq_->get_text(name);
        if (!raw) return std::nullopt;
        return detail::text(
            std::span(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
    const auto title = text("TITLE");
    Identity found;
    found.title = cut(title, kTitleChars);
    found.reg = cut(text("ATC_ID"), 12);
    found.livery = cut(text("LIVERY_NAME"), 64);

    std::optional<std::string> icao = aircraft_icao(text("ATC_MODEL"));
    if (!icao) {
      auto by_type = aircraft_icao(text("ATC_TYPE"));
      // A designator from ATC_TYPE is accepted only if it contains a digit; otherwise the title is
      // tried as the last resort.
      if (has_digit(by_type)) icao = by_type;
    }
    if (!icao) icao = aircraft_icao(title);
    // A missing title counts as the same aircraft, so one failed read does not wipe the stored
    // identity.
    const bool same_aircraft = !found.title || found.title == identity_.title;
    if (icao && std::any_of(kA321Sized.begin(), kA321Sized.end(),
                            [&](const auto& e) { return e.first == *icao; })) {
      const auto lb = value("MAX_GROSS_WEIGHT");
      if (lb) {
        // Turns the weight into kilograms for by_size: 200000 lb is about 90718 kg, above
        // kA321MinKg, so A320 becomes A321. A weight of 0 is passed as missing and leaves the type
        // alone.
        icao = by_size(*icao, *lb != 0 ? std::optional<double>(*lb * kKgPerLb) : std::nullopt);
      } else if (found.title == identity_.title && identity_.icao) {
        // With the weight missing but the title unchanged, the earlier type is kept, so an
        // aircraft already judged A321 does not fall back to A320.
        icao = identity_.icao;
      }
    }
    found.icao = icao;

    // For the same aircraft only the values that were found are updated; a new title replaces
    // everything, so the old registration or livery cannot carry over to the next aircraft.
    if (same_aircraft) {
      if (found.title) identity_.title = found.title;
      if (found.reg) identity_.reg = found.reg;
      if (found.livery) identity_.livery = found.livery;
      if (found.icao) identity_.icao = found.icao;
    } else {
      identity_ = std::move(found);
    }
    identity_at_ = now;
  }
  s.aircraft_title = identity_.title;
  s.aircraft_reg = identity_.reg;
  s.aircraft_livery = identity_.livery;
  s.aircraft_icao = identity_.icao;
}

// ---- add-on variables and input events ----

std::vector<std::string> MsfsSource::plain_lvars() const {
  std::vector<std::string> out;
  for (const auto& name : watched_) {
    if (!aircraft::input_event(name)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> MsfsSource::wanted_inputs() const {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  // Watched names come before learned ones, and duplicates are dropped after conversion to the
  // event name. The order matters because learn_inputs counts only the first kMaxInputs as read.
  for (const auto* list : {&watched_, &to_learn_}) {
    for (const auto& name : *list) {
      auto event = aircraft::input_event(name);
      if (event && seen.insert(*event).second) out.push_back(*event);
    }
  }
  return out;
}

bool MsfsSource::watch_lvars(const std::vector<std::string>& names) {
  // Replaces the earlier list and keeps it for open() to subscribe again after a reconnection.
  // Names being learned stay subscribed through wanted_inputs.
  watched_ = names;
  aq_->watch_lvars(plain_lvars());
  aq_->watch_inputs(wanted_inputs());
  return true;
}

std::map<std::string, double> MsfsSource::lvar_values() {
  auto out = aq_->lvar_values();
  for (const auto& [name, v] : aq_->inputs_read()) out["IE:" + name] = v;
  return out;
}

std::vector<std::string> MsfsSource::lvars_refused() {
  auto out = aq_->lvars_refused();
  // Input events can be judged only against a finished listing; before that, only refused plain
  // variables are returned. An event counts as refused when it is not listed or the block turned
  // it down.
  if (const auto& listed = aq_->inputs()) {
    for (const auto& name : watched_) {
      auto event = aircraft::input_event(name);
      if (!event) continue;
      if (!listed->entries.count(*event) || aq_->inputs_refused().count(*event))
        out.push_back(name);
    }
  }
  return out;
}

std::vector<std::string> MsfsSource::learn_inputs(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // Names that are not input events or are already present are skipped, so to_learn_ grows
    // across calls without repeats and holds only names that convert.
    if (aircraft::input_event(name) &&
        std::find(to_learn_.begin(), to_learn_.end(), name) == to_learn_.end()) {
      to_learn_.push_back(name);
    }
  }
  const auto wanted = wanted_inputs();
  aq_->watch_inputs(wanted);
  const std::size_t fit = std::min(wanted.size(), kMaxInputs);
  std::vector<std::string> out;
  // Answers for every name learned so far, not just those in this call, leaving out events that
  // fall beyond the first kMaxInputs.
  for (const auto& name : to_learn_) {
    const auto event = aircraft::input_event(name);
    if (std::find(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(fit), *event) !=
        wanted.begin() + static_cast<std::ptrdiff_t>(fit)) {
      out.push_back(name);
    }
  }
  return out;
}

void MsfsSource::list_input_events() {
  // Remembered so that open() can repeat the request on a new block.
  listing_asked_ = true;
  if (!aq_->inputs() && !aq_->listing()) aq_->list_inputs();
}

std::optional<std::vector<std::string>> MsfsSource::input_events() {
  auto listed = aq_->input_events();
  if (!listed) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& name : *listed) {
    std::string form = "IE:" + name;
    // Only names that input_event accepts in their "IE:" form are returned, so what is listed can
    // also be passed to watch_lvars.
    if (aircraft::input_event(form)) out.push_back(std::move(form));
  }
  return out;
}

}  // namespace acars::sim
