// Signing in and out, options, reports and removal, driven by a window-free front end against
// the development crew centre.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "acars/base/app.hpp"
#include "acars/base/diagnostics.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/flightlog.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/flight/headless_controller.hpp"

namespace acars::flight::test {
namespace {

using crewcentre::test::devcrew;
using crewcentre::test::test_identity;

// Drives a front end without a window through the password, code and browser sign-ins, signing
// out, options, reports and removal. A test scripts devcrew's answers, makes the front end with
// front(), starts an operation and then compares the events posted, the settings saved and the
// requests devcrew recorded. The fake clock, bridge and Discord objects are shared with the front
// end, so a test reads from them afterwards what was slept, reset or cleared. Revocations and
// reports run on other threads, which is why their effects are awaited with eventually() or the
// event queue. Identity, clock and limits have to be set before front() is called.
const KindSet kKinds = kinds_of<event::Log, event::SignedIn, event::NeedCode, event::SignInFailed,
                                event::BrowserWaiting, event::BrowserFailed, event::ProblemSent>();

// A test clock that keeps every sleep and lets the test act at each one.
class SleepClock final : public Clock {
 public:
  // Moves on only through sleep(), so ten minutes of polling pass at once and the measured waits
  // don't depend on the machine.
  double monotonic() const override { return mono_; }
  // Tied to the same counter at a fixed offset, so both times advance together and can't drift
  // apart.
  double wall() const override { return 1.7e9 + mono_; }
  // Notes the wait and moves the time before it calls on_sleep, so the hook already sees the time
  // after the sleep. The hook gets the number of sleeps so far, 1 at the first. No real time is
  // spent.
  void sleep(double seconds) override {
    sleeps.push_back(seconds);
    mono_ += seconds;
    if (on_sleep) on_sleep(sleeps.size());
  }
  // The waits in call order; the browser tests compare the whole list to check how the polling
  // interval grows.
  std::vector<double> sleeps;
  // May stay empty. It runs inside sleep() on the caller's thread, so what it changes is in place
  // before the polling loop goes on.
  std::function<void(std::size_t n)> on_sleep;

 private:
  double mono_ = 1000;
};

// Counts what the sign-outs ask of the EFB bridge and the chat presence.
class CountingBridge final : public panel::EfbBridge {
 public:
  // A count rather than a flag: a second reset within one operation fails the tests that expect 1.
  void reset() override { ++resets; }
  void close() override {}
  int resets = 0;
};
class CountingDiscord final : public panel::DiscordStatus {
 public:
  void show(const Json&, const std::string&) override {}
  // Tells the two sign-outs apart: the pilot's own clears the presence once, the one ordered by
  // the crew centre leaves this at 0.
  void clear() override { ++clears; }
  void close() override {}
  int clears = 0;
};

// Holds the parts a front end is made from and makes it on demand, because tests change some of
// them first. Members are destroyed in reverse order of declaration, so `c` has to stay last: it
// goes before the rig's folder and the shared fakes.
class SignInTest : public ::testing::Test {
 protected:
  // The tests share one devcrew, so the scripts, tokens and recorded requests of the test before
  // have to go first.
  void SetUp() override { devcrew().reset(); }

  // A front end on the rig; `identity` may be changed before it is made.
  HeadlessController& front(bool signed_in = false) {
    // Written before the controller is made, so that it starts out signed in. dev-token is a token
    // devcrew holds after a reset; has_token() looks for it later.
    if (signed_in) rig.settings(Json{{"url", devcrew().https_base()}, {"key", "dev-token"}});
    // Uses `identity` as it stands at this moment: a trace callback has to be in it before front()
    // is called.
    ControllerServices s = rig.services(identity);
    s.clock = clock;
    // The factory hands back the test's own object, captured as a shared pointer. Test and
    // controller own it together, so the counter can be read whatever becomes of the front end.
    s.make_efb = [b = bridge](const panel::ClientSource&, const panel::BookingSource&) {
      return b;
    };
    s.make_discord = [d = discord](const SettingsGetter&, const SettingsSave&) { return d; };
    if (revoke_wait_s) s.revoke_wait_s = *revoke_wait_s;
    // The new front end is complete before the assignment destroys the one of an earlier call. A
    // reference from an earlier front() in the same test is dead from here on.
    c = std::make_unique<HeadlessController>(std::move(s), false, kKinds);
    return *c;
  }
  // The kinds drained now.
  std::vector<std::string> drained() {
    // The list grows over several calls: in the two-step test the second call returns NeedCode and
    // SignedIn, not just the new event. Indexes count from the first event of this front end.
    c->drain();
    return c->kinds();
  }
  // The payload of the event at position `i`, counted from 0 in the list drained() returns. A test
  // checks that list first, so it knows that `E` is the kind at that place.
  template <EventRecord E>
  E data(std::size_t i) const {
    return c->at<E>(i);
  }
  std::string text_at(std::size_t i) const { return c->text_at(i); }
  // Counts by path alone, whatever the method: a sign-in (POST) and a revocation (DELETE) both
  // count for auth/token. The count starts anew with devcrew().reset().
  static int requests_to(const std::string& path) {
    int n = 0;
    for (const Json& r : devcrew().requests())
      if (r["path"] == "/api/v1/" + path) ++n;
    return n;
  }
  // Looks in devcrew's own list, so it shows whether a revocation arrived, not merely that the
  // client forgot its key.
  static bool has_token(const std::string& token) {
    const Json tokens = devcrew().state()["tokens"];
    return std::find(tokens.begin(), tokens.end(), Json(token)) != tokens.end();
  }
  // Waits up to 60 s for `done`: a request may take many seconds on a loaded machine.
  static bool eventually(const std::function<bool()>& done) {
    // 1200 rounds with 50 ms between them make the 60 s, plus whatever `done` itself takes.
    for (int i = 0; i < 1200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more look after the last sleep, so a condition met during it still counts.
    return done();
  }

  Rig rig;
  crewcentre::ClientIdentity identity = test_identity();
  // The revocation's limit, set before the front end is made; nothing: the controller's own.
  std::optional<double> revoke_wait_s;
  // A limit no loaded machine runs out, for a test that checks the revocation was done.
  static constexpr double kRevokeDone = 120;
  std::shared_ptr<SleepClock> clock = std::make_shared<SleepClock>();
  std::shared_ptr<CountingBridge> bridge = std::make_shared<CountingBridge>();
  std::shared_ptr<CountingDiscord> discord = std::make_shared<CountingDiscord>();
  std::unique_ptr<HeadlessController> c;
};

// ---------------------------------------------------------------- password and code

TEST_F(SignInTest, TwoStepSignInAsksForTheCodeThenSignsIn) {
  // Makes devcrew ask for this code. The first attempt below leaves it out and has to end in
  // NeedCode instead of a failure.
  devcrew().set_state({{"two_step_code", "654321"}});
  auto& ctl = front();
  const std::string url = devcrew().https_base();
  do_sign_in(ctl, url, "pilot@example.com", "secret");
  EXPECT_EQ(drained(), names<event::NeedCode>());
  do_sign_in(ctl, url, "pilot@example.com", "secret", "654321");
  ASSERT_EQ(drained(), (names<event::NeedCode, event::SignedIn>()));

  // Position 1, since the NeedCode of the first attempt is still at 0.
  const auto record = data<event::SignedIn>(1).record;
  const Json tokens = devcrew().state()["tokens"];
  // The address and the key, nothing more: neither the e-mail nor the password may end up in the
  // record that is saved.
  ASSERT_EQ(record.json().size(), 2u);
  EXPECT_EQ(record.url_as_stored(), url);
  ASSERT_TRUE(record.key());
  // The key isn't known beforehand, so it is looked up among the tokens devcrew has given out.
  EXPECT_NE(std::find(tokens.begin(), tokens.end(), Json(*record.key())), tokens.end());
  // The last request is the second attempt, the one that carried the code.
  const Json sent = devcrew().last_request()["body"];
  EXPECT_EQ(sent["device"], detail::device_name());
  EXPECT_EQ(sent["code"], "654321");

  // Adopting it: saved as it is, the panel shows the idle state.
  EXPECT_FALSE(ctl.cfg().signed_in());
  // The SignedIn event by itself leaves the settings alone, as the check above shows. This call
  // saves the record, sets the panel's status and resets the bridge.
  ctl.account().apply_sign_in(record);
  EXPECT_TRUE(ctl.cfg().signed_in());
  EXPECT_EQ(rig.saved(), record.json());
  EXPECT_EQ(rig.feed->status(), panel::idle(true));
  EXPECT_EQ(bridge->resets, 1);
}

// Runs failing sign-ins of both forms and compares what the pilot gets to read. Password rows ask
// auth/token, code rows auth/scan. 404 and 405 both mean that the crew centre takes no codes, so
// they share one text.
TEST_F(SignInTest, RefusalsAndFailuresBecomeTheirTexts) {
  struct Case {
    const char* name;
    Json script;  // the answer to the sign-in, or null for devcrew's own
    bool code;    // one-time code sign-in
    std::string address, secret, text;
  };
  const std::string url = devcrew().https_base();
  const std::vector<Case> cases{
      {"wrong password", nullptr, false, url, "nope", "Wrong e-mail or password."},
      {"wrong code", nullptr, true, url, "000000", "That code isn't valid."},
      {"no codes (404)", Json{{"status", 404}, {"json", {{"detail", "Not Found"}}}}, true, url,
       "123456", "The crew centre doesn't take codes yet. Use your browser instead."},
      {"no codes (405)", Json{{"status", 405}, {"json", {{"detail", "Method Not Allowed"}}}}, true,
       url, "123456", "The crew centre doesn't take codes yet. Use your browser instead."},
      {"nobody listening", nullptr, false, "https://127.0.0.1:1", "secret",
       "Can't reach https://127.0.0.1:1 ("},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Without this a script of the row before could answer the next one.
    devcrew().reset();
    if (!k.script.is_null())
      devcrew().script({{"path", k.code ? "/api/v1/auth/scan" : "/api/v1/auth/token"}}, k.script);
    // A new front end for the row: its event list starts empty, so position 0 is this row's
    // failure.
    auto& ctl = front();
    if (k.code) {
      do_code_sign_in(ctl, k.address, k.secret);
    } else {
      do_sign_in(ctl, k.address, "pilot@example.com", k.secret);
    }
    ASSERT_EQ(drained(), names<event::SignInFailed>());
    // Compares the beginning only. The text for the address where nobody listens goes on after the
    // bracket with a reason that isn't fixed here.
    EXPECT_EQ(text_at(0).substr(0, k.text.size()), k.text);
  }
}

// Plain http is accepted because devcrew runs on this computer. The record has to keep the http
// address as it was given and not turn it into https.
TEST_F(SignInTest, CodeSignInOverLocalHttpSignsIn) {
  auto& ctl = front();
  do_code_sign_in(ctl, devcrew().http_base(), "123456");
  ASSERT_EQ(drained(), names<event::SignedIn>());
  EXPECT_EQ(data<event::SignedIn>(0).record.url_as_stored(), devcrew().http_base());
}

// The address has to be judged before anything leaves. The trace would show a request and `opened`
// a browser page, and both have to stay empty for the three ways to sign in.
TEST_F(SignInTest, ARemotePlainHttpAddressIsRefusedBeforeAnyRequest) {
  std::vector<crewcentre::RequestTrace> traces;
  // Records the requests of this front end, so it has to be set before front() below.
  identity = test_identity(&traces);
  auto& ctl = front();
  const std::string text = "Use an https address (plain http only for a server on this computer).";
  // A remote host over http, a local one with a user name and password in the address, and a
  // scheme that is neither http nor https although the host is local.
  for (const std::string address :
       {"http://crew.example.org", "http://pilot:pw@localhost", "ftp://127.0.0.1"}) {
    do_sign_in(ctl, address, "pilot@example.com", "secret");
    do_code_sign_in(ctl, address, "123456");
    do_browser_sign_in(ctl, address);
  }
  // Three addresses times three ways to sign in.
  ASSERT_EQ(drained().size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    // The calls go password, code, browser for each address, so positions 2, 5 and 8 are the
    // browser's failures and the others are SignInFailed.
    EXPECT_EQ(c->kinds()[i],
              i % 3 == 2 ? kind_name<event::BrowserFailed>() : kind_name<event::SignInFailed>());
    EXPECT_EQ(text_at(i), text);
  }
  EXPECT_TRUE(traces.empty());
  EXPECT_TRUE(rig.opened->empty());
}

// The whole name is held to 80 characters. The prefix "ACARS on " takes 9 of them, which leaves 71
// for the host: a name of 100 letters is cut to 71.
TEST(DeviceName, IsTheNetworkNameCut) {
  EXPECT_EQ(detail::device_name(""), "ACARS on this computer");
  EXPECT_EQ(detail::device_name("hangar-pc"), "ACARS on hangar-pc");
  EXPECT_EQ(detail::device_name(std::string(100, 'h')), "ACARS on " + std::string(71, 'h'));
  char host[256] = {};
  // One byte less than the buffer is offered, and the buffer starts out zeroed, so the name is
  // terminated even when the system cuts it.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(detail::device_name(), detail::device_name(host));
}

// ---------------------------------------------------------------- browser

TEST_F(SignInTest, BrowserSignInShowsTheCodeOpensThePageAndSignsIn) {
  auto& ctl = front();
  do_browser_sign_in(ctl, devcrew().https_base());
  ASSERT_EQ(drained(), (names<event::BrowserWaiting, event::SignedIn>()));
  const auto waiting = data<event::BrowserWaiting>(0);
  EXPECT_EQ(waiting.user_code, "ABCD-EFGH");
  // A list of one: the page from devcrew's answer is opened, and opened once.
  EXPECT_EQ(*rig.opened, std::vector<std::string>{waiting.verify_url});
  // devcrew answers 428 once, then allows it; it asks for one second between polls.
  EXPECT_EQ(clock->sleeps, (std::vector<double>{1, 1}));
  // The 428 and the answer with the token. Two sleeps go with two polls, because the loop waits
  // before it asks, the first time too.
  EXPECT_EQ(requests_to("auth/device/token"), 2);
  EXPECT_EQ(data<event::SignedIn>(1).record.url_as_stored(), devcrew().https_base());
}

TEST_F(SignInTest, BrowserPollingBacksOffOnBusyAnswersUpToThirtySeconds) {
  // Without interval and expires_in: every 3 s; 429 and 5xx double it up to 30 s.
  devcrew().script(
      {{"path", "/api/v1/auth/device"}},
      {{"json",
        {{"device_code", "dc-1"}, {"user_code", "WXYZ"}, {"verify_url", "https://x.example/d"}}}});
  // Scripted answers for one path are used up in the order they were added, and the last argument
  // says how many times: three 503, then 429, 500, 428 and the token, seven polls in all.
  devcrew().script({{"path", "/api/v1/auth/device/token"}},
                   {{"status", 503}, {"json", {{"detail", "busy"}}}}, 3);
  devcrew().script({{"path", "/api/v1/auth/device/token"}},
                   {{"status", 429}, {"json", {{"detail", "slow"}}}}, 1);
  devcrew().script({{"path", "/api/v1/auth/device/token"}},
                   {{"status", 500}, {"json", {{"detail", "oops"}}}}, 1);
  devcrew().script({{"path", "/api/v1/auth/device/token"}},
                   {{"status", 428}, {"json", {{"detail", "pending"}}}}, 1);
  devcrew().script({{"path", "/api/v1/auth/device/token"}}, {{"json", {{"token", "tok-9"}}}}, 1);
  auto& ctl = front();
  do_browser_sign_in(ctl, devcrew().https_base());
  ASSERT_EQ(drained(), (names<event::BrowserWaiting, event::SignedIn>()));
  // Starts at the default of 3. The three 503 double it to 6, 12 and 24; the 429 would make it 48
  // and is held at 30, where the 500 leaves it too. The 428 means still waiting and doesn't bring
  // the interval back down, so the seventh wait is 30 as well.
  EXPECT_EQ(clock->sleeps, (std::vector<double>{3, 6, 12, 24, 30, 30, 30}));
  EXPECT_EQ(data<event::SignedIn>(1).record.key(), "tok-9");
}

// An expires_in of 0 counts as not given, so the default of 600 s applies instead of a link that
// is dead at once.
TEST_F(SignInTest, WithoutAnExpiryTheLinkLastsTenMinutes) {
  devcrew().script(
      {{"path", "/api/v1/auth/device"}},
      {{"json",
        {{"device_code", "dc-1"}, {"verify_url", "https://x.example/d"}, {"expires_in", 0}}}});
  // With -1 the answer doesn't run out, so the polling is ended by the expiry alone.
  devcrew().script({{"path", "/api/v1/auth/device/token"}},
                   {{"status", 502}, {"json", {{"detail", "down"}}}}, -1);
  auto& ctl = front();
  do_browser_sign_in(ctl, devcrew().https_base());
  ASSERT_EQ(drained(), (names<event::BrowserWaiting, event::BrowserFailed>()));
  EXPECT_EQ(text_at(1), "The sign-in link expired. Try again.");
  double slept = 0;
  for (double s : clock->sleeps) slept += s;
  // The last poll started before the ten minutes were up.
  EXPECT_GE(slept, 600);
  // The waits are 3, 6, 12 and 24, together 45, and then 30 each. Eighteen of these reach 585,
  // still under 600, so one more is allowed and ends at 615.
  EXPECT_LT(slept - clock->sleeps.back(), 600);
  // One poll for each wait, the one after the last wait included: the expiry is looked at before
  // sleeping, not between sleep and request.
  EXPECT_EQ(requests_to("auth/device/token"), static_cast<int>(clock->sleeps.size()));
}

// The 0.2 s asked for is raised to 1 s. With 2.5 s to live, waits begin at 0, 1 and 2 s; after the
// third it is 3 s and the link has expired.
TEST_F(SignInTest, BrowserPollsAtLeastEverySecondUntilTheLinkExpires) {
  devcrew().script({{"path", "/api/v1/auth/device"}}, {{"json",
                                                        {{"device_code", "dc-1"},
                                                         {"verify_url", "https://x.example/d"},
                                                         {"interval", 0.2},
                                                         {"expires_in", 2.5}}}});
  devcrew().script({{"path", "/api/v1/auth/device/token"}},
                   {{"status", 428}, {"json", {{"detail", "pending"}}}}, -1);
  auto& ctl = front();
  do_browser_sign_in(ctl, devcrew().https_base());
  ASSERT_EQ(drained(), (names<event::BrowserWaiting, event::BrowserFailed>()));
  EXPECT_EQ(text_at(1), "The sign-in link expired. Try again.");
  EXPECT_EQ(clock->sleeps, (std::vector<double>{1, 1, 1}));
}

// A refusal ends the loop, while the 503 in front of it is merely retried. A 403 with "denied"
// gets the controller's own text, another 403 shows the server's words, and 400 and 404 both read
// as an expired link.
TEST_F(SignInTest, BrowserRefusalsEndThePolling) {
  struct Case {
    Json answer;
    std::string text;
  };
  const std::vector<Case> cases{
      {{{"status", 403}, {"json", {{"detail", "denied"}}}}, "You pressed Cancel in the browser."},
      {{{"status", 403}, {"json", {{"detail", "This account is suspended."}}}},
       "This account is suspended."},
      {{{"status", 400}, {"json", {{"detail", "expired"}}}},
       "The sign-in link expired. Try again."},
      {{{"status", 404}, {"json", {{"detail", "Not Found"}}}},
       "The sign-in link expired. Try again."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    devcrew().reset();
    // A busy answer comes first, so the refusal meets a loop that is already running.
    devcrew().script({{"path", "/api/v1/auth/device/token"}},
                     {{"status", 503}, {"json", {{"detail", "x"}}}}, 1);
    devcrew().script({{"path", "/api/v1/auth/device/token"}}, k.answer, 1);
    auto& ctl = front();
    do_browser_sign_in(ctl, devcrew().https_base());
    ASSERT_EQ(drained(), (names<event::BrowserWaiting, event::BrowserFailed>()));
    EXPECT_EQ(text_at(1), k.text);
    // The 503 and the refusal; a third request would mean that the polling went on after it.
    EXPECT_EQ(requests_to("auth/device/token"), 2);
  }
}

// The request that starts the sign-in fails, so BrowserWaiting mustn't be posted. The detail of a
// 429 is shown as it is, a 503 gets a text with its status, and a 400 shows its detail behind a
// prefix. The last row answers with success but lacks verify_url, which ends as MissingKey.
TEST_F(SignInTest, BrowserStartFailuresAreTold) {
  struct Case {
    Json answer;
    std::string text;
  };
  const std::string url = devcrew().https_base();
  const std::vector<Case> cases{
      {{{"status", 404}, {"json", {{"detail", "Not Found"}}}},
       "This crew centre doesn't support browser sign-in yet. Use your email and password."},
      {{{"status", 429},
        {"json", {{"detail", "Too many sign-in requests right now. Try again in a few minutes."}}}},
       "Too many sign-in requests right now. Try again in a few minutes."},
      {{{"status", 503}, {"json", {{"detail", "down"}}}},
       "The crew centre is busy right now (503). Try again in a minute."},
      {{{"status", 400}, {"json", {{"detail", "bad device"}}}},
       "Couldn't start the sign-in: bad device"},
      {{{"json", {{"device_code", "dc-1"}, {"user_code", "X"}}}},
       "The answer from " + url + " wasn't understood (MissingKey)."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    devcrew().reset();
    devcrew().script({{"path", "/api/v1/auth/device"}}, k.answer, 1);
    auto& ctl = front();
    do_browser_sign_in(ctl, url);
    ASSERT_EQ(drained(), names<event::BrowserFailed>());
    EXPECT_EQ(text_at(0), k.text);
    // Without a device code there is nothing to poll for.
    EXPECT_EQ(requests_to("auth/device/token"), 0);
  }
  EXPECT_EQ(browser_start_failed(ApiError(429, "")),
            "Too many sign-in requests. Try again in a few minutes.");
}

// Cancelling works by number: the sign-in runs as attempt 4, and the front end's counter is raised
// at three different moments. Once the numbers differ, the attempt may post nothing more, not even
// a failure.
TEST_F(SignInTest, ACancelledAttemptEndsSilently) {
  enum class When { kBeforeWaiting, kWhileAsleep, kOnceAllowed };
  for (When when : {When::kBeforeWaiting, When::kWhileAsleep, When::kOnceAllowed}) {
    devcrew().reset();
    // With no pending answers the first poll is allowed at once, which the last case needs: its
    // cancel has to meet a poll that brings a token.
    devcrew().set_state({{"device_polls", 0}});
    // The front end raises the attempt number when the pilot cancels.
    std::atomic<int>* attempt = nullptr;
    identity = test_identity();
    identity.trace = [&](const crewcentre::RequestTrace& r) {
      const bool polling = r.url.find("auth/device/token") != std::string::npos;
      // The first case cancels at the request that starts the sign-in, the last one at the poll,
      // before its token is used.
      if ((when == When::kBeforeWaiting && !polling) || (when == When::kOnceAllowed && polling))
        ++*attempt;
    };
    auto& ctl = front();
    // The counter belongs to the front end, so its address exists only after front(). The trace
    // callback follows this pointer when a request goes out, so it has to be set before the
    // sign-in starts.
    attempt = &browser_attempt(ctl);
    *attempt = 4;
    clock->on_sleep = [&](std::size_t) {
      if (when == When::kWhileAsleep) ++*attempt;
    };
    do_browser_sign_in(ctl, devcrew().https_base(), 4);
    const std::vector<std::string> none;
    const std::vector<std::string> waiting = names<event::BrowserWaiting>();
    // Cancelled before the page is shown, nothing is posted. Later on the BrowserWaiting from
    // before the cancel stands alone, with neither SignedIn nor BrowserFailed after it.
    EXPECT_EQ(drained(), when == When::kBeforeWaiting ? none : waiting);
    // After a sleep the loop looks at the number before it asks again, hence 0. In the last case
    // the one poll was already on its way.
    EXPECT_EQ(requests_to("auth/device/token"), when == When::kOnceAllowed ? 1 : 0);
    // The next round needs a clock without this hook, whose references end with this round.
    clock = std::make_shared<SleepClock>();
  }
}

// ---------------------------------------------------------------- signing out

TEST_F(SignInTest, SigningOutRevokesTheTokenAndForgetsTheBooking) {
  // The trace callback runs on another thread than the checks below, so both take this lock around
  // `limits`.
  std::mutex mu;
  std::vector<double> limits;  // of the revocations, as they leave on the sign-out's thread
  identity.trace = [&](const crewcentre::RequestTrace& r) {
    std::lock_guard lock(mu);
    // The method is needed as well: a password sign-in goes to the same path.
    if (r.method == "DELETE" && r.url.ends_with("/api/v1/auth/token"))
      limits.push_back(r.timeout_s);
  };
  revoke_wait_s = kRevokeDone;
  auto& ctl = front(/*signed_in=*/true);
  // Booking, pilot and board are filled by hand first, so the checks afterwards show that the
  // sign-out emptied them.
  ctl.set_booking(booked(Json{{"id", 4711}}));
  ctl.set_me(std::make_shared<const crewcentre::Pilot>(Json{{"name", "Ana"}}));
  ctl.update_state([](State& s) {
    s.signed_in = true;
    s.name = "Ana";
    s.booking = "NVA 12";
  });
  // Returns the address the pilot was signed in to. The local side is finished on return, while
  // the revocation may still be on its way; the token is therefore checked with eventually().
  EXPECT_EQ(ctl.account().sign_out_core(), devcrew().https_base());
  EXPECT_FALSE(ctl.cfg().signed_in());
  // The settings file is deleted, not rewritten without the key.
  EXPECT_FALSE(fs::exists(rig.dir.path() / "config.json"));
  EXPECT_EQ(ctl.booking(), nullptr);
  EXPECT_EQ(ctl.me(), nullptr);
  EXPECT_EQ(rig.feed->status(), panel::idle(false));
  const State s = ctl.state();
  EXPECT_FALSE(s.signed_in);
  EXPECT_EQ(s.name, "");
  EXPECT_EQ(s.booking, "");
  EXPECT_EQ(bridge->resets, 1);
  EXPECT_EQ(discord->clears, 1);
  EXPECT_TRUE(eventually([] { return !has_token("dev-token"); }));
  {
    std::lock_guard lock(mu);
    // A single revocation, and it carries the limit given through revoke_wait_s.
    EXPECT_EQ(limits, std::vector<double>{kRevokeDone});
  }
  // Signed out already: the default address, nothing more to revoke.
  EXPECT_EQ(ctl.account().sign_out_core(), std::string(base::kDefaultUrl));
  EXPECT_EQ(requests_to("auth/token"), 1);
  // The traced requests end before the trace's records go.
  c.reset();
  EXPECT_TRUE(wait_for_daemons(60));
}

// Differs from the pilot's own sign-out in three points: the booking stays, the chat presence
// isn't cleared and no revocation is sent. Settings, pilot, panel and bridge are treated alike.
TEST_F(SignInTest, SignedOutByTheCrewCentreKeepsTheBookingAndSendsNothing) {
  auto& ctl = front(/*signed_in=*/true);
  ctl.set_booking(booked(Json{{"id", 4711}}));
  ctl.set_me(std::make_shared<const crewcentre::Pilot>(Json{{"name", "Ana"}}));
  EXPECT_EQ(ctl.account().signed_out_core(), devcrew().https_base());
  EXPECT_FALSE(ctl.cfg().signed_in());
  EXPECT_FALSE(fs::exists(rig.dir.path() / "config.json"));
  ASSERT_NE(ctl.booking(), nullptr);
  EXPECT_EQ(ctl.me(), nullptr);
  EXPECT_EQ(rig.feed->status(), panel::idle(false));
  EXPECT_FALSE(ctl.state().signed_in);
  EXPECT_EQ(bridge->resets, 1);
  EXPECT_EQ(discord->clears, 0);
  EXPECT_EQ(requests_to("auth/token"), 0);
}

// ---------------------------------------------------------------- options

TEST_F(SignInTest, OptionsAreStoredOnlyWhileSignedIn) {
  // Signed out there is no record for the options to go into, so the three calls below mustn't
  // even create the file.
  auto& out = front();
  out.account().save_options("beta", true);
  out.account().save_language("fi");
  site_language(out, "de");
  EXPECT_FALSE(fs::exists(rig.dir.path() / "config.json"));

  // Stores a sign-in and replaces the first front end; `out` mustn't be used from here on.
  auto& ctl = front(/*signed_in=*/true);
  ctl.account().save_options("beta", true);
  EXPECT_EQ(rig.saved()["channel"], "beta");
  EXPECT_EQ(rig.saved()["error_reports"], true);
  // A channel the app doesn't know is stored as stable; it neither goes in as written nor leaves
  // beta in place.
  ctl.account().save_options("nightly", false);
  EXPECT_EQ(rig.saved()["channel"], "stable");
  EXPECT_EQ(rig.saved()["error_reports"], false);

  ctl.account().save_language("fi");
  EXPECT_EQ(rig.saved()["lang"], "fi");
  ctl.account().save_language("");
  EXPECT_FALSE(rig.saved().contains("lang"));

  site_language(ctl, "de");
  EXPECT_EQ(rig.saved()["site_lang"], "de");
  site_language(ctl, 7);  // neither text nor nothing
  EXPECT_EQ(rig.saved()["site_lang"], "de");
  // Null is a valid answer, namely no language, and removes the entry. The 7 before it was ignored
  // and left "de" standing.
  site_language(ctl, nullptr);
  EXPECT_FALSE(rig.saved().contains("site_lang"));
}

// Losing beta changes nothing here, losing dev puts stable in its place and returns true. The
// second call finds stable already stored, so it returns false and adds no second log line.
TEST_F(SignInTest, ADevChannelGoneGoesBackToStableOnce) {
  auto& ctl = front(/*signed_in=*/true);
  ctl.account().save_options("beta", true);
  EXPECT_FALSE(ctl.account().channel_gone(Json::array({"stable"})));
  ctl.account().save_options("dev", true);
  EXPECT_TRUE(ctl.account().channel_gone(Json::array({"stable", "beta"})));
  EXPECT_FALSE(ctl.account().channel_gone(Json::array({"stable", "beta"})));
  EXPECT_EQ(rig.saved()["channel"], "stable");
  // Going back touches the channel alone; the pilot's consent to error reports stays.
  EXPECT_EQ(rig.saved()["error_reports"], true);
  ASSERT_EQ(ctl.kinds(), names<event::Log>());
  EXPECT_EQ(text_at(0),
            "Development builds are no longer available to this account: back to the normal "
            "version at the next "
            "update.");
}

// ---------------------------------------------------------------- reports

TEST_F(SignInTest, ErrorReportsGoOnlyWhenAllowedAndWaitOnDiskWhenRefused) {
  auto& ctl = front(/*signed_in=*/true);
  // The folder the controller itself keeps reports in, so pending_crash() finds what it left
  // there.
  const fs::path logs = crewcentre::FlightLog::folder(ctl.store());
  // Passed on as an exception pointer, from which the report takes the type's name and the text:
  // "BadValue: the gear is stuck".
  const auto boom = std::make_exception_ptr(BadValue("the gear is stuck"));

  ctl.account().report_error(boom, "trace line");  // not allowed: nothing leaves
  ctl.account().save_options("stable", true);
  ctl.account().report_error(boom, "trace line");
  ASSERT_TRUE(eventually([] { return devcrew().state().contains("crash_reports"); }))
      << devcrew().requests().dump();
  const Json sent = devcrew().state()["crash_reports"];
  // One report although report_error() ran twice: the call before the consent was dropped, not
  // held back for later.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["error"], "BadValue: the gear is stuck");
  std::vector<std::string> keys;
  for (const auto& [k, v] : sent[0].items()) keys.push_back(k);
  // The full list in its order, so a field added to what leaves the computer fails here until it
  // is listed.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"error", "traceback", "version", "build", "os", "sim"}));
  EXPECT_EQ(sent[0]["sim"], "auto");
  EXPECT_FALSE(base::pending_crash(logs).has_value());

  devcrew().script({{"path", "/api/v1/acars/crash"}},
                   {{"status", 503}, {"json", {{"detail", "busy"}}}});
  ctl.account().report_error(boom, "trace line");
  // The copy is written after the refusal has come back, so it has to be waited for.
  ASSERT_TRUE(eventually([&] { return base::pending_crash(logs).has_value(); }));
  EXPECT_EQ(base::pending_crash(logs)->error, "BadValue: the gear is stuck");
}

// Two attempts with one record: the first meets a 500 and has to leave the record on disk, the
// second goes through and has to leave none.
TEST_F(SignInTest, AKeptCrashIsSentOnceOrKeptAgain) {
  auto& ctl = front(/*signed_in=*/true);
  const fs::path logs = crewcentre::FlightLog::folder(ctl.store());
  base::CrashReport crash = base::build("Failure: stopped", "trace", "msfs");
  // A field besides the three given to build(), so the test notices if only the text were kept.
  crash.native = true;
  base::keep_crash(logs, crash);

  devcrew().script({{"path", "/api/v1/acars/crash"}},
                   {{"status", 500}, {"json", {{"detail", "x"}}}});
  ctl.account().send_crash_report(*base::pending_crash(logs));
  // The request is awaited first. The record was on disk from the beginning, so looking for it
  // alone could succeed before anything was sent.
  ASSERT_TRUE(eventually([] { return requests_to("acars/crash") == 1; }));
  ASSERT_TRUE(eventually([&] { return base::pending_crash(logs).has_value(); }));
  EXPECT_TRUE(base::pending_crash(logs)->native);  // the whole record came back

  ctl.account().send_crash_report(*base::pending_crash(logs));
  ASSERT_TRUE(eventually([] { return devcrew().state().contains("crash_reports"); }));
  const Json sent = devcrew().state()["crash_reports"][0];
  // Read back from disk, the record has to send the same fields as the one first built.
  EXPECT_EQ(sent, crash.to_send());
  EXPECT_FALSE(base::pending_crash(logs).has_value());
}

TEST_F(SignInTest, AProblemReportIsSentWithItsWordsAndTheAnswerIsPosted) {
  revoke_wait_s = kRevokeDone;
  auto& ctl = front(/*signed_in=*/true);
  // Nothing but white space counts as no text: nothing is sent, and false tells the caller.
  EXPECT_FALSE(ctl.account().send_problem(" \t\n "));
  EXPECT_TRUE(ctl.account().send_problem("  the gear\n\tis   stuck "));
  // The call above only starts the sending. Its result is posted from another thread, so the event
  // is taken from the queue with a wait of up to 60 s.
  auto e = ctl.events().take_for(60);
  ASSERT_TRUE(e.has_value());
  ASSERT_TRUE(std::holds_alternative<event::ProblemSent>(*e));
  EXPECT_FALSE(std::get<event::ProblemSent>(*e).problem);
  const Json sent = devcrew().state()["problems"][0];
  // The ends are trimmed, and a run of blanks, tabs or line breaks inside becomes one space.
  EXPECT_EQ(sent["text"], "the gear is stuck");
  EXPECT_EQ(sent["version"], "2.8.98");
  EXPECT_EQ(sent["sim"], "auto");
  EXPECT_TRUE(sent["log"].is_string());
  EXPECT_FALSE(sent["os"].get<std::string>().empty());

  devcrew().script({{"path", "/api/v1/acars/problem"}},
                   {{"status", 503}, {"json", {{"detail", std::string(300, 'z')}}}});
  EXPECT_TRUE(ctl.account().send_problem(std::string(2500, 'w')));
  e = ctl.events().take_for(60);
  ASSERT_TRUE(e.has_value());
  ASSERT_TRUE(std::holds_alternative<event::ProblemSent>(*e));
  // The server's words are cut as well: of the 300 letters the event carries 200.
  EXPECT_EQ(std::get<event::ProblemSent>(*e).problem, std::string(200, 'z'));
  // 2500 letters go out as 2000; a text that is too long is shortened, not refused.
  EXPECT_EQ(devcrew().last_request()["body"]["text"], std::string(2000, 'w'));

  // Signed out: nothing to send with.
  ctl.account().sign_out_core();
  EXPECT_FALSE(ctl.account().send_problem("the gear is stuck"));
  // Waits until the revocation has arrived, so it can't run into a later test's use of the same
  // devcrew.
  EXPECT_TRUE(eventually([] { return !has_token("dev-token"); }));
}

// ---------------------------------------------------------------- removal

TEST_F(SignInTest, RemovalWhilePirepsWaitKeepsThePilotSignedIn) {
  auto& ctl = front(/*signed_in=*/true);
  // One waiting PIREP is enough to refuse. The check has to come before the sign-out, because
  // without the token the PIREP couldn't be sent any more.
  ctl.store().queue_pirep(Json{{"id", 4711}}, devcrew().https_base(), Json::object());
  const auto answer = ctl.account().remove_core();
  EXPECT_FALSE(answer.removed);
  EXPECT_EQ(answer.text, "1 PIREP not sent yet. Send them first (Send now), then remove the app.");
  EXPECT_TRUE(ctl.cfg().signed_in());
  EXPECT_EQ(requests_to("auth/token"), 0);
  EXPECT_TRUE(has_token("dev-token"));
}

TEST_F(SignInTest, RemovalSignsOutBrieflyAndNamesWhatWasLeft) {
  // A slow crew centre: the removal waits for the sign-out at most 3 s, the revocation itself
  // goes on until it is in.
  devcrew().script({{"path", "/api/v1/auth/token"}, {"method", "DELETE"}},
                   {{"delay_s", 30}, {"status", 204}});
  revoke_wait_s = kRevokeDone;
  auto& ctl = front(/*signed_in=*/true);
  removal::Parts parts;
  // Takes the place of the panels' removal and reports a path it couldn't delete, which has to
  // turn up in the answer's text.
  parts.panels = [] {
    return removal::Uninstalled{0, {"C:/Community/norvane-panel: permission denied"}};
  };
  ctl.account().use_removal(parts);
  const auto t0 = std::chrono::steady_clock::now();
  const auto answer = ctl.account().remove_core();
  const double took = crewcentre::test::seconds_since(t0);
  EXPECT_TRUE(answer.removed);
  // The lower bound shows that the removal does wait for the sign-out, with a margin under the 3
  // s. The upper one leaves room for a slow machine but stays under the 30 s of the scripted
  // answer.
  EXPECT_GE(took, 2.5);
  EXPECT_LT(took, 20.0) << "the removal waited for the slow answer";
  EXPECT_TRUE(eventually([] { return requests_to("auth/token") == 1; }));
  // The rig's folder is no user folder of this program: it stays, and says so.
  EXPECT_TRUE(fs::exists(rig.dir.path()));
  // What was left behind is joined with semicolons, the panels first and the folder after them.
  EXPECT_EQ(answer.text,
            "Removed. To finish, delete the Norvane program file after this window closes.\n\n"
            "Not everything could be removed: C:/Community/norvane-panel: permission denied; " +
                rig.dir.path().string() + ": left in place (not this program's own folder)");
  EXPECT_FALSE(ctl.cfg().signed_in());
  EXPECT_FALSE(fs::exists(rig.dir.path() / "config.json"));
  // The revocation left behind ends before the crew centre is used again.
  c.reset();
  EXPECT_TRUE(wait_for_daemons(60));
}

}  // namespace
}  // namespace acars::flight::test

namespace acars::flight::test {
namespace {

// ---------------------------------------------------------------- a window closed mid-way

TEST_F(SignInTest, AWindowClosedInTheMiddleOfEachLongOperationIsNotReached) {
  struct Case {
    const char* name;
    bool signed_in;
    Json match;  // the request the crew centre answers slowly
    // Starts the operation; a thread of the front end's own is handed back to be joined.
    std::function<std::thread(HeadlessController&)> start;
    // Whether what it left running ends within shutdown's wait for short jobs.
    bool ends_with_shutdown;
  };
  const std::string site = devcrew().https_base();
  const std::vector<Case> cases{
      {"refresh",
       true,
       {{"path", "/api/v1/me"}},
       [](HeadlessController& c) { return std::thread([&c] { load(c); }); },
       true},
      {"sign-in",
       false,
       {{"path", "/api/v1/auth/token"}, {"method", "POST"}},
       [site](HeadlessController& c) {
         // A thread of its own, because the sign-in blocks on the slow answer while the test has
         // to close the front end.
         return std::thread([&c, site] { do_sign_in(c, site, "pilot@example.com", "secret"); });
       },
       true},
      {"sign-out",
       true,
       {{"path", "/api/v1/auth/token"}, {"method", "DELETE"}},
       [](HeadlessController& c) {
         // Leaves the revocation running behind it, so there is no thread to join and an empty one
         // is handed back.
         c.account().sign_out_core();
         return std::thread();
       },
       true},
      {"removal",
       true,
       {{"path", "/api/v1/auth/token"}, {"method", "DELETE"}},
       [](HeadlessController& c) {
         // Waits for the sign-out up to its 3 s before it returns, so part of the time allowed
         // below is used up before the window closes.
         c.account().remove_core();
         return std::thread();
       },
       true},
      {"update check",
       true,
       {{"path_prefix", "/api/v1/"}},
       [](HeadlessController& c) {
         // True says that a check was started. It may outlast shutdown's wait for short jobs, so
         // its row is marked false and gets only the longer wait at the end.
         EXPECT_TRUE(c.updates().check_for_update());
         return std::thread();
       },
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    devcrew().reset();
    // Repeated without end, so a retry meets the same 12 s of silence.
    devcrew().script(k.match, {{"delay_s", 12}, {"status", 503}}, -1);
    auto& ctl = front(k.signed_in);
    const auto started = std::chrono::steady_clock::now();
    std::thread job = k.start(ctl);
    // Time for the request to get out, so that the close falls into the middle of the operation.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    c.reset();
    // Closing has a limit of its own and mustn't wait for the slow answer.
    EXPECT_LT(crewcentre::test::seconds_since(t0), kCloseWaitS);
    // What the front end started ends on its own; ASan tells of any use of the gone window.
    if (job.joinable()) job.join();
    if (k.ends_with_shutdown) {
      // Its own limits end it well before the scripted 12 s answer would have.
      const double left = 10 - crewcentre::test::seconds_since(started);
      EXPECT_TRUE(wait_for_daemons(std::max(0.0, left)));
    }
    // Nothing may be left running when the next row resets devcrew, or a late request would be
    // counted there.
    EXPECT_TRUE(wait_for_daemons(30));
  }
}

}  // namespace
}  // namespace acars::flight::test
