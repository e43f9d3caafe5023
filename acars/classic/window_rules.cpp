/*
 * Turns live flight values into display texts and colours, and delays an action until its triggers
 * pause. The text functions keep no state; Debounce shares its state with the timers it starts.
 */
#include "acars/classic/window_rules.hpp"

#include <cmath>
#include <ctime>

#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"

namespace acars::classic {

namespace {

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
long long whole(double value) { return std::llround(value); }

// Inserts from the right, so earlier positions stay valid: 1234567 becomes 1234,567, then
// 1,234,567.
std::string with_commas(long long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return value < 0 ? "-" + digits : digits;
}

}  // namespace

// Capitalises before translating, so translations are looked up by the capitalised text.
std::string phase_text(std::string_view phase) {
  std::string out(phase);
  bool start = true;
  for (char& c : out) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ';
  }
  return base::t(out);
}

std::string altitude_text(std::optional<std::int64_t> flight_level, double altitude_ft) {
  if (flight_level) {
    std::string level = std::to_string(*flight_level);
    if (level.size() < 3) level.insert(0, 3 - level.size(), '0');
    return "FL" + level;
  }
  return with_commas(whole(altitude_ft)) + " ft";
}

std::string speed_text(double ground_speed_kt) {
  return std::to_string(whole(ground_speed_kt)) + " kt";
}

std::string vertical_speed_text(double vs_fpm, bool on_ground) {
  // Exactly 50 counts as movement and gives "+50 fpm".
  const long long vs = on_ground || std::abs(vs_fpm) < kLevelFpm ? 0 : whole(vs_fpm);
  if (vs == 0) return "0 fpm";
  return (vs > 0 ? "+" : "") + std::to_string(vs) + " fpm";
}

LandingText landing_text(double rate_fpm) {
  // The colour uses the unrounded rate: -299.6 reads "-300 fpm" yet gets kOk, while -300 gets
  // kBad.
  return {std::to_string(whole(rate_fpm)) + " fpm", rate_fpm > kFirmLandingFpm ? kOk : kBad};
}

std::optional<std::string> mood(std::optional<double> max_g, std::optional<double> min_g) {
  if (!max_g && !min_g) return std::nullopt;
  const double high = max_g.value_or(1.0);
  const double low = min_g.value_or(1.0);
  // Bounds are exclusive: 1.4 g is still "A few bumps".
  if (high > kBumpyG.second || low < kBumpyG.first) return base::t("Rough");
  if (high > kCalmG.second || low < kCalmG.first) return base::t("A few bumps");
  return base::t("Calm");
}

bool mood_shown(const Json* booking, const base::settings::SoundSettings& sounds) {
  return booking != nullptr && booking->is_object() && booking->contains("passengers") &&
         (*booking)["passengers"].is_object() && sounds.mood;
}

void Debounce::arm(int ms, std::function<void()> fn) {
  // After two arms the generation is 2, so the first timer, holding 1, does nothing.
  const long long mine = ++state_->generation;
  state_->pending = true;
  scheduler_.after(ms, [state = state_, mine, fn = std::move(fn)] {
    if (state->generation != mine) return;
    // Cleared before the call, so `fn` may arm again.
    state->pending = false;
    fn();
  });
}

void Debounce::cancel() noexcept {
  // Makes waiting timers stale.
  ++state_->generation;
  state_->pending = false;
}

}  // namespace acars::classic
