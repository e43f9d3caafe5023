#include "acars/web/page/page_calls.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"

namespace acars::web {
namespace {

std::string shown(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "none"; }
std::string shown(const std::string& s) { return "'" + s + "'"; }
std::string shown(bool b) { return b ? "true" : "false"; }

// Writes down every action it is asked for, with its arguments.
class RecordingActions : public Actions {
 public:
  std::vector<std::string> got;
  std::string site_ = "https://crew.example";
  std::optional<std::string> refused, question, summary, verify;

  void note(std::string line) { got.push_back(std::move(line)); }

  Json texts() override { return {{"Sign in", "Sign in"}}; }
  Json state() override { return {{"screen", "sign"}}; }
  void start() override { note("start"); }
  void stop_flight() override { note("stop_flight"); }
  void finish_flight(std::optional<std::string> notes) override {
    note("finish_flight " + shown(notes));
  }
  void set_notes(const std::string& text) override { note("set_notes " + shown(text)); }
  void mute(bool on) override { note("mute " + shown(on)); }
  void send_chat(const std::string& text) override { note("send_chat " + shown(text)); }
  void read_messages() override { note("read_messages"); }
  void refresh_by_hand() override { note("refresh_by_hand"); }
  void pick_booking(const tracking::BookingId& id) override {
    note("pick_booking " + to_text(id.json()));
  }
  void answer_question(std::int64_t id, const std::string& text) override {
    note("answer_question " + std::to_string(id) + " " + shown(text));
  }
  void done_summary() override { note("done_summary"); }
  void answer(std::int64_t id, const std::string& choice, const std::string& value) override {
    note("answer " + std::to_string(id) + " " + shown(choice) + " " + shown(value));
  }
  void cockpit_link() override { note("cockpit_link"); }
  void cockpit_unlink() override { note("cockpit_unlink"); }
  void cockpit_press(const std::string& what) override { note("cockpit_press " + shown(what)); }
  void cockpit_sync() override { note("cockpit_sync"); }
  void cockpit_watch(const std::string& id, const std::string& flight) override {
    note("cockpit_watch " + shown(id) + " " + shown(flight));
  }
  void cockpit_stop_watching() override { note("cockpit_stop_watching"); }
  void cockpit_unwatch(const std::string& user) override { note("cockpit_unwatch " + shown(user)); }
  void cockpit_share_code() override { note("cockpit_share_code"); }
  void copy_overlay_url() override { note("copy_overlay_url"); }
  void cockpit_invite_pilot() override { note("cockpit_invite_pilot"); }
  void cockpit_cancel_invite() override { note("cockpit_cancel_invite"); }
  void cockpit_join_code() override { note("cockpit_join_code"); }
  void cockpit_answer(bool accept) override { note("cockpit_answer " + shown(accept)); }
  void watch_live(bool on) override { note("watch_live " + shown(on)); }
  void open_efb() override { note("open_efb"); }
  void open_booking_page() override { note("open_booking_page"); }
  void open_my_aircraft() override { note("open_my_aircraft"); }
  void open_terms() override { note("open_terms"); }
  void logs_folder() override { note("logs_folder"); }
  void report_problem() override { note("report_problem"); }
  void discard_unreadable() override { note("discard_unreadable"); }
  void set_compact(bool on) override { note("set_compact " + shown(on)); }
  void browser_sign_in() override { note("browser_sign_in"); }
  void cancel_browser_sign_in() override { note("cancel_browser_sign_in"); }
  void sign_in(const std::string& email, const std::string& password,
               const std::string& code) override {
    note("sign_in " + shown(email) + " " + shown(password) + " " + shown(code));
  }
  void code_sign_in(const std::string& code) override { note("code_sign_in " + shown(code)); }
  void set_server(const std::string& address) override { note("set_server " + shown(address)); }
  void sign_out() override { note("sign_out"); }
  void set_setting(const std::string& name, const Json& value) override {
    note("set_setting " + shown(name) + " " + to_text(value));
  }
  void set_sim(const std::string& kind) override { note("set_sim " + shown(kind)); }
  void test_sound() override { note("test_sound"); }
  void stop_sound() override { note("stop_sound"); }
  void test_voice() override { note("test_voice"); }
  void stop_voice() override { note("stop_voice"); }
  void update_now() override { note("update_now"); }
  void check_update() override { note("check_update"); }
  void open_store_update() override { note("open_store_update"); }
  void dismiss_store_update() override { note("dismiss_store_update"); }
  void remove() override { note("remove"); }
  void teach_open() override { note("teach_open"); }
  void teach_record(const std::string& label) override { note("teach_record " + shown(label)); }
  void teach_find(const std::string& name) override { note("teach_find " + shown(name)); }
  void teach_not_shown(const std::string& name) override { note("teach_not_shown " + shown(name)); }
  void teach_undo_not_shown(const std::string& name) override {
    note("teach_undo_not_shown " + shown(name));
  }
  void teach_send() override { note("teach_send"); }
  void teach_close() override { note("teach_close"); }

  std::string site() const override { return site_; }
  std::optional<std::string> booking_refused() const override { return refused; }
  std::optional<std::string> question_url(const std::string& id) const override {
    return id == "9001" ? question : std::nullopt;
  }
  std::optional<std::string> summary_url() const override { return summary; }
  std::optional<std::string> verify_url() const override { return verify; }
  void open_url(const std::string& url) override { note("open_url " + url); }
};

struct CallCase {
  const char* name;
  const char* args;  // the page's argument list
  const char* want;  // the action reached, "" for none
};

// Every call with the page's arguments left out, and some with arguments given.
const CallCase kCases[] = {
    {"start", "[]", "start"},
    {"stop", "[]", "stop_flight"},
    {"finish", "[]", "finish_flight none"},
    {"finish", R"(["late"])", "finish_flight 'late'"},
    {"set_notes", "[]", "set_notes ''"},
    {"mute", "[]", "mute true"},
    {"mute", "[false]", "mute false"},
    {"send_message", "[]", "send_chat ''"},
    {"read_messages", "[]", "read_messages"},
    {"refresh", "[]", "refresh_by_hand"},
    {"pick_booking", "[]", "pick_booking null"},
    {"pick_booking", "[4711]", "pick_booking 4711"},
    {"answer_question", "[]", "answer_question 0 ''"},
    {"answer_question", R"([12, "fuel was fine"])", "answer_question 12 'fuel was fine'"},
    {"done", "[]", "done_summary"},
    {"answer", "[]", "answer 0 '' ''"},
    {"answer", R"([3, 4711, "x"])", "answer 3 '4711' 'x'"},
    {"cockpit_link", "[]", "cockpit_link"},
    {"cockpit_unlink", "[]", "cockpit_unlink"},
    {"cockpit_request", "[]", "cockpit_press ''"},
    {"cockpit_sync", "[]", "cockpit_sync"},
    {"cockpit_watch", "[]", "cockpit_watch '' ''"},
    {"cockpit_watch", R"(["77|NVA12|x"])", "cockpit_watch '77' 'NVA12|x'"},
    {"cockpit_watch", "[77]", "cockpit_watch '77' ''"},
    {"cockpit_stop_watching", "[]", "cockpit_stop_watching"},
    {"cockpit_unwatch", "[]", "cockpit_unwatch ''"},
    {"cockpit_share_code", "[]", "cockpit_share_code"},
    {"copy_overlay_url", "[]", "copy_overlay_url"},
    {"cockpit_invite_pilot", "[]", "cockpit_invite_pilot"},
    {"cockpit_cancel_invite", "[]", "cockpit_cancel_invite"},
    {"cockpit_join_code", "[]", "cockpit_join_code"},
    {"cockpit_answer", "[]", "cockpit_answer false"},
    {"cockpit_answer", R"(["yes"])", "cockpit_answer true"},
    {"cockpit_answer", "[1]", "cockpit_answer true"},
    {"cockpit_answer", R"(["1"])", "cockpit_answer true"},
    {"cockpit_answer", R"(["true"])", "cockpit_answer false"},
    {"cockpit_answer", "[2]", "cockpit_answer false"},
    {"cockpit_answer", R"(["no"])", "cockpit_answer false"},
    {"watch_live", "[]", "watch_live false"},
    {"watch_live", "[true]", "watch_live true"},
    {"open_efb", "[]", "open_efb"},
    {"open_booking_page", "[]", "open_booking_page"},
    {"open_refused_link", "[]", ""},
    {"open_question", "[]", ""},
    {"open_my_aircraft", "[]", "open_my_aircraft"},
    {"open_terms", "[]", "open_terms"},
    {"open_pirep", "[]", ""},
    {"open_verify", "[]", ""},
    {"open_logs", "[]", "logs_folder"},
    {"report_problem", "[]", "report_problem"},
    {"discard_unreadable", "[]", "discard_unreadable"},
    {"compact", "[]", "set_compact true"},
    {"compact", "[false]", "set_compact false"},
    {"browser_sign_in", "[]", "browser_sign_in"},
    {"cancel_browser_sign_in", "[]", "cancel_browser_sign_in"},
    {"sign_in", "[]", "sign_in '' '' ''"},
    {"sign_in", R"(["a@b.c", "pw"])", "sign_in 'a@b.c' 'pw' ''"},
    {"code_sign_in", "[]", "code_sign_in ''"},
    {"set_server", "[]", "set_server ''"},
    {"sign_out", "[]", "sign_out"},
    {"set_setting", "[]", "set_setting '' null"},
    {"set_setting", R"(["volume", 40])", "set_setting 'volume' 40"},
    {"set_sim", "[]", "set_sim 'auto'"},
    {"set_sim", R"(["xplane"])", "set_sim 'xplane'"},
    {"test_sound", "[]", "test_sound"},
    {"stop_sound", "[]", "stop_sound"},
    {"test_voice", "[]", "test_voice"},
    {"stop_voice", "[]", "stop_voice"},
    {"update_now", "[]", "update_now"},
    {"check_update", "[]", "check_update"},
    {"open_store_update", "[]", "open_store_update"},
    {"dismiss_store_update", "[]", "dismiss_store_update"},
    {"remove", "[]", "remove"},
    {"teach_open", "[]", "teach_open"},
    {"teach_record", "[]", "teach_record ''"},
    {"teach_find", "[]", "teach_find ''"},
    {"teach_not_shown", "[]", "teach_not_shown ''"},
    {"teach_undo_not_shown", "[]", "teach_undo_not_shown ''"},
    {"teach_send", "[]", "teach_send"},
    {"teach_close", "[]", "teach_close"},
};

TEST(PageCalls, EveryCallReachesItsActionWithItsDefaults) {
  std::set<std::string> named{"texts", "state"};
  for (const CallCase& c : kCases) {
    RecordingActions actions;
    EXPECT_EQ(run_page_call(actions, c.name, parse_json(c.args)), parse_json(R"({"ok": true})"))
        << c.name;
    const std::vector<std::string> want =
        *c.want ? std::vector<std::string>{c.want} : std::vector<std::string>{};
    EXPECT_EQ(actions.got, want) << c.name << " " << c.args;
    named.insert(c.name);
  }
  // The table above names every call, and the calls are exactly these 64.
  std::set<std::string> offered{"texts", "state"};
  for (const PageCall& call : page_calls()) offered.insert(std::string(call.name));
  EXPECT_EQ(offered.size(), kPageCallCount);
  EXPECT_EQ(named, offered);
  for (const std::string& name : offered) EXPECT_TRUE(is_page_call(name)) << name;
  EXPECT_FALSE(is_page_call("open_url"));
  EXPECT_FALSE(is_page_call("_summary"));
}

TEST(PageCalls, TextsAndStateAnswerTheirRecords) {
  RecordingActions actions;
  EXPECT_EQ(run_page_call(actions, "texts", Json::array()), (Json{{"Sign in", "Sign in"}}));
  EXPECT_EQ(run_page_call(actions, "state", Json::array()), (Json{{"screen", "sign"}}));
}

TEST(PageCalls, BadArgumentTypesAnswerTheErrorRecord) {
  const std::pair<const char*, const char*> cases[] = {
      {"set_notes", "[5]"},          {"mute", R"(["yes"])"},    {"answer", R"(["3"])"},
      {"answer_question", "[1.5]"},  {"pick_booking", "[[1]]"}, {"sign_in", R"([{"email": "a"}])"},
      {"cockpit_request", "[true]"}, {"compact", "[1]"},        {"start", R"({"a": 1})"},
      {"open_question", "[[9001]]"},
  };
  for (const auto& [name, args] : cases) {
    RecordingActions actions;
    std::string told;
    const Json answer =
        run_page_call(actions, name, parse_json(args), [&](const std::string& e) { told = e; });
    ASSERT_EQ(answer["ok"], false) << name << " " << args;
    EXPECT_TRUE(answer.at("error").get<std::string>().starts_with("WrongType: ")) << answer;
    EXPECT_EQ(told, answer["error"]);
    EXPECT_TRUE(actions.got.empty()) << name;
  }
  RecordingActions actions;
  EXPECT_EQ(run_page_call(actions, "open_url", parse_json(R"(["https://x"])")),
            parse_json(R"({"ok": false, "error": "MissingKey: no page call open_url"})"));
  EXPECT_TRUE(actions.got.empty());
}

TEST(PageCalls, AnActionThatFailsAnswersItsKindAndMessage) {
  struct Failing : RecordingActions {
    void start() override { throw MissingKey("'booking'"); }
  } actions;
  std::string told;
  EXPECT_EQ(run_page_call(actions, "start", Json::array(), [&](const std::string& e) { told = e; }),
            parse_json(R"({"ok": false, "error": "MissingKey: 'booking'"})"));
  EXPECT_EQ(told, "MissingKey: 'booking'");
}

TEST(PageCalls, AddressCallsOpenOnlyAddressesUnderTheSite) {
  struct Case {
    const char* call;
    const char* args;
    std::function<void(RecordingActions&)> set;
    const char* opened;  // "" for nothing
  };
  const Case cases[] = {
      {"open_refused_link", "[]",
       [](RecordingActions& a) {
         a.refused = "Closed: see https://crew.example/va/nva/bookings/7).. or call us";
       },
       "https://crew.example/va/nva/bookings/7"},
      {"open_refused_link", "[]",
       [](RecordingActions& a) { a.refused = "See http://crew.example.evil.test/x."; }, ""},
      {"open_refused_link", "[]",
       [](RecordingActions& a) { a.refused = "See https://elsewhere.test/crew.example/"; }, ""},
      {"open_refused_link", "[]", [](RecordingActions& a) { a.refused = "No link here"; }, ""},
      {"open_question", "[9001]",
       [](RecordingActions& a) { a.question = "https://crew.example/va/nva/pireps/9001"; },
       "https://crew.example/va/nva/pireps/9001"},
      {"open_question", R"(["9001"])",
       [](RecordingActions& a) { a.question = "https://crew.example/va/nva/pireps/9001"; },
       "https://crew.example/va/nva/pireps/9001"},
      {"open_question", "[9002]",
       [](RecordingActions& a) { a.question = "https://crew.example/va/nva/pireps/9001"; }, ""},
      {"open_question", "[9001]",
       [](RecordingActions& a) { a.question = "https://crew.examplex/pireps/9001"; }, ""},
      {"open_pirep", "[]",
       [](RecordingActions& a) { a.summary = "https://crew.example/va/nva/pireps/1"; },
       "https://crew.example/va/nva/pireps/1"},
      {"open_pirep", "[]",
       [](RecordingActions& a) { a.summary = "https://other.example/va/nva/pireps/1"; }, ""},
      {"open_pirep", "[]",
       [](RecordingActions& a) {
         a.site_ = "";
         a.summary = "/x";
       },
       ""},
      {"open_verify", "[]", [](RecordingActions& a) { a.verify = "https://crew.example/device"; },
       "https://crew.example/device"},
      {"open_verify", "[]", [](RecordingActions& a) { a.verify = "file:///etc/passwd"; }, ""},
      {"open_verify", "[]", [](RecordingActions& a) { a.verify = "javascript:alert(1)"; }, ""},
  };
  for (const Case& c : cases) {
    RecordingActions actions;
    c.set(actions);
    EXPECT_EQ(run_page_call(actions, c.call, parse_json(c.args))["ok"], true) << c.call;
    const std::vector<std::string> want =
        *c.opened ? std::vector<std::string>{std::string("open_url ") + c.opened}
                  : std::vector<std::string>{};
    EXPECT_EQ(actions.got, want) << c.call << " " << c.args;
  }
}

}  // namespace
}  // namespace acars::web
