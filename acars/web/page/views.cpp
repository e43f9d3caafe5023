/*
 * Shapes booking records and crew-centre answers into the JSON records the page draws.
 * booking_view gathers one booking, calling next_departure, airport_map and notams for its parts;
 * live_view does the same for the airline's flights, and LiveViews keeps its last result so that
 * repeated polls do not rebuild it. Input of the wrong type, out of range or not finite becomes
 * null, an empty text or a default, or its row is left out. to_number and num hold the shared
 * rules for numbers.
 */
#include "acars/web/page/views.hpp"

#include <utf8proc.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <string>

#include "acars/base/lang.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"

namespace acars::web {

using tracking::Phase;

const std::array<PhaseStep, 8> kPhaseSteps{{
    {0, "Boarding", {Phase::kPreflight, Phase::kBoarding, Phase::kPushback}},
    {1, "Taxi", {Phase::kTaxiOut}},
    {2, "Take-off", {Phase::kTakeoff}},
    {3, "Climb", {Phase::kClimb}},
    {4, "Cruise", {Phase::kCruise}},
    {5, "Descent", {Phase::kDescent}},
    {6, "Approach", {Phase::kApproach}},
    {7, "Landed", {Phase::kLanded, Phase::kTaxiIn, Phase::kArrived}},
}};

namespace {

// A decimal text as a number: blanks around it allowed, nothing else.
std::optional<double> number_of_text(std::string_view text) {
  const std::string_view s = strip(text);
  if (s.empty()) return std::nullopt;
  // std::from_chars does not take a leading plus sign, so it is dropped first.
  const std::string_view body = s.front() == '+' ? s.substr(1) : s;
  double x = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), x);
  // The parse must reach the end of the text, so "12kg" gives nothing rather than 12. "inf" and
  // "nan" do parse here; to_number turns them away.
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return x;
}

// The first `size` characters of the value's text form; '' when missing.
std::string cut_text(const Json& value, std::size_t size) {
  // Unlike short_text, this does not fold white space itself and does not limit the types it
  // takes.
  return utf8_cut(plain_text(value), size);
}

std::string role_text(std::string_view role) { return base::t(role); }

// A coordinate a map may place: a number (never a truth value) within `limit`.
std::optional<double> coordinate(const Json& value, double limit) {
  if (!is_number(value)) return std::nullopt;
  const double x = value.get<double>();
  if (!std::isfinite(x) || x < -limit || x > limit) return std::nullopt;
  return x;
}

}  // namespace

// Only ASCII letters change case. Any other byte is copied and makes the next letter start a word,
// so "TAXI OUT" becomes "Taxi Out" and "taxi_out" becomes "Taxi_Out".
std::string capitalised(std::string_view text) {
  std::string out;
  bool start = true;
  for (char c : text) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alpha) {
      out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                   : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
    start = !alpha;
  }
  return out;
}

std::optional<double> to_number(const Json& value) {
  std::optional<double> x;
  if (value.is_boolean()) {
    x = value.get<bool>() ? 1.0 : 0.0;
  } else if (is_number(value)) {
    x = value.get<double>();
  } else if (value.is_string()) {
    x = number_of_text(value.get_ref<const std::string&>());
  }
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::optional<double> num(const Json& value, int digits) {
  const auto x = to_number(value);
  if (!x) return std::nullopt;
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return digits > 0 ? round_half_even(*x, digits) : round_half_even(*x);
}

Json num_json(const Json& value, int digits) {
  const auto x = num(value, digits);
  if (!x) return nullptr;
  if (digits > 0) return no_neg_zero(*x);
  // Sent as an integer, so the page gets 120 and not 120.0; a value too large for 64 bits becomes
  // null.
  if (const auto whole = to_int64_checked(*x)) return *whole;
  return nullptr;
}

std::optional<double> miles(std::optional<double> lat1, std::optional<double> lon1,
                            std::optional<double> lat2, std::optional<double> lon2) {
  if (!lat1 || !lon1 || !lat2 || !lon2) return std::nullopt;
  constexpr double kRad = M_PI / 180.0;
  const double p1 = *lat1 * kRad, p2 = *lat2 * kRad;
  const double dp = p2 - p1, dl = (*lon2 - *lon1) * kRad;
  const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                   std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  // 6880.13 is twice the earth radius of 3440.065. Rounding can lift the haversine term just above
  // 1 for opposite points, where asin would give NaN, hence the min. One degree of latitude comes
  // to about 60.04 nm.
  const double d = 6880.13 * std::asin(std::sqrt(std::min(1.0, a)));
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::string short_text(const Json& value, std::size_t size) {
  if (!value.is_string() && !is_int(value)) return "";
  // White space is folded before the cut, so runs of blanks do not use up the allowed length.
  return utf8_cut(join(split_whitespace(plain_text(value)), " "), size);
}

Json notams(const Json& rows) {
  Json out = Json::array();
  if (!rows.is_array()) return out;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    // Counts the rows already taken, so entries that are not records do not use up the limit.
    if (out.size() == kMaxNotams) break;
    const std::string role = get_string(row, "role", "");
    const bool known_role =
        std::find(kNotamRoles.begin(), kNotamRoles.end(), role) != kNotamRoles.end();
    const std::string source = get_string(row, "source", "");
    const std::string kind = get_string(row, "kind", "");
    const bool known_kind =
        std::find(kNotamKinds.begin(), kNotamKinds.end(), kind) != kNotamKinds.end();
    // The role is checked in its English form and translated only afterwards, since the known
    // roles are English words. An unknown source becomes "airline" and an unknown kind "info".
    out.push_back({{"icao", cut_text(member(row, "icao"), 4)},
                   {"role", role_text(known_role ? role : "Departure")},
                   {"source", source == "norvane" || source == "plan" ? source : "airline"},
                   {"kind", known_kind ? kind : "info"},
                   {"title", cut_text(member(row, "title"), 120)},
                   {"text", cut_text(member(row, "text"), 900)},
                   {"from", cut_text(member(row, "from"), 20)},
                   {"to", cut_text(member(row, "to"), 20)}});
  }
  return out;
}

std::optional<double> utc_seconds(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view s = value.get_ref<const std::string&>();
  // A text with a numeric offset such as "+02:00" ends in a digit and is longer than 19
  // characters, so it stops here instead of being read as UTC.
  if (!(s.ends_with('Z') || s.size() == 19)) return std::nullopt;
  while (s.ends_with('Z')) s.remove_suffix(1);
  if (s.size() < 19) return std::nullopt;
  // Drops fractions of a second: a time ending "10:00:00.250Z" is read as 10:00:00.
  s = s.substr(0, 19);
  if (s[10] != 'T') return std::nullopt;
  return parse_iso_utc(s);
}

std::optional<Json> next_departure(const Json& booking, double now) {
  if (!booking.is_object() || !booking.contains("scheduled_off")) return std::nullopt;
  const auto off = utc_seconds(booking["scheduled_off"]);
  // The key is there but holds no readable time: the page gets "unset", whereas a booking without
  // the key gets no record at all.
  if (!off) return Json{{"state", "unset"}, {"minutes", nullptr}, {"local", ""}, {"utc", ""}};
  // Rounded before the state is chosen: 270 s ahead is 4.5, rounds to 4 and is "now", while 330 s
  // is 5.5, rounds to 6 and is "ahead". The record carries the minutes without a sign, so the
  // state alone tells early from late.
  const double minutes = round_half_even((*off - now) / 60.0);
  const auto whole = to_int64_checked(std::fabs(minutes)).value_or(0);
  const char* state = whole <= kDueMinutes ? "now" : minutes > 0 ? "ahead" : "late";
  return Json{{"state", state},
              {"minutes", whole},
              {"local", time_of_day(*off)},
              {"utc", time_of_day(*off, {.utc = true})}};
}

std::string initials(std::string_view name) {
  std::string out;
  int taken = 0;
  for (const std::string& word : split_whitespace(name)) {
    if (taken == 2) break;
    std::size_t pos = 0;
    const char32_t first = utf8_next(word, pos);
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(first));
    // utf8proc numbers its five letter categories in one run from LU to LO, so the range test
    // covers letters of any script.
    const bool letter = category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
    if (!letter) continue;
    utf8_append(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(first))));
    // Counted apart from the text's size, because one capital may take several bytes. Words that
    // do not begin with a letter are passed over, so "anna (x) berg" gives "AB".
    ++taken;
  }
  return taken == 0 ? "·" : out;
}

int phase_step(std::optional<tracking::Phase> phase) noexcept {
  if (!phase) return -1;
  for (const PhaseStep& step : kPhaseSteps)
    if (step.phases.contains(*phase)) return step.step;
  return -1;
}

bool map_file_ok(const Json& address) {
  if (!address.is_string()) return false;
  const std::string_view s = address.get_ref<const std::string&>();
  constexpr std::string_view kHead = "https://", kTail = ".pmtiles";
  // The length test asks for at least one character between head and tail.
  if (s.size() <= kHead.size() + kTail.size() || !s.starts_with(kHead) || !s.ends_with(kTail)) {
    return false;
  }
  return std::none_of(s.begin() + kHead.size(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' ||
           c == '\'' || c == '<' || c == '>';
  });
}

std::optional<Json> airport_map(const Json& booking) {
  const Json& file = member(booking, "map_file");
  if (!map_file_ok(file)) return std::nullopt;
  Json places = Json::array();
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kAirports{
      {{"departure", "Departure"}, {"arrival", "Arrival"}, {"alternate", "Alternate"}}};
  for (const auto& [key, role] : kAirports) {
    const Json& airport = member(booking, key);
    const auto lat = coordinate(member(airport, "lat"), 90);
    const auto lon = coordinate(member(airport, "lon"), 180);
    // An airport without a usable position is left out alone; the map is dropped only when no
    // airport remains.
    if (!lat || !lon) continue;
    // Indexing the airport directly relies on the checks above having found numbers under both
    // keys. The coordinates go out as they came, unrounded.
    places.push_back({{"role", role_text(role)},
                      {"icao", plain_text(member(airport, "icao"))},
                      {"lat", airport["lat"]},
                      {"lon", airport["lon"]}});
  }
  if (places.empty()) return std::nullopt;
  return Json{{"file", file}, {"places", std::move(places)}};
}

std::string away(const std::optional<tracking::ArrivalNotice>& notice) {
  if (!notice) return "";
  const std::string airport = notice->icao.empty() ? base::t("the arrival") : notice->icao;
  return base::t("{nm} nm from {airport}: landing here files the flight as a diversion.",
                 {{"nm", thousands(notice->nm)}, {"airport", airport}});
}

std::optional<Json> live_view(const Json& answer) {
  const Json& flights = member(answer, "flights");
  if (!answer.is_object() || !flights.is_array()) return std::nullopt;
  Json out = Json::array();
  // The limit counts entries looked at, not flights kept: with 10 unusable entries among the first
  // 300, the view has 290 flights even if more follow.
  const std::size_t most = std::min(flights.size(), kMaxLiveFlights);
  for (std::size_t i = 0; i < most; ++i) {
    const Json& f = flights[i];
    if (!f.is_object()) continue;
    const Json& lat_v = member(f, "lat");
    const Json& lon_v = member(f, "lon");
    // num would turn a truth value into 1 or 0 and so place the flight at a false position. Number
    // texts are still accepted.
    if (lat_v.is_boolean() || lon_v.is_boolean()) continue;
    const auto lat = num(lat_v, 5);
    const auto lon = num(lon_v, 5);
    // The range is tested after rounding to five decimals, so 90.000001 counts as 90 and passes.
    if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) continue;
    const auto id = int_value(member(f, "id"));
    std::int64_t hdg = 0;
    if (const auto h = num(member(f, "hdg"))) {
      // Brings the rounded heading into 0 to 359. fmod keeps the sign, so -10 stays -10, becomes
      // 350 after adding 360, and the outer fmod leaves it; 360 becomes 0 and 725 becomes 5. A
      // missing heading stays 0.
      hdg = static_cast<std::int64_t>(std::fmod(std::fmod(*h, 360.0) + 360.0, 360.0));
    }
    const std::string phase = short_text(member(f, "phase"), 30);
    out.push_back({{"id", id ? Json(*id) : Json(nullptr)},
                   {"flight", short_text(member(f, "flight"), 12)},
                   {"callsign", short_text(member(f, "callsign"), 12)},
                   {"pilot", short_text(member(f, "pilot"), 60)},
                   {"dep", short_text(member(f, "dep"), 8)},
                   {"arr", short_text(member(f, "arr"), 8)},
                   {"type", short_text(member(f, "type"), 8)},
                   {"lat", no_neg_zero(*lat)},
                   {"lon", no_neg_zero(*lon)},
                   {"alt", num_json(member(f, "alt"))},
                   {"gs", num_json(member(f, "gs"))},
                   {"hdg", hdg},
                   {"phase", phase.empty() ? std::string() : base::t(capitalised(phase))},
                   {"age_s", num(member(f, "age_s")) ? num_json(member(f, "age_s")) : Json(0)}});
  }
  const Json& map = member(answer, "map_file");
  const Json& airline = member(answer, "airline");
  // The airline may come as a record with a name or as a plain text.
  return Json{{"airline", short_text(airline.is_object() ? member(airline, "name") : airline, 80)},
              {"flights", std::move(out)},
              {"map", map_file_ok(map) ? map : Json(nullptr)}};
}

// Answers are compared by pointer, not by content, so new data must come as a new object. The
// language is part of the test because the view holds translated phases. The returned reference is
// to the kept view, whose content changes on a call with another answer or language.
const std::optional<Json>& LiveViews::of(const std::shared_ptr<const Json>& answer) {
  const std::string_view lang = base::current();
  if (answer != answer_ || lang != lang_) {
    view_ = answer ? live_view(*answer) : std::nullopt;
    // The text belongs to the old view; without this text_of would go on giving it for the new
    // one.
    text_.reset();
    answer_ = answer;
    lang_ = lang;
  }
  return view_;
}

const std::string* LiveViews::text_of(const std::shared_ptr<const Json>& answer) {
  // Calling of first renews a stale view and clears its text, so a text found below always matches
  // the view.
  if (!of(answer)) return nullptr;
  if (!text_) text_ = to_text(*view_, {.compact = true});
  return &*text_;
}

Json booking_view(const tracking::Booking& booking, double now) {
  const Json& b = booking.json();
  const Json& plan = member(b, "flight_plan");
  const auto airport = [&](std::string_view key) {
    const Json& a = member(b, key);
    return Json{{"icao", plain_text(member(a, "icao"))}, {"name", plain_text(member(a, "name"))}};
  };
  Json cruise_fl = nullptr;
  const Json& own_cruise = member(b, "cruise_ft");
  // The booking's own cruise altitude wins; when it is missing or zero, the flight plan's is used.
  const Json& cruise = truthy(own_cruise) ? own_cruise : member(plan, "cruise_ft");
  if (is_number(cruise)) {
    const double ft = cruise.get<double>();
    if (std::isfinite(ft) && ft > 0) {
      // Integer division drops the rest: 36000 ft gives 360 and 35950 ft gives 359. Zero, negative
      // or non-finite altitudes leave null.
      if (const auto whole = to_int64_checked(ft)) cruise_fl = *whole / 100;
    }
  }
  Json invite = nullptr;
  if (const Json& record = member(b, "cockpit_invite"); record.is_object()) {
    // Only the invite's pending text reaches the page; without an invite record the value stays
    // null.
    invite = {{"pending", cut_text(member(record, "pending"), 80)}};
  }
  const auto next = next_departure(b, now);
  const auto map = airport_map(b);
  // The id and captain come from the booking's own accessors, the rest from its JSON record.
  return {{"flight", plain_text(member(b, "flight_number"))},
          {"airline", plain_text(member(member(b, "airline"), "name"))},
          {"pilot_id", plain_text(member(b, "pilot_id"))},
          {"id", booking.id().json()},
          {"captain", booking.captain().value_or("")},
          {"dep", airport("departure")},
          {"arr", airport("arrival")},
          {"map", map ? *map : Json(nullptr)},
          {"type", plain_text(member(member(b, "aircraft"), "type"))},
          {"reg", plain_text(member(member(b, "aircraft"), "registration"))},
          {"distance_nm", num_json(member(b, "distance_nm"))},
          {"block_minutes", num_json(member(b, "block_minutes"))},
          {"cruise_fl", std::move(cruise_fl)},
          {"route", plain_text(member(plan, "route"))},
          {"block_fuel_kg", num_json(member(plan, "block_fuel_kg"))},
          {"block_fuel_lb", num_json(member(plan, "block_fuel_lb"))},
          {"enroute_minutes", num_json(member(plan, "enroute_minutes"))},
          {"notams", notams(member(b, "notams"))},
          {"next", next ? *next : Json(nullptr)},
          {"invite", std::move(invite)}};
}

}  // namespace acars::web
