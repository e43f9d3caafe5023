#pragma once
// Scripted flights for tracker tests: a few calls describe a flight, and the script turns
// them into the samples a simulator would send, every 0.5 s, and every 0.025 s while the
// aircraft is in the air within 100 ft of the ground or in the first 3 s after a touchdown.
//
//   ScriptedFlight f({50.0333, 8.5706, 364}, 250);     // departure field, heading
//   f.wait(60).engines(true).wait(20).brake(false)
//    .push(30).mark("pushed").taxi(120).takeoff()
//    .climb_to(35000).level(600).hold(2).descend_to(3000)
//    .final_to({48.3538, 11.7861, 1487}).go_around(1500)
//    .final_to({48.3538, 11.7861, 1487}).land().roll_out()
//    .taxi(90).park();
//   for (const Snapshot& s : f.samples()) tracker.feed(s);
//   f.at("pushed");                                    // sample time of a mark
//   f.write_recording(path);                           // {"t": ..., "s": {...}} per line
//
// Every step moves the aircraft by dead reckoning (ground speed along the heading, backwards
// while pushing) and changes the altitude by the vertical speed, so positions and heights are
// continuous. `with` changes the state of every later sample (lights, weight, readings).
// `Replay` feeds samples to a tracker on a wall clock that follows the sample time and
// notes every phase change.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking::testing {

// An airfield: reference position and elevation.
struct Field {
  double lat = 0;
  double lon = 0;
  double elevation_ft = 0;
};

// 2026-05-01T12:00:00Z: wall time of sample time 0 in a Replay.
inline constexpr double kScriptWall = 1777636800.0;

// 2026-05-01T12:34:56Z: the wall time of tests that feed samples by hand.
inline constexpr double kWall = 1777638896.0;

// The departure field of most flights here.
inline constexpr Field kFrom{50.0333, 8.5706, 364};

// The point `nm` nautical miles from `from` on the initial bearing `bearing_deg`, at
// `elevation_ft`.
inline Field ahead(const Field& from, double bearing_deg, double nm, double elevation_ft) {
  const double r = nm / 3440.065, b = bearing_deg * std::numbers::pi / 180;
  const double p1 = from.lat * std::numbers::pi / 180, l1 = from.lon * std::numbers::pi / 180;
  const double p2 =
      std::asin(std::sin(p1) * std::cos(r) + std::cos(p1) * std::sin(r) * std::cos(b));
  const double l2 = l1 + std::atan2(std::sin(b) * std::sin(r) * std::cos(p1),
                                    std::cos(r) - std::sin(p1) * std::sin(p2));
  return Field{p2 * 180 / std::numbers::pi, l2 * 180 / std::numbers::pi, elevation_ft};
}

class ScriptedFlight {
 public:
  // Parked at `from` with the nose on `heading`, engines off, parking brake set, 5,000 kg of fuel.
  explicit ScriptedFlight(Field from, double heading = 0, double start_t = 1000.0)
      : ground_ft_(from.elevation_ft) {
    s_.t = start_t;
    s_.lat = from.lat;
    s_.lon = from.lon;
    s_.altitude_ft = from.elevation_ft;
    s_.heading = heading;
    s_.on_ground = true;
    s_.fuel_kg = 5000;
    s_.parking_brake = true;
    s_.gear_down = true;
    s_.flaps = 0;
    s_.pitch_deg = 0;
    s_.bank_deg = 0;
    s_.weight_kg = 60000;
    s_.agl_ft = 0;
    s_.pressure_alt_ft = from.elevation_ft;
    s_.ias_kt = 0;
  }

  // ---- state changes (take effect on the next sample)

  ScriptedFlight& engines(bool on) {
    return set([on](Snapshot& s) { s.engines_running = on; });
  }
  ScriptedFlight& brake(bool set_) {
    return set([set_](Snapshot& s) { s.parking_brake = set_; });
  }
  ScriptedFlight& gear(bool down) {
    return set([down](Snapshot& s) { s.gear_down = down; });
  }
  ScriptedFlight& flaps(double ratio) {
    return set([ratio](Snapshot& s) { s.flaps = ratio; });
  }
  // Changes the current state once.
  ScriptedFlight& set(const std::function<void(Snapshot&)>& f) {
    f(s_);
    return *this;
  }
  // Applies `f` to every later sample as it is emitted (after the motion of that step).
  ScriptedFlight& with(std::function<void(Snapshot&)> f) {
    tweaks_.push_back(std::move(f));
    return *this;
  }
  // The sensor reads this much above ground while the aircraft stands (a wheel-height offset).
  ScriptedFlight& agl_offset(double ft) {
    agl_offset_ = ft;
    return *this;
  }
  // Names the current sample time.
  ScriptedFlight& mark(const std::string& name) {
    marks_[name] = s_.t;
    return *this;
  }
  // Sample interval on the ground and high in the air (default 0.5 s).
  ScriptedFlight& interval(double seconds) {
    slow_dt_ = seconds;
    return *this;
  }

  // ---- on the ground

  // Stands still (on the ground) or flies on unchanged (in the air) for `seconds`.
  ScriptedFlight& wait(double seconds) {
    if (s_.on_ground) s_.groundspeed_kt = 0;
    return run(seconds, [](Snapshot&, double) {});
  }
  // Pushed backwards at `kt` for `seconds`.
  ScriptedFlight& push(double seconds, double kt = 3) {
    backwards_ = true;
    s_.groundspeed_kt = kt;
    run(seconds, [](Snapshot&, double) {});
    backwards_ = false;
    s_.groundspeed_kt = 0;
    return *this;
  }
  // Taxis forward at `kt` for `seconds`, turning at `turn_deg_s`.
  ScriptedFlight& taxi(double seconds, double kt = 15, double turn_deg_s = 0) {
    s_.groundspeed_kt = kt;
    s_.ias_kt = kt;
    return run(seconds, [turn_deg_s](Snapshot& s, double dt) {
      s.heading = wrap(s.heading + turn_deg_s * dt);
    });
  }
  // Stops, sets the brake, shuts the engines down and stands `seconds`.
  ScriptedFlight& park(double seconds = 30) {
    s_.groundspeed_kt = 0;
    s_.ias_kt = 0;
    wait(2);
    brake(true);
    wait(2);
    engines(false);
    return wait(seconds);
  }

  // ---- flying

  // Rolls from the current speed at 3 kt/s to `vr_kt`, lifts off and climbs at 2,000 ft/min
  // to 1,000 ft above the ground. Marks "liftoff".
  ScriptedFlight& takeoff(double vr_kt = 150) {
    s_.parking_brake = false;
    run_until([vr_kt](const Snapshot& s) { return s.groundspeed_kt >= vr_kt; },
              [](Snapshot& s, double dt) { s.groundspeed_kt += 3 * dt; });
    s_.on_ground = false;
    s_.vs_fpm = 2000;
    s_.pitch_deg = 8;
    mark("liftoff");
    run_until([this](const Snapshot& s) { return s.altitude_ft >= ground_ft_ + 1000; },
              [](Snapshot&, double) {});
    return gear(false);
  }
  // Climbs at `fpm` (accelerating to `kt`) to `ft`, then flies level.
  ScriptedFlight& climb_to(double ft, double fpm = 2000, double kt = 280) {
    s_.on_ground = false;
    s_.vs_fpm = fpm;
    run_until([ft](const Snapshot& s) { return s.altitude_ft >= ft; },
              [kt](Snapshot& s, double dt) {
                s.groundspeed_kt += std::clamp(kt - s.groundspeed_kt, -dt, dt);
              });
    return level_off(ft);
  }
  // Descends at `fpm` (a positive number) to `ft`, then flies level.
  ScriptedFlight& descend_to(double ft, double fpm = 1800, double kt = 250) {
    s_.vs_fpm = -std::fabs(fpm);
    run_until([ft](const Snapshot& s) { return s.altitude_ft <= ft; },
              [kt](Snapshot& s, double dt) {
                s.groundspeed_kt += std::clamp(kt - s.groundspeed_kt, -dt, dt);
              });
    return level_off(ft);
  }
  // Flies level for `seconds`, turning at `turn_deg_s` when given.
  ScriptedFlight& level(double seconds, double turn_deg_s = 0) {
    s_.vs_fpm = 0;
    return run(seconds, [turn_deg_s](Snapshot& s, double dt) {
      s.heading = wrap(s.heading + turn_deg_s * dt);
    });
  }
  // A racetrack hold at the present level: per lap a right turn of 180 deg at `turn_deg_s`,
  // a leg of `leg_s`, the second turn and the second leg. Marks "hold".
  ScriptedFlight& hold(int laps, double leg_s = 60, double turn_deg_s = 3) {
    mark("hold");
    for (int i = 0; i < laps; ++i) {
      level(180 / turn_deg_s, turn_deg_s).level(leg_s);
      level(180 / turn_deg_s, turn_deg_s).level(leg_s);
    }
    return *this;
  }
  // Turns to fly straight at `to` and descends at 3 degrees (about 800 ft/min at 140 kt) with
  // the gear down and flaps out until 200 ft above the field. Marks "final".
  ScriptedFlight& final_to(Field to, double kt = 140) {
    ground_ft_ = to.elevation_ft;
    field_ = to;
    gear(true).flaps(0.8);
    s_.groundspeed_kt = kt;
    s_.ias_kt = kt;
    mark("final");
    return run_until([this](const Snapshot& s) { return s.altitude_ft <= ground_ft_ + 200; },
                     [this](Snapshot& s, double) { glide(s); });
  }
  // From a final: a go-around climbing at 1,500 ft/min to `agl_ft` above the field, then level.
  ScriptedFlight& go_around(double agl_ft = 1500) {
    mark("go_around");
    gear(false).flaps(0.2);
    s_.vs_fpm = 1500;
    const double top = ground_ft_ + agl_ft;
    run_until([top](const Snapshot& s) { return s.altitude_ft >= top; }, [](Snapshot&, double) {});
    level_off(top);
    // Fly away and come back to the field: 60 s out, 180 deg, 60 s back.
    return level(60).level(60, 3).level(60 + 60);
  }
  // From a final: flares to touch down at `touch_fpm` and marks "touchdown".
  ScriptedFlight& land(double touch_fpm = 300) {
    run_until([this](const Snapshot& s) { return s.altitude_ft <= ground_ft_ + 30; },
              [this](Snapshot& s, double) { glide(s); });
    s_.vs_fpm = -std::fabs(touch_fpm);
    run_until([this](const Snapshot& s) { return s.altitude_ft <= ground_ft_; },
              [](Snapshot&, double) {});
    s_.altitude_ft = ground_ft_;
    s_.on_ground = true;
    s_.vs_fpm = 0;
    s_.pitch_deg = 3;
    touchdown_t_ = s_.t + 1e-9;
    mark("touchdown");
    return *this;
  }
  // A hop after the touchdown: `seconds` in the air up to `peak_ft`, then down again.
  ScriptedFlight& hop(double seconds, double peak_ft) {
    s_.on_ground = false;
    const double start = s_.t;
    run_until([start, seconds](const Snapshot& s) { return s.t - start >= seconds; },
              [this, start, seconds, peak_ft](Snapshot& s, double) {
                const double x = std::clamp((s.t - start) / seconds, 0.0, 1.0);
                s.altitude_ft = ground_ft_ + peak_ft * 4 * x * (1 - x);
              });
    s_.altitude_ft = ground_ft_;
    s_.on_ground = true;
    touchdown_t_ = s_.t + 1e-9;
    return *this;
  }
  // Brakes at 3 kt/s to `kt` on the runway.
  ScriptedFlight& roll_out(double kt = 15) {
    return run_until([kt](const Snapshot& s) { return s.groundspeed_kt <= kt; },
                     [kt](Snapshot& s, double dt) {
                       s.groundspeed_kt = std::max(kt, s.groundspeed_kt - 3 * dt);
                     });
  }

  // ---- output

  const std::vector<Snapshot>& samples() const { return out_; }
  // The current state (the next sample starts from it).
  const Snapshot& state() const { return s_; }
  // The sample time of a mark; throws std::out_of_range for an unknown mark.
  double at(const std::string& name) const { return marks_.at(name); }
  // Lines {"t": seconds since the first sample, "s": the sample}, as a recording holds them.
  std::string recording() const {
    std::string text;
    const double t0 = out_.empty() ? 0 : out_.front().t;
    for (const auto& s : out_)
      text += Json{{"t", s.t - t0}, {"s", snapshot_to_json(s)}}.dump() + "\n";
    return text;
  }
  void write_recording(const std::string& path) const {
    std::ofstream f(path, std::ios::binary);
    f << recording();
    if (!f) throw std::runtime_error("cannot write " + path);
  }

 private:
  using Update = std::function<void(Snapshot&, double)>;

  static double wrap(double h) {
    h = std::fmod(h, 360.0);
    return h < 0 ? h + 360.0 : h;
  }

  ScriptedFlight& level_off(double ft) {
    s_.altitude_ft = ft;
    s_.vs_fpm = 0;
    return *this;
  }

  // Steers at the field and sinks on a 3-degree path towards it.
  void glide(Snapshot& s) const {
    const double nm = distance_nm(s.lat, s.lon, field_.lat, field_.lon);
    if (nm > 0.05) s.heading = bearing(s.lat, s.lon, field_.lat, field_.lon);
    const double path_ft =
        field_.elevation_ft + nm * 6076.12 * std::tan(3.0 * std::numbers::pi / 180);
    const double sink = s.groundspeed_kt * 101.27 * std::tan(3.0 * std::numbers::pi / 180);
    s.vs_fpm = -std::clamp(sink + (s.altitude_ft - path_ft) / 2, 0.0, 2500.0);
  }

  double step_dt() const {
    const double agl = s_.altitude_ft - ground_ft_;
    const bool low_air = !s_.on_ground && agl < 100;
    const bool after_touchdown = s_.on_ground && touchdown_t_ && s_.t - *touchdown_t_ < 3;
    return low_air || after_touchdown ? kFastSampleS : slow_dt_;
  }

  void step(const Update& update) {
    const double dt = step_dt();
    s_.t += dt;
    update(s_, dt);
    const double nm = s_.groundspeed_kt * dt / 3600.0;
    const double course = (backwards_ ? s_.heading + 180 : s_.heading) * std::numbers::pi / 180;
    s_.lat += nm / 60.0 * std::cos(course);
    s_.lon += nm / 60.0 * std::sin(course) / std::cos(s_.lat * std::numbers::pi / 180);
    if (!s_.on_ground) s_.altitude_ft += s_.vs_fpm / 60.0 * dt;
    if (s_.engines_running) s_.fuel_kg -= (s_.on_ground ? 0.2 : 0.8) * dt;
    Snapshot out = s_;
    out.pressure_alt_ft = s_.altitude_ft;
    out.agl_ft = s_.on_ground ? agl_offset_ : s_.altitude_ft - ground_ft_ + agl_offset_;
    if (!s_.on_ground) out.ias_kt = s_.groundspeed_kt;
    for (const auto& f : tweaks_) f(out);
    out_.push_back(out);
  }

  ScriptedFlight& run(double seconds, const Update& update) {
    const double end = s_.t + seconds - 1e-9;
    while (s_.t < end) step(update);
    return *this;
  }
  ScriptedFlight& run_until(const std::function<bool(const Snapshot&)>& done, const Update& update,
                            double max_s = 6 * 3600) {
    const double end = s_.t + max_s;
    while (!done(s_)) {
      if (s_.t > end) throw std::runtime_error("scripted step never ends");
      step(update);
    }
    return *this;
  }

  Snapshot s_{};
  std::vector<Snapshot> out_;
  std::vector<std::function<void(Snapshot&)>> tweaks_;
  std::map<std::string, double> marks_;
  double ground_ft_ = 0;
  double agl_offset_ = 0;
  double slow_dt_ = 0.5;
  bool backwards_ = false;
  std::optional<double> touchdown_t_;
  Field field_{};
};

// Brake released, pushed back, engines started and taxied to the runway at 15 kt.
inline ScriptedFlight& to_runway(ScriptedFlight& f) {
  return f.wait(5).brake(false).push(20).engines(true).wait(10).taxi(30);
}

// The samples of `samples` from sample time `from` (inclusive) to `to` (exclusive).
inline std::vector<Snapshot> between(const std::vector<Snapshot>& samples, double from, double to) {
  std::vector<Snapshot> out;
  for (const auto& s : samples)
    if (s.t >= from && s.t < to) out.push_back(s);
  return out;
}

// `n` samples `dt` apart after `from`, each a copy of the one before moved by `change`
// (which gets the sample and its index from 0).
inline std::vector<Snapshot> repeat(const Snapshot& from, int n, double dt,
                                    const std::function<void(Snapshot&, int)>& change = {}) {
  std::vector<Snapshot> out;
  Snapshot s = from;
  for (int i = 0; i < n; ++i) {
    s.t += dt;
    if (change) change(s, i);
    out.push_back(s);
  }
  return out;
}

// A tracker fed on a wall clock that runs with the sample time (wall = kScriptWall + t).
struct Replay {
  double wall = kScriptWall;
  FlightTracker tr{[this] { return wall; }};
  // Every phase change: (sample time, new phase).
  std::vector<std::pair<double, Phase>> changes;
  // Called after every feed (for example to stand in for a part of the tracker).
  std::function<void(FlightTracker&, Phase before, const Snapshot&)> after_feed;

  void feed(const Snapshot& s) {
    wall = kScriptWall + s.t;
    const Phase before = tr.phase();
    if (auto p = tr.feed(s)) changes.emplace_back(s.t, *p);
    if (after_feed) after_feed(tr, before, s);
  }
  void feed_all(const std::vector<Snapshot>& samples) {
    for (const auto& s : samples) feed(s);
  }
  // The phases entered, in order.
  std::vector<Phase> phases() const {
    std::vector<Phase> out;
    for (const auto& [t, p] : changes) out.push_back(p);
    return out;
  }
  // The sample time the phase `p` was entered for the `nth` time (0 first); empty when never.
  std::optional<double> entered(Phase p, int nth = 0) const {
    for (const auto& [t, q] : changes)
      if (q == p && nth-- == 0) return t;
    return std::nullopt;
  }
};

// A sample at the gate at sample time `t`: engines off, parking brake set, `fuel` kg.
inline Snapshot gate(double t, double fuel = 4000) {
  return Snapshot{.t = t,
                  .lat = 50.0333,
                  .lon = 8.5706,
                  .altitude_ft = 364,
                  .groundspeed_kt = 0,
                  .heading = 250,
                  .vs_fpm = 0,
                  .on_ground = true,
                  .fuel_kg = fuel,
                  .engines_running = false,
                  .parking_brake = true};
}

// The events of one kind; the other steps of feed write their own lines.
inline std::vector<FlightEvent> of_kind(const FlightTracker& tr, std::string_view kind) {
  std::vector<FlightEvent> out;
  for (const auto& e : tr.event_log())
    if (e.kind == kind) out.push_back(e);
  return out;
}

// The tracker's count of the check `code`; empty when it was never measurable.
inline std::optional<std::int64_t> count_of(const FlightTracker& tr, std::string_view code) {
  return tr.checks().count(code);
}

// Where `j` holds a fuel figure: the paths of number values under a key naming fuel (weights,
// check counts and the plausibility sample counts left out).
inline std::vector<std::string> fuel_figures(const Json& j, const std::string& at = "") {
  std::vector<std::string> out;
  auto visit = [&](const std::string& key, const Json& v, bool fuel) {
    const std::string path = at + "/" + key;
    if (key.starts_with("weight") || key == "checks" || key == "motion_check") return;
    if (fuel && v.is_number()) out.push_back(path);
    if (!v.is_structured()) return;
    for (auto& p : fuel_figures(v, path)) out.push_back(std::move(p));
  };
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      const bool fuel = it.key().find("fuel") != std::string::npos || at.ends_with("/fuel");
      visit(it.key(), it.value(), fuel);
    }
  } else if (j.is_array()) {
    const bool fuel = at.find("fuel") != std::string::npos;
    for (std::size_t i = 0; i < j.size(); ++i) visit(std::to_string(i), j[i], fuel);
  }
  return out;
}

}  // namespace acars::tracking::testing
