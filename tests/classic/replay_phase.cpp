// The recorded flight of the development X-Plane (tests/flight/data/xplane-flight.jsonl):
// fed to the tracker the way the flight loop feeds it, its phase trails the aircraft only by
// the settling rules; replayed at 1x through the classic window on an X server (run under
// xvfb-run) with the window's own timers, the window shows the tracker's phase within one
// refresh.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/files.hpp"
#include "acars/common/json.hpp"
#include "acars/flight/loop/loop_support.hpp"
#include "acars/sim/replay.hpp"
#include "acars/tracking/constants.hpp"
#include "acars/tracking/readings.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/classic/window_fixture.hpp"
#include "tests/support/test_paths.hpp"

ACARS_FONT_CACHE_AND_TOOLKIT_THREAD_SUPPRESSION

namespace acars::classic::test {
namespace {

namespace fs = std::filesystem;
using tracking::FlightTracker;
using tracking::Phase;

// Where the recording and its booking lie.
fs::path data_dir() { return fs::path(ACARS_SOURCE_DIR) / "tests" / "flight" / "data"; }

// One sample the tracker took, and its phase after it.
struct Fed {
  tracking::Snapshot s;
  Phase phase;
};

std::vector<Fed> replayed(const fs::path& data) {
  const sim::Recording recording = sim::load_recording(data / "xplane-flight.jsonl");
  FlightTracker tr;
  tr.use_booking(parse_json(read_text(data / "xplane-flight.booking.json")));
  double wall = 1767225600.0;
  tr.set_wallclock([&wall] { return wall; });
  std::vector<Fed> out;
  for (const auto& [t, s] : recording) {
    wall = 1767225600.0 + t;
    std::optional<tracking::Snapshot> sample = tracking::usable(s, tr.last());
    if (!sample || flight::glitch(*sample)) continue;
    tr.feed(*sample);
    out.push_back({*sample, tr.phase()});
  }
  return out;
}

// The longest run of samples (in sample seconds) for which `holds` is true of each.
double longest(const std::vector<Fed>& fed, const std::function<bool(const Fed&)>& holds) {
  double best = 0;
  std::optional<double> since;
  for (const Fed& f : fed) {
    if (!holds(f)) {
      since.reset();
      continue;
    }
    if (!since) since = f.s.t;
    best = std::max(best, f.s.t - *since);
  }
  return best;
}

TEST(ReplayedFlight, TheTrackersPhaseTrailsTheAircraftOnlyByItsSettlingRules) {
  const std::vector<Fed> fed = replayed(data_dir());
  ASSERT_FALSE(fed.empty());
  // The loop's slowest sampling, one sample late.
  constexpr double kSampleGapS = 0.6;
  struct Case {
    const char* what;
    std::function<bool(const Fed&)> holds;
    // The rule's delay before the next phase.
    double longest_s;
  };
  // The sightings, both in this flight. The level stretch (36 s) is shorter than the
  // level test's minute and the descent shorter than the settling time, so the aircraft comes
  // down from FL243 still in climb; parked with the engines off it stays in taxi in until it
  // has stood still long enough.
  const Case cases[] = {
      {"climb while descending",
       [](const Fed& f) { return f.phase == Phase::kClimb && f.s.vs_fpm < -300; },
       tracking::kPhaseSettleS},
      {"taxi in at a stop with the engines off",
       [](const Fed& f) {
         return f.phase == Phase::kTaxiIn && f.s.groundspeed_kt < 1 && !f.s.engines_running;
       },
       tracking::kParkedS},
  };
  for (const Case& c : cases) {
    const double lasted = longest(fed, c.holds);
    EXPECT_GT(lasted, 5) << c.what;
    EXPECT_LE(lasted, c.longest_s + kSampleGapS) << c.what;
  }

  // The flight went from the gate to the arrival.
  for (Phase p : {Phase::kBoarding, Phase::kTaxiOut, Phase::kTakeoff, Phase::kClimb, Phase::kLanded,
                  Phase::kTaxiIn, Phase::kArrived})
    EXPECT_TRUE(std::any_of(fed.begin(), fed.end(), [p](const Fed& f) { return f.phase == p; }))
        << tracking::phase_text(p);
}

// How long a phase change may take to reach the screen: the worker sends the live values
// at most every 0.25 s, and the window drains them every 100 ms; the rest is room for a
// loaded machine.
constexpr double kOneRefreshS = 0.25 + App::kDrainMs / 1000.0 + 0.25;

// The tracker's phase as the test saw it, and since when (seconds of the replay).
struct Seen {
  double at = 0;
  std::string phase;
};

// One look of the once-a-second comparison.
struct Look {
  double at = 0;
  std::string shown, tracked, alt, vs;
};

std::string row(const Look& l) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%7.1f s  window %-9s tracker %-9s %9s %10s", l.at,
                l.shown.c_str(), l.tracked.c_str(), l.alt.c_str(), l.vs.c_str());
  return buf;
}

TEST(ReplayedFlight, TheWindowShowsTheTrackersPhaseWithinOneRefresh) {
  ::setenv("QT_QPA_PLATFORM", "xcb", 0);
  ensure_toolkit();
  ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");

  const fs::path data = data_dir();
  sim::Recording recording = sim::load_recording(data / "xplane-flight.jsonl");
  ASSERT_FALSE(recording.empty());
  const double length_s = recording.back().first;
  // The recording ends 10 s after the engines stop, the tracker's whole wait for a parked
  // aircraft: a flight loop that reads the first parked sample late would never see it
  // arrive. The simulator goes on reporting the parked aircraft, so the replay does too.
  for (int i = 0; i < 40; ++i) {
    auto [at, sample] = recording.back();
    sample.t += 0.5;
    recording.emplace_back(at + 0.5, sample);
  }
  const Json booking = parse_json(read_text(data / "xplane-flight.booking.json"));

  flight::test::Rig rig;
  // Signed in to a crew centre that is not there: the PIREP is saved for later.
  rig.settings({{"url", "https://127.0.0.1:9"}, {"key", "k"}});
  auto services = rig.services();
  // The live values are timed on it.
  services.clock = SystemClock::shared();
  auto dialogs = std::make_shared<ScriptedDialogs>();
  WindowParts parts;
  parts.dialogs = dialogs;
  App app(std::move(services), parts);
  app.window().resize(560, 760);
  app.window().show();
  app.simulators().use_opening(
      [recording](sim::SimKind, const tracking::Booking&, const flight::LogFn&) {
        return std::make_shared<sim::ReplaySource>(recording, 1.0);
      });

  const auto run_until = [&](const std::function<bool()>& done, double seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < seconds * 1000) event_turn();
    return done();
  };
  ASSERT_TRUE(
      run_until([&] { return app.window().findChild<QWidget*>("refresh_btn")->isEnabled(); }, 20));

  app.set_booking(flight::test::booked(booking));
  app.sim_choice_changed(sim::SimKind::kDemo);
  // The booking check cannot reach the crew centre: tracking starts anyway.
  dialogs->answers.push_back(true);
  app.toggle();
  ASSERT_TRUE(run_until([&] { return !app.checking_start(); }, 20));
  ASSERT_TRUE(app.worker().tracking());

  QLabel* shown_phase = app.window().findChild<QLabel*>("value_phase");
  const auto text = [&](const char* name) {
    return app.window().findChild<QLabel*>(name)->text().toStdString();
  };
  QElapsedTimer replay;
  replay.start();
  const auto now = [&] { return static_cast<double>(replay.nsecsElapsed()) / 1e9; };
  // The tracker's phases of the last refresh, oldest first; the first is the one that held
  // when the window's oldest allowed refresh began.
  std::deque<Seen> recent;
  std::vector<Look> looks, lagged, unexplained;
  std::set<std::string> tracked_phases;
  double next_look = 1;
  // Until the recording has played and the arrival has had a few seconds on screen (the
  // PIREP then waits for a crew centre that is not there).
  double arrived_at = 0;
  while (app.worker().tracking() && now() < length_s + 30 &&
         (arrived_at == 0 || now() < arrived_at + 5)) {
    event_turn();
    std::string tracked = "—";
    std::optional<tracking::Snapshot> last;
    if (const auto tracker = app.worker().live_tracker()) {
      const auto held = tracker->lock();
      last = tracker->last();
      if (last) tracked = phase_text(tracking::phase_text(tracker->phase()));
    }
    const double t = now();
    if (recent.empty() || recent.back().phase != tracked) recent.push_back({t, tracked});
    tracked_phases.insert(tracked);
    if (tracked == "Arrived" && arrived_at == 0) arrived_at = t;
    while (recent.size() > 1 && recent[1].at <= t - kOneRefreshS) recent.pop_front();
    if (t < next_look) continue;
    next_look += 1;

    Look look{t, shown_phase->text().toStdString(), tracked, text("value_alt"), text("value_vs")};
    looks.push_back(look);
    if (look.shown == tracked) continue;
    const bool within_refresh = std::any_of(recent.begin(), recent.end(),
                                            [&](const Seen& s) { return s.phase == look.shown; });
    (within_refresh ? lagged : unexplained).push_back(look);
  }

  std::string all;
  for (const Look& l : looks) all += row(l) + "\n";
  for (const Look& l : unexplained)
    ADD_FAILURE() << "not explained by one refresh:\n" << row(l) << "\nthe whole replay:\n" << all;
  // The whole flight was replayed, from the gate to the arrival.
  EXPECT_GE(looks.size(), static_cast<std::size_t>(std::floor(length_s * 0.9))) << all;
  for (const char* phase :
       {"Boarding", "Taxi Out", "Takeoff", "Climb", "Landed", "Taxi In", "Arrived"})
    EXPECT_TRUE(tracked_phases.contains(phase)) << phase << "\n" << all;
  // The flight's last phase stays on screen.
  ASSERT_GT(arrived_at, 0) << all;
  run_until([] { return false; }, kOneRefreshS);
  EXPECT_EQ(shown_phase->text().toStdString(), "Arrived") << all;
  std::printf("%zu looks, %zu a refresh behind\n", looks.size(), lagged.size());
}

}  // namespace
}  // namespace acars::classic::test
