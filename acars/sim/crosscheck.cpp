/*
 * Compares the readings of two simulator sources sampled together and reports where they disagree.
 * A reading's position in kReadings ties everything together: the getter, the slot in Values and
 * the running counts all share that index. Snapshots become Values through the getters, feed()
 * counts and compares each pair, and result() turns the counts into JSON. A disagreement is
 * recorded once it has outlasted the hold time, or at once at touchdown, and then not again until
 * the two sides have agreed in between.
 */
#include "acars/sim/crosscheck.hpp"

#include <algorithm>
#include <cmath>

#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::sim::crosscheck {

namespace {

// NaN and infinity become a missing value, so they count as not delivered and never as a
// disagreement.
std::optional<Value> number_value(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  return Value(x);
}
std::optional<Value> number_value(const std::optional<double>& x) {
  return x ? number_value(*x) : std::nullopt;
}
std::optional<Value> flag_value(bool x) { return Value(x); }
std::optional<Value> flag_value(const std::optional<bool>& x) {
  return x ? std::optional<Value>(Value(*x)) : std::nullopt;
}

using Getter = std::optional<Value> (*)(const Snapshot&);

// The getter of each reading, in kReadings order.
constexpr std::array<Getter, kReadings.size()> kGetters{
    [](const Snapshot& s) -> std::optional<Value> {
      // A position needs both coordinates; one bad one makes the whole reading missing.
      if (!std::isfinite(s.lat) || !std::isfinite(s.lon)) return std::nullopt;
      return Value(Position{s.lat, s.lon});
    },
    [](const Snapshot& s) { return number_value(s.pressure_alt_ft); },
    [](const Snapshot& s) { return number_value(s.vs_fpm); },
    [](const Snapshot& s) { return number_value(s.touchdown_vs_fpm); },
    [](const Snapshot& s) { return number_value(s.g_force); },
    [](const Snapshot& s) { return number_value(s.sim_td_g); },
    [](const Snapshot& s) { return number_value(s.groundspeed_kt); },
    [](const Snapshot& s) { return number_value(s.ias_kt); },
    [](const Snapshot& s) { return number_value(s.wind_dir); },
    [](const Snapshot& s) { return number_value(s.wind_kt); },
    [](const Snapshot& s) { return flag_value(s.on_ground); },
    [](const Snapshot& s) { return flag_value(s.paused); },
    [](const Snapshot& s) { return number_value(s.sim_rate); },
    [](const Snapshot& s) { return flag_value(s.landing_lights); },
    [](const Snapshot& s) { return flag_value(s.beacon); },
    [](const Snapshot& s) { return flag_value(s.strobes); },
    [](const Snapshot& s) { return flag_value(s.nav_lights); },
    [](const Snapshot& s) { return flag_value(s.taxi_lights); },
    [](const Snapshot& s) { return number_value(s.fuel_kg); },
};

std::optional<std::size_t> index_of(std::string_view name) {
  for (std::size_t i = 0; i < kReadings.size(); ++i)
    if (kReadings[i].name == name) return i;
  return std::nullopt;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A flag counts as 1 or 0, as numbers and flags mix in comparisons.
std::optional<double> as_number(const Value& v) {
  if (const double* d = std::get_if<double>(&v)) return *d;
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

// Positions are settled first and two flags next; whatever is left is compared as numbers. A
// position against another type never agrees.
bool agree_at(std::size_t i, const Value& a, const Value& b) {
  const ReadingSpec& spec = kReadings[i];
  if (spec.kind == Comparison::kMetres) {
    const Position* p = std::get_if<Position>(&a);
    const Position* q = std::get_if<Position>(&b);
    if (!p || !q) return false;
    // Nautical miles to metres: 0.01 nm is 18.52 m.
    return tracking::distance_nm(p->lat, p->lon, q->lat, q->lon) * 1852 <= spec.tolerance;
  }
  if (spec.kind == Comparison::kExact) {
    const bool* p = std::get_if<bool>(&a);
    const bool* q = std::get_if<bool>(&b);
    // A flag against a number falls through to the numeric comparison, where true equals 1.0.
    if (p && q) return *p == *q;
  }
  const std::optional<double> x = as_number(a), y = as_number(b);
  if (!x || !y) return false;
  switch (spec.kind) {
    case Comparison::kAbs:
      return std::fabs(*x - *y) <= spec.tolerance;
    case Comparison::kAngle: {
      // Measures the shorter way round the circle. For 350 and 10, 340 + 180 is 520, which leaves
      // 160, and 160 is 20 away from 180. Swapped, -160 is raised to 200, again 20 away.
      double d = std::fmod(*x - *y + 180.0, 360.0);
      if (d < 0) d += 360.0;
      return std::fabs(d - 180.0) <= spec.tolerance;
    }
    case Comparison::kFuel:
      // Allows the fixed tolerance or 1% of the larger amount, whichever is greater: 10000 against
      // 10080 may differ by 100.8 on the percentage alone.
      return std::fabs(*x - *y) <=
             std::max(spec.tolerance, 0.01 * std::max(std::fabs(*x), std::fabs(*y)));
    case Comparison::kExact:
      return *x == *y;
    // Already returned above; listed so that the switch names this kind too.
    case Comparison::kMetres:
      break;
  }
  return false;
}

}  // namespace

// Null samples, unknown names and missing readings all give nullopt alike.
std::optional<Value> value(const Snapshot* sample, std::string_view name) {
  if (sample == nullptr) return std::nullopt;
  const auto i = index_of(name);
  if (!i) return std::nullopt;
  return kGetters[*i](*sample);
}

Values values(const Snapshot& sample) {
  Values out;
  for (std::size_t i = 0; i < kReadings.size(); ++i) out[i] = kGetters[i](sample);
  return out;
}

// Fills just the named readings and leaves the other slots empty, which feed() treats as not
// delivered. Unknown names are skipped.
Values values(const Snapshot& sample, std::span<const std::string_view> names) {
  Values out;
  for (std::string_view name : names)
    if (const auto i = index_of(name)) out[*i] = kGetters[*i](sample);
  return out;
}

// An unknown name counts as disagreement.
bool agree(std::string_view name, const Value& a, const Value& b) {
  const auto i = index_of(name);
  return i && agree_at(*i, a, b);
}

// Rounds for the report alone; the comparison has already used the full values.
Json shown(const Value& v) {
  if (const Position* p = std::get_if<Position>(&v))
    return Json::array({round_half_even(p->lat, 6), round_half_even(p->lon, 6)});
  if (const double* d = std::get_if<double>(&v)) return round_half_even(*d, 3);
  return std::get<bool>(v);
}

CrossCheck::CrossCheck(double hold_s, std::size_t keep) : hold_s_(hold_s), keep_(keep) {}

// Takes one moment from both sides, either of which may be missing. t is in the same unit as
// hold_s and should not run backwards, as the hold is measured by subtracting times.
void CrossCheck::feed(double t, const std::optional<Values>& main,
                      const std::optional<Values>& other, bool touchdown,
                      const std::optional<std::string>& phase) {
  if (!main && !other) return;
  ++pairs_;
  for (std::size_t i = 0; i < kReadings.size(); ++i) {
    const std::string_view name = kReadings[i].name;
    const std::optional<Value> a = main ? (*main)[i] : std::nullopt;
    const std::optional<Value> b = other ? (*other)[i] : std::nullopt;
    Reading& r = readings_[i];
    if (a) ++r.main;
    if (b) ++r.other;
    if (!a && b && listed(kFillable, name)) ++r.filled;
    // A one-sided sample leaves since and open as they are, so a gap in the data neither ends a
    // disagreement nor restarts its hold.
    if (!a || !b) continue;
    std::pair<Value, Value> pair{*a, *b};
    // For the readings in kHeld, a pair identical to the last one is not counted again, so a value
    // that merely stands still cannot inflate compared and confirmed. The hold timing below still
    // runs for it.
    const bool repeat = listed(kHeld, name) && r.last == pair;
    r.last = std::move(pair);
    if (!repeat) ++r.compared;
    if (agree_at(i, *a, *b)) {
      if (!repeat) ++r.confirmed;
      // Agreement ends the episode, so a later disagreement starts a new hold and may be recorded
      // anew.
      r.since.reset();
      r.open = false;
      continue;
    }
    if (!r.since) r.since = t;
    // With a hold of 5 and a first disagreement at 100, a sample at 105 is still let pass and one
    // at 106 is recorded. A touchdown skips the wait, but an episode already recorded is not
    // recorded twice.
    if (r.open || (!touchdown && t - *r.since <= hold_s_)) continue;
    r.open = true;
    // Past the limit an episode is just counted, which bounds memory; open is already set, so it
    // counts once.
    if (r.mismatches.size() >= keep_) {
      ++r.dropped;
      continue;
    }
    Json record = Json::object();
    record["t"] = round_half_even(t, 1);
    record["phase"] = phase ? Json(*phase) : Json();
    record["touchdown"] = touchdown;
    record[std::string(kMain)] = shown(*a);
    record[std::string(kOther)] = shown(*b);
    r.mismatches.push_back(std::move(record));
  }
}

void CrossCheck::feed(double t, const Snapshot* main, const Snapshot* other, bool touchdown,
                      const std::optional<std::string>& phase) {
  feed(t, main ? std::optional<Values>(values(*main)) : std::nullopt,
       other ? std::optional<Values>(values(*other)) : std::nullopt, touchdown, phase);
}

// Dropped episodes count too, so the answer stays right even when keep is 0 and no record is
// stored.
bool CrossCheck::mismatch() const {
  return std::any_of(readings_.begin(), readings_.end(),
                     [](const Reading& r) { return !r.mismatches.empty() || r.dropped > 0; });
}

Json CrossCheck::result() const {
  Json readings = Json::object();
  for (std::size_t i = 0; i < kReadings.size(); ++i) {
    const Reading& r = readings_[i];
    // Stays "none" when neither side delivered, and also when both did but never in the same
    // sample.
    std::string source = "none";
    if (r.compared > 0)
      source = r.confirmed == r.compared ? "both" : "mismatch";
    else if (r.main > 0 && r.other == 0)
      source = std::string(kMain);
    else if (r.other > 0 && r.main == 0)
      source = std::string(kOther);
    Json entry = Json::object();
    entry["source"] = source;
    entry["compared"] = r.compared;
    entry["confirmed"] = r.confirmed;
    // This key and the two below are left out when there is nothing to report, so readers must
    // treat them as optional.
    if (r.filled > 0) entry["filled_from_fsuipc"] = r.filled;
    if (!r.mismatches.empty()) entry["mismatches"] = r.mismatches;
    if (r.dropped > 0) entry["more_mismatches"] = r.dropped;
    readings[std::string(kReadings[i].name)] = std::move(entry);
  }
  Json out = Json::object();
  out["pairs"] = pairs_;
  out["mismatch"] = mismatch();
  out["readings"] = std::move(readings);
  return out;
}

}  // namespace acars::sim::crosscheck
