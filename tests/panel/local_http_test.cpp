// The local servers' plumbing without a socket: the head as it comes, and the host rule.
#include "acars/panel/local_http.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace acars::panel {
namespace {

// A head of `size` bytes, the blank line included.
std::string http_head_of(std::size_t size) {
  const std::string start = "GET /status HTTP/1.1\r\nX-Pad: ";
  // The 4 is the closing blank line's bytes. The start takes 29, so a size of 100 gets 67 letters;
  // a size below 33 would wrap around.
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST(HeadReader, AHeadInPiecesIsTheHeadWholeAndKeepsTheBytesAfterIt) {
  const std::string bytes =
      "POST /tick?x=1 HTTP/1.1\r\nHost: localhost\r\nHost: other\r\n\r\n{\"a\"";
  // Pieces of 1 and 3 bytes split the line ends and the blank line between feeds.
  for (const std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{3}}) {
    HeadReader head;
    std::size_t at = 0;
    while (!head.done() && at < bytes.size()) {
      head.feed(std::string_view(bytes).substr(at, piece));
      at += piece;
    }
    ASSERT_TRUE(head.done()) << piece;
    ASSERT_TRUE(head.request()) << piece;
    EXPECT_EQ(head.request()->method, "POST");
    EXPECT_EQ(head.request()->path(), "/tick");
    // Of two Host lines the first one counts, and the lookup ignores case.
    EXPECT_EQ(head.request()->header("host"), "localhost");
    // Fed whole, the four body bytes are in rest(). In ones or threes the 57-byte head ends on a
    // piece's edge, so they are still unfed and come from `bytes`.
    EXPECT_EQ(head.rest() + bytes.substr(std::min(at, bytes.size())), "{\"a\"") << piece;
  }
}

TEST(HeadReader, EightKibIncludingTheBlankLineIsTheMost) {
  struct Case {
    std::string bytes;
    bool request;
    bool too_big;
  };
  // A full-size run without a blank line is already too big, since its end could no longer fit. A
  // malformed head is done but gives neither a request nor too_big.
  const Case cases[] = {
      {http_head_of(kHeadMaxBytes), true, false},
      {http_head_of(kHeadMaxBytes + 1), false, true},
      {std::string(kHeadMaxBytes, 'a'), false, true},
      {"NONSENSE\r\n\r\n", false, false},
  };
  for (const Case& c : cases) {
    HeadReader head;
    for (std::size_t at = 0; at < c.bytes.size() && !head.done(); at += 1000)
      head.feed(std::string_view(c.bytes).substr(at, 1000));
    EXPECT_TRUE(head.done()) << c.bytes.size();
    EXPECT_EQ(head.request().has_value(), c.request) << c.bytes.size();
    EXPECT_EQ(head.too_big(), c.too_big) << c.bytes.size();
  }
  HeadReader cut;
  // A connection that ends mid-head finishes the reader without a request, and that is not the
  // same as too big.
  EXPECT_FALSE(cut.feed("GET / HTTP/1.0\r\n"));
  cut.cut_short();
  EXPECT_TRUE(cut.done());
  EXPECT_FALSE(cut.request());
  EXPECT_FALSE(cut.too_big());
}

TEST(HostRule, WithAPortOnlyThatPortOrNone) {
  struct Case {
    std::string host;
    std::optional<int> port;
    bool ok;
  };
  // Ports compare as numbers after trimming, so 042017 matches 42017. A missing port passes, but a
  // bare colon does not.
  const Case cases[] = {
      {"127.0.0.1:42017", 42017, true},
      {" LocalHost:042017 ", 42017, true},
      {"localhost", 42017, true},
      {"127.0.0.1:42018", 42017, false},
      {"127.0.0.1:", 42017, false},
      {"rebound.example:42017", 42017, false},
      {"127.0.0.1:42018", std::nullopt, true},
  };
  for (const Case& c : cases) EXPECT_EQ(host_ok(c.host, c.port), c.ok) << c.host;
}

}  // namespace
}  // namespace acars::panel
