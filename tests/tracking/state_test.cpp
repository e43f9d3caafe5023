// The tracker's saved state: round trips through JSON text, resuming onto a new clock,
// declined states, data gaps and late joins.
#include "acars/tracking/tracker_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>

#include "acars/common/errors.hpp"
#include "acars/tracking/flight_data.hpp"
#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/state_flight.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking {
namespace {

using testing::ahead;
using testing::Field;
using testing::kFrom;
using testing::kScriptWall;
using testing::long_flight;
using testing::ScriptedFlight;
using testing::state_booking;
using testing::state_to;

// Feeds a tracker on a wall clock it owns.
struct Flight {
  // Each feed sets this from the sample it is given, so a gap between samples is also a gap on the
  // wall clock. After a feed it stays at the wall time of that sample, which is the base the tests
  // add a time away to.
  double wall = kScriptWall;
  // Added to every sample time and wall time fed, as a new run's source clock would be.
  double t_offset = 0, wall_offset = 0;
  // Held by pointer so that a test can replace it with a tracker rebuilt from a saved state. The
  // replacement takes its booking from that state, as use_booking is not called on it again.
  std::unique_ptr<FlightTracker> tr;
  // Phase changes reported by feed, with the sample time as the tracker saw it, t_offset included.
  std::vector<std::pair<double, Phase>> changes;

  Flight() : tr(std::make_unique<FlightTracker>(clock())) { tr->use_booking(state_booking()); }
  // The returned clock captures this object and reads wall on each call, so it follows feed
  // without being set again. The Flight must therefore stay where it is for as long as its tracker
  // lives.
  WallClock clock() {
    return [this] { return wall; };
  }
  void feed(Snapshot s) {
    // The wall time comes from the script's own time, so it has to be taken before s.t is shifted.
    // With t_offset -7000 and wall_offset 600, a sample scripted at 8000 is fed as t 1000 at
    // kScriptWall + 8600.
    wall = kScriptWall + s.t + wall_offset;
    s.t += t_offset;
    if (auto p = tr->feed(s)) changes.emplace_back(s.t, *p);
  }
  // The range is half open: feeding 0 to half and then half to the end passes each sample exactly
  // once.
  void feed(const std::vector<Snapshot>& samples, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) feed(samples[i]);
  }
  // Leaves the times out, so that runs on different sample clocks can be compared.
  std::vector<Phase> phases() const {
    std::vector<Phase> out;
    for (const auto& c : changes) out.push_back(c.second);
    return out;
  }
};

// Index of the first sample at or after t, found by binary search, so the samples must be in time
// order. Used as the end of a range it stops just before the mark; for a t past the last sample it
// is the sample count.
std::size_t index_at(const ScriptedFlight& f, double t) {
  const auto& s = f.samples();
  return static_cast<std::size_t>(
      std::lower_bound(s.begin(), s.end(), t, [](const Snapshot& a, double x) { return a.t < x; }) -
      s.begin());
}

// The fields the tracker has no storage for yet (other parts of it still being written).
const std::set<std::string_view> kNotYetKept = {};

// Every key of a state a tracker with a plausibility check writes.
std::set<std::string> expected_keys(const FlightTracker& tr) {
  std::set<std::string> keys;
  for (const auto& e : StateTable::kEntries)
    if (!kNotYetKept.contains(e.key)) keys.emplace(e.key);
  // The key is expected only while the tracker has a motion check, so its absence from the state
  // is right for a tracker without one.
  if (!tr.motion()) keys.erase("motion_check");
  return keys;
}

std::set<std::string> key_set(const Json& j) {
  std::set<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.insert(k);
  return keys;
}

// ---------------------------------------------------------------- key lists

TEST(StateKeys, ListsAreConsistent) {
  using Keys = std::set<std::string_view>;
  // The table's order carries meaning: the first kSavedFields entries go into one set, the rest
  // into the other.
  Keys fields, further;
  std::map<StateClock, Keys> clocks;
  for (std::size_t i = 0; i < StateTable::kEntries.size(); ++i) {
    const StateEntry& e = StateTable::kEntries[i];
    (i < StateTable::kSavedFields ? fields : further).insert(e.key);
    EXPECT_TRUE(e.save && e.load) << e.key;
    // A clock kind and a shift function must come together. An entry marked as a time but without
    // a shift would stay on the old clock after a resume, and every duration measured from it
    // would be wrong.
    EXPECT_EQ(e.clock != StateClock::kNone, e.shift != nullptr) << e.key;
    if (e.clock != StateClock::kNone) clocks[e.clock].insert(e.key);
  }
  // Sets swallow duplicates, so a key listed twice shows up here as a count that is too low. A key
  // added to or removed from the table needs these numbers changed with it: 99 + 6 = 105.
  EXPECT_EQ(fields.size(), 99u);
  EXPECT_EQ(further, (Keys{"phase", "last", "_last_airborne", "last_wall", "motion_check",
                           "readings_seen"}));
  for (auto k : further) EXPECT_FALSE(fields.contains(k)) << k;
  EXPECT_EQ(fields.size() + further.size(), 105u);
  // Sample-clock times, start marks [t, wall, lat, lon] whose first element moves, and the samples.
  EXPECT_EQ(clocks[StateClock::kTime],
            (Keys{"block_off", "block_on", "_touchdown_t", "_airborne_t", "_stopped_since",
                  "_fast_taxi_since", "_ground_slow_since", "_track_t", "_takeoff_t", "_first_t"}));
  EXPECT_EQ(clocks[StateClock::kMark], (Keys{"_push_since", "_taxi_since"}));
  EXPECT_EQ(clocks[StateClock::kSample], (Keys{"last", "_last_airborne"}));
  for (const auto& [clock, keys] : clocks) {
    // The sample entries belong to the further keys, not to the plain fields, so the membership
    // check below does not apply to them.
    if (clock == StateClock::kSample) continue;
    for (auto k : keys) EXPECT_TRUE(fields.contains(k)) << k;
  }
}

// ---------------------------------------------------------------- round trips

class StateRoundTrip : public ::testing::TestWithParam<const char*> {};

// Saves once in the cruise and once after the last sample, so that both half-filled and completed
// records go through the text form.
TEST_P(StateRoundTrip, AllKeysSurviveJsonText) {
  const ScriptedFlight f = long_flight();
  Flight run;
  const std::string at = GetParam();
  // "end" stands for the whole script and is not looked up as a mark.
  const std::size_t stop = at == "end" ? f.samples().size() : index_at(f, f.at(at));
  run.feed(f.samples(), 0, stop);
  // Set by hand to recognisable values, so that the round trip has something to carry for these
  // entries.
  run.tr->add_message_seen(42);
  run.tr->note_events_sent(7);
  run.tr->set_phone_pause_id(9);
  run.tr->set_online_seen(true);

  const Json state = run.tr->to_state();
  EXPECT_EQ(key_set(state), expected_keys(*run.tr));
  const std::string text = to_text(state);

  // An hour later than the save: a value taken from the clock on rebuilding, instead of from the
  // state, would make the second text differ. That includes last_wall, which must stay at the last
  // sample's time until a new sample comes.
  double wall2 = run.wall + 3600;
  auto back = FlightTracker::from_state(parse_json(text), [&] { return wall2; });
  const Json again = back->to_state();
  // Compared key by key first so that a failure names the key; the text comparison after it also
  // catches keys that were added.
  for (const auto& [key, value] : state.items()) EXPECT_EQ(again.at(key), value) << key;
  EXPECT_EQ(to_text(again), text);

  // The rebuilt tracker holds the same values, not just the same text.
  EXPECT_EQ(back->phase(), run.tr->phase());
  EXPECT_EQ(back->event_log(), run.tr->event_log());
  EXPECT_EQ(back->track(), run.tr->track());
  EXPECT_EQ(back->last(), run.tr->last());
  EXPECT_EQ(core_of(*back).last_airborne(), core_of(*run.tr).last_airborne());
  EXPECT_EQ(core_of(*back).fields(), core_of(*run.tr).fields());
  EXPECT_EQ(back->narration_work().switches(), run.tr->narration_work().switches());
  EXPECT_EQ(back->checks_work().tripped(), run.tr->checks_work().tripped());
  EXPECT_EQ(back->checks_work().taxi_window(), run.tr->checks_work().taxi_window());
  EXPECT_EQ(back->ground_work().push_since(), run.tr->ground_work().push_since());
  EXPECT_EQ(back->readings_seen(), run.tr->readings_seen());
  EXPECT_EQ(back->messages_seen_copy(), std::vector<std::int64_t>{42});
}

INSTANTIATE_TEST_SUITE_P(SavedAt, StateRoundTrip, ::testing::Values("save", "end"),
                         [](const auto& info) { return std::string(info.param); });

// The state must be a copy that shares nothing with the live tracker, since the tracker goes on
// changing while a saved state may still be in use.
TEST(StateCopies, StateDoesNotFollowTheTracker) {
  const ScriptedFlight f = long_flight();
  Flight run;
  const std::size_t half = index_at(f, f.at("save"));
  run.feed(f.samples(), 0, half);
  const Json state = run.tr->to_state();
  const std::string before = to_text(state);
  run.feed(f.samples(), half, f.samples().size());
  EXPECT_EQ(to_text(state), before);
  // Shows that the second half of the flight did change the tracker; without this the equality
  // above would prove nothing.
  EXPECT_NE(to_text(run.tr->to_state()), before);
}

TEST(StateCopies, NoSampleYet) {
  double wall = kScriptWall;
  FlightTracker tr([&] { return wall; });
  const Json state = tr.to_state();
  // Without a sample the position is null and last_wall falls back to the clock's present time.
  // The cues are an empty list rather than null, a difference that loading keeps.
  EXPECT_TRUE(state["last"].is_null());
  EXPECT_EQ(state["last_wall"], kScriptWall);
  EXPECT_EQ(state["phase"], "preflight");
  EXPECT_EQ(state["cues_played"], Json::array());

  // The wall clock has moved on by 100 s, but with no last sample there is no place to resume
  // from, so the first sample starts the flight without a resume line.
  auto back = FlightTracker::from_state(state, [&] { return wall + 100; });
  EXPECT_FALSE(back->resume_point());
  Snapshot s = long_flight().samples().front();
  back->feed(s);
  for (const auto& e : back->event_log()) EXPECT_NE(e.kind, "resume");
}

// ---------------------------------------------------------------- resume onto a shifted clock

// The event log without the wall times, which move with the restart.
std::vector<std::pair<std::string, std::string>> narrated(const FlightTracker& tr) {
  std::vector<std::pair<std::string, std::string>> out;
  // Resume lines are dropped because a straight run has none; the remaining lines must agree in
  // kind, text and order.
  for (const auto& e : tr.event_log())
    if (e.kind != "resume") out.emplace_back(e.kind, e.text);
  return out;
}

// PIREP fields a restart changes, each with the reason; every other field matches a straight run.
const std::map<std::string, const char*, std::less<>> kMovedByResume = {
    {"flight_minutes", "block time runs on through the time away"},
    {"times.air", "time in the air runs on through the time away"},
    {"times.untracked", "the time away is untracked time"},
    {"times.untracked_air", "the time away in the air is untracked air time"},
    {"events", "one resume line, and wall stamps after the restart (compared below without them)"},
    {"track",
     "wall stamps after the restart and the point the first sample takes (compared above)"},
    {"touchdowns", "the touchdown's wall stamp (compared below without it)"},
    {"telemetry.times.touchdown", "a wall time after the restart"},
    {"telemetry.times.block_on", "a wall time after the restart"},
    {"telemetry.data.holds",
     "a hold's centre is a window mean whose edge entry the new clock's rounding can move "
     "(compared below to a tolerance)"},
};

// Compares two PIREPs key by key below `path`, skipping kMovedByResume; notes the skipped paths.
void expect_same_pirep(const Json& got, const Json& want, const std::string& path,
                       std::set<std::string>& skipped) {
  // Tested before anything else, so a listed path excuses its whole subtree. The path is noted so
  // that the caller can tell whether each entry of the list was really met.
  if (kMovedByResume.contains(path)) {
    skipped.insert(path);
    return;
  }
  // Arrays count as plain values here and must match as a whole; paths go down through objects
  // only.
  if (!got.is_object() || !want.is_object()) {
    EXPECT_EQ(got, want) << path;
    return;
  }
  for (const auto& [key, value] : want.items()) {
    // Paths are joined with dots from an empty root: "times" at the top, then "times.air" below
    // it.
    const std::string at = path.empty() ? key : path + "." + key;
    if (got.contains(key))
      expect_same_pirep(got[key], value, at, skipped);
    else if (kMovedByResume.contains(at))
      skipped.insert(at);
    else
      ADD_FAILURE() << at << " missing after the resume";
  }
  // The second pass finds keys that the first cannot see because they are absent from the expected
  // side, such as "times.untracked", which exists only after a break.
  for (const auto& [key, value] : got.items()) {
    const std::string at = path.empty() ? key : path + "." + key;
    if (want.contains(key)) continue;
    if (kMovedByResume.contains(at))
      skipped.insert(at);
    else
      ADD_FAILURE() << at << " only after the resume";
  }
}

// Flies the script once without a break and once cut at "save", then checks that the two flights
// differ just by the ten minutes away.
TEST(StateResume, HalfwayResumeContinuesLikeAStraightRun) {
  const ScriptedFlight f = long_flight();
  const auto& samples = f.samples();
  const std::size_t half = index_at(f, f.at("save"));

  Flight straight;
  straight.feed(samples, 0, samples.size());
  ASSERT_TRUE(straight.tr->done());

  Flight first;
  first.feed(samples, 0, half);
  const std::string saved = to_text(first.tr->to_state());

  // The program is away for ten minutes; the simulator stood still (paused) meanwhile, and
  // the new run's source counts its sample time from elsewhere.
  Flight second;
  second.t_offset = -7000;
  second.wall_offset = 600;
  // The rebuilt tracker reports only changes after the save, so the first part's list is carried
  // over to make the phase sequence complete.
  second.changes = first.changes;
  // The wall must be moved before the resume point is read: its seconds are the present wall time
  // less the saved last_wall, here exactly 600.
  second.wall = first.wall + 600;
  second.tr = FlightTracker::from_state(parse_json(saved), second.clock());
  auto point = second.tr->resume_point();
  ASSERT_TRUE(point);
  // The half-open feed ended at half - 1, so that is the last position the tracker knows.
  EXPECT_EQ(point->lat, samples[half - 1].lat);
  EXPECT_NEAR(point->seconds, 600, 1e-6);
  second.feed(samples, half, samples.size());
  ASSERT_TRUE(second.tr->done());

  const FlightTracker& a = *straight.tr;
  const FlightTracker& b = *second.tr;
  // Phases, narration, checks and figures are the same.
  EXPECT_EQ(second.phases(), straight.phases());
  EXPECT_EQ(narrated(b), narrated(a));
  EXPECT_EQ(b.checks(), a.checks());
  EXPECT_EQ(b.landing_rate_fpm(), a.landing_rate_fpm());
  EXPECT_EQ(core_of(b).touchdowns().size(), core_of(a).touchdowns().size());
  EXPECT_EQ(b.fuel_end(), a.fuel_end());
  EXPECT_EQ(b.cues_played(), a.cues_played());
  // The track: the same points up to the save; the first sample after the restart takes a point
  // at once (the time since the last point includes the break), and the points then follow on
  // their interval from there, so the count differs by at most one and the phases run alike.
  const std::size_t kept = first.tr->track().size();
  for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(b.track()[i], a.track()[i]) << i;
  ASSERT_GT(b.track().size(), kept);
  EXPECT_NEAR(b.track()[kept].lat, samples[half].lat, 1e-4);
  // The smaller size is taken from the larger because the sizes are unsigned and a negative
  // difference would wrap to a huge number.
  EXPECT_LE(
      std::max(a.track().size(), b.track().size()) - std::min(a.track().size(), b.track().size()),
      1u);
  // Collapses runs of points in the same phase into one entry, so an extra point does not matter
  // but a lost or swapped phase does.
  auto track_phases = [](const FlightTracker& tr) {
    std::vector<Phase> out;
    for (const auto& p : tr.track())
      if (out.empty() || out.back() != p.phase) out.push_back(p.phase);
    return out;
  };
  EXPECT_EQ(track_phases(b), track_phases(a));
  // What the restart changes: one resume line, ten minutes untracked in the air, and every
  // sample time on the new clock as if it had run on through the break (so block times and
  // time since take-off include the ten minutes).
  int resumes = 0;
  for (const auto& e : b.event_log())
    if (e.kind == "resume") {
      ++resumes;
      EXPECT_EQ(e.text, "Tracking resumed after 10 min without ACARS");
    }
  EXPECT_EQ(resumes, 1);
  // The break is the ten minutes plus the sample interval.
  EXPECT_NEAR(core_of(b).untracked_seconds(), 600, 0.51);
  EXPECT_NEAR(core_of(b).untracked_air_seconds(), 600, 0.51);
  EXPECT_DOUBLE_EQ(core_of(a).untracked_seconds(), 0);
  // Asserted before the optionals are dereferenced below.
  ASSERT_TRUE(a.block_off() && b.block_off() && core_of(a).block_on() && core_of(b).block_on() &&
              core_of(a).takeoff_t() && core_of(b).takeoff_t());
  // Old times move by new t - (old t + gap). The source clock jumps by -7000 and the gap is the
  // sample step plus 600, so block_off moves by -7600 while block_on is fed 7000 lower. Their
  // difference therefore grows by 600.
  EXPECT_NEAR(*core_of(b).block_on() - *b.block_off(),
              *core_of(a).block_on() - *a.block_off() + 600, 0.51);
  EXPECT_NEAR(*core_of(b).touchdown_t() - *core_of(b).takeoff_t(),
              *core_of(a).touchdown_t() - *core_of(a).takeoff_t() + 600, 0.51);
  // Wall times are not shifted on a resume. Block-on is simply recorded ten minutes later in the
  // second run.
  EXPECT_NEAR(core_of(b).wall_times().at(WallMark::kBlockOn).value() -
                  core_of(a).wall_times().at(WallMark::kBlockOn).value(),
              600, 1e-6);

  // The PIREP: the same content, apart from what the time away moves.
  const Json pa = a.pirep(), pb = b.pirep();
  std::set<std::string> skipped;
  expect_same_pirep(pb, pa, "", skipped);
  // Keeps the list of exceptions honest: an entry whose path no longer turns up in either PIREP
  // fails here instead of lingering unnoticed.
  for (const auto& [path, why] : kMovedByResume)
    EXPECT_TRUE(skipped.contains(path)) << path << " not in the PIREP";
  // The break is a whole number of minutes, so the integer figure must rise by exactly 10.
  EXPECT_EQ(pb["flight_minutes"].get<std::int64_t>(),
            pa["flight_minutes"].get<std::int64_t>() + 10);
  EXPECT_NEAR(pb["times"]["air"].get<double>(), pa["times"]["air"].get<double>() + 600, 1);
  EXPECT_NEAR(pb["times"]["untracked"].get<double>(), 600, 1);
  EXPECT_NEAR(pb["times"]["untracked_air"].get<double>(), 600, 1);
  EXPECT_FALSE(pa["times"].contains("untracked"));
  for (const char* moment : {"touchdown", "block_on"})
    EXPECT_NEAR(pb["telemetry"]["times"][moment].get<double>(),
                pa["telemetry"]["times"][moment].get<double>() + 600, 1)
        << moment;
  // Events without their wall stamps and the resume line.
  auto events_unstamped = [](const Json& p) {
    std::vector<Json> out;
    // Takes each event by value, because the stamp is erased from it and the PIREP itself is
    // const.
    for (Json e : p["events"]) {
      if (e["kind"] == "resume") continue;
      e.erase("at");
      out.push_back(std::move(e));
    }
    return out;
  };
  EXPECT_EQ(events_unstamped(pb), events_unstamped(pa));
  // Works on a copy for the same reason: the records are passed by value and the PIREPs keep their
  // stamps.
  auto unstamped = [](Json records) {
    for (auto& r : records) r.erase("at");
    return records;
  };
  EXPECT_EQ(unstamped(pb["touchdowns"]), unstamped(pa["touchdowns"]));
  // Erasing a key that is absent goes unnoticed, so the presence of the stamp is checked
  // separately.
  for (const auto& p : {pa, pb}) EXPECT_TRUE(p["touchdowns"][0]["at"].is_string());
  const Json& ha = pa["telemetry"]["data"]["holds"];
  const Json& hb = pb["telemetry"]["data"]["holds"];
  // The sizes must agree before both lists are indexed together, and an empty list would let the
  // loop pass without comparing anything.
  ASSERT_EQ(hb.size(), ha.size());
  ASSERT_FALSE(ha.empty());
  for (std::size_t i = 0; i < ha.size(); ++i) {
    for (const char* key : {"level_ft", "minutes", "laps"})
      EXPECT_EQ(hb[i][key], ha[i][key]) << i << " " << key;
    // 1.5e-4 degrees of latitude is about 17 m.
    for (const char* key : {"lat", "lon"})
      EXPECT_NEAR(hb[i][key].get<double>(), ha[i][key].get<double>(), 1.5e-4) << i << " " << key;
  }
}

// ---------------------------------------------------------------- the rebase, case by case

struct Saved {
  Json state;
  Snapshot last;
  // Wall time of the last sample fed; the tests add the time away to it.
  double wall;
};

// A tracker fed up to the mark `at` of the long flight, saved.
Saved saved_at(const std::string& at) {
  const ScriptedFlight f = long_flight();
  Flight run;
  // "start" feeds just the first sample, which leaves the aircraft at the gate before block-off.
  // For a mark, the last sample fed is the one just before it.
  const std::size_t n = at == "start" ? 1 : index_at(f, f.at(at));
  run.feed(f.samples(), 0, n);
  return {run.tr->to_state(), *run.tr->last(), run.wall};
}

// One break: where the flight was saved, how long the program was away, the resume line expected
// and the untracked seconds that should be counted in total and in the air.
struct GapCase {
  const char* name;
  const char* at;
  double away_s;
  const char* line;
  double untracked, untracked_air;
};

// gtest prints the case by its name, not as raw bytes.
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class StateRebase : public ::testing::TestWithParam<GapCase> {};

TEST_P(StateRebase, CountsTheTimeAway) {
  const GapCase& c = GetParam();
  const Saved saved = saved_at(c.at);
  double wall = saved.wall + c.away_s;
  auto tr = FlightTracker::from_state(saved.state, [&] { return wall; });
  // Read before the feed, while the time is still on the old clock. The 0 for a flight that has
  // not taken off is not used further down.
  const double old_takeoff = core_of(*tr).takeoff_t().value_or(0);
  // The same aircraft state at the same place, with just the sample time changed, so the gap is
  // exactly away_s with no sample step added.
  Snapshot s = saved.last;
  s.t = 50.0;  // the new run's clock
  tr->feed(s);
  std::vector<std::string> resumes;
  for (const auto& e : tr->event_log())
    if (e.kind == "resume") resumes.push_back(e.text);
  EXPECT_EQ(resumes, std::vector<std::string>{c.line});
  EXPECT_DOUBLE_EQ(core_of(*tr).untracked_seconds(), c.untracked);
  EXPECT_DOUBLE_EQ(core_of(*tr).untracked_air_seconds(), c.untracked_air);
  // The first sample uses up the resume point, so a further sample cannot rebase the clock a
  // second time.
  EXPECT_FALSE(tr->resume_point());
  // With 600 s away the take-off moves by 50 - (last.t + 600), so 50 less the moved take-off
  // equals last.t - take-off + 600.
  if (core_of(*tr).takeoff_t()) {
    // Sample time since take-off includes the time away.
    EXPECT_NEAR(s.t - *core_of(*tr).takeoff_t(), saved.last.t - old_takeoff + c.away_s, 1e-6);
  }
  EXPECT_NEAR(tr->last()->t, s.t, 1e-9);
}

// The minutes in the line are rounded, so 15 s and 20 s read as 0 min and 90 s as 2 min. A line is
// written for each break, but 20 s still adds no untracked time while 90 s adds all of it. Before
// block-off nothing is added even after ten minutes.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateRebase,
    ::testing::Values(
        GapCase{"cruise_10_min", "save", 600, "Tracking resumed after 10 min without ACARS", 600,
                600},
        GapCase{"cruise_15_s", "save", 15, "Tracking resumed after 0 min without ACARS", 0, 0},
        GapCase{"cruise_20_s", "save", 20, "Tracking resumed after 0 min without ACARS", 0, 0},
        GapCase{"cruise_90_s", "save", 90, "Tracking resumed after 2 min without ACARS", 90, 90},
        GapCase{"gate_before_block_off", "start", 600,
                "Tracking resumed after 10 min without ACARS", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateRebase, ShiftsEveryClockField) {
  for (const char* at : {"save", "taxiing"}) {
    const Saved saved = saved_at(at);
    double wall = saved.wall + 600;
    auto tr = FlightTracker::from_state(saved.state, [&] { return wall; });
    const Json before = tr->to_state();
    Snapshot s = saved.last;
    s.t = 50.0;
    // Shift = new t - (old t + gap).
    const double shift = s.t - (saved.last.t + 600);
    tr->feed(s);
    // Fields the sample itself leaves alone here show the shift exactly.
    const Json after = tr->to_state();
    for (auto key : {"block_off", "_airborne_t", "_takeoff_t", "_first_t"}) {
      // A field not yet set at this mark is null and has nothing to move. The check at "save"
      // below makes sure that the take-off time is covered at least there.
      if (!before[key].is_number()) continue;
      EXPECT_NEAR(after[key].get<double>(), before[key].get<double>() + shift, 1e-6)
          << at << " " << key;
    }
    // The old sample merely shifted would lie at 50 - 600 = -550; finding 50 shows that the fed
    // sample has taken its place.
    EXPECT_NEAR(tr->last()->t, s.t, 1e-9);
    if (std::string(at) == "save") {
      EXPECT_TRUE(before["_takeoff_t"].is_number());
      EXPECT_NEAR(core_of(*tr).last_airborne()->t, s.t, 1e-9);
      continue;
    }
    // Taxiing: the taxi mark moves, its wall time does not.
    ASSERT_TRUE(before["_taxi_since"].is_array());
    ASSERT_TRUE(after["_taxi_since"].is_array());
    EXPECT_NEAR(after["_taxi_since"][0].get<double>(),
                before["_taxi_since"][0].get<double>() + shift, 1e-6);
    // The second element of a mark is its wall time, which must not follow the sample clock.
    EXPECT_EQ(after["_taxi_since"][1], before["_taxi_since"][1]);
  }
}

// Calls the shift directly on a state in which each clock entry holds a value, so no entry can
// slip through by being null. block_off, _airborne_t and _first_t are not filled in here and must
// come as numbers from the taxiing state.
TEST(StateRebase, ShiftMovesEveryClockEntryOnce) {
  Json state = saved_at("taxiing").state;
  for (const char* key : {"block_on", "_touchdown_t", "_stopped_since", "_ground_slow_since",
                          "_track_t", "_takeoff_t"})
    state[key] = 1500.25;
  state["_fast_taxi_since"] = 1400.5;
  // The taxi window is dropped on loading unless both its halves are present, so the speed has to
  // be set along with the time.
  state["_fast_taxi_kt"] = 31;
  state["_push_since"] = Json::array({1100.5, kScriptWall + 100, 50.1, 8.6});
  ASSERT_TRUE(state["_taxi_since"].is_array());
  ASSERT_TRUE(state["last"].is_object());
  // The airborne sample gets a time of its own, 900.5, so that moving one of the two samples in
  // place of the other, or one of them twice, would show.
  state["_last_airborne"] = state["last"];
  state["_last_airborne"]["t"] = 900.5;
  // Without an entry the check on pending switches below would loop over nothing.
  ASSERT_FALSE(state["_switches"].empty());
  const auto tr = FlightTracker::from_state(state);
  const Json before = tr->to_state();
  {
    // shift_clock is called here outside feed, so the test takes the tracker's lock itself; the
    // braces release it before the state is written again.
    auto lk = tr->lock();
    StateTable::shift_clock(*tr, 100);
  }
  // Not const on purpose: once a moved time has been checked, its old value is put back, and
  // comparing the rest of the entry then shows that nothing else changed.
  Json after = tr->to_state();
  for (const StateEntry& e : StateTable::kEntries) {
    const std::string key(e.key);
    switch (e.clock) {
      case StateClock::kTime:
        ASSERT_TRUE(before[key].is_number()) << key;
        EXPECT_EQ(after[key].get<double>(), before[key].get<double>() + 100) << key;
        break;
      case StateClock::kMark:
        EXPECT_EQ(after[key][0].get<double>(), before[key][0].get<double>() + 100) << key;
        after[key][0] = before[key][0];
        EXPECT_EQ(after[key], before[key]) << key;
        break;
      case StateClock::kSample:
        EXPECT_EQ(after[key]["t"].get<double>(), before[key]["t"].get<double>() + 100) << key;
        after[key]["t"] = before[key]["t"];
        EXPECT_EQ(after[key], before[key]) << key;
        break;
      case StateClock::kNone:
        // The pending switches move inside the narration's own form; nothing else moves.
        if (key == "_switches") {
          // The third element of a switch entry is the sample time it has been pending since.
          for (auto& [name, slot] : after[key].items()) {
            EXPECT_EQ(slot[2].get<double>(), before[key][name][2].get<double>() + 100) << name;
            slot[2] = before[key][name][2];
          }
        }
        EXPECT_EQ(to_text(after[key]), to_text(before[key])) << key;
        break;
    }
  }
}

// The window needs a start time and a speed. Null or an absent key on either side gives no window,
// while a value of the wrong type is refused instead of being taken as absent.
TEST(StateLenient, TaxiWindowNeedsBothHalves) {
  Json state = saved_at("taxiing").state;
  state["_fast_taxi_since"] = 1400.5;
  state["_fast_taxi_kt"] = 31;
  EXPECT_EQ(FlightTracker::from_state(state)->checks_work().taxi_window(),
            (std::pair{1400.5, 31.0}));
  state["_fast_taxi_kt"] = nullptr;
  EXPECT_FALSE(FlightTracker::from_state(state)->checks_work().taxi_window());
  state.erase("_fast_taxi_kt");
  EXPECT_FALSE(FlightTracker::from_state(state)->checks_work().taxi_window());
  state["_fast_taxi_kt"] = 31;
  state["_fast_taxi_since"] = nullptr;
  EXPECT_FALSE(FlightTracker::from_state(state)->checks_work().taxi_window());
  state["_fast_taxi_since"] = "soon";
  EXPECT_THROW(FlightTracker::from_state(state), WrongType);
}

TEST(StateRebase, PendingSwitchMovesWithTheClock) {
  // Strobes switched on in the last sample before the save: the change waits to hold.
  const ScriptedFlight f = long_flight();
  Flight run;
  const std::size_t half = index_at(f, f.at("save"));
  // Stops one sample early, so that the last one before the save can be fed in altered form.
  run.feed(f.samples(), 0, half - 1);
  Snapshot on = f.samples()[half - 1];
  on.strobes = true;
  run.feed(on);
  const std::size_t slot = switch_slot_of("strobes");
  // The slot is used as an index below, so it must be in range.
  ASSERT_LT(slot, kSwitchSlots);
  ASSERT_TRUE(run.tr->narration_work().switches()[slot].seen);
  const double since = run.tr->narration_work().switches()[slot].since;
  const Json state = run.tr->to_state();

  // One second away; the new run's clock starts near zero, far behind the old one.
  double wall = run.wall + 1;
  // If the old start time were kept, it would lie far ahead of the new clock and the switch would
  // not settle in the time fed here.
  auto tr = FlightTracker::from_state(state, [&] { return wall; });
  Snapshot s = on;
  s.t = 20.0;
  // A switch first seen at on.t moves to 20 - 1 = 19 on the new clock, so the second away counts
  // towards its steady time.
  const double shift = s.t - (on.t + 1);
  tr->feed(s);
  EXPECT_NEAR(tr->narration_work().switches()[slot].since, since + shift, 1e-6);
  auto strobes_lines = [&] {
    return std::count_if(tr->event_log().begin(), tr->event_log().end(), [](const FlightEvent& e) {
      return e.text.find("Strobes") != std::string::npos;
    });
  };
  // Counted after the resumed sample, so that the two checks below see just what the following
  // samples add.
  const auto lines_before = strobes_lines();
  // Held one second so far: not settled at once, and settled once the steady time has passed.
  s.t += 0.5;
  wall += 0.5;
  tr->feed(s);
  EXPECT_EQ(strobes_lines(), lines_before);
  s.t += kSwitchSteadyS;
  wall += kSwitchSteadyS;
  tr->feed(s);
  EXPECT_EQ(strobes_lines(), lines_before + 1);
}

// ---------------------------------------------------------------- declined states

struct BadCase {
  const char* name;
  // Damages a good state in place; each case gets its own copy.
  std::function<void(Json&)> damage;
  // 1 missing key, 2 bad value, 3 type.
  int failure;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class StateDeclined : public ::testing::TestWithParam<BadCase> {};

TEST_P(StateDeclined, FailsWithItsClass) {
  // Built once and copied for each case, since making it means feeding the long flight up to its
  // cruise.
  static const Json kGood = saved_at("save").state;
  Json state = kGood;
  GetParam().damage(state);
  try {
    FlightTracker::from_state(state);
    // Reached only if the rebuild did not throw. An exception of another class is not caught here
    // and fails the test as well.
    ADD_FAILURE() << "rebuilt a damaged state";
  } catch (const MissingKey&) {
    EXPECT_EQ(GetParam().failure, 1);
  } catch (const BadValue&) {
    EXPECT_EQ(GetParam().failure, 2);
  } catch (const WrongType& e) {
    EXPECT_EQ(GetParam().failure, 3) << e.what();
  }
}

// A missing phase at the top level is a missing key, but a part missing inside a nested record,
// such as a heading, an event's text or the arrival's latitude, counts as a wrong type. An unknown
// phase name is a bad value. The last case uses 2^63, one more than a signed 64-bit count can
// hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateDeclined,
    ::testing::Values(
        BadCase{"not_a_map",
                [](Json& j) {
                  j = Json::array({1, 2});
                },
                3},
        BadCase{"some_other_record",
                [](Json& j) {
                  // Puts a good state one level too deep, so the keys looked for at the top are
                  // not there.
                  j = Json{{"version", 2}, {"tracker", j}};
                },
                1},
        BadCase{"no_phase", [](Json& j) { j.erase("phase"); }, 1},
        BadCase{"phase_no_phase_value", [](Json& j) { j["phase"] = "hovering"; }, 2},
        BadCase{"phase_a_number", [](Json& j) { j["phase"] = 7; }, 3},
        BadCase{"last_without_heading", [](Json& j) { j["last"].erase("heading"); }, 3},
        BadCase{"last_a_text", [](Json& j) { j["last"] = "x"; }, 3},
        BadCase{"last_field_wrong_type", [](Json& j) { j["last"]["lat"] = "north"; }, 3},
        BadCase{"airborne_without_t", [](Json& j) { j["_last_airborne"].erase("t"); }, 3},
        BadCase{"real_a_text", [](Json& j) { j["fuel_start"] = "5000"; }, 3},
        BadCase{"real_a_flag", [](Json& j) { j["paused_seconds"] = true; }, 3},
        BadCase{"count_a_real", [](Json& j) { j["bounces"] = 1.5; }, 3},
        BadCase{"flag_null", [](Json& j) { j["cruised"] = nullptr; }, 3},
        BadCase{"event_without_text", [](Json& j) { j["events"][0].erase("text"); }, 3},
        BadCase{"events_a_map", [](Json& j) { j["events"] = Json::object(); }, 3},
        BadCase{"track_point_a_number", [](Json& j) { j["track"][0] = 3; }, 3},
        BadCase{"check_count_a_text", [](Json& j) { j["checks"]["stall"] = "none"; }, 3},
        BadCase{"gate_a_text", [](Json& j) { j["gates"] = Json::array({"1000"}); }, 3},
        BadCase{"mark_too_short",
                [](Json& j) {
                  // A mark has four elements: sample time, wall time, latitude and longitude.
                  j["_push_since"] = Json::array({1, 2});
                },
                3},
        BadCase{"switch_entry_short",
                [](Json& j) { j["_switches"]["beacon"] = Json::array({true}); }, 3},
        BadCase{"tripped_a_number", [](Json& j) { j["_tripped"]["stall"] = 1; }, 3},
        BadCase{"cue_a_number", [](Json& j) { j["cues_played"] = Json::array({1}); }, 3},
        BadCase{"arrival_without_lat", [](Json& j) { j["arrival"].erase("lat"); }, 3},
        BadCase{"field_runway_short",
                [](Json& j) { j["_fields"][1]["runways"][0] = Json::array({1}); }, 3},
        BadCase{"message_id_a_text", [](Json& j) { j["messages_seen"] = Json::array({"7"}); }, 3},
        BadCase{"wall_a_text", [](Json& j) { j["_wall"]["start"] = "noon"; }, 3},
        BadCase{"last_wall_a_text", [](Json& j) { j["last_wall"] = "noon"; }, 3},
        BadCase{"huge_unsigned_count", [](Json& j) { j["events_sent"] = std::uint64_t{1} << 63; },
                3}),
    [](const auto& info) { return std::string(info.param.name); });

// Not all damage declines a state: unknown keys are ignored, and broken flight_data or
// arrival_state load as empty.
TEST(StateLenient, ForeignAndLooseValuesRebuild) {
  Json state = saved_at("save").state;
  state["my_own_key"] = "kept out";
  state["last"]["not_a_field"] = 12;
  state["flight_data"] = "broken";
  state["arrival_state"] = 5;
  // Only "g_force" gets through: the unknown name, the number and the sample's time "t" are
  // filtered out without an error.
  state["readings_seen"] = Json::array({"g_force", "no_such_reading", 3, "t"});
  state["cues_played"] = nullptr;
  auto tr = FlightTracker::from_state(state);
  EXPECT_FALSE(tr->cues_played());
  EXPECT_EQ(tr->flight_data().saved(), Json::object());
  EXPECT_EQ(tr->arrival_watch().saved(), Json::object());
  EXPECT_EQ(tr->readings_seen(), (std::set<std::string, std::less<>>{"g_force"}));
  EXPECT_TRUE(tr->last());

  // An empty list and no list are different answers: the first loads as a list without cues, while
  // null or an absent key loads as no value at all.
  state["cues_played"] = Json::array();
  EXPECT_EQ(FlightTracker::from_state(state)->cues_played(), std::vector<std::string>{});
  state.erase("cues_played");
  EXPECT_FALSE(FlightTracker::from_state(state)->cues_played());
  state["readings_seen"] = "all";
  EXPECT_TRUE(FlightTracker::from_state(state)->readings_seen().empty());
  // A null or empty sample is no sample: no rebase waits.
  state["last"] = Json::object();
  EXPECT_FALSE(FlightTracker::from_state(state)->resume_point());
  state["last"] = nullptr;
  EXPECT_FALSE(FlightTracker::from_state(state)->last());
}

// Without a saved wall time the time away counts from the moment of rebuilding, here 2e9, so 30 s
// later the resume point says 30. The figure is worked out afresh from the clock when asked for.
TEST(StateLenient, MissingLastWallUsesTheClock) {
  Json state = saved_at("save").state;
  state.erase("last_wall");
  double wall = 2e9;
  auto tr = FlightTracker::from_state(state, [&] { return wall; });
  wall += 30;
  ASSERT_TRUE(tr->resume_point());
  EXPECT_DOUBLE_EQ(tr->resume_point()->seconds, 30);
}

TEST(StateResave, SavedAgainBeforeTheFirstSampleKeepsTheLastSampleWall) {
  // A second restart before the aircraft came back must still count from the last sample.
  const Saved saved = saved_at("save");
  double wall = saved.wall + 300;
  auto tr = FlightTracker::from_state(saved.state, [&] { return wall; });
  wall += 300;
  // The state written here must still hold the wall time of the last sample. If it took the
  // present time instead, the second rebuild would count 300 s and lose the first half of the
  // break.
  auto again = FlightTracker::from_state(tr->to_state(), [&] { return wall; });
  ASSERT_TRUE(again->resume_point());
  EXPECT_DOUBLE_EQ(again->resume_point()->seconds, 600);
}

// ---------------------------------------------------------------- gaps

struct Airborne {
  // Declared before the tracker whose clock reads it, as members are initialised in that order.
  // The clock captures this object, so it must not be moved.
  double wall = kScriptWall;
  FlightTracker tr{[this] { return wall; }};
  Snapshot last;

  // Fed up to the cruise of the long flight.
  Airborne() {
    const ScriptedFlight f = long_flight();
    for (const auto& s : f.samples()) {
      // The sample at the mark itself is left out, so last is the one just before it, the same
      // place where index_at would stop.
      if (s.t >= f.at("save")) break;
      wall = kScriptWall + s.t;
      tr.feed(s);
      last = s;
    }
  }
};

TEST(StateSimGap, CountsLongGapsAsPaused) {
  struct Case {
    double gap;
    bool counted;
    const char* time;
  };
  // The limit is exclusive: 20 s is not counted, and a longer gap counts in full, not just its
  // part over 20 s. The text cuts fractions off and has no hours, so 125.7 s reads 2:05 and 3601 s
  // reads 60:01.
  for (const Case& c : {Case{19, false, ""}, Case{20, false, ""}, Case{125.7, true, "2:05"},
                        Case{3601, true, "60:01"}}) {
    Airborne a;
    const auto n = a.tr.event_log().size();
    a.tr.sim_gap(c.gap);
    EXPECT_DOUBLE_EQ(core_of(a.tr).paused_seconds(), c.counted ? c.gap : 0) << c.gap;
    // The aircraft is in the cruise, so the whole pause is also a pause in the air.
    EXPECT_DOUBLE_EQ(core_of(a.tr).paused_air_seconds(), c.counted ? c.gap : 0) << c.gap;
    ASSERT_EQ(a.tr.event_log().size(), n + (c.counted ? 1 : 0)) << c.gap;
    if (c.counted) {
      EXPECT_EQ(a.tr.event_log().back().kind, "check");
      EXPECT_EQ(a.tr.event_log().back().text,
                std::string("No data from the simulator for ") + c.time + ": counted as paused");
      ASSERT_TRUE(a.tr.event_log().back().said);
      EXPECT_EQ((*a.tr.event_log().back().said)[1]["time"], c.time);
    }
  }
}

// A gap matters only between block-off and the end of the flight: a tracker at the gate and one
// that is done both leave their paused time as it was.
TEST(StateSimGap, NothingBeforeBlockOffOrWhenDone) {
  double wall = kScriptWall;
  FlightTracker tr([&] { return wall; });
  tr.feed(long_flight().samples().front());
  tr.sim_gap(125.7);
  EXPECT_EQ(core_of(tr).paused_seconds(), 0);

  Flight done;
  const ScriptedFlight f = long_flight();
  done.feed(f.samples(), 0, f.samples().size());
  ASSERT_TRUE(done.tr->done());
  const double paused = core_of(*done.tr).paused_seconds();
  done.tr->sim_gap(125.7);
  EXPECT_EQ(core_of(*done.tr).paused_seconds(), paused);
}

// Fractions are cut, not rounded: 125.7 becomes 125 s, which is 2 min and 5 s, and 59.99 stays at
// 0:59. Negative input is held at zero.
TEST(StateMinutesSeconds, Formats) {
  EXPECT_EQ(minutes_seconds(125.7), "2:05");
  EXPECT_EQ(minutes_seconds(59.99), "0:59");
  EXPECT_EQ(minutes_seconds(60), "1:00");
  EXPECT_EQ(minutes_seconds(-3), "0:00");
}

TEST(StateHold, WaitingAfterAGapCountsAsPausedNotUntracked) {
  Airborne a;
  const Snapshot last = a.last;
  // 60 s without data, then the aircraft shows up elsewhere.
  a.wall += 60;
  // The gap is booked first and the hold begins after it; starting the hold adds no paused time of
  // its own, so the total is still 60.
  a.tr.sim_gap(60);
  a.tr.hold_after_gap(60);
  EXPECT_EQ(a.tr.event_log().back().text,
            "The simulator came back somewhere else: waiting for the aircraft where it was");
  EXPECT_DOUBLE_EQ(core_of(a.tr).paused_seconds(), 60);
  // 120 s of waiting, then a sample near the old place.
  a.wall += 120;
  auto point = a.tr.resume_point();
  ASSERT_TRUE(point);
  EXPECT_EQ(point->lat, last.lat);
  EXPECT_EQ(point->lon, last.lon);
  // Counted from the last sample: 60 s without data plus 120 s of waiting.
  EXPECT_DOUBLE_EQ(point->seconds, 180);
  Snapshot s = last;
  // The sample clock has advanced by just 60.5 s against 180 s on the wall, so the time away
  // cannot be taken from the samples.
  s.t = last.t + 60.5;
  a.tr.feed(s);
  // The feed adds the 120 s of waiting to the 60 s already booked, counting the first minute once.
  // After a hold the time goes to paused, so untracked stays at zero.
  EXPECT_DOUBLE_EQ(core_of(a.tr).paused_seconds(), 180);
  EXPECT_DOUBLE_EQ(core_of(a.tr).paused_air_seconds(), 180);
  EXPECT_DOUBLE_EQ(core_of(a.tr).untracked_seconds(), 0);
  bool resumed = false;
  for (const auto& e : a.tr.event_log())
    resumed |= e.text == "Tracking resumed after 3 min without ACARS";
  EXPECT_TRUE(resumed);
  EXPECT_FALSE(a.tr.resume_point());
}

// Without a last sample there is no place to wait for, so neither a resume point nor an event line
// appears.
TEST(StateHold, NothingWithoutASample) {
  FlightTracker tr;
  tr.hold_after_gap(60);
  EXPECT_FALSE(tr.resume_point());
  EXPECT_TRUE(tr.event_log().empty());
}

// ---------------------------------------------------------------- late joins

Snapshot flying_at(double altitude_ft, double vs_fpm, std::optional<double> agl_ft) {
  // The time of 500 and the fuel of 3200 are fixed because the join tests look for these very
  // values in the tracker. The height above ground may be left empty.
  Snapshot s;
  s.t = 500;
  s.lat = 48;
  s.lon = 11;
  s.altitude_ft = altitude_ft;
  s.groundspeed_kt = 250;
  s.vs_fpm = vs_fpm;
  s.fuel_kg = 3200;
  s.engines_running = true;
  s.agl_ft = agl_ft;
  return s;
}

TEST(StateJoin, InFlightPicksThePhase) {
  struct Case {
    double alt, vs;
    std::optional<double> agl;
    Phase phase;
    bool cruised;
  };
  // The booked cruise is 35000 ft, so level flight there is cruise while level flight at 8000 ft
  // is still climb. At 20000 ft the vertical speed decides between climb and descent. Cruised is
  // expected from the cruise on, so a join in the climb leaves it false. The fourth case has no
  // height above ground and must still get a phase.
  for (const Case& c :
       {Case{4000, -700, 2500, Phase::kApproach, true}, Case{35000, 0, 33000, Phase::kCruise, true},
        Case{8000, 0, 7000, Phase::kClimb, false},
        Case{20000, 1500, std::nullopt, Phase::kClimb, false},
        Case{20000, -1500, 19000, Phase::kDescent, true},
        Case{2500, 200, 2000, Phase::kClimb, false}}) {
    double wall = kScriptWall;
    FlightTracker tr([&] { return wall; });
    tr.use_booking(state_booking());
    const Snapshot s = flying_at(c.alt, c.vs, c.agl);
    tr.join_in_flight(s);
    EXPECT_EQ(tr.phase(), c.phase) << c.alt << " " << c.vs;
    EXPECT_EQ(tr.cruised(), c.cruised) << c.alt;
    // The earlier moments were not seen, so the joining sample's time and fuel stand in for
    // block-off, take-off and the time airborne. No wall time is entered for block-off.
    EXPECT_EQ(tr.block_off(), 500);
    EXPECT_EQ(core_of(tr).takeoff_t(), 500);
    EXPECT_EQ(core_of(tr).airborne_t(), 500);
    EXPECT_EQ(core_of(tr).fuel_start(), 3200);
    EXPECT_EQ(tr.fuel_takeoff(), 3200);
    EXPECT_EQ(core_of(tr).wall_times().at(WallMark::kStart), kScriptWall);
    EXPECT_FALSE(core_of(tr).wall_times().contains(WallMark::kBlockOff));
    EXPECT_EQ(core_of(tr).last_airborne(), s);
    EXPECT_EQ(core_of(tr).last_airborne_vs(), c.vs);
    ASSERT_TRUE(tr.cues_played());
    // Cues of the phases already flown, none of the current one.
    const auto& cues = *tr.cues_played();
    EXPECT_NE(std::find(cues.begin(), cues.end(), "boarding"), cues.end());
    EXPECT_EQ(std::find(cues.begin(), cues.end(), "go_around"), cues.end());
    // The comparison follows the order of the phases. A join on the approach is not past it, so
    // its cue must still count as unplayed.
    EXPECT_EQ(std::find(cues.begin(), cues.end(), "approach") != cues.end(),
              c.phase > Phase::kApproach);
  }
}

TEST(StateJoin, OnArrival) {
  double wall = kScriptWall;
  FlightTracker tr([&] { return wall; });
  // Set before the join to show that a start time already present is not overwritten; the
  // in-flight test covers the case where the clock supplies it.
  state_of(tr).wall.set(WallMark::kStart, 1.0);
  Snapshot s = flying_at(1487, 0, 0);
  s.on_ground = true;
  s.groundspeed_kt = 12;
  tr.join_on_arrival(s);
  EXPECT_EQ(tr.phase(), Phase::kTaxiIn);
  EXPECT_TRUE(tr.cruised());
  EXPECT_EQ(tr.block_off(), 500);
  EXPECT_EQ(core_of(tr).wall_times().at(WallMark::kStart), 1.0);  // kept
  ASSERT_TRUE(tr.cues_played());
  const auto& cues = *tr.cues_played();
  // A join while taxiing in counts the approach cue as played, but the arrival cue is still to
  // come.
  EXPECT_NE(std::find(cues.begin(), cues.end(), "approach"), cues.end());
  EXPECT_EQ(std::find(cues.begin(), cues.end(), "arrival"), cues.end());
  // The joining sample is on the ground, so there is no airborne sample to keep.
  EXPECT_FALSE(core_of(tr).last_airborne());
}

}  // namespace
}  // namespace acars::tracking
