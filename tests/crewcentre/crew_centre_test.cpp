// The request core over real HTTPS on loopback: headers, gzip and the plain
// resend, redirects, the server move, error mapping, ceilings and time-outs.
#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "acars/crewcentre/crew_centre.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"

namespace acars::crewcentre::test {
namespace {

using Steady = std::chrono::steady_clock;

// The size must be at least 9: a smaller one wraps the unsigned subtraction round to a huge count
// and the string constructor throws. For 32000 the string gets 31991 letters, and the seven
// characters before it and the two after it make up the rest.
Json body_of_size(std::size_t bytes) {
  // to_text({"x": s}) is 9 bytes longer than s.
  return Json{{"x", std::string(bytes - 9, 'a')}};
}

// The loopback server's port as text, for addresses that reach the same server under another host
// name, such as localhost. The parameter lists below call it outside any test body, so devcrew()
// has to work with no fixture alive.
std::string https_port() { return std::to_string(devcrew().https_port()); }

TEST_F(CrewTest, SendsTheHeadersOfEveryRequest) {
  auto cc = client();
  cc->me();
  // The server records header names in lower case, so every lookup in these tests uses lower case
  // too, however the client spelt them.
  Json h = crew().last_request()["headers"];
  EXPECT_EQ(h["authorization"], "Bearer dev-token");
  EXPECT_EQ(h["content-type"], "application/json");
  EXPECT_EQ(h["user-agent"], "Norvane-ACARS/2.8.98");
  EXPECT_EQ(h["x-norvane-machine"], machine_fingerprint());
  EXPECT_FALSE(h.contains("content-encoding"));
}

TEST_F(CrewTest, AFailingFingerprintLeavesTheHeaderOut) {
  auto id = test_identity();
  // The machine callback throws while the request is being put together. The call must still go
  // out and get its normal answer; the one trace of the failure is the absent header.
  id.machine = []() -> std::string { throw SystemFailure("no machine id"); };
  CrewCentre cc(crew().https_base(), "dev-token", id);
  EXPECT_EQ(cc.me().json()["name"], "Dana Test");
  EXPECT_FALSE(crew().last_request()["headers"].contains("x-norvane-machine"));
}

TEST_F(CrewTest, TheKeyLosesSurroundingWhiteSpace) {
  // The blank in front and the line break behind are trimmed before the header is built. That is
  // why this key works, while a break inside a key is refused in the next test.
  auto cc = client(15, nullptr, " dev-token\r\n");
  EXPECT_EQ(cc->me().json()["name"], "Dana Test");
  EXPECT_EQ(crew().last_request()["headers"]["authorization"], "Bearer dev-token");
}

// A line break in a header would send a header of its own: such a request never leaves.
TEST_F(CrewTest, AHeaderWithALineBreakIsNeverSent) {
  // The last key needs its explicit length: from a plain literal the string would end at the NUL
  // and hold just "dev". With length 9 it keeps 3 letters, the NUL and 5 letters. All four breaks
  // sit inside the key, where trimming can't remove them.
  for (const std::string& key : std::vector<std::string>{
           "dev-token\r\nX-Extra: 1", "dev\ntoken", "dev\rtoken", std::string("dev\0token", 9)}) {
    SCOPED_TRACE(key);
    auto cc = client(15, nullptr, key);
    try {
      cc->me();
      // ADD_FAILURE instead of FAIL, because FAIL returns from the test and the remaining keys
      // would go untried.
      ADD_FAILURE() << "the request went out";
    } catch (const BadValue& e) {
      EXPECT_EQ(std::string(e.what()),
                "The Authorization header holds a line break; the request was not sent.");
    }
    // The exception alone doesn't prove that nothing was sent; the server's own empty list does.
    EXPECT_TRUE(crew().requests().empty()) << crew().requests().dump();
  }
}

TEST_F(CrewTest, BodiesAbove32000BytesGoCompressed) {
  auto cc = client();
  // The pair sits on the edge of the rule: a body of exactly 32000 bytes still goes out plain, and
  // one byte more turns compression on.
  for (std::size_t size : {std::size_t{32000}, std::size_t{32001}}) {
    Json body = body_of_size(size);
    ASSERT_EQ(to_text(body).size(), size);
    cc->send_position(4711, body);
    Json rec = crew().last_request();
    EXPECT_EQ(rec["gzip"], size > kGzipFrom) << size;
    EXPECT_EQ(rec["headers"].contains("content-encoding"), size > kGzipFrom);
    // The server records the body as read after unpacking, so this holds for both sizes and shows
    // that compression loses nothing.
    EXPECT_EQ(rec["body"], body);
    // raw_size counts the bytes as they travelled. 31992 equal letters shrink to far less than
    // 1000 bytes, so a body that was merely labelled as gzip would fail here.
    if (size > kGzipFrom) {
      EXPECT_LT(rec["raw_size"].get<int>(), 1000);
    }
  }
}

TEST_F(CrewTest, BodyTextEscapesBeyondAscii) {
  auto cc = client();
  cc->send_message(4711, "Grüße ✈");
  EXPECT_EQ(crew().last_request()["body_text"], "{\"text\": \"Gr\\u00fc\\u00dfe \\u2708\"}");
}

// One refusal of a compressed body and whether the client should answer it by sending the same
// body again uncompressed.
struct GzipCase {
  const char* name;
  Json refusal;  // the answer to the compressed body
  bool resent;   // a plain copy follows
};
// gtest prints the case by its name, not as raw bytes.
void PrintTo(const GzipCase& c, std::ostream* os) { *os << c.name; }

class GzipRefusal : public CrewTest, public ::testing::WithParamInterface<GzipCase> {};

TEST_P(GzipRefusal, ResendsPlainOnlyWhenGzipIsRefused) {
  const GzipCase& k = GetParam();
  // The script matches compressed requests alone, so the plain copy falls through to the server's
  // normal answer. Matching on the path instead could catch the resend as well.
  crew().script(Json{{"gzip", true}}, k.refusal);
  auto cc = client();
  // 40000 bytes is above the compression limit, so the first attempt is sure to be compressed and
  // to meet the script.
  Json body = body_of_size(40000);
  bool raised = false;
  try {
    cc->send_position(4711, body);
  } catch (const ApiError&) {
    raised = true;
  }
  Json reqs = crew().requests();
  // A successful resend hides the first refusal from the caller; without a resend the refusal
  // itself is raised. The two outcomes exclude each other.
  EXPECT_EQ(raised, !k.resent);
  // ASSERT and not EXPECT, since reqs[1] is read below and must exist.
  ASSERT_EQ(reqs.size(), k.resent ? 2u : 1u);
  EXPECT_TRUE(reqs[0]["gzip"]);
  if (k.resent) {
    EXPECT_FALSE(reqs[1]["gzip"]);
    EXPECT_FALSE(reqs[1]["headers"].contains("content-encoding"));
    EXPECT_EQ(reqs[1]["body"], body);
  }
}

// A 415 leads to a resend whatever its body. A 400 does so when its detail speaks of gzip in any
// case of letters, or when the body is a web page and not JSON; a 422 when the error type is
// json_invalid, as from a server that parsed the packed bytes as text. Refusals of the data
// itself, such as "bad lat" or float_parsing, are final, because a plain copy would be refused for
// the same reason.
INSTANTIATE_TEST_SUITE_P(
    CrewCentre, GzipRefusal,
    ::testing::Values(
        GzipCase{"s415", Json{{"status", 415}, {"body", "<html>no</html>"}}, true},
        GzipCase{"s400_detail",
                 Json{{"status", 400}, {"json", Json{{"detail", "GZIP bodies not accepted"}}}},
                 true},
        GzipCase{"s400_blocked", Json{{"status", 400}, {"body", "<html>Bad request</html>"}}, true},
        GzipCase{"s400_other", Json{{"status", 400}, {"json", Json{{"detail", "bad lat"}}}}, false},
        GzipCase{"s422_json_invalid",
                 Json{{"status", 422},
                      {"json", Json{{"detail", Json::array({Json{{"loc", Json::array({"body"})},
                                                                 {"type", "json_invalid"}}})}}}},
                 true},
        GzipCase{
            "s422_other",
            Json{{"status", 422},
                 {"json", Json{{"detail", Json::array({Json{{"loc", Json::array({"body", "lat"})},
                                                            {"type", "float_parsing"}}})}}}},
            false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrewTest, ASecondRefusalOfThePlainCopyIsRaised) {
  // The empty matcher fits any request and the count of -1 keeps the answer in force, so the
  // compressed body and its plain copy are both refused.
  crew().script(Json::object(), Json{{"status", 415}, {"json", Json{{"detail", "nope"}}}}, -1);
  auto cc = client();
  try {
    cc->send_position(4711, body_of_size(40000));
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 415);
  }
  // One compressed attempt and one plain one. A third request would mean that the resend can
  // trigger itself again.
  EXPECT_EQ(crew().requests().size(), 2u);
}

// ---------------------------------------------------------------- error mapping

struct MapCase {
  const char* name;
  Json action;
  std::string expect;  // class, status and message
};
// gtest prints the case by its name, not as raw bytes.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

// Turns the outcome of me() into one line of text, so a single comparison checks class, status and
// message together. The first handler that matches wins, so Blocked stands before ApiError; a
// derived type listed second would never be reached. Other exceptions, such as ConnectionFailure,
// pass through and fail the test.
std::string mapped(CrewCentre& cc) {
  try {
    return "ok " + to_text(cc.me().json());
  } catch (const Blocked& e) {
    return "Blocked " + std::to_string(e.status()) + " " + e.what();
  } catch (const ApiError& e) {
    return "ApiError " + std::to_string(e.status()) + " " + e.what();
  }
}

class ErrorMapping : public CrewTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(ErrorMapping, MapsTheAnswer) {
  crew().script(Json{{"path", "/api/v1/me"}}, GetParam().action);
  auto cc = client();
  EXPECT_EQ(mapped(*cc), GetParam().expect);
}

// The common tail of the Blocked messages. It stands before the list below because the expected
// texts are built from it.
const std::string kProxy = "; the answer wasn't from the crew centre.";

// JSON answers give an ApiError with the detail text, or with the standard phrase for the status
// when there is no usable detail. A web page with 401 or 403 counts as Blocked, with the server's
// own reason phrase in brackets, but 405, 413 and 500 remain an ApiError. A web page sent with 200
// becomes Blocked 502, while an empty 200 reads as {}. In the refused list the path parts are
// joined with dots, number included, and the "input" value must not turn up in the message.
INSTANTIATE_TEST_SUITE_P(
    CrewCentre, ErrorMapping,
    ::testing::Values(
        MapCase{"html_401", Json{{"status", 401}, {"body", "<html>Blocked</html>"}},
                "Blocked 401 A firewall or a proxy stopped the request (Unauthorized)" + kProxy},
        MapCase{"json_401", Json{{"status", 401}, {"json", Json{{"detail", "Token revoked"}}}},
                "ApiError 401 Token revoked"},
        MapCase{"json_no_detail", Json{{"status", 409}, {"json", Json{{"error", "x"}}}},
                "ApiError 409 Conflict"},
        MapCase{"json_list", Json{{"status", 400}, {"json", Json::array({1, 2})}},
                "ApiError 400 Bad Request"},
        MapCase{"empty_404", Json{{"status", 404}}, "ApiError 404 Not Found"},
        MapCase{"html_405", Json{{"status", 405}, {"body", "<p>x</p>"}},
                "ApiError 405 Method Not Allowed"},
        MapCase{"html_413", Json{{"status", 413}, {"body", "<p>x</p>"}},
                "ApiError 413 Request Entity Too Large"},
        MapCase{"html_500", Json{{"status", 500}, {"body", "<p>x</p>"}},
                "ApiError 500 Internal Server Error"},
        MapCase{"empty_304", Json{{"status", 304}},
                "Blocked 304 A firewall or a proxy stopped the request (Not Modified)" + kProxy},
        MapCase{"empty_200", Json{{"status", 200}}, "ok {}"},
        MapCase{"html_200", Json{{"status", 200}, {"body", "<html>Blocked</html>"}},
                "Blocked 502 A firewall or a proxy stopped the request" + kProxy},
        MapCase{"own_reason", Json{{"status", 403}, {"body", "<html/>"}, {"reason", "Nope Nope"}},
                "Blocked 403 A firewall or a proxy stopped the request (Nope Nope)" + kProxy},
        MapCase{"refused_list",
                Json{{"status", 422},
                     {"json",
                      Json{{"detail",
                            Json::array({Json{{"loc", Json::array({"body", "positions", 3, "lat"})},
                                              {"type", "float_parsing"},
                                              {"msg", "Input should be a number"},
                                              {"input", "SECRET-ECHO"}}})}}}},
                "ApiError 422 body.positions.3.lat: Input should be a number (float_parsing)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrewTest, A422KeepsItsDetailListAsData) {
  Json detail =
      Json::array({Json{{"loc", Json::array({"body", "track", 7})}, {"type", "x"}, {"msg", "m"}}});
  crew().script(Json::object(), Json{{"status", 422}, {"json", Json{{"detail", detail}}}});
  auto cc = client();
  try {
    cc->file_pirep(4711, Json::object());
    FAIL();
  } catch (const ApiError& e) {
    // The message flattens the list into text, so callers that need the single entries read them
    // from data(), which must keep the structure as it came.
    EXPECT_EQ(e.data()["detail"], detail);
    // shown() puts the class name in front and leaves the status out, unlike the text mapped()
    // builds from status() and what().
    EXPECT_EQ(e.shown(), "ApiError: body.track.7: m (x)");
  }
}

TEST_F(CrewTest, HtmlAfterARedirectToAnotherHostIsAWifiPage) {
  // The sign-in page sits on "localhost", another host than 127.0.0.1.
  crew().script(Json{{"path", "/api/v1/me"}},
                Json{{"redirect", Json{{"to", "https://localhost:" + https_port() + "/portal"}}}});
  // A second script is needed because the client follows the redirect and asks the same server for
  // /portal, this time under the name localhost.
  crew().script(Json{{"path", "/portal"}},
                Json{{"status", 200}, {"body", "<html>Sign in to Wi-Fi</html>"}});
  auto cc = client();
  // The same kind of page straight from the crew centre's own host gives Blocked, as in the
  // html_200 case. The change of host on the way is what turns it into the hint about a sign-in
  // page.
  EXPECT_EQ(mapped(*cc),
            "ApiError 502 The answer wasn't from the crew centre (a Wi-Fi sign-in page?). Check "
            "your internet "
            "connection.");
}

TEST_F(CrewTest, BrokenExchangesAre502) {
  // Three ways to break an answer: the connection closes with nothing sent, the bytes aren't HTTP,
  // or the body stops before its declared length. short_body adds to the declared length, so the 8
  // bytes of {"a": 1} are announced as 108.
  for (const Json& action : {Json{{"drop", true}}, Json{{"garbage", true}},
                             Json{{"json", Json{{"a", 1}}}, {"short_body", 100}}}) {
    // Twice: a kept connection that gives nothing is retried once on a new one.
    crew().script(Json{{"path", "/api/v1/me"}}, action, 2);
    auto cc = client();
    std::string got = mapped(*cc);
    // rfind with position 0 tests for a prefix. The reason inside the brackets differs between the
    // three actions, so it is left out of the comparison.
    EXPECT_EQ(got.rfind("ApiError 502 The connection broke during the answer (", 0), 0u) << got;
  }
}

TEST_F(CrewTest, NetworkFailuresPassUp) {
  // Nothing is expected to listen on port 1, so no connection comes about at all. That must
  // surface as ConnectionFailure, apart from the ApiError 502 for an exchange that began and then
  // broke.
  CrewCentre cc("https://127.0.0.1:1", "t", test_identity(), 2);
  EXPECT_THROW(cc.me(), ConnectionFailure);
}

TEST_F(CrewTest, TlsFailsWithoutTheBundle) {
  auto id = test_identity();
  // Without the added bundle the client has no reason to accept the test server's certificate. The
  // handshake fails, so no request reaches the server's list.
  id.tls = Tls::system_only();
  CrewCentre cc(crew().https_base(), "dev-token", id);
  EXPECT_THROW(cc.me(), ConnectionFailure);
  EXPECT_TRUE(crew().requests().empty());
  // The bundle is added to the system store, not put in its place.
  auto with = Tls::with_bundle(crew().ca_file());
  std::ifstream ca(crew().ca_file());
  // The extra brackets around the first iterator keep the line from being parsed as the
  // declaration of a function.
  std::string ca_text((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>());
  EXPECT_NE(with->pem().find(ca_text), std::string::npos);
  EXPECT_GT(with->pem().size(), ca_text.size() * 10);
  // A path that can't be read gives an object without a bundle instead of an exception; callers
  // learn of it through has_bundle().
  EXPECT_FALSE(Tls::with_bundle("/nonexistent/ca.pem")->has_bundle());
}

TEST_F(CrewTest, TheHostNameIsVerified) {
  // The server certificate names crew.norvane.app but not this name.
  auto id = test_identity();
  // The entry leads this name to the loopback server, so the connection itself succeeds and the
  // name check is what has to stop it. Without it the test could pass merely because the name
  // doesn't resolve.
  id.connect_to.push_back("elsewhere.norvane.app::127.0.0.1:" + https_port());
  CrewCentre cc("https://elsewhere.norvane.app", "dev-token", id);
  EXPECT_THROW(cc.me(), ConnectionFailure);
}

// ---------------------------------------------------------------- ceilings and time-outs

TEST_F(CrewTest, AnswerCeilings) {
  // Each answer must be cut off, or just accepted, by a limit on its size or depth, and not by the
  // time-out.
  struct Case {
    Json action;
    std::string expect;
  };
  const std::string big = "ApiError 502 The crew centre's answer is too large.";
  // 33 << 20 is 34603008 bytes, one MiB above the 32 MiB ceiling. The chunked variants declare no
  // length, so the client has to count while it receives; with status 500 the ceiling's message
  // wins over the status. For depth, 65 nested arrays are too many, while an object around 63
  // arrays makes 64 levels and still passes, so the two cases enclose the limit.
  std::vector<Case> cases = {
      {Json{{"big_body", (33 << 20)}}, big},
      {Json{{"big_body", (33 << 20)}, {"chunked", true}}, big},
      {Json{{"status", 500}, {"big_body", (33 << 20)}, {"chunked", true}}, big},
      {Json{{"body", std::string(65, '[') + std::string(65, ']')},
            {"content_type", "application/json"}},
       "ApiError 502 The crew centre's answer is nested too deeply."},
      {Json{{"body", "{\"a\": " + std::string(63, '[') + std::string(63, ']') + "}"},
            {"content_type", "application/json"}},
       "ok {\"a\": " + std::string(63, '[') + std::string(63, ']') + "}"},
  };
  // A ceiling cuts the answer off at once; a slow build may take many seconds for 32 MiB (TSan
  // on a loaded machine took 22 s), but only a client that waited for more data reaches its
  // time-out.
  constexpr double kWait = 60;
  for (const auto& k : cases) {
    crew().script(Json{{"path", "/api/v1/me"}}, k.action);
    auto cc = client(kWait);
    auto t0 = Steady::now();
    std::string got = mapped(*cc);
    // The longest expected text has 136 characters, so the cut at 200 shortens none of them. It
    // keeps a body of many MiB out of the log should a ceiling fail to act.
    EXPECT_EQ(got.substr(0, 200), k.expect.substr(0, 200));
    EXPECT_LT(seconds_since(t0), kWait);
  }
}

TEST_F(CrewTest, TimeOutBoundsEachWaitForData) {
  // The server stays silent for 4 s against a time-out of 1 s. The bound of 3.5 s below leaves a
  // slow machine some room, yet ends before the answer could arrive, so the failure must come from
  // the time-out.
  crew().script(Json{{"path", "/api/v1/me"}}, Json{{"delay_s", 4}, {"json", Json::object()}});
  auto cc = client(1);
  auto t0 = Steady::now();
  EXPECT_THROW(cc->me(), ConnectionFailure);
  EXPECT_LT(seconds_since(t0), 3.5);
}

TEST_F(CrewTest, TimeOutIsNotABoundOnTheWholeTransfer) {
  // Eight bytes, 0.5 s apart: 4 s in all, never more than 0.5 s without data; the time-out
  // leaves room for a busy machine's stalls.
  crew().script(Json{{"path", "/api/v1/me"}}, Json{{"json", Json{{"a", 1}}}, {"trickle_s", 0.5}});
  auto cc = client(2.5);
  auto t0 = Steady::now();
  EXPECT_EQ(cc->me().json(), (Json{{"a", 1}}));
  // 3 s is more than the 2.5 s time-out, which proves that the transfer really outlasted it and
  // wasn't delivered in one piece.
  EXPECT_GT(seconds_since(t0), 3.0);
}

// The client's time-out is 1 s and the answer takes 2.5 s, yet the call succeeds: filing a PIREP
// waits longer than the client's general setting, here shown by the returned id.
TEST_F(CrewTest, APirepMayAnswerSlowly) {
  crew().script(Json{{"method", "POST"}, {"path", "/api/v1/bookings/4711/pirep"}},
                Json{{"delay_s", 2.5}, {"json", Json{{"id", 5}}}});
  auto cc = client(1);
  EXPECT_EQ(cc->file_pirep(4711, Json::object())["id"], 5);
}

// ---------------------------------------------------------------- redirects

TEST_F(CrewTest, FiveRedirectsAreFollowedSixAreNot) {
  auto cc = client();
  crew().script(Json{{"path", "/api/v1/me"}},
                Json{{"redirect", Json{{"hops", 5}, {"status", 307}}}});
  EXPECT_EQ(cc->me().json()["name"], "Dana Test");
  // The first request plus five followed redirects make six.
  EXPECT_EQ(crew().requests().size(), 6u);
  // The server's request list starts afresh here; otherwise the second count below would include
  // the first six requests.
  crew().reset();
  crew().script(Json{{"path", "/api/v1/me"}},
                Json{{"redirect", Json{{"hops", 6}, {"status", 307}}}});
  try {
    cc->me();
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 508);
  }
  // Again six requests, not seven: the sixth redirect is received but not followed, and the client
  // raises 508 itself.
  EXPECT_EQ(crew().requests().size(), 6u);
}

TEST_F(CrewTest, RedirectsKeepMethodAndBodyOn307AndGetOn303) {
  auto cc = client();
  // The script answers one request. The repeated POST then gets the normal answer instead of
  // another redirect.
  crew().script(
      Json{{"method", "POST"}},
      Json{{"redirect", Json{{"status", 307}, {"to", "/api/v1/bookings/4711/messages"}}}});
  cc->send_message(4711, "one");
  Json last = crew().last_request();
  EXPECT_EQ(last["method"], "POST");
  EXPECT_EQ(last["body"], (Json{{"text", "one"}}));
  // A 303 tells the client to fetch the result from the new address, so the POST turns into a GET
  // and its body is dropped, as raw_size 0 shows. The answer of /me is no message record, but the
  // call must accept it without an error.
  crew().script(Json{{"method", "POST"}},
                Json{{"redirect", Json{{"status", 303}, {"to", "/api/v1/me"}}}});
  EXPECT_NO_THROW(cc->send_message(4711, "two"));
  last = crew().last_request();
  EXPECT_EQ(last["method"], "GET");
  EXPECT_EQ(last["raw_size"], 0);
}

// One redirect and whether the key may travel with it.
struct RedirectCase {
  const char* name;
  std::string base;      // the client's base address
  std::string location;  // where the first answer points
  bool keeps_auth;
};
// gtest prints the case by its name, not as raw bytes.
void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class RedirectAuth : public CrewTest, public ::testing::WithParamInterface<RedirectCase> {};

// me() is answered by a redirect to /landed, and the headers of that second request are examined.
// Authorization depends on the target; the user agent and the machine header go along in either
// case.
TEST_P(RedirectAuth, DropsAuthorizationAcrossServers) {
  const RedirectCase& k = GetParam();
  crew().script(Json{{"path", "/api/v1/me"}}, Json{{"redirect", Json{{"to", k.location}}}});
  crew().script(Json{{"path", "/landed"}}, Json{{"json", Json{{"ok", true}}}});
  CrewCentre cc(k.base, "dev-token", test_identity());
  EXPECT_EQ(cc.me().json(), (Json{{"ok", true}}));
  Json last = crew().last_request();
  // Checks that the redirect was followed at all. If the last request were still the first one,
  // its authorization header would make the keeps_auth cases pass for the wrong reason.
  ASSERT_EQ(last["path"], "/landed");
  EXPECT_EQ(last["headers"].contains("authorization"), k.keeps_auth);
  EXPECT_EQ(last["headers"]["user-agent"], "Norvane-ACARS/2.8.98");
  EXPECT_EQ(last["headers"]["x-norvane-machine"], machine_fingerprint());
}

// The key is kept while scheme, host and port stay the same; the host is compared without regard
// to case. A port written out counts as different from none, even :443 for https, so the key is
// dropped there. An address inside the query of a relative target doesn't make the target
// absolute. Plain http on loopback is followed, but without the key.
INSTANTIATE_TEST_SUITE_P(
    CrewCentre, RedirectAuth,
    ::testing::Values(
        RedirectCase{"same_host_and_port", "https://127.0.0.1:" + https_port(), "/landed", true},
        RedirectCase{"relative_with_an_address_in_its_query", "https://127.0.0.1:" + https_port(),
                     "/landed?next=https://other.example/x", true},
        RedirectCase{"same_absolute", "https://127.0.0.1:" + https_port(),
                     "https://127.0.0.1:" + https_port() + "/landed", true},
        RedirectCase{"host_case", "https://crew.norvane.app", "https://CREW.norvane.app/landed",
                     true},
        RedirectCase{"explicit_port", "https://crew.norvane.app",
                     "https://crew.norvane.app:" + https_port() + "/landed", false},
        RedirectCase{"explicit_443", "https://crew.norvane.app",
                     "https://crew.norvane.app:443/landed", false},
        RedirectCase{"other_host", "https://127.0.0.1:" + https_port(),
                     "https://localhost:" + https_port() + "/landed", false},
        RedirectCase{"to_plain_loopback", "https://127.0.0.1:" + https_port(),
                     "http://127.0.0.1:" + std::to_string(devcrew().http_port()) + "/landed",
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrewTest, ARedirectNeverLeavesHttpsForARemotePlainAddress) {
  crew().script(Json{{"path", "/api/v1/me"}},
                Json{{"redirect", Json{{"status", 302}, {"to", "http://example.com/x"}}}});
  auto cc = client();
  try {
    cc->me();
    FAIL();
  } catch (const ApiError& e) {
    // The error carries the redirect's own status, since the client gives up on this answer
    // instead of going on to the target.
    EXPECT_EQ(e.status(), 302);
  }
  EXPECT_EQ(crew().requests().size(), 1u);
}

// ---------------------------------------------------------------- server move

TEST_F(CrewTest, ServerMoveChangesTheBaseForTheNextRequest) {
  std::vector<std::string> moved;
  // The listener records each address it is told, so the test can check that a move is reported
  // once and in its cleaned form.
  CrewCentre cc(crew().https_base(), "dev-token", test_identity(), 15,
                [&](const std::string& url) { moved.push_back(url); });
  const std::string old = cc.base_url();
  // passthrough keeps the server's normal answer and adds the header to it. The announced value
  // has blanks around it and a slash at its end; both must be gone from base_url() and from what
  // the listener receives.
  crew().script(Json{{"path", "/api/v1/me"}},
                Json{{"passthrough", true},
                     {"headers", Json{{"X-Norvane-Address", "  https://crew.norvane.app/ "}}}});
  EXPECT_EQ(cc.me().json()["name"], "Dana Test");  // the request in progress is not repeated
  EXPECT_EQ(crew().requests().size(), 1u);
  EXPECT_EQ(cc.base_url(), "https://crew.norvane.app");
  EXPECT_EQ(moved, std::vector<std::string>{"https://crew.norvane.app"});
  // The former address still counts as the same server, so links stored before the move stay
  // usable. The free function also accepts a trailing slash, while the member tells upper from
  // lower case.
  EXPECT_TRUE(cc.same_server(old));
  EXPECT_TRUE(same_server(cc, "https://crew.norvane.app/"));
  EXPECT_FALSE(cc.same_server("https://CREW.norvane.app"));
  // The announcement took effect after the first answer; this second request is the first to go to
  // the new address, and its Host header proves it.
  cc.me();
  EXPECT_EQ(crew().last_request()["headers"]["host"], "crew.norvane.app");
}

TEST_F(CrewTest, AFailingMoveListenerNeverFailsTheRequest) {
  CrewCentre cc(crew().https_base(), "dev-token", test_identity(), 15,
                [](const std::string&) { throw std::runtime_error("settings unwritable"); });
  crew().script(Json{{"path", "/api/v1/me"}},
                Json{{"status", 409},
                     {"json", Json{{"detail", "moved"}}},
                     {"headers", Json{{"X-Norvane-Address", "https://acars.norvane.app"}}}});
  // The listener throws a runtime_error, but the caller must see the ApiError that belongs to the
  // 409. The new address is in place all the same.
  EXPECT_THROW(cc.me(), ApiError);  // error answers carry moves too
  EXPECT_EQ(cc.base_url(), "https://acars.norvane.app");
}

TEST_F(CrewTest, MoveAnnouncementsThatAreRefused) {
  // An accepted value is https in lower case, then a host under norvane.app, and nothing more. The
  // list breaks one part at a time: path, port, user name, scheme, domain, query, fragment,
  // backslash. "evilnorvane.app" shows that a match on the ending alone won't do; the dot before
  // norvane.app is needed.
  for (std::string value :
       {"https://crew.norvane.app/api", "https://crew.norvane.app:8443",
        "https://u@crew.norvane.app", "http://crew.norvane.app", "https://crew.example.com",
        "https://evilnorvane.app", "https://crew.norvane.app?x=1", "https://crew.norvane.app#f",
        "https://crew.norvane.app:x", "HTTPS://crew.norvane.app", "https://crew.norvane.app\\x",
        ""}) {
    // A new client for each value, so an address wrongly taken from one value can't affect the
    // next.
    CrewCentre cc(crew().https_base(), "dev-token", test_identity());
    crew().script(Json{{"path", "/api/v1/me"}},
                  Json{{"passthrough", true}, {"headers", Json{{"X-Norvane-Address", value}}}});
    cc.me();
    EXPECT_EQ(cc.base_url(), crew().https_base()) << value;
    EXPECT_TRUE(cc.old_urls().empty()) << value;
  }
  // Equal to the current address: nothing changes either.
  CrewCentre same("https://crew.norvane.app", "dev-token", test_identity());
  crew().script(Json{{"path", "/api/v1/me"}},
                Json{{"passthrough", true},
                     {"headers", Json{{"X-Norvane-Address", "https://crew.norvane.app"}}}});
  same.me();
  // Without the comparison the current address would be filed among the old ones.
  EXPECT_TRUE(same.old_urls().empty());
}

TEST_F(CrewTest, AMoveOnAnAnswerFromAnotherHostIsIgnored) {
  // localhost leads to the same test server but is another host than the client's base address.
  // The announced address would be accepted from the crew centre itself, so its origin is the one
  // reason to ignore it.
  crew().script(Json{{"path", "/api/v1/me"}},
                Json{{"redirect", Json{{"to", "https://localhost:" + https_port() + "/landed"}}}});
  crew().script(Json{{"path", "/landed"}},
                Json{{"json", Json::object()},
                     {"headers", Json{{"X-Norvane-Address", "https://crew.norvane.app"}}}});
  auto cc = client();
  cc->me();
  EXPECT_EQ(cc->base_url(), crew().https_base());
}

TEST_F(CrewTest, ConcurrentRequestsDuringAMove) {
  CrewCentre cc(crew().https_base(), "dev-token", test_identity());
  // One answer out of the twenty carries the announcement, while the other threads are reading or
  // using the base address. Which thread receives it isn't fixed, and the checks below don't
  // depend on it.
  crew().script(Json{{"path", "/api/v1/time"}},
                Json{{"passthrough", true},
                     {"headers", Json{{"X-Norvane-Address", "https://crew.norvane.app"}}}});
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // An exception that left this lambda would end the whole program through std::terminate, so
      // a failing request can't go unnoticed.
      for (int k = 0; k < 5; ++k) {
        cc.server_time();
        ++ok;
      }
    });
  for (auto& t : threads) t.join();
  // 4 threads with 5 requests each. The checks come after the joins, when no thread touches the
  // client any more.
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(cc.base_url(), "https://crew.norvane.app");
  EXPECT_EQ(cc.old_urls(), std::set<std::string>{crew().https_base()});
}

// ---------------------------------------------------------------- crew-centre download

TEST_F(CrewTest, DownloadStreamsTheFileInChunks) {
  auto cc = client();
  std::ostringstream out;
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  cc->download("/_file/150000", out,
               [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); });
  EXPECT_EQ(out.str(), std::string(150000, 'x'));
  // 150000 bytes in pieces of 65536 take three calls, which report 65536, 131072 and 150000. The
  // first value is the running total and not the size of the piece.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (std::pair<std::int64_t, std::int64_t>{65536, 150000}));
  EXPECT_EQ(calls[2], (std::pair<std::int64_t, std::int64_t>{150000, 150000}));
  Json h = crew().last_request()["headers"];
  EXPECT_EQ(h["authorization"], "Bearer dev-token");
  EXPECT_EQ(h["x-norvane-machine"], machine_fingerprint());
  // A download has no body, so it doesn't declare a content type, unlike the requests in the first
  // test.
  EXPECT_FALSE(h.contains("content-type"));
}

TEST_F(CrewTest, DownloadFailures) {
  auto cc = client();
  struct Case {
    std::string path;
    // Empty means no limit; zero and negative numbers are real limits.
    std::optional<std::int64_t> max;
    Json action;  // scripted answer, or null
    std::string expect;
  };
  const std::string off = "ApiError 400 the download's address isn't on the crew centre";
  // The path must start with one slash and hold no backslash, blank or control character. A
  // leading // would name another host. When the length is declared, the 413 message states it
  // (1000 bytes against 999); a chunked answer has none, so the limit acts during the transfer. A
  // limit of 0 admits an empty file, and -5 refuses 10 bytes. In /short, 3 bytes arrive of 3 + 10
  // announced. The 404 shows the standard phrase and not the JSON detail "gone".
  std::vector<Case> cases = {
      {"_file/1", {}, nullptr, off},
      {"//evil.example/x", {}, nullptr, off},
      {"/a\\b", {}, nullptr, off},
      {"/a b", {}, nullptr, off},
      {"/a\x7f", {}, nullptr, off},
      {"/a\tb", {}, nullptr, off},
      {"/_file/1000", 999, nullptr, "ApiError 413 the download is too large (1000 bytes)"},
      {"/_file/0", 0, nullptr, "ok 0"},
      {"/_file/10", -5, nullptr, "ApiError 413 the download is too large (10 bytes)"},
      {"/chunked", 1000, Json{{"big_body", 5000}, {"chunked", true}},
       "ApiError 413 the download is too large"},
      {"/short",
       {},
       Json{{"body", "abc"}, {"short_body", 10}},
       "ApiError 502 The download didn't finish (3 of 13 bytes)."},
      {"/missing",
       {},
       Json{{"status", 404}, {"json", Json{{"detail", "gone"}}}},
       "ApiError 404 Not Found"},
      {"/dropped",
       {},
       Json{{"drop", true}},
       "ApiError 502 The connection broke during the download (closed without an answer)."},
  };
  for (const auto& k : cases) {
    if (!k.action.is_null()) crew().script(Json{{"path", k.path}}, k.action);
    std::ostringstream out;
    std::string got;
    try {
      // The empty braces pass no progress callback, which download() must cope with.
      cc->download(k.path, out, {}, kDownloadChunk, k.max);
      got = "ok " + std::to_string(out.str().size());
    } catch (const ApiError& e) {
      got = "ApiError " + std::to_string(e.status()) + " " + e.what();
    }
    EXPECT_EQ(got, k.expect) << k.path;
  }
}

// ---------------------------------------------------------------- outside links

TEST(ExternalUrl, Acceptance) {
  struct Case {
    std::string url;
    bool ok;
  };
  std::vector<Case> cases = {
      {"https://files.example.com/pack.zip", true},
      {"HTTPS://Files.Example.com/a?b=c#d", true},
      {"https://a-b.example.com:8443/x", true},
      {"https://127.0.0.1:9/x", true},
      {"http://files.example.com/x", false},
      {"https://", false},
      {"", false},
      {"https://user@files.example.com/x", false},
      {"https://user:pw@files.example.com/x", false},
      {"https://files.example.com:99999/x", false},
      {"https://files.example.com:8a/x", false},
      {"https://files example.com/x", false},
      {"https://files.example.com/a b", false},
      {"https://files.example.com/a\x7f", false},
      {"https://files.example.com\\x", false},
      {"https://-bad.example.com/x", false},
      {"https://bad-.example.com/x", false},
      {"https://a..b/x", false},
      {"https://exa_mple.com/x", false},
      {"https://[::1]/x", false},
      {"https://" + std::string(64, 'a') + ".com/", false},
      {"https://" + std::string(63, 'a') + ".com/", true},
      {"https://files.example.com/" + std::string(1974, 'x'), true},
      {"https://files.example.com/" + std::string(1975, 'x'), false},
  };
  for (const auto& k : cases) EXPECT_EQ(external_url_ok(k.url), k.ok) << k.url.substr(0, 80);
}

// Runs one outside download and describes the outcome as text, as mapped() does for me().
// WebPageNotFile is caught first so that its name shows in the result. body is filled on success
// alone; after an error it keeps its old value.
std::string external(const std::string& url, std::int64_t max, std::string* body = nullptr) {
  std::ostringstream out;
  try {
    download_external(url, out, max, test_identity());
    if (body) *body = out.str();
    return "ok " + std::to_string(out.str().size());
  } catch (const WebPageNotFile& e) {
    return "WebPageNotFile " + std::to_string(e.status()) + " " + e.what();
  } catch (const ApiError& e) {
    return "ApiError " + std::to_string(e.status()) + " " + e.what();
  }
}

TEST_F(CrewTest, ExternalDownloads) {
  const std::string base = crew().https_base();
  struct Case {
    std::string url;
    std::int64_t max;
    Json action;  // scripted for path /ext
    std::string expect;
  };
  // max is the expected size, not merely a ceiling: 10 bytes fail against 11 as well as against 9.
  // A web page is recognised by its type, whatever the case of letters and with parameters after
  // it, or by how the body starts after blanks. That body has exactly 13 bytes, so its size can't
  // be the cause. Five redirects are followed and six are not, as for the crew centre's own
  // requests.
  std::vector<Case> cases = {
      {base + "/_file/70000#frag", 70000, nullptr, "ok 70000"},
      {base + "/_file/10", 11, nullptr, "ApiError 502 the file ended early (10 of 11 bytes)"},
      {base + "/_file/10", 9, nullptr, "ApiError 413 the file is larger than expected (10 bytes)"},
      {base + "/ext", 9,
       Json{{"big_body", 10}, {"chunked", true}, {"content_type", "application/zip"}},
       "ApiError 413 the file is larger than expected"},
      {base + "/_file/10?type=text/html;%20charset=utf-8", 10, nullptr,
       "WebPageNotFile 415 the link opens a web page, not the file"},
      {base + "/_file/10?type=Application/XHTML%2Bxml", 10, nullptr,
       "WebPageNotFile 415 the link opens a web page, not the file"},
      {base + "/ext", 13,
       Json{{"body", "  \n<!doctype>"}, {"content_type", "application/octet-stream"}},
       "WebPageNotFile 415 the link opens a web page, not the file"},
      {base + "/_redirect/5?status=302&to=%2F_file%2F10", 10, nullptr, "ok 10"},
      {base + "/_redirect/6?status=301&to=%2F_file%2F10", 10, nullptr,
       "ApiError 508 the link redirects too many times"},
      {base + "/ext", 10, Json{{"redirect", Json{{"status", 307}, {"to", "http://example.com/x"}}}},
       "ApiError 307 the link redirects to an address that isn't https"},
      // No Location: the link itself again, which now answers 404.
      {base + "/ext", 10, Json{{"status", 302}}, "ApiError 404 Not Found"},
      {base + "/ext", 10, Json{{"status", 404}}, "ApiError 404 Not Found"},
      {"http://127.0.0.1/x", 10, nullptr, "ApiError 400 the link isn't a valid https address"},
  };
  for (const auto& k : cases) {
    crew().reset();
    if (!k.action.is_null()) crew().script(Json{{"path", "/ext"}}, k.action);
    EXPECT_EQ(external(k.url, k.max), k.expect) << k.url;
  }
  crew().reset();
  std::string body;
  EXPECT_EQ(external(base + "/_file/5", 5, &body), "ok 5");
  EXPECT_EQ(body, "xxxxx");
  Json h = crew().last_request()["headers"];
  EXPECT_EQ(h["user-agent"], "Norvane-ACARS/2.8.98");
  // The address used here is the crew centre's own, and still neither the key nor the machine
  // header is sent: outside downloads leave them out whatever the host.
  EXPECT_FALSE(h.contains("authorization"));
  EXPECT_FALSE(h.contains("x-norvane-machine"));
}

// ---------------------------------------------------------------- PIREP budget

Json track_point(int i, const std::string& phase, int seconds_apart) {
  // Times start at 08:00:00 and stay on one day as long as i * seconds_apart is below 57600. The
  // longest track here, 5000 points 10 s apart, ends at 21:53:10. The position and altitude change
  // with i, so no two points are equal and the tests can tell which ones were kept.
  int t = i * seconds_apart;
  char at[32];
  std::snprintf(at, sizeof at, "2026-12-15T%02d:%02d:%02dZ", 8 + t / 3600, (t / 60) % 60, t % 60);
  return Json{{"at", at},
              {"lat", 50.0 + i * 1e-4},
              {"lon", 8.0 + i * 1e-4},
              {"altitude_ft", 1000 + i},
              {"groundspeed_kt", 250},
              {"phase", phase}};
}

TEST(Thin, KeepsOneIn30Seconds) {
  Json pts = Json::array();
  // Points 10 s apart: index 3 is the first to lie 30 s after index 0, then 6 and 9 follow. Four
  // of ten remain, few enough for the time rule to stand.
  for (int i = 0; i < 10; ++i) pts.push_back(track_point(i, "cruise", 10));
  Json thin = thin_track(pts);
  ASSERT_EQ(thin.size(), 4u);  // 0, 30, 60, 90 s
  EXPECT_EQ(thin[1], pts[3]);
  EXPECT_EQ(thin[3], pts[9]);
}

TEST(Thin, FallsBackToEveryOtherPointPlusPhaseChanges) {
  Json pts = Json::array();
  // At 40 s apart the 30 s rule would drop nothing, so the other rule takes over. Index 5 is odd
  // but is the first "cruise" point; it stays so that the change of phase keeps its time. The
  // result is 0, 2, 4, 5, 6, 8, which puts pts[5] at position 3.
  for (int i = 0; i < 10; ++i) pts.push_back(track_point(i, i < 5 ? "climb" : "cruise", 40));
  Json thin = thin_track(pts);
  // Even indexes 0,2,4,6,8 and the phase change at 5.
  ASSERT_EQ(thin.size(), 6u);
  EXPECT_EQ(thin[3], pts[5]);
}

TEST(Thin, PointsWithoutTimeSurvive) {
  Json pts = Json::array({track_point(0, "cruise", 10), Json{{"phase", "cruise"}},
                          track_point(2, "cruise", 10), track_point(3, "cruise", 10)});
  Json thin = thin_track(pts);
  // 0 first, 1 no time, 2 survives (last kept had no time), 3 is 10 s after 2;
  // three of four is not more than three quarters.
  EXPECT_EQ(thin.size(), 3u);
}

// The phase changes once, in the middle of the track, and the points are 10 s apart, so the older
// half can be thinned by time.
Json pirep_with_track(int points) {
  Json track = Json::array();
  for (int i = 0; i < points; ++i)
    track.push_back(track_point(i, i < points / 2 ? "climb" : "cruise", 10));
  return Json{{"booking_id", 4711}, {"landing_rate", -140}, {"track", track}};
}

TEST(PirepBudget, ThinsTheOlderHalfUntilItFits) {
  Json pirep = pirep_with_track(5000);
  const Json before = pirep;
  std::size_t size = gzip_size(pirep);
  // Two thirds of the present size can't be met without thinning, but is within reach by dropping
  // track points.
  std::size_t budget = size * 2 / 3;
  Json out = pirep_within_budget(pirep, budget);
  EXPECT_EQ(pirep, before);  // the caller's record is untouched
  EXPECT_LE(gzip_size(out), budget);
  EXPECT_LT(out["track"].size(), 5000u);
  // The recent half is kept as it was.
  EXPECT_EQ(out["track"].back(), pirep["track"].back());
  EXPECT_EQ(out["landing_rate"], -140);
  // Filing it again changes nothing.
  EXPECT_EQ(pirep_within_budget(out, budget), out);
}

TEST(PirepBudget, UnchangedWithinBudgetOrWithoutTrack) {
  Json pirep = pirep_with_track(50);
  EXPECT_EQ(pirep_within_budget(pirep), pirep);
  // The notes alone exceed the budget of 10 bytes, but only the track may be shortened, so the
  // record comes back whole and over budget.
  Json no_track = {{"landing_rate", -100}, {"notes", std::string(300000, 'n')}};
  EXPECT_EQ(pirep_within_budget(no_track, 10), no_track);
}

TEST(PirepBudget, AnUnthinnableTrackGoesOutOverBudget) {
  Json pirep = pirep_with_track(3);
  Json out = pirep_within_budget(pirep, 10);
  EXPECT_EQ(out["track"].size(), 3u);  // one point in the first half cannot be thinned
  EXPECT_GT(gzip_size(out), 10u);
}

// The budget spelt out plainly, as it first worked: whole copies, and each round's size from
// the whole PIREP's text.
Json plain_budget(const Json& pirep, std::size_t budget) {
  if (gzip_size(pirep) <= budget) return pirep;
  Json out = pirep;
  bool changed = false;
  for (int round = 0; round < 8; ++round) {
    // This refers into out, so the new track is built completely in next before it replaces the
    // old one. After that assignment the reference must not be used as the old track.
    const Json& track = out["track"];
    // The half is taken from the track as it stands in this round, so it reaches further into the
    // newer points each time. With 1500 points 10 s apart the first round turns 750 into 250 and
    // leaves 1000; the second then works on the first 500 of those.
    const std::size_t half = track.size() / 2;
    Json first = Json::array();
    for (std::size_t i = 0; i < half; ++i) first.push_back(track[i]);
    Json next = thin_track(first);
    for (std::size_t i = half; i < track.size(); ++i) next.push_back(track[i]);
    // A round that removes nothing would repeat itself unchanged, so it ends the loop even over
    // budget. This covers a track of 3 points, whose older half is a single point.
    if (next.size() >= track.size()) break;
    out["track"] = std::move(next);
    changed = true;
    if (gzip_size(out) <= budget) break;
  }
  return changed ? out : pirep;
}

TEST(PirepBudget, SendsWhatThePlainThinningSends) {
  // Phases that change, points without a time, points that are no map, text after the track.
  auto pirep_of = [](int points, int seconds_apart) {
    Json track = Json::array();
    for (int i = 0; i < points; ++i) {
      // Every 97th point isn't a map: index 13 is null, index 110 is the number 110. Thinning has
      // to carry such entries along without reading a time or phase from them.
      if (i % 97 == 13) {
        track.push_back(i % 2 ? Json(nullptr) : Json(i));
      } else {
        // i * 5 / points splits the track into five bands with alternating phase, so for 700
        // points the phase changes at 140, 280, 420 and 560.
        Json p = track_point(i, i * 5 / points % 2 ? "cruise" : "climb", seconds_apart);
        if (i % 31 == 7) p.erase("at");
        track.push_back(std::move(p));
      }
    }
    return Json{{"booking_id", 4711},
                {"remarks", "Gr\u00fc\u00dfe \"aus\" M\u00fcnchen"},
                {"track", track},
                {"zz_after", Json::array({1, 2, 3})}};
  };
  for (const auto& [points, apart] :
       {std::pair{3, 10}, {40, 10}, {700, 7}, {1500, 10}, {1200, 40}}) {
    const Json pirep = pirep_of(points, apart);
    const std::size_t whole = gzip_size(pirep);
    // The whole size needs no thinning, and one byte less forces the first round. A budget of 10
    // can't be reached, so thinning runs until its rounds are used up or nothing more can go.
    std::vector<std::size_t> budgets = {whole, whole - 1, whole * 9 / 10, whole / 2, whole / 5, 10};
    // On the edge of each round's own size: it fits, and one byte less does not.
    for (int round = 1; round <= 4; ++round) {
      // The targets are 80, 60, 40 and 20 percent of the full size. The size of the result then
      // serves as a budget itself, so that an estimate off by a single byte would stop one round
      // too early or too late.
      const Json thinned = plain_budget(pirep, whole * (10 - 2 * round) / 10);
      budgets.push_back(gzip_size(thinned));
      budgets.push_back(gzip_size(thinned) - 1);
    }
    for (std::size_t budget : budgets) {
      SCOPED_TRACE(std::to_string(points) + " points, budget " + std::to_string(budget));
      // The texts are compared, not the values, so the order and the form of each number count as
      // well: the same bytes must be sent.
      EXPECT_EQ(to_text(pirep_within_budget(pirep, budget)), to_text(plain_budget(pirep, budget)));
    }
  }
}

TEST(PirepBudget, APointWithoutATextFailsAsBefore) {
  // A text that is not UTF-8: the point has no JSON text, wherever it is in the track.
  for (int at : {0, 700, 1499}) {
    Json pirep = pirep_with_track(1500);
    // The byte 0xFF occurs in no valid UTF-8 text. Index 0 and 700 lie in the older half of 1500
    // points and 1499 in the half the first round leaves alone, so the error must not depend on
    // whether a point is thinned.
    pirep["track"][at]["phase"] = std::string("\xff");
    EXPECT_THROW(pirep_within_budget(pirep, 10), BadValue) << at;
    EXPECT_THROW(pirep_within_budget(pirep, gzip_size(pirep_with_track(1500))), BadValue) << at;
  }
}

TEST_F(CrewTest, FilePirepGivesTheExactCopySent) {
  auto cc = client();
  Json pirep = pirep_with_track(5000);
  // Pad the PIREP so that it passes the budget even compressed.
  std::string noise;
  // A fixed seed gives the same letters in each run. The unsigned 32-bit arithmetic wraps round by
  // definition, and the top byte picks the letter. Letters without a pattern hold about 4.7 bits
  // each, so 420000 of them still take up roughly 250000 bytes once compressed, where a repeated
  // letter would almost vanish.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 420000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    noise += static_cast<char>('a' + (seed >> 24) % 26);
  }
  pirep["notes"] = noise;
  // Guards the premise: were the PIREP within the budget, nothing would be thinned and the checks
  // below would prove little.
  ASSERT_GT(gzip_size(pirep), kPirepBudget);
  Json sent;
  // The third argument receives the PIREP as it was sent, after thinning, so a caller can keep a
  // record that matches the server's.
  cc->file_pirep(4711, pirep, &sent);
  EXPECT_LT(sent["track"].size(), 5000u);
  EXPECT_EQ(sent, pirep_within_budget(pirep));
  Json st = crew().state();
  // Compares with what the server stored, which ties the returned copy to the bytes that arrived
  // and not just to the client's own calculation.
  EXPECT_EQ(st["pireps"][0]["pirep"], sent);
  EXPECT_TRUE(crew().last_request()["gzip"]);
}

}  // namespace
}  // namespace acars::crewcentre::test
