// The address rule that the command line and the client's redirect checks share.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "acars/crewcentre/url.hpp"

namespace acars::crewcentre {
namespace {

TEST(AddressRule, AcceptsHttpsAndLoopbackHttpOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://crew.example.com", true},
      {"https://crew.example.com:8443/x", true},
      {"HTTPS://Crew.Example.com", true},
      {"https://[::1]:8443", true},
      // A base address: the request's path would land in the query or the fragment.
      {"https://crew.example.com/?x=1", false},
      {"https://crew.example.com?", false},
      {"https://crew.example.com/#top", false},
      {"https://crew.example.com:99999", false},
      {"https://crew.example.com:0", false},
      {"http://localhost:99999", false},
      {"http://localhost:8000x", false},
      {"http://[::1]", true},
      {"http://[::1]:8000/", true},
      {"http://user@[::1]", false},
      {"http://[::2]", false},
      {"https://", false},
      {"https:crew.example.com", false},
      {"https://:443", false},
      {"http://127.0.0.1:8080", true},
      {"http://localhost/api", true},
      {"http://LOCALHOST", true},
      {"http://example.com", false},
      {"http://user@localhost", false},
      {"http://user:pw@127.0.0.1", false},
      {"http://@localhost", false},
      {"http://localhost.example.com", false},
      {"ftp://crew.example.com", false},
      {"crew.example.com", false},
      {"", false},
      {"https://[::1", false},
      {"https://crew]example.com", false},
      {"https://crew.example.com\r\nX: y", false},
      {"https://crew example.com", false},
      {"https://crew.example.com\x7f", false},
  };
  // EXPECT_EQ goes on after a mismatch, so one run reports each wrong row with its address.
  for (const auto& [url, ok] : cases) EXPECT_EQ(local_or_https(url), ok) << url;
}

// The overload for split parts allows a query and a fragment, which the string overload refuses.
// Scheme, host and port are still judged: port 99999 and plain http to example.com fail here as
// well.
TEST(AddressRule, RedirectTargetsMayCarryAQuery) {
  EXPECT_TRUE(local_or_https(split_url("https://crew.example.com/login?next=/x#f")));
  EXPECT_TRUE(local_or_https(split_url("http://127.0.0.1:8000/x?y=1")));
  EXPECT_FALSE(local_or_https(split_url("https://crew.example.com:99999/x")));
  EXPECT_FALSE(local_or_https(split_url("http://example.com/x?y=1")));
}

// The ok flag speaks of form, not of acceptance: svn+ssh splits well although it is no web scheme.
// Without the leading-letter rule, the "://" inside a query would make a relative location look
// absolute.
TEST(AddressRule, OnlyALetterLedSchemeMakesAnAddressAbsolute) {
  EXPECT_FALSE(split_url("/login?next=https://crew.example.com").ok);
  EXPECT_FALSE(split_url("?to=https://crew.example.com").ok);
  EXPECT_FALSE(split_url("1http://crew.example.com").ok);
  EXPECT_TRUE(split_url("svn+ssh://crew.example.com").ok);

  // A relative redirect whose query names an address is read from the resolved target.
  const UrlParts from = split_url("https://crew.example.com/api/v1/me");
  // This location starts with a slash, so splitting it alone gives no host. If the address in its
  // query were taken as the target, the redirect would seem to lead to other.example.
  const std::string location = "/login?next=https://other.example/x";
  const UrlParts to =
      target_parts(from, location, resolve_url("https://crew.example.com/api/v1/me", location));
  // The assertion stops the test here if nothing was split, since the fields below would then say
  // nothing.
  ASSERT_TRUE(to.ok);
  EXPECT_EQ(to.scheme, "https");
  EXPECT_EQ(to.host, "crew.example.com");
  EXPECT_EQ(to.path, "/login");
  EXPECT_TRUE(local_or_https(to));
  // Scheme and host come from the address that redirected, so the move stays within one origin.
  EXPECT_FALSE(crosses_origin(from, to));
}

TEST(AddressRule, SplitsTheAuthority) {
  // Traced: the scheme is lowered to https, "me" before the @ becomes the user, the brackets are
  // dropped to leave ::1, the port stays the text 8443, and the path ends before the question
  // mark.
  UrlParts p = split_url("HTTPS://me@[::1]:8443/a/b?q=1#f");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.scheme, "https");
  EXPECT_TRUE(p.has_user);
  EXPECT_EQ(p.user, "me");
  EXPECT_EQ(p.host, "::1");
  EXPECT_EQ(p.port, "8443");
  EXPECT_EQ(p.path, "/a/b");
  EXPECT_TRUE(p.has_query);
  EXPECT_TRUE(p.has_fragment);

  // The fragment starts at the first #, so the question mark in "#a?b" belongs to it and opens no
  // query.
  UrlParts frag_first = split_url("https://h/p#a?b");
  EXPECT_FALSE(frag_first.has_query);
  EXPECT_TRUE(frag_first.has_fragment);
  // A bad port has its own flag, port_ok: 70000 is above 65535, and 8x is not a number.
  EXPECT_FALSE(split_url("https://h:70000").port_ok);
  EXPECT_FALSE(split_url("https://h:8x").port_ok);
}

TEST(AddressRule, RedirectOriginAndMoves) {
  const UrlParts from = split_url("https://crew.norvane.app/x");
  // Host names compare without regard to case, so CREW and crew are one origin.
  EXPECT_FALSE(crosses_origin(from, split_url("https://CREW.norvane.app/y")));
  // A written :443 counts as another origin, even though it is the default https port.
  EXPECT_TRUE(crosses_origin(from, split_url("https://crew.norvane.app:443/y")));
  EXPECT_TRUE(crosses_origin(from, split_url("http://crew.norvane.app/y")));
  EXPECT_TRUE(crosses_origin(from, split_url("https://other.example/y")));

  // An accepted address comes back tidied: the blanks around it and the closing slash are gone.
  EXPECT_EQ(move_address("  https://eu.norvane.app/ "), "https://eu.norvane.app");
  EXPECT_EQ(move_address("https://norvane.app"), "https://norvane.app");
  // Ending in norvane.app is not enough. A subdomain needs a dot before that name, as
  // eu.norvane.app has.
  EXPECT_FALSE(move_address("https://evilnorvane.app"));
  EXPECT_FALSE(move_address("https://eu.norvane.app:8443"));
  // A colon with no digits after it is refused, just like a written port.
  EXPECT_FALSE(move_address("https://eu.norvane.app:"));
  EXPECT_FALSE(move_address("http://eu.norvane.app"));
  EXPECT_FALSE(move_address(""));
}

TEST(AddressRule, QueryValueIsTheFirstDecodedValueBeforeTheFragment) {
  struct Case {
    const char* url;
    const char* name;
    // An empty string means the name is there without a value, as in "?code"; nullopt means the
    // name is absent.
    std::optional<std::string> value;
  };
  // In the first row %2F becomes a slash and + a blank, giving "ab/c d", and the second code is
  // ignored. Names are decoded before they are compared, so c%6Fde matches code, while codes does
  // not. %zz is no hex pair and stays as written.
  const Case cases[] = {
      {"https://c.example/efb/app?code=ab%2Fc+d&code=second", "code", "ab/c d"},
      {"https://c.example/efb/app?airline=nva&code=x1", "code", "x1"},
      {"https://c.example/efb/app?code", "code", ""},
      {"https://c.example/efb/app?codes=1", "code", std::nullopt},
      {"https://c.example/efb/app#code=1", "code", std::nullopt},
      {"https://c.example/efb/app?a=1#code=2", "code", std::nullopt},
      {"https://c.example/efb/app?c%6Fde=%zz", "code", "%zz"},
      {"https://c.example/efb/app", "code", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(query_value(c.url, c.name), c.value) << c.url;
}

}  // namespace
}  // namespace acars::crewcentre
