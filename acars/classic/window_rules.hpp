#pragma once
// What the classic window shows and decides without the toolkit: the live values' texts, the
// passengers' mood and the one
// delayed save a burst of slider moves leaves.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "acars/base/diagnostics.hpp"
#include "acars/base/settings.hpp"
#include "acars/classic/window_parts.hpp"
#include "acars/common/json.hpp"
#include "acars/common/url.hpp"

namespace acars::classic {

// The passengers' g-load bounds, (lowest, highest): outside kBumpyG is rough, outside kCalmG
// a few bumps.
inline constexpr std::pair<double, double> kBumpyG{0.6, 1.4};
inline constexpr std::pair<double, double> kCalmG{0.8, 1.2};
// Below this size a vertical speed shows as 0.
inline constexpr double kLevelFpm = 50;
// Landing rates above this are shown in the good colour.
inline constexpr double kFirmLandingFpm = -300;
// A slider's value is saved once it rests this long.
inline constexpr int kSliderSaveMs = 600;

// A phase value with each word capitalised, translated ("taxi out" to "Taxi Out").
std::string phase_text(std::string_view phase);
// "FL050" for a flight level, else the altitude as "12,346 ft".
std::string altitude_text(std::optional<std::int64_t> flight_level, double altitude_ft);
std::string speed_text(double ground_speed_kt);
// "+1200 fpm", "-850 fpm" or "0 fpm" (on the ground or below kLevelFpm either way).
std::string vertical_speed_text(double vs_fpm, bool on_ground);
struct LandingText {
  std::string text;
  std::string_view colour;
};
LandingText landing_text(double rate_fpm);

// "Rough", "A few bumps", "Calm" or nothing when neither load is known; a missing one
// counts as 1 g.
std::optional<std::string> mood(std::optional<double> max_g, std::optional<double> min_g);
// Whether the mood is shown: the booking carries a `passengers` object and the setting is on.
bool mood_shown(const Json* booking, const base::settings::SoundSettings& sounds);

// The address prompt's rule and the crash question live with the controller's parts.
using acars::clean_address;
using acars::server_answer;
using acars::ServerAnswer;
using base::crash_question;

// One pending run at a time: arming again drops the pending one. The timers may outlive it.
class Debounce {
 public:
  explicit Debounce(Scheduler& scheduler) : scheduler_(scheduler) {}
  void arm(int ms, std::function<void()> fn);
  void cancel() noexcept;
  bool pending() const noexcept { return state_->pending; }

 private:
  struct State {
    long long generation = 0;
    bool pending = false;
  };
  Scheduler& scheduler_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace acars::classic
