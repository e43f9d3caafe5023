#pragma once
// Advice lines after the flight: the first two of nine fixed rules that apply, as English
// templates with their values (translated when shown).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking::feedback {

// What the advice is judged on. Leave the touchdown speed and the landing rate empty for a
// landing that was not measured.
struct AdviceInput {
  // The recorded approach gates (ApproachGate records); entries without a numeric `ft` are ignored.
  Json gates = Json::array();
  // Target approach speed, kt.
  std::optional<double> target_kt;
  std::optional<double> touchdown_speed_kt;
  std::optional<double> landing_rate_fpm;
  std::int64_t bounces = 0;
  std::optional<double> touchdown_pitch_deg;
  // Tail-strike pitch limit at the touchdown, degrees.
  std::optional<double> pitch_limit_deg;
  // The speed brakes were out low on the approach (`speedbrakes_low` tripped).
  bool speedbrakes_low = false;
};

// One advice line: the English template and its values.
using AdviceLine = std::pair<std::string, Said::Values>;

inline constexpr std::size_t kMaxLines = 2;

// The advice lines that apply, in rule order, at most kMaxLines; empty when none applies.
std::vector<AdviceLine> lines(const AdviceInput& in);

}  // namespace acars::tracking::feedback
