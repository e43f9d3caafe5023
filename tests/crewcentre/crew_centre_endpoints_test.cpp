// Every crew-centre operation against the development crew centre: method,
// path, query, body, time-out and the statuses that turn into an empty result.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acars/crewcentre/crew_centre.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"

namespace acars::crewcentre::test {
namespace {

// One answer that satisfies every operation's shape check.
Json universal_answer() {
  return Json{{"id", 1},
              {"path", "/efb/app?t=1"},
              {"now", 1700000000.5},
              {"token", "tok"},
              {"messages", Json::array({Json{{"id", 3}, {"text", "hi"}}})},
              {"probes", Json::array({Json{{"pattern", "A"}}})},
              {"xplane", Json::array({Json{{"words", "X"}}})},
              {"fsuipc", Json::array({Json{{"words", "F"}}})},
              {"pilots", Json::array()},
              {"invites", Json::array()},
              {"versions", Json::array()},
              {"profiles", Json::array()},
              {"questions", Json::array()},
              {"bookings", Json::array()},
              {"fault", Json{{"code", "x"}}},
              {"builds", Json::object()}};
}

struct OpCase {
  const char* name;
  std::function<void(CrewCentre&)> call;
  const char* method;
  std::string target;  // path and query as sent
  Json body;           // expected decoded body; null: none sent
  double timeout_s;    // for a client built with 15 s
};
// gtest prints the case by its name, not as raw bytes.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

std::vector<OpCase> op_cases() {
  const Json pos = {{"lat", 50.1}, {"lon", 8.5}, {"altitude_ft", 1200}};
  return {
      {"me", [](CrewCentre& c) { c.me(); }, "GET", "/api/v1/me", nullptr, 15},
      {"current_booking", [](CrewCentre& c) { c.current_booking(); }, "GET",
       "/api/v1/bookings/current?copilot=1", nullptr, 15},
      {"current_booking_id",
       [](CrewCentre& c) { c.current_booking(tracking::BookingId(Json(4711.0))); }, "GET",
       "/api/v1/bookings/current?copilot=1&booking_id=4711", nullptr, 15},
      {"bookings", [](CrewCentre& c) { c.bookings(); }, "GET", "/api/v1/bookings?copilot=1",
       nullptr, 15},
      {"live_map", [](CrewCentre& c) { c.live_map(); }, "GET", "/api/v1/live", nullptr, 15},
      {"live_map_airline", [](CrewCentre& c) { c.live_map("nva/air ä"); }, "GET",
       "/api/v1/live?airline=nva%2Fair%20%C3%A4", nullptr, 15},
      {"arrival_weather",
       [](CrewCentre& c) { c.arrival_weather(tracking::BookingId(Json("4711"))); }, "GET",
       "/api/v1/bookings/4711/arrival-weather", nullptr, 15},
      {"send_position", [pos](CrewCentre& c) { c.send_position(4711, pos); }, "POST",
       "/api/v1/bookings/4711/position?resend=1", pos, 8},
      {"send_positions",
       [pos](CrewCentre& c) {
         c.send_positions(4711, Json::array({pos, pos}));
       },
       "POST", "/api/v1/bookings/4711/positions?resend=1",
       Json{{"positions", Json::array({pos, pos})}}, 15},
      {"file_pirep",
       [](CrewCentre& c) {
         c.file_pirep(4711, Json{{"landing_rate", -120}});
       },
       "POST", "/api/v1/bookings/4711/pirep", Json{{"landing_rate", -120}}, 60},
      {"server_time", [](CrewCentre& c) { EXPECT_DOUBLE_EQ(c.server_time(), 1700000000.5); }, "GET",
       "/api/v1/time", nullptr, 10},
      {"send_message", [](CrewCentre& c) { c.send_message(4711, "Ready"); }, "POST",
       "/api/v1/bookings/4711/messages", Json{{"text", "Ready"}}, 15},
      {"messages", [](CrewCentre& c) { EXPECT_EQ(c.messages(4711)->size(), 1u); }, "GET",
       "/api/v1/bookings/4711/messages", nullptr, 10},
      {"gate_fault", [](CrewCentre& c) { EXPECT_EQ(c.gate_fault(4711)->at("code"), "x"); }, "POST",
       "/api/v1/bookings/4711/gate-fault", Json::object(), 10},
      {"system_fault", [](CrewCentre& c) { c.system_fault(4711); }, "POST",
       "/api/v1/bookings/4711/system-fault", Json::object(), 10},
      {"pirep_questions", [](CrewCentre& c) { c.pirep_questions(); }, "GET",
       "/api/v1/pireps/questions", nullptr, 10},
      {"answer_question", [](CrewCentre& c) { c.answer_question(77, "Because"); }, "POST",
       "/api/v1/pireps/77/answer", Json{{"text", "Because"}}, 15},
      {"switch_was_on", [](CrewCentre& c) { c.switch_was_on(77, "lights"); }, "POST",
       "/api/v1/pireps/77/was-on", Json{{"code", "lights"}}, 15},
      {"cockpit_ticket", [](CrewCentre& c) { c.cockpit_ticket(tracking::BookingId(Json("12"))); },
       "POST", "/api/v1/cockpit/ticket", Json{{"booking_id", 12}}, 10},
      {"cockpit_watch", [](CrewCentre& c) { c.cockpit_watch(12); }, "POST", "/api/v1/cockpit/watch",
       Json{{"booking_id", 12}}, 10},
      {"cockpit_code", [](CrewCentre& c) { c.cockpit_code(tracking::BookingId(Json(12.0))); },
       "POST", "/api/v1/cockpit/code", Json{{"booking_id", 12}}, 10},
      {"cockpit_pilots",
       [](CrewCentre& c) { c.cockpit_pilots(12, "a/b c&" + std::string(70, 'z')); }, "GET",
       "/api/v1/cockpit/pilots?booking_id=12&q=a/b%20c%26" + std::string(54, 'z'), nullptr, 10},
      {"cockpit_invite", [](CrewCentre& c) { c.cockpit_invite(12, Json("34")); }, "POST",
       "/api/v1/cockpit/invite", Json{{"booking_id", 12}, {"pilot_id", 34}}, 10},
      {"cockpit_invite_cancel", [](CrewCentre& c) { c.cockpit_invite_cancel(12); }, "POST",
       "/api/v1/cockpit/invite/cancel", Json{{"booking_id", 12}}, 10},
      {"cockpit_invites", [](CrewCentre& c) { c.cockpit_invites(); }, "GET",
       "/api/v1/cockpit/invites", nullptr, 10},
      {"cockpit_answer", [](CrewCentre& c) { c.cockpit_answer(12, false); }, "POST",
       "/api/v1/cockpit/answer", Json{{"booking_id", 12}, {"accept", false}}, 10},
      {"cockpit_join", [](CrewCentre& c) { c.cockpit_join(std::string(79, 'k') + "äÖ"); }, "POST",
       "/api/v1/cockpit/join", Json{{"code", std::string(79, 'k') + "ä"}}, 10},
      {"efb_app_link",
       [](CrewCentre& c) { EXPECT_EQ(c.efb_app_link(), c.base_url() + "/efb/app?t=1"); }, "POST",
       "/api/v1/efb/app-link", Json::object(), 10},
      {"efb_current", [](CrewCentre& c) { c.efb_current(); }, "GET", "/api/v1/efb/current", nullptr,
       10},
      {"efb_current_id", [](CrewCentre& c) { c.efb_current(tracking::BookingId(Json(5))); }, "GET",
       "/api/v1/efb/current?booking_id=5", nullptr, 10},
      {"efb_checklist", [](CrewCentre& c) { c.efb_checklist(tracking::BookingId(Json(5))); }, "GET",
       "/api/v1/efb/checklist?booking_id=5", nullptr, 10},
      {"efb_tick",
       [](CrewCentre& c) {
         c.efb_tick(tracking::BookingId(Json("5")), Json::array({"a", "b"}), true);
       },
       "POST", "/api/v1/efb/checklist/tick",
       Json{{"booking_id", 5}, {"keys", Json::array({"a", "b"})}, {"ticked", true}}, 10},
      {"changes", [](CrewCentre& c) { c.changes("2.8.1", "2.8.98", "de fr"); }, "GET",
       "/api/v1/acars/changes?since=2.8.1&upto=2.8.98&lang=de+fr", nullptr, 10},
      {"latest_stable", [](CrewCentre& c) { c.latest(); }, "GET", "/api/v1/acars/latest", nullptr,
       15},
      {"latest_other", [](CrewCentre& c) { c.latest("nightly"); }, "GET", "/api/v1/acars/latest",
       nullptr, 15},
      {"latest_beta", [](CrewCentre& c) { c.latest("beta"); }, "GET",
       "/api/v1/acars/latest?channel=beta", nullptr, 15},
      {"latest_builds_dev", [](CrewCentre& c) { c.latest_builds("dev"); }, "GET",
       "/api/v1/acars/latest?channel=dev", nullptr, 15},
      {"aircraft_profiles", [](CrewCentre& c) { c.aircraft_profiles(); }, "GET",
       "/api/v1/acars/profiles", nullptr, 10},
      {"submit_profile",
       [](CrewCentre& c) {
         c.submit_profile(Json{{"title", "A320"}});
       },
       "POST", "/api/v1/acars/profiles", Json{{"title", "A320"}}, 15},
      {"support_key", [](CrewCentre& c) { c.support_key(); }, "GET", "/api/v1/acars/support-key",
       nullptr, 10},
      {"lvar_probes", [](CrewCentre& c) { EXPECT_EQ(c.lvar_probes()[0]["pattern"], "A"); }, "GET",
       "/api/v1/acars/lvar-probes", nullptr, 10},
      {"xplane_learning", [](CrewCentre& c) { EXPECT_EQ(c.xplane_learning()[0]["words"], "X"); },
       "GET", "/api/v1/acars/lvar-probes", nullptr, 10},
      {"fsuipc_learning", [](CrewCentre& c) { EXPECT_EQ(c.fsuipc_learning()[0]["words"], "F"); },
       "GET", "/api/v1/acars/lvar-probes", nullptr, 10},
      {"addon_reading", [](CrewCentre& c) { EXPECT_TRUE(c.addon_reading()); }, "GET",
       "/api/v1/acars/lvar-probes", nullptr, 10},
      {"data_check", [](CrewCentre& c) { EXPECT_FALSE(c.data_check()); }, "GET",
       "/api/v1/acars/lvar-probes", nullptr, 10},
      {"send_error_report",
       [](CrewCentre& c) {
         c.send_error_report(Json{{"error", "boom"}});
       },
       "POST", "/api/v1/acars/crash", Json{{"error", "boom"}}, 10},
      {"report_problem",
       [](CrewCentre& c) {
         c.report_problem(Json{{"text", "help"}});
       },
       "POST", "/api/v1/acars/problem", Json{{"text", "help"}}, 20},
      {"sign_out", [](CrewCentre& c) { c.sign_out(); }, "DELETE", "/api/v1/auth/token", nullptr,
       15},
  };
}

class Operations : public CrewTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(Operations, SendsItsRequest) {
  const OpCase& op = GetParam();
  crew().script(Json{{"path_prefix", "/api/v1/"}}, Json{{"json", universal_answer()}});
  std::vector<RequestTrace> traces;
  auto cc = client(15, &traces);
  op.call(*cc);
  Json rec = crew().last_request();
  EXPECT_EQ(rec["method"], op.method);
  EXPECT_EQ(rec["target"], op.target);
  if (op.body.is_null()) {
    EXPECT_EQ(rec["raw_size"], 0);
  } else {
    EXPECT_EQ(rec["body"], op.body) << rec["body_text"];
  }
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_DOUBLE_EQ(traces[0].timeout_s, op.timeout_s);
}

INSTANTIATE_TEST_SUITE_P(CrewCentre, Operations, ::testing::ValuesIn(op_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Time-out clamps move with the client's own time-out.
TEST_F(CrewTest, TimeoutClampsFollowTheClient) {
  struct Case {
    double client_s;
    std::function<void(CrewCentre&)> call;
    double expect_s;
  };
  std::vector<Case> cases = {
      {5, [](CrewCentre& c) { c.send_position(4711, Json::object()); }, 5},
      {30, [](CrewCentre& c) { c.send_position(4711, Json::object()); }, 8},
      {30, [](CrewCentre& c) { c.send_positions(4711, Json::array()); }, 15},
      {90, [](CrewCentre& c) { c.file_pirep(4711, Json::object()); }, 90},
      {30, [](CrewCentre& c) { c.me(); }, 30},
      {30, [](CrewCentre& c) { c.server_time(); }, 10},
  };
  for (const auto& k : cases) {
    std::vector<RequestTrace> traces;
    auto cc = client(k.client_s, &traces);
    k.call(*cc);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_DOUBLE_EQ(traces[0].timeout_s, k.expect_s);
  }
}

// What an operation gave, as a short word, or the error it raised.
std::string outcome(const std::function<std::string(CrewCentre&)>& call, CrewCentre& cc) {
  try {
    return call(cc);
  } catch (const Blocked& e) {
    return "Blocked " + std::to_string(e.status());
  } catch (const ApiError& e) {
    return "ApiError " + std::to_string(e.status()) + " " + e.what();
  } catch (const Error& e) {
    return e.kind();
  }
}

std::string opt(const std::optional<Json>& v) {
  if (!v) return "nothing";
  return to_text(*v);
}

struct StatusCase {
  const char* name;
  Json action;
  std::function<std::string(CrewCentre&)> call;
  std::string expect;
};
// gtest prints the case by its name, not as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

std::vector<StatusCase> status_cases() {
  auto err = [](int status, const std::string& detail) {
    return Json{{"status", status}, {"json", Json{{"detail", detail}}}};
  };
  auto ok = [](const Json& j) { return Json{{"json", j}}; };
  return {
      {"current_booking_404", err(404, "none"),
       [](CrewCentre& c) { return opt(c.current_booking()); }, "nothing"},
      {"current_booking_409", err(409, "closed"),
       [](CrewCentre& c) { return opt(c.current_booking()); }, "ApiError 409 closed"},
      {"bookings_405", err(405, "x"), [](CrewCentre& c) { return opt(c.bookings()); }, "nothing"},
      {"bookings_no_list", ok(Json{{"bookings", 3}}),
       [](CrewCentre& c) { return opt(c.bookings()); }, "nothing"},
      {"bookings_maps_only", ok(Json{{"bookings", Json::array({Json{{"id", 1}}, 5, "x"})}}),
       [](CrewCentre& c) { return opt(c.bookings()); }, "[{\"id\": 1}]"},
      {"me_401", err(401, "Signed out"), [](CrewCentre& c) { return to_text(c.me().json()); },
       "ApiError 401 Signed out"},
      {"live_map_304", Json{{"status", 304}},
       [](CrewCentre& c) { return opt(c.live_map("", "etag-1")); }, "{\"unchanged\": true}"},
      {"live_map_404", err(404, "x"), [](CrewCentre& c) { return opt(c.live_map()); }, "nothing"},
      {"live_map_list", ok(Json::array({1})), [](CrewCentre& c) { return opt(c.live_map()); },
       "nothing"},
      {"arrival_weather_405", err(405, "x"),
       [](CrewCentre& c) { return opt(c.arrival_weather(1)); }, "nothing"},
      {"arrival_weather_list", ok(Json::array()),
       [](CrewCentre& c) { return opt(c.arrival_weather(1)); }, "nothing"},
      {"file_pirep_id_true", ok(Json{{"id", true}}),
       [](CrewCentre& c) { return to_text(c.file_pirep(1, Json::object())); },
       "ApiError 502 The answer wasn't from the crew centre (no PIREP number). Check your internet "
       "connection."},
      {"file_pirep_id_text", ok(Json{{"id", "7"}}),
       [](CrewCentre& c) { return to_text(c.file_pirep(1, Json::object())); },
       "ApiError 502 The answer wasn't from the crew centre (no PIREP number). Check your internet "
       "connection."},
      {"file_pirep_id_fraction", ok(Json{{"id", 7.5}}),
       [](CrewCentre& c) { return to_text(c.file_pirep(1, Json::object())); },
       "ApiError 502 The answer wasn't from the crew centre (no PIREP number). Check your internet "
       "connection."},
      {"file_pirep_list", ok(Json::array({1})),
       [](CrewCentre& c) { return to_text(c.file_pirep(1, Json::object())); },
       "ApiError 502 The answer wasn't from the crew centre (no PIREP number). Check your internet "
       "connection."},
      {"file_pirep_id_0", ok(Json{{"id", 0}, {"status", "ok"}}),
       [](CrewCentre& c) { return to_text(c.file_pirep(1, Json::object())); },
       "{\"id\": 0, \"status\": \"ok\"}"},
      {"server_time_missing", ok(Json::object()),
       [](CrewCentre& c) { return std::to_string(c.server_time()); }, "MissingKey"},
      {"messages_404_other", err(404, "No list here"),
       [](CrewCentre& c) { return opt(c.messages(1)); }, "nothing"},
      {"messages_404_booking", err(404, "Booking not found"),
       [](CrewCentre& c) { return opt(c.messages(1)); }, "ApiError 404 Booking not found"},
      {"messages_not_list", ok(Json{{"messages", "x"}}),
       [](CrewCentre& c) { return opt(c.messages(1)); }, "[]"},
      {"gate_fault_404", err(404, "x"), [](CrewCentre& c) { return opt(c.gate_fault(1)); },
       "nothing"},
      {"gate_fault_none", ok(Json{{"fault", nullptr}}),
       [](CrewCentre& c) { return opt(c.gate_fault(1)); }, "nothing"},
      {"system_fault_500", err(500, "x"), [](CrewCentre& c) { return opt(c.system_fault(1)); },
       "ApiError 500 x"},
      {"pirep_questions_404", err(404, "x"), [](CrewCentre& c) { return opt(c.pirep_questions()); },
       "nothing"},
      {"pirep_questions_no_list", ok(Json::object()),
       [](CrewCentre& c) { return opt(c.pirep_questions()); }, "nothing"},
      {"cockpit_pilots_missing", ok(Json::object()),
       [](CrewCentre& c) { return to_text(c.cockpit_pilots(1)); }, "[]"},
      {"cockpit_invites_missing", ok(Json{{"invites", 5}}),
       [](CrewCentre& c) { return to_text(c.cockpit_invites()); }, "[]"},
      {"efb_app_link_bad", ok(Json{{"path", "/elsewhere"}}),
       [](CrewCentre& c) { return c.efb_app_link(); },
       "ApiError 502 The crew centre didn't give an EFB address."},
      {"efb_current_404", err(404, "x"), [](CrewCentre& c) { return opt(c.efb_current()); },
       "nothing"},
      {"efb_checklist_405", err(405, "x"), [](CrewCentre& c) { return opt(c.efb_checklist()); },
       "nothing"},
      {"efb_tick_409", err(409, "x"),
       [](CrewCentre& c) { return opt(c.efb_tick(1, Json::array(), true)); }, "nothing"},
      {"efb_tick_422", err(422, "x"),
       [](CrewCentre& c) { return opt(c.efb_tick(1, Json::array(), true)); }, "ApiError 422 x"},
      {"changes_404", err(404, "x"), [](CrewCentre& c) { return to_text(c.changes("1", "2")); },
       "[]"},
      {"changes_filters",
       ok(Json{{"versions", Json::array({Json{{"version", "1"}, {"items", Json::array({"a"})}},
                                         Json{{"version", "2"}, {"items", "no"}}, 4})}}),
       [](CrewCentre& c) { return to_text(c.changes("1", "2")); },
       "[{\"version\": \"1\", \"items\": [\"a\"]}]"},
      {"latest_builds_missing", ok(Json{{"builds", Json::array()}}),
       [](CrewCentre& c) { return to_text(c.latest_builds()); }, "{}"},
      {"support_key_404", err(404, "x"), [](CrewCentre& c) { return opt(c.support_key()); },
       "nothing"},
      {"support_key_empty", Json{{"status", 200}},
       [](CrewCentre& c) { return opt(c.support_key()); }, "nothing"},
      {"lvar_probes_error", err(500, "x"), [](CrewCentre& c) { return to_text(c.lvar_probes()); },
       "[]"},
      {"xplane_learning_blocked", Json{{"status", 403}, {"body", "<html>Blocked</html>"}},
       [](CrewCentre& c) { return to_text(c.xplane_learning()); }, "[]"},
      {"addon_reading_null", ok(Json{{"addon_reading", nullptr}}),
       [](CrewCentre& c) { return std::string(c.addon_reading() ? "true" : "false"); }, "true"},
      {"addon_reading_false", ok(Json{{"addon_reading", false}}),
       [](CrewCentre& c) { return std::string(c.addon_reading() ? "true" : "false"); }, "false"},
      {"addon_reading_error", err(500, "x"),
       [](CrewCentre& c) { return std::string(c.addon_reading() ? "true" : "false"); },
       "ApiError 500 x"},
      {"data_check_one", ok(Json{{"datacheck", 1}}),
       [](CrewCentre& c) { return std::string(c.data_check() ? "true" : "false"); }, "false"},
      {"data_check_true", ok(Json{{"datacheck", true}}),
       [](CrewCentre& c) { return std::string(c.data_check() ? "true" : "false"); }, "true"},
      {"sign_out_500", err(500, "x"),
       [](CrewCentre& c) {
         c.sign_out();
         return std::string("quiet");
       },
       "quiet"},
  };
}

class Statuses : public CrewTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Statuses, GiveTheirResult) {
  const StatusCase& k = GetParam();
  crew().script(Json{{"path_prefix", "/api/v1/"}}, k.action, -1);
  auto cc = client();
  EXPECT_EQ(outcome(k.call, *cc), k.expect);
}

INSTANTIATE_TEST_SUITE_P(CrewCentre, Statuses, ::testing::ValuesIn(status_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrewTest, LiveMapSendsTheTagOnlyWhenGiven) {
  auto cc = client();
  crew().script(Json{{"path", "/api/v1/live"}}, Json{{"json", Json::object()}}, 2);
  cc->live_map("", "W/\"abc\"");
  EXPECT_EQ(crew().last_request()["headers"]["if-none-match"], "W/\"abc\"");
  cc->live_map();
  EXPECT_FALSE(crew().last_request()["headers"].contains("if-none-match"));
}

TEST_F(CrewTest, IdsAreWholeNumbersOrRefused) {
  EXPECT_EQ(whole_id(Json(12)), 12);
  EXPECT_EQ(whole_id(Json("12")), 12);
  EXPECT_EQ(whole_id(Json(12.0)), 12);
  EXPECT_EQ(whole_id(Json(" -3 ")), -3);
  for (const Json& bad : {Json(true), Json(12.5), Json("12a"), Json("1/2"), Json(nullptr),
                          Json::array(), Json(std::nan(""))})
    EXPECT_THROW(whole_id(bad), BadValue) << to_text(bad, DumpOptions{false, true, true});
  auto cc = client();
  EXPECT_THROW(cc->send_position(tracking::BookingId(Json("../me")), Json::object()), BadValue);
  EXPECT_THROW(cc->cockpit_ticket(tracking::BookingId(Json(false))), BadValue);
  EXPECT_TRUE(crew().requests().empty());
}

// ---------------------------------------------------------------- the sign-in flows, unscripted

TEST_F(CrewTest, SignInWithPasswordGivesAWorkingClient) {
  auto id = test_identity();
  auto signed_in =
      CrewCentre::sign_in(crew().https_base(), "pilot@example.com", "secret", "", "", id);
  ASSERT_TRUE(signed_in);
  EXPECT_FALSE(signed_in->api_key().empty());
  Json rec = crew().last_request();
  EXPECT_EQ(rec["body"], (Json{{"email", "pilot@example.com"},
                               {"password", "secret"},
                               {"code", ""},
                               {"device", "ACARS"},
                               {"machine", machine_fingerprint()}}));
  std::string auth = rec["headers"]["authorization"];
  EXPECT_TRUE(auth == "Bearer " || auth == "Bearer")
      << auth;  // an empty token leaves "Bearer " alone
  EXPECT_EQ(signed_in->me().json()["name"], "Dana Test");
  signed_in->sign_out();
  EXPECT_EQ(outcome([](CrewCentre& c) { return to_text(c.me().json()); }, *signed_in),
            "ApiError 401 Not signed in.");
}

TEST_F(CrewTest, SignInAsksForTheTwoStepCode) {
  crew().set_state(Json{{"two_step_code", "778899"}});
  auto id = test_identity();
  try {
    CrewCentre::sign_in(crew().https_base(), "pilot@example.com", "secret", "", "Desk", id);
    FAIL() << "no error";
  } catch (const ApiError& e) {
    EXPECT_NE(std::string(e.what()).find("two_step_required"), std::string::npos);
  }
  auto cc =
      CrewCentre::sign_in(crew().https_base(), "pilot@example.com", "secret", "778899", "Desk", id);
  EXPECT_EQ(crew().last_request()["body"]["device"], "Desk");
  EXPECT_TRUE(cc);
}

TEST_F(CrewTest, SignInWithCode) {
  auto id = test_identity();
  auto cc = CrewCentre::sign_in_with_code(crew().https_base(), "123456", "Laptop", id);
  EXPECT_EQ(crew().last_request()["body"],
            (Json{{"code", "123456"}, {"device", "Laptop"}, {"machine", machine_fingerprint()}}));
  EXPECT_EQ(cc->me().json()["pilot_id"], "NVA001");
  crew().script(Json{{"path", "/api/v1/auth/scan"}},
                Json{{"status", 404}, {"json", Json{{"detail", "Not Found"}}}});
  try {
    CrewCentre::sign_in_with_code(crew().https_base(), "123456", "", id);
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 404);
  }
}

TEST_F(CrewTest, BrowserSignInPollsUntilAllowed) {
  auto id = test_identity();
  Json start = CrewCentre::start_browser_sign_in(crew().https_base(), "", id);
  EXPECT_EQ(crew().last_request()["body"], (Json{{"device", "ACARS"}}));
  std::string code = start["device_code"];
  EXPECT_EQ(CrewCentre::finish_browser_sign_in(crew().https_base(), code, id), nullptr);  // 428
  EXPECT_EQ(crew().last_request()["body"],
            (Json{{"device_code", code}, {"machine", machine_fingerprint()}}));
  auto cc = CrewCentre::finish_browser_sign_in(crew().https_base(), code, id);
  ASSERT_TRUE(cc);
  EXPECT_EQ(cc->me().json()["name"], "Dana Test");
  crew().set_state(Json{{"device_denied", true}});
  try {
    CrewCentre::finish_browser_sign_in(crew().https_base(), code, id);
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 403);
    EXPECT_STREQ(e.what(), "denied");
  }
}

TEST_F(CrewTest, SignInWithoutTokenIsRefused) {
  crew().script(Json{{"path", "/api/v1/auth/token"}}, Json{{"json", Json{{"ok", true}}}});
  auto id = test_identity();
  EXPECT_THROW(CrewCentre::sign_in(crew().https_base(), "a", "b", "", "", id), ApiError);
}

TEST_F(CrewTest, SignOutFromAnUnreachableCrewCentreIsQuiet) {
  CrewCentre cc("https://127.0.0.1:1", "t", test_identity(), 2);
  EXPECT_NO_THROW(cc.sign_out());
}

// ---------------------------------------------------------------- the flight road, unscripted

TEST_F(CrewTest, FlightRoadAgainstTheDefaultCrewCentre) {
  auto cc = client();
  auto booking = cc->current_booking();
  ASSERT_TRUE(booking);
  const tracking::BookingId id((*booking)["id"]);
  EXPECT_EQ(cc->bookings()->size(), 1u);
  EXPECT_EQ(cc->lvar_probes(), Json::array());
  EXPECT_TRUE(cc->addon_reading());
  EXPECT_TRUE(cc->support_key()->contains("public"));
  EXPECT_EQ((*cc->efb_checklist(id))["checklist"]["state"], "missing");
  Json answer = cc->send_position(id, Json{{"lat", 50.0}, {"lon", 8.0}});
  EXPECT_EQ(answer["online"], true);
  cc->send_positions(id, Json::array({Json{{"lat", 1.0}}, Json{{"lat", 2.0}}}));
  EXPECT_EQ(cc->messages(id), Json::array());
  Json filed = cc->file_pirep(id, Json{{"track", Json::array()}, {"fuel_used_kg", 4200}});
  EXPECT_TRUE(is_int(filed["id"]));
  Json st = crew().state();
  EXPECT_EQ(st["positions"].size(), 3u);
  EXPECT_EQ(st["pireps"][0]["pirep"]["fuel_used_kg"], 4200);
  EXPECT_GT(cc->server_time(), 1.7e9);
  EXPECT_EQ(outcome([](CrewCentre& c) { return opt(c.messages(999)); }, *cc),
            "ApiError 404 Booking not found");
}

}  // namespace
}  // namespace acars::crewcentre::test
