// The saved state's text written straight from a copy: the same bytes as the text of its record,
// on a long flight and on values at the edges of the text form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/tracking/tracker_state.hpp"
#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/state_flight.hpp"

namespace acars::tracking {
namespace {

using testing::kScriptWall;

// The forms a save writes (the store's compact ASCII) and the others to_text has.
const std::vector<DumpOptions>& text_forms() {
  static const std::vector<DumpOptions> kForms = {
      {}, {.compact = true, .ensure_ascii = true}, {.ensure_ascii = false}, {.indent = 1}};
  return kForms;
}

// Both texts of the tracker's state in every form, each from a copy of its own.
void expect_same_text(const FlightTracker& tr, const std::string& what) {
  for (const DumpOptions& form : text_forms()) {
    const std::string direct = StateTable::to_text(StateTable::take(tr), form);
    EXPECT_EQ(direct, to_text(tr.to_state(), form))
        << what << ", compact " << form.compact << ", indent " << form.indent.value_or(-1);
  }
}

TEST(StateText, LongFlightAtEveryStage) {
  const testing::ScriptedFlight f = testing::long_flight();
  double wall = kScriptWall;
  FlightTracker tr([&] { return wall; });
  tr.use_booking(testing::state_booking());
  expect_same_text(tr, "before the first sample");
  const std::vector<double> stops = {f.at("taxiing"), f.at("save")};
  std::size_t next = 0;
  for (const Snapshot& s : f.samples()) {
    while (next < stops.size() && s.t >= stops[next])
      expect_same_text(tr, "at " + std::to_string(stops[next++]));
    wall = kScriptWall + s.t;
    tr.feed(s);
  }
  expect_same_text(tr, "at the end");
  ASSERT_GT(tr.track().size(), 20u);
  ASSERT_GT(tr.event_log().size(), 20u);
}

// A state of the program's own form with the event log and the track replaced.
Json edge_state(Json events, Json track) {
  Json state = FlightTracker([] { return kScriptWall; }).to_state();
  state["events"] = std::move(events);
  state["track"] = std::move(track);
  return state;
}

Json point(Json at, double lat, std::int64_t altitude_ft, Json pitch) {
  return Json{{"at", std::move(at)},
              {"lat", lat},
              {"lon", -0.0},
              {"altitude_ft", altitude_ft},
              {"groundspeed_kt", 0},
              {"vs_fpm", nullptr},
              {"ias_kt", -5},
              {"fuel_kg", std::numeric_limits<std::int64_t>::max()},
              {"phase", "cruise"},
              {"pitch", std::move(pitch)},
              {"bank", 1e-7},
              {"flaps", 1e21},
              {"gear", 1},
              {"agl_ft", nullptr},
              {"heading", std::numeric_limits<std::int64_t>::min()}};
}

TEST(StateText, EdgeValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Json said = Json{{"t", "Bank {degrees}\u00b0"}, {"v", {{"degrees", -0.0}, {"n", nullptr}}}};
  struct Case {
    const char* name;
    Json events, track;
  };
  const std::vector<Case> cases = {
      {"empty", Json::array(), Json::array()},
      {"texts",
       Json::array({
           {{"at", "2026-05-01T10:00:00Z"}, {"kind", "check"}, {"text", "caf\u00e9 \U0001F6EB"}},
           {{"at", ""}, {"kind", "q\"uote\\back"}, {"text", "\x01\x1f\x7f\n\r\t\b\f"}},
           {{"at", "\u2028"}, {"kind", "said"}, {"text", "x"}, {"said", said}},
       }),
       Json::array()},
      {"numbers", Json::array(),
       Json::array({point("2026-05-01T10:00:00Z", 50.12345, 35000, 2.5),
                    point(nullptr, -0.0, -1, nan), point("\u00e9", 1e-7, 0, inf),
                    point("x", 123456789.123, 1, -inf)})},
      {"another shape", Json::array(),
       Json::array({Json{{"lat", 1}}, Json::object(), Json{{"at", "x"}, {"phase", "nowhere"}},
                    Json{{"track", Json::array({1, "\u00e9", nullptr, -0.0})}}})},
  };
  for (const Case& c : cases) {
    const auto tr =
        FlightTracker::from_state(edge_state(c.events, c.track), [] { return kScriptWall; });
    ASSERT_EQ(tr->track().size(), c.track.size()) << c.name;
    expect_same_text(*tr, c.name);
  }
  // Nothing that is not JSON text is written, either way.
  const auto tr = FlightTracker::from_state(
      edge_state(Json::array({{{"at", "x"}, {"kind", "k"}, {"text", "ab\xff"}}}), Json::array()),
      [] { return kScriptWall; });
  EXPECT_THROW(StateTable::to_text(StateTable::take(*tr)), BadValue);
  EXPECT_THROW(to_text(tr->to_state()), BadValue);
  const auto nan_tr = FlightTracker::from_state(
      edge_state(Json::array(), Json::array({point("x", 1, 1, nan)})), [] { return kScriptWall; });
  EXPECT_THROW(StateTable::to_text(StateTable::take(*nan_tr), {.allow_nan = false}), BadValue);
  EXPECT_THROW(to_text(nan_tr->to_state(), {.allow_nan = false}), BadValue);
}

}  // namespace
}  // namespace acars::tracking
