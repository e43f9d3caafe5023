/*
 * Turns the measured figures of a finished approach and landing into at most kMaxLines pieces of
 * advice. lines() first collects the gates that carry a numeric ft, then walks its rules in a
 * fixed order, and that order is the priority: once the output is full, later rules add nothing.
 * The helpers read the gate records leniently, so a missing or mistyped member makes a rule pass
 * over that gate instead of failing. Nothing is kept between calls.
 */
#include "acars/tracking/feedback.hpp"

#include <cmath>
#include <string_view>

#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking::feedback {

using detail::grouped;

namespace {

// A whole number with "," grouping; the value is rounded half-even first.

std::int64_t whole(double x) { return round_to_int64(no_neg_zero(x)).value_or(0); }

// Empty for a record that is not an object, a missing key or a value finite_number turns down, so
// callers need a single test.
std::optional<double> member_num(const Json& rec, const char* key) {
  if (!rec.is_object()) return std::nullopt;
  auto it = rec.find(key);
  return it == rec.end() ? std::nullopt : finite_number(*it);
}

// With prefix set, an issue matches by its beginning, for texts that go on after the fixed words.
// A missing or non-array issues list counts as no issue.
bool has_issue(const Json& gate, std::string_view issue, bool prefix = false) {
  auto it = gate.find("issues");
  if (it == gate.end() || !it->is_array()) return false;
  for (const auto& i : *it) {
    if (!i.is_string()) continue;
    const auto& text = i.get_ref<const std::string&>();
    if (prefix ? text.starts_with(issue) : text == issue) return true;
  }
  return false;
}

// The highest gate (ft) having the issue; empty when none has it.
std::optional<double> highest_with(const std::vector<std::pair<double, const Json*>>& gates,
                                   std::string_view issue) {
  std::optional<double> best;
  for (const auto& [ft, g] : gates)
    if (has_issue(*g, issue) && (!best || ft > *best)) best = ft;
  return best;
}

}  // namespace

std::vector<AdviceLine> lines(const AdviceInput& in) {
  // Pairs each gate's height with a pointer into in.gates; no Json is copied, and the pointers
  // hold because in outlives the call.
  std::vector<std::pair<double, const Json*>> gates;
  if (in.gates.is_array()) {
    for (const auto& g : in.gates)
      if (auto ft = member_num(g, "ft")) gates.emplace_back(*ft, &g);
  }
  std::vector<AdviceLine> out;
  auto add = [&](std::string text, Said::Values values) {
    // Rules after the limit still run and build their values, but their lines are dropped here.
    if (out.size() < kMaxLines) out.emplace_back(std::move(text), std::move(values));
  };

  // configuration late.
  if (auto ft = highest_with(gates, "gear up"))
    add("Have the gear down by {ft} ft above the runway", {{"ft", grouped(*ft)}});
  if (auto ft = highest_with(gates, "flaps not set"))
    add("Set the landing flaps by {ft} ft above the runway", {{"ft", grouped(*ft)}});

  // fast at a low gate; the fastest such gate, the first of equals.
  if (in.target_kt) {
    // Points into gates, which no longer grows here, so the pointer stays valid.
    const std::pair<double, const Json*>* fastest = nullptr;
    double fastest_kt = 0;
    for (const auto& gate : gates) {
      if (gate.first > kSpeedGateMaxFt) continue;
      auto ias = member_num(*gate.second, "ias");
      // Strictly more than 5 kt over: with a target of 140 kt, 145 kt passes and 146 kt is
      // flagged.
      if (!ias || !(*ias > *in.target_kt + 5)) continue;
      if (!fastest || *ias > fastest_kt) {
        fastest = &gate;
        fastest_kt = *ias;
      }
    }
    if (fastest)
      add("You were {over} kt over the target speed at {ft} ft ({speed} kt, target about {target} "
          "kt): be on speed by "
          "1,000 ft",
          {{"over", whole(round_half_even(fastest_kt - *in.target_kt))},
           {"ft", grouped(fastest->first)},
           {"speed", whole(round_half_even(fastest_kt))},
           {"target", whole(round_half_even(*in.target_kt))}});
  }

  // sinking fast at a gate; the lowest vertical speed, the first of equals.
  {
    const std::pair<double, const Json*>* sink = nullptr;
    double sink_fpm = 0;
    for (const auto& gate : gates) {
      if (!has_issue(*gate.second, "sinking ", true)) continue;
      auto vs = member_num(*gate.second, "vs");
      if (!vs) continue;
      // Vertical speed is negative in a descent, so the lowest value is the fastest sink: -1,300
      // replaces -1,100.
      if (!sink || *vs < sink_fpm) {
        sink = &gate;
        sink_fpm = *vs;
      }
    }
    if (sink)
      add("Sinking {fpm} fpm at {ft} ft: set up the descent earlier",
          {{"fpm", grouped(std::fabs(sink_fpm))}, {"ft", grouped(sink->first)}});
  }

  // Speed brakes out low.
  if (in.speedbrakes_low)
    add("Stow the speed brakes before {ft} ft above the runway", {{"ft", "1,000"}});

  // A fast touchdown.
  if (in.touchdown_speed_kt && in.target_kt && *in.touchdown_speed_kt > *in.target_kt + 10)
    add("You touched down {over} kt over the target approach speed: fly the final at the target "
        "speed and let it "
        "bleed off in the flare",
        {{"over", whole(round_half_even(*in.touchdown_speed_kt - *in.target_kt))}});

  // A firm touchdown.
  if (in.landing_rate_fpm && *in.landing_rate_fpm != 0 && std::fabs(*in.landing_rate_fpm) >= 400)
    add("Firm touchdown ({fpm} fpm): fly a stable approach and start a small flare at about 30 ft",
        {{"fpm", grouped(std::fabs(*in.landing_rate_fpm))}});

  // A bounce.
  if (in.bounces != 0)
    add("Bounced on landing ({n}×): after the touchdown, hold the attitude and lower the nose "
        "gently",
        {{"n", static_cast<long long>(in.bounces)}});

  // A high touchdown pitch.
  if (in.touchdown_pitch_deg && in.pitch_limit_deg && *in.touchdown_pitch_deg > *in.pitch_limit_deg)
    add("Pitch {degrees}° at the touchdown: flare less to keep the tail clear",
        {{"degrees", fmt_fixed(*in.touchdown_pitch_deg, 1)}});

  return out;
}

}  // namespace acars::tracking::feedback
