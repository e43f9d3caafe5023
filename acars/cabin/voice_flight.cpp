#include "acars/cabin/voice_flight.hpp"

#include <algorithm>
#include <cmath>

#include "acars/cabin/cues.hpp"
#include "acars/cabin/voice_front.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/thread.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::cabin {

using tracking::Phase;
using tracking::Snapshot;

std::optional<std::string_view> flight_voice::phrase_of(std::string_view code) noexcept {
  for (const auto& p : kAlertPhrases)
    if (p.code == code) return p.text;
  return std::nullopt;
}

// What the weather watch's thread remembers between checks.
struct SpokenFlightVoice::Watch {
  std::mutex mu;
  std::optional<std::string> metar;
  std::optional<std::string> runway;
};

namespace {

bool listed(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string text_of(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

// The fetcher's answer, any failure as none.
std::optional<Json> fetched(const WeatherFetch& fetch, const Json& id) {
  if (!fetch) return std::nullopt;
  try {
    return fetch(id);
  } catch (...) {
    return std::nullopt;
  }
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

}  // namespace

SpokenFlightVoice::SpokenFlightVoice(std::shared_ptr<SpokenVoice> voice, tracking::Booking booking,
                                     WeatherFetch fetch, AircraftCheck check,
                                     std::shared_ptr<Clock> clock, bool threaded)
    : voice_(std::move(voice)),
      booking_(std::move(booking)),
      fetch_(std::move(fetch)),
      check_(std::move(check)),
      clock_(clock ? std::move(clock) : SystemClock::shared()),
      threaded_(threaded),
      watch_(std::make_shared<Watch>()) {
  if (const auto& a = booking_.arrival()) arrival_.icao = a->icao.value_or("");
  const Json& record = booking_.json();
  if (record.is_object())
    if (const auto a = record.find("arrival"); a != record.end())
      arrival_.name = text_of(*a, "name");
}

void SpokenFlightVoice::run(std::string name, std::function<void()> work) const {
  if (threaded_) {
    start_daemon(std::move(name), std::move(work));
  } else {
    work();
  }
}

std::optional<double> SpokenFlightVoice::distance_to_arrival(const Snapshot& s) const {
  const auto& a = booking_.arrival();
  if (!a || !a->lat || !a->lon || !std::isfinite(*a->lat) || !std::isfinite(*a->lon))
    return std::nullopt;
  return tracking::distance_nm(s.lat, s.lon, *a->lat, *a->lon);
}

void SpokenFlightVoice::update(const Snapshot& s, const std::vector<std::string>& moments,
                               const std::vector<std::string>& alerts,
                               tracking::FlightTracker& tracker) {
  if (voice_->captain_enabled() && !captain_done_) captain_step(s, moments, tracker);
  if (voice_->weather_chime_enabled()) watch_step(s, tracker);
  // A paused sample's alerts are dropped, not kept for later.
  if (!voice_->enabled() || s.paused.value_or(false)) return;
  for (const auto& code : alerts) alert(code);
  aircraft_step(s, tracker);
  if (listed(moments, "vacated"))
    if (const auto rate = tracker.landing_rate_fpm(); rate && std::isfinite(*rate)) {
      const auto fpm = static_cast<std::int64_t>(round_half_even(std::fabs(*rate)));
      voice_->say("Landing rate " + weather::words(fpm) + " feet per minute.", "landing",
                  flight_voice::kAlertTtl);
    }
  briefing_step(s, moments, tracker);
}

void SpokenFlightVoice::alert(std::string_view code) {
  const auto phrase = flight_voice::phrase_of(code);
  if (!phrase) return;
  const double now = clock_->monotonic();
  if (const auto it = spoken_at_.find(code);
      it != spoken_at_.end() && now - it->second < flight_voice::kRepeatS)
    return;
  spoken_at_.insert_or_assign(std::string(code), now);
  voice_->say(*phrase, "alert:" + std::string(code), flight_voice::kAlertTtl);
}

void SpokenFlightVoice::aircraft_step(const Snapshot& s, tracking::FlightTracker& tracker) {
  std::optional<std::pair<std::string, std::string>> key;
  if (const auto& a = tracker.aircraft())
    if (a->icao() || a->title())
      key = std::pair{a->icao() ? *a->icao() : "", a->title() ? *a->title() : ""};
  std::optional<std::string> icao, title;
  if (aircraft_checked_ && !tracker.block_off() && key && key != aircraft_key_) {
    if (!key->first.empty()) icao = key->first;
    if (!key->second.empty()) title = key->second;
  } else if (!aircraft_checked_ && (s.aircraft_icao || s.aircraft_title)) {
    icao = s.aircraft_icao;
    title = s.aircraft_title;
  } else {
    return;
  }
  aircraft_checked_ = true;
  aircraft_key_ = key;
  if (check_ && check_(icao, title, booking_)) alert("wrong_aircraft");
}

void SpokenFlightVoice::briefing_step(const Snapshot& s, const std::vector<std::string>& moments,
                                      tracking::FlightTracker& tracker) {
  if (briefing_asked_) return;
  const Phase phase = tracker.phase();
  const auto nm = distance_to_arrival(s);
  const bool near =
      (phase == Phase::kCruise || phase == Phase::kDescent || phase == Phase::kApproach) &&
      !s.on_ground && nm && *nm <= flight_voice::kWeatherNm;
  if (!near && !listed(moments, "top_of_descent") && !listed(moments, "approach")) return;
  briefing_asked_ = true;
  run("acars-voice-weather",
      [voice = voice_, fetch = fetch_, id = booking_.id().json(), arrival = arrival_] {
        const auto answer = fetched(fetch, id);
        const std::string text = weather::arrival_text(answer ? *answer : Json(), arrival);
        if (!text.empty()) voice->say(text, "weather", flight_voice::kWeatherTtl);
      });
}

void SpokenFlightVoice::captain_step(const Snapshot& s, const std::vector<std::string>& moments,
                                     tracking::FlightTracker& tracker) {
  const auto& played = tracker.cues_played();
  if (played && listed(*played, speech::kCaptainCue)) {
    captain_done_ = true;  // made before a resume: never again
    return;
  }
  const double now = clock_->monotonic();
  const Phase phase = tracker.phase();
  if (!captain_due_ && (listed(moments, "top_of_climb") || phase == Phase::kCruise))
    captain_due_ = now + flight_voice::kCaptainDelay;
  if (!captain_due_ || now < *captain_due_ || phase != Phase::kCruise) return;
  if (s.on_ground || s.paused.value_or(false) || s.slew.value_or(false) ||
      s.sim_rate.value_or(1) > 1)
    return;
  std::optional<double> minutes;
  if (const auto nm = distance_to_arrival(s); nm && s.groundspeed_kt >= 100)
    minutes = *nm / s.groundspeed_kt * 60 * 1.1 + 5;
  if (minutes && *minutes < flight_voice::kCaptainMinLeft) {
    captain_done_ = true;
    return;
  }
  if (voice_->cabin_busy() || voice_->speaker().busy()) return;
  captain_done_ = true;
  tracker.played_cues(backfill).emplace_back(speech::kCaptainCue);
  const auto level = tracker.flight_level(s);
  const double altitude = level ? static_cast<double>(*level) * 100
                                : (std::isfinite(s.altitude_ft) ? s.altitude_ft : 0);
  const Json id = booking_.id().json();
  run("acars-captain", [voice = voice_, fetch = fetch_, id, arrival = arrival_, altitude, minutes] {
    const auto answer = fetched(fetch, id);
    voice->announce(weather::captain_text(answer ? *answer : Json(), arrival, altitude, minutes));
  });
}

void SpokenFlightVoice::watch_step(const Snapshot& s, tracking::FlightTracker& tracker) {
  if (s.on_ground) return;
  const Phase phase = tracker.phase();
  if (phase != Phase::kTakeoff && phase != Phase::kClimb && phase != Phase::kCruise &&
      phase != Phase::kDescent && phase != Phase::kApproach)
    return;
  const double now = clock_->monotonic();
  if (next_check_ && now < *next_check_) return;
  next_check_ = now + flight_voice::kWeatherCheckS;
  const Json id = booking_.id().json();
  run("acars-weather-watch",
      [voice = voice_, fetch = fetch_, id, watch = watch_, booked_icao = arrival_.icao] {
        const auto answer = fetched(fetch, id);
        if (!answer) return;
        std::string icao;
        if (answer->is_object()) {
          icao = text_of(*answer, "icao");
          if (icao.empty()) icao = booked_icao;
        }
        std::lock_guard lock(watch->mu);
        const auto runway = weather::runway_of(*answer);
        const auto old_runway = watch->runway;
        if (runway) {
          watch->runway = runway;
          if (!old_runway)
            voice->log(icao.empty() ? "Runway to expect: " + *runway
                                    : "Runway to expect at " + icao + ": " + *runway);
        }
        const std::string metar = text_of(*answer, "metar");
        if (blank(metar)) return;
        const auto old_metar = watch->metar;
        watch->metar = metar;
        std::vector<std::string> changes;
        if (old_metar && *old_metar != metar) changes = weather::weather_changes(*old_metar, metar);
        if (old_runway && runway && *old_runway != *runway)
          changes.push_back("runway " + *runway + " (was " + *old_runway + ")");
        if (changes.empty()) return;
        std::string joined;
        for (const auto& c : changes) joined += (joined.empty() ? "" : ", ") + c;
        voice->log(icao.empty() ? "New arrival weather: " + joined
                                : "New weather at " + icao + ": " + joined);
        try {
          voice->weather_changed(icao.empty() ? joined : icao + ": " + joined);
        } catch (...) {
          // The note is the controller's; the watch goes on without it.
        }
        voice->ring();
      });
}

}  // namespace acars::cabin
