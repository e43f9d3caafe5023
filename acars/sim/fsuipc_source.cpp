#include "acars/sim/fsuipc_source.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::sim {

// One read of the table: its values by their place.
struct FsuipcRow {
  const std::vector<Value>& got;
  double raw(std::size_t i) const { return number(got[i]); }
  bool flag(std::size_t i) const { return raw(i) != 0; }
};

namespace {

// Metres per second to feet per minute, as FSUIPC's vertical speeds are converted.
constexpr double kFsuipcMsToFpm = 196.8504;

// The table's place of `name`; a name that is not in the table does not compile.
consteval std::size_t offset_at(std::string_view name) {
  for (std::size_t i = 0; i < kOffsets.size(); ++i) {
    if (kOffsets[i].name == name) return i;
  }
  throw "not an offset of the table";
}

consteval std::size_t table_bytes(int header) {
  std::size_t total = 4;
  for (const auto& e : kOffsets) {
    int size = 0;
    for (const auto& [letter, n] : kFormats)
      if (letter == e.type) size = n;
    total += static_cast<std::size_t>(header + size);
  }
  return total;
}
static_assert(table_bytes(16) == 1730 && table_bytes(24) == 2458,
              "the table is one block of the documented size");

constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo64 = 18446744073709551616.0;
// 10001750 x 2^32: the latitude's full scale for 90 degrees.
constexpr double kLatScale = 10001750.0 * kTwo32;
constexpr double kEgtCPerRaw = 860.0 / 16384;
constexpr double kPartToFull = 16383;

std::optional<double> non_zero(double raw, double converted) {
  if (raw == 0) return std::nullopt;
  return converted;
}

std::optional<std::string> text_of(const std::vector<Value>& got, std::size_t i) {
  if (i >= got.size()) return std::nullopt;
  const auto* bytes = std::get_if<std::string>(&got[i]);
  if (!bytes) return std::nullopt;
  return detail::text(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

Request aircraft_request() {
  Request r;
  for (const auto& [offset, size] : kAircraftOffsets) r.push_back({offset, size});
  return r;
}

template <class T>
bool contains(const std::vector<T>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The names of `names` in the FSUIPC offset form, in order, each once.
std::vector<std::string> offset_names_of(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (aircraft::offset_spec(n) && !contains(out, n)) out.push_back(n);
  }
  return out;
}

// The engines' running flags in the table.
constexpr std::array<std::size_t, 4> kEngines{offset_at("eng1"), offset_at("eng2"),
                                              offset_at("eng3"), offset_at("eng4")};

// Attitude, speeds and the touchdown rate.
void motion_fields(Snapshot& s, const FsuipcRow& r) {
  s.on_ground = r.flag(offset_at("on_ground"));
  s.altitude_ft = r.raw(offset_at("alt")) / kTwo32 * kFtPerM;
  s.pitch_deg = -r.raw(offset_at("pitch")) * 360 / kTwo32;
  s.bank_deg = -r.raw(offset_at("bank")) * 360 / kTwo32;
  const double heading = tracking::floored_mod(r.raw(offset_at("heading")) * 360 / kTwo32, 360);
  s.heading = heading;
  s.groundspeed_kt = r.raw(offset_at("gs")) / 65536 * kKtPerMs;
  s.ias_kt = r.raw(offset_at("ias")) / 128;
  s.vs_fpm = s.on_ground ? 0.0 : r.raw(offset_at("vs")) / 256 * kFsuipcMsToFpm;

  // The exact rate comes from MSFS's own touchdown speed; elsewhere from the table's rate.
  double td = r.raw(offset_at("td_vs")) / 256 * kFsuipcMsToFpm;
  const double td_nv = r.raw(offset_at("td_nv"));
  if (r.raw(offset_at("fs_version")) >= 13 && std::isfinite(td_nv) && td_nv != 0 &&
      std::fabs(td_nv) < 100) {
    td = std::fabs(td_nv) * 60;
    s.touchdown_vs_exact = true;
  }
  if (td != 0) s.touchdown_vs_fpm = -std::fabs(td);
}

// The simulation's state, engines running, fuel, gear and flaps.
void state_fields(Snapshot& s, const FsuipcRow& r) {
  s.paused = r.flag(offset_at("paused"));
  s.slew = r.flag(offset_at("slew"));
  s.sim_rate = non_zero(r.raw(offset_at("sim_rate")), r.raw(offset_at("sim_rate")) / 256);
  s.crashed = r.flag(offset_at("crashed"));
  s.parking_brake = r.raw(offset_at("brake")) > 0;
  s.engines_running =
      std::any_of(kEngines.begin(), kEngines.end(), [&](std::size_t i) { return r.flag(i); });
  s.fuel_kg = r.raw(offset_at("fuel_lb")) * kKgPerLb;
  s.g_force = non_zero(r.raw(offset_at("g")), r.raw(offset_at("g")) / 624);
  s.gear_down = r.raw(offset_at("gear")) >= 8192;
  const double flaps = std::min(1.0, r.raw(offset_at("flaps")) / kPartToFull);
  s.flaps = flaps;
  s.flaps_te = std::min(1.0, r.raw(offset_at("flaps_te")) / kPartToFull);
}

// The number of engines, 1 to 4; 0 when the reading is out of range.
int engine_count(const FsuipcRow& r) {
  const double engines = r.raw(offset_at("num_engines"));
  return (engines >= 1 && engines <= 4) ? static_cast<int>(engines) : 0;
}

// Height, warnings, spoilers, flap detents and each engine's running flag.
void control_fields(Snapshot& s, const FsuipcRow& r, int count) {
  const double radio = r.raw(offset_at("radio_alt")) / 65536 * kFtPerM;
  if (radio > 0 || s.on_ground) s.agl_ft = radio;
  s.stall_warning = r.flag(offset_at("stall"));
  s.overspeed_warning = r.flag(offset_at("overspeed"));
  s.spoilers_armed = r.flag(offset_at("spoiler_arm"));
  // Each part stays within 0..1, so a stray lever value cannot report more than full.
  const double lever = std::min(1.0, (r.raw(offset_at("spoiler")) - 5620) / 10763);
  const double sides =
      std::min(1.0, std::max(r.raw(offset_at("spoiler_left")), r.raw(offset_at("spoiler_right"))) /
                        kPartToFull);
  s.spoilers = std::max({0.0, lever, sides});

  const double detents = r.raw(offset_at("flap_detents"));
  if (detents >= 1 && detents <= 20) {
    s.flaps_index = static_cast<std::int64_t>(round_half_even(*s.flaps * detents));
    s.flaps_positions = static_cast<std::int64_t>(detents);
  }
  if (count > 0) {
    std::vector<bool> on;
    for (int i = 0; i < count; ++i) on.push_back(r.flag(kEngines[static_cast<std::size_t>(i)]));
    s.engines = on;
  }
}

// The gross weight (kg) when the simulator reports one.
std::optional<double> weight_of(Snapshot& s, const FsuipcRow& r) {
  const double weight_lb = r.raw(offset_at("weight_lb"));
  std::optional<double> gross_kg;
  if (std::isfinite(weight_lb) && weight_lb != 0) {
    gross_kg = weight_lb * kKgPerLb;
    s.weight_kg = round_half_even(*gross_kg);
  }
  return gross_kg;
}

// Air data, weather and the simulator's clock.
void air_fields(Snapshot& s, const FsuipcRow& r) {
  s.heading_mag = tracking::floored_mod(s.heading - r.raw(offset_at("magvar")) * 360 / 65536, 360);
  s.pressure_alt_ft = detail::number(r.raw(offset_at("pressure_alt_m")) * kFtPerM);
  s.sim_td_g = non_zero(r.raw(offset_at("td_g")), r.raw(offset_at("td_g")) / 624);
  s.wind_kt = r.raw(offset_at("wind_kt"));
  s.wind_dir = r.raw(offset_at("wind_dir")) * 360 / 65536;
  if (r.raw(offset_at("kohlsman")) != 0)
    s.altimeter_hpa = detail::hpa(r.raw(offset_at("kohlsman")) / 16);
  s.tas_kt = non_zero(r.raw(offset_at("tas")), r.raw(offset_at("tas")) / 128);
  s.mach = non_zero(r.raw(offset_at("mach")), r.raw(offset_at("mach")) / 20480);
  s.oat_c = non_zero(r.raw(offset_at("oat")), r.raw(offset_at("oat")) / 256);
  s.visibility_m = non_zero(r.raw(offset_at("vis")), r.raw(offset_at("vis")) / 100 * 1609.344);
  if (r.raw(offset_at("zulu_day")) != 0) {
    s.sim_utc = sim_utc(r.raw(offset_at("zulu_year")), r.raw(offset_at("zulu_day")),
                        r.raw(offset_at("zulu_h")) * 3600 + r.raw(offset_at("zulu_m")) * 60 +
                            r.raw(offset_at("zulu_s")));
  }
}

// N1, EGT and reverse thrust of each engine.
void engine_fields(Snapshot& s, const FsuipcRow& r, int count) {
  const std::array<std::size_t, 4> n1_at{offset_at("n1_1"), offset_at("n1_2"), offset_at("n1_3"),
                                         offset_at("n1_4")};
  const std::array<std::size_t, 4> egt_at{offset_at("egt1"), offset_at("egt2"), offset_at("egt3"),
                                          offset_at("egt4")};
  const std::array<std::size_t, 4> thr_at{offset_at("thr1"), offset_at("thr2"), offset_at("thr3"),
                                          offset_at("thr4")};
  std::vector<double> n1, egt;
  bool numbers = true;
  bool reverse = false;
  for (int i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    numbers = numbers && std::isfinite(r.raw(n1_at[k]));
    n1.push_back(r.raw(n1_at[k]));
    egt.push_back(r.raw(egt_at[k]) * kEgtCPerRaw);
    reverse = reverse || r.raw(thr_at[k]) < 0;
  }
  if (numbers && std::any_of(n1.begin(), n1.end(), [](double v) { return v != 0; })) {
    s.n1 = n1;
    s.egt_c = egt;
  }
  s.reversers = reverse;
}

}  // namespace

Request offsets_request() {
  Request r;
  r.reserve(kOffsets.size());
  for (const auto& e : kOffsets) r.push_back({e.offset, e.type});
  return r;
}

const std::vector<std::string_view>& offset_names() {
  static const std::vector<std::string_view> kNames = [] {
    std::vector<std::string_view> out;
    for (const auto& e : kOffsets) out.push_back(e.name);
    return out;
  }();
  return kNames;
}

// ---- opening ----

FsuipcSource::FsuipcSource(Connector via, std::shared_ptr<Clock> clock)
    : via_(std::move(via)), clock_(clock ? std::move(clock) : SystemClock::shared()) {
  try {
    open_links();
  } catch (const std::exception& e) {
    close();
    throw ConnectionFailure(std::string("FSUIPC isn't running (") + e.what() +
                            "). Start the simulator with FSUIPC or XPUIPC.");
  }
}

FsuipcSource::~FsuipcSource() { close(); }

void FsuipcSource::open_links() {
  Connected links = connect(health_, via_);
  ever_opened_ = true;
  // Prepared reads point into the clients they were made on: drop them first.
  drop_reads();
  ipc_ = std::move(links.client);
  backup_ = std::move(links.backup);
  prepare_reads();
}

void FsuipcSource::drop_reads() {
  main_.reset();
  aircraft_.reset();
  addon_read_.reset();
  backup_read_.reset();
}

void FsuipcSource::prepare_reads() {
  main_ = ipc_->prepare_data(offsets_request());
  prepare_addon();
  try {
    aircraft_ = ipc_->prepare_data(aircraft_request());
  } catch (const std::exception&) {
    aircraft_.reset();
  }
  backup_read_.reset();
  if (backup_) {
    try {
      backup_read_ = backup_->prepare_data(offsets_request());
    } catch (const std::exception&) {
      health_.backup_failed();
    }
  }
}

void FsuipcSource::prepare_addon() {
  addon_read_.reset();
  if (!ipc_ || addon_.empty()) return;
  Request r;
  for (const auto& name : addon_) {
    const auto spec = aircraft::offset_spec(name);
    if (spec) r.push_back({spec->offset, spec->type});
  }
  try {
    addon_read_ = ipc_->prepare_data(r);
  } catch (const std::exception&) {
    addon_read_.reset();
  }
}

void FsuipcSource::close() {
  drop_reads();
  for (auto* client : {ipc_.get(), backup_.get()}) {
    if (!client) continue;
    try {
      client->close();
    } catch (const std::exception&) {
    }
  }
  backup_.reset();
}

void FsuipcSource::reconnect() {
  if (!ever_opened_) return;
  const double now = clock_->monotonic();
  if (last_reconnect_ && now - *last_reconnect_ < kReconnectS) return;
  last_reconnect_ = now;
  close();
  try {
    open_links();
  } catch (const std::exception&) {
    // The next failed read tries again.
  }
}

// ---- reading ----

std::optional<Snapshot> FsuipcSource::read() {
  std::vector<Value> got;
  const double start = clock_->monotonic();
  try {
    if (!main_) throw UIPCError("the connection to FSUIPC is closed");
    got = main_->read();
  } catch (const std::exception&) {
    health_.failed();
    reconnect();
    return std::nullopt;
  }
  health_.took(clock_->monotonic() - start);
  refresh_addons();
  compare_when_due(got);

  const FsuipcRow r{got};
  const double lat = r.raw(offset_at("lat")) * 90 / kLatScale;
  const double lon = r.raw(offset_at("lon")) * 360 / kTwo64;
  if (lat == 0 && lon == 0) return std::nullopt;

  Snapshot s;
  s.t = clock_->monotonic();
  s.lat = lat;
  s.lon = lon;
  motion_fields(s, r);
  state_fields(s, r);
  light_fields(s, r);
  const int count = engine_count(r);
  control_fields(s, r, count);
  switch_fields(s, r);
  const std::optional<double> gross_kg = weight_of(s, r);
  s.seatbelts = seen("seatbelts", r.raw(offset_at("seatbelts")));
  air_fields(s, r);
  if (count > 0) engine_fields(s, r, count);
  autopilot_fields(s, r);
  cabin_fields(s, r);

  identify(s, gross_kg);
  return s;
}

// The lights, once the switch word held still.
void FsuipcSource::light_fields(Snapshot& s, const FsuipcRow& r) {
  if (const auto bits = debounce_lights(r.raw(offset_at("lights")))) {
    auto bit = [&](unsigned b) { return (*bits & b) != 0; };
    s.nav_lights = bit(1);
    s.beacon = bit(2);
    s.landing_lights = bit(4);
    s.taxi_lights = bit(8);
    s.strobes = bit(16);
    s.panel_lights = bit(32);
    s.recog_lights = bit(64);
    s.wing_lights = bit(128);
    s.logo_lights = bit(256);
    s.cabin_lights = bit(512);
  }
}

// Pitot heat, the transponder and its code, and the simulator still loading.
void FsuipcSource::switch_fields(Snapshot& s, const FsuipcRow& r) {
  s.pitot_heat = seen("pitot", r.raw(offset_at("pitot")));
  const double xpdr = r.raw(offset_at("xpdr"));
  if (xpdr != 0) xpdr_seen_ = true;
  if (xpdr_seen_) {
    const double state = round_half_even(xpdr);
    if (state != 5) s.transponder = state == 3 || state == 4;
    if (auto mode = xpdr_mode(xpdr)) s.transponder_mode = std::string(*mode);
  }
  s.squawk = squawk_bcd(r.raw(offset_at("squawk")));
  s.ready = r.raw(offset_at("loading")) == 0;
}

// Autobrake, autopilot, trim, the nav radio and its needles, and the doors.
void FsuipcSource::autopilot_fields(Snapshot& s, const FsuipcRow& r) {
  s.autobrake = static_cast<std::int64_t>(r.raw(offset_at("autobrake")));
  s.ap_on = seen("ap", r.raw(offset_at("ap")));
  s.at_on = seen("at", r.raw(offset_at("at")));
  s.ap_alt_ft = non_zero(r.raw(offset_at("ap_alt")), r.raw(offset_at("ap_alt")) / 65536 * kFtPerM);
  s.ap_hdg = r.raw(offset_at("ap_hdg")) * 360 / 65536;
  s.ap_spd_kt = non_zero(r.raw(offset_at("ap_spd")), r.raw(offset_at("ap_spd")));
  s.ap_vs_fpm = r.raw(offset_at("ap_vs"));
  if (std::isfinite(r.raw(offset_at("cg"))))
    s.cg_pct = non_zero(r.raw(offset_at("cg")), r.raw(offset_at("cg")) * 100);
  s.trim = r.raw(offset_at("trim")) / kPartToFull;
  s.nav1_mhz = bcd_mhz(r.raw(offset_at("nav1")), 100);
  s.loc_dots = r.raw(offset_at("loc_needle")) / 127 * kNeedleDots;
  s.gs_dots = r.raw(offset_at("gs_needle")) / 119 * kNeedleDots;
  s.nav1_gs = r.flag(offset_at("gs_alive"));
  s.door_open = r.flag(offset_at("doors"));
}

// Anti-ice, cabin signs, battery and the radios.
void FsuipcSource::cabin_fields(Snapshot& s, const FsuipcRow& r) {
  std::optional<bool> anti_ice;
  constexpr std::array<std::pair<std::string_view, std::size_t>, 3> kHeat{
      {{"anti1", offset_at("anti1")},
       {"anti2", offset_at("anti2")},
       {"deice", offset_at("deice")}}};
  for (const auto& [name, i] : kHeat) {
    if (const auto on = seen(name, r.raw(i))) anti_ice = anti_ice.value_or(false) || *on;
  }
  s.anti_ice = anti_ice;
  s.no_smoking = seen("no_smoking", r.raw(offset_at("no_smoking")));
  s.battery = seen("battery", r.raw(offset_at("battery")));
  s.com1_mhz = bcd_mhz(r.raw(offset_at("com1")), 100);
  s.com2_mhz = bcd_mhz(r.raw(offset_at("com2")), 100);
}

std::optional<bool> FsuipcSource::seen(std::string_view name, double raw) {
  if (raw != 0) seen_.emplace(name);
  if (!seen_.contains(name)) return std::nullopt;
  return raw != 0;
}

std::optional<unsigned> FsuipcSource::debounce_lights(double raw) {
  const bool valid = std::isfinite(raw) && raw >= 0 && raw <= kLightsBits && std::trunc(raw) == raw;
  if (!valid) return lights_good_;
  const auto bits = static_cast<unsigned>(raw);
  if (lights_good_ && std::popcount(bits ^ *lights_good_) >= kLightsJumpBits) {
    // A jump of many lights at once is taken only when the next read says the same.
    if (lights_pending_ == bits) {
      lights_good_ = bits;
      lights_pending_.reset();
    } else {
      lights_pending_ = bits;
    }
    return lights_good_;
  }
  lights_good_ = bits;
  lights_pending_.reset();
  return lights_good_;
}

void FsuipcSource::identify(Snapshot& s, std::optional<double> gross_kg) {
  const double now = clock_->monotonic();
  if (aircraft_ && (!identity_at_ || now - *identity_at_ >= kAircraftEvery)) {
    identity_at_ = now;
    try {
      const auto got = aircraft_->read();
      const auto title = text_of(got, 0);
      const auto model = text_of(got, 1);
      const auto reg = text_of(got, 2);
      Identity next;
      if (title) next.title = utf8_cut(*title, 128);
      if (reg) next.reg = utf8_cut(*reg, 12);
      next.icao = aircraft_icao(model);
      if (!next.icao) next.icao = aircraft_icao(title);
      bool stretched = false;
      if (next.icao) {
        for (const auto& [base, longer] : kA321Sized) {
          if (*next.icao != base) continue;
          if ((gross_kg && *gross_kg > kA320MaxKg) || (last_stretched_ && title == last_title_)) {
            next.icao = std::string(longer);
            stretched = true;
          }
        }
      }
      last_title_ = title;
      last_stretched_ = stretched;
      identity_ = next;
    } catch (const std::exception&) {
      // The last identity stands.
    }
  }
  s.aircraft_title = identity_.title;
  s.aircraft_icao = identity_.icao;
  s.aircraft_reg = identity_.reg;
}

// ---- the backup ----

void FsuipcSource::compare_when_due(const std::vector<Value>& own) {
  if (!backup_read_) return;
  const double now = clock_->monotonic();
  if (next_compare_ && now < *next_compare_) return;
  next_compare_ = now + kCompareEvery;
  try {
    const auto theirs = backup_read_->read();
    if (health_.compare(offset_names(), own, theirs)) switch_to_backup();
  } catch (const std::exception&) {
    health_.backup_failed();
  }
}

void FsuipcSource::switch_to_backup() {
  health_.switch_to_package();
  drop_reads();
  std::unique_ptr<FsuipcClient> own = std::move(ipc_);
  ipc_ = std::move(backup_);
  try {
    own->close();
  } catch (const std::exception&) {
  }
  own.reset();
  prepare_reads();
}

// ---- add-on offsets ----

bool FsuipcSource::watch_lvars(const std::vector<std::string>& names) {
  std::vector<std::string> fresh;
  for (const auto& n : offset_names_of(names)) {
    if (contains(addon_, n)) continue;
    if (addon_.size() + fresh.size() >= kMaxAddon) break;
    fresh.push_back(n);
  }
  if (!fresh.empty()) {
    if (addon_.empty()) {
      values_.clear();
      moved_.clear();
    }
    addon_.insert(addon_.end(), fresh.begin(), fresh.end());
    prepare_addon();
  }
  return !addon_.empty();
}

bool FsuipcSource::watch_profile(const std::vector<std::string>& names) {
  const std::vector<std::string> profile = offset_names_of(names);
  std::vector<std::string> wanted = profile;
  for (const auto& n : addon_) {
    if (!contains(profile, n) && !contains(profile_names_, n)) wanted.push_back(n);
  }
  profile_names_ = profile;
  if (wanted.size() > kMaxAddon) wanted.resize(kMaxAddon);
  if (wanted != addon_) {
    std::map<std::string, double> kept;
    for (const auto& [name, v] : values_)
      if (contains(wanted, name)) kept.emplace(name, v);
    values_ = std::move(kept);
    std::erase_if(moved_, [&](const std::string& n) { return !contains(wanted, n); });
    addon_ = std::move(wanted);
    prepare_addon();
  }
  return !addon_.empty();
}

void FsuipcSource::refresh_addons() {
  if (!addon_read_) return;
  std::vector<Value> got;
  try {
    got = addon_read_->read();
  } catch (const std::exception&) {
    return;
  }
  std::map<std::string, double> fresh;
  for (std::size_t i = 0; i < got.size() && i < addon_.size(); ++i) {
    const double v = number(got[i]);
    fresh[addon_[i]] = v;
    if (v != 0) moved_.insert(addon_[i]);
  }
  values_ = std::move(fresh);
}

std::map<std::string, double> FsuipcSource::lvar_values() {
  std::map<std::string, double> out;
  for (const auto& [name, v] : values_)
    if (moved_.contains(name)) out.emplace(name, v);
  return out;
}

std::map<std::string, double> FsuipcSource::addon_values() { return values_; }

// ---- for detection ----

std::shared_ptr<Source> open_fsuipc(Connector via, std::shared_ptr<Clock> clock) noexcept {
  std::shared_ptr<FsuipcSource> source;
  try {
    source = std::make_shared<FsuipcSource>(std::move(via), std::move(clock));
    if (source->read()) return source;
  } catch (...) {
  }
  if (source) source->close();
  return nullptr;
}

}  // namespace acars::sim
