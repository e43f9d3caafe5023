#include "acars/shared_cockpit/websocket.hpp"

#include <gtest/gtest.h>

#include <string>

#include "acars/common/errors.hpp"

namespace acars::cockpit {
namespace {

struct UrlRow {
  const char* name;
  const char* base;
  const char* path;
  const char* ticket;
  const char* want;
};

class WsUrlTable : public ::testing::TestWithParam<UrlRow> {};

TEST_P(WsUrlTable, BuildsTheRelayAddress) {
  const UrlRow& r = GetParam();
  EXPECT_EQ(ws_url(r.base, r.path, r.ticket), r.want);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, WsUrlTable,
    ::testing::Values(UrlRow{"SecureWithPath", "https://crew.example/va/", "/cockpit/ws", "abc",
                             "wss://crew.example/va/cockpit/ws?ticket=abc"},
                      UrlRow{"PlainWithPort", "http://127.0.0.1:8080", "/cockpit/ws", "t",
                             "ws://127.0.0.1:8080/cockpit/ws?ticket=t"},
                      UrlRow{"TicketEncodedWithNothingSafe", "https://Crew.Example:8443//",
                             "/cockpit/ws", "a/b+c=d~e_f.g-h",
                             "wss://Crew.Example:8443/cockpit/ws?ticket=a%2Fb%2Bc%3Dd~e_f.g-h"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AcceptKey, MatchesTheRfcExample) {
  EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

struct FrameRow {
  std::size_t length;
  std::size_t header;
  unsigned char second;
};

class FrameTable : public ::testing::TestWithParam<FrameRow> {};

TEST_P(FrameTable, ChoosesTheLengthFormAndMasks) {
  const FrameRow& r = GetParam();
  std::string payload(r.length, 'x');
  std::string f = frame(kOpText, payload, std::string_view("\x01\x02\x03\x04", 4));
  ASSERT_EQ(f.size(), r.header + 4 + r.length);
  EXPECT_EQ(static_cast<unsigned char>(f[0]), 0x81);
  EXPECT_EQ(static_cast<unsigned char>(f[1]), r.second);
  EXPECT_EQ(f[r.header + 4], static_cast<char>('x' ^ 0x01));
  EXPECT_EQ(f[r.header + 5], static_cast<char>('x' ^ 0x02));
  // The relay's view: a masked frame reads back to the payload.
  Reader reader;
  auto got = reader.feed(f);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].payload, payload);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FrameTable,
                         ::testing::Values(FrameRow{125, 2, 0x80 | 125}, FrameRow{126, 4, 0xFE},
                                           FrameRow{65535, 4, 0xFE}, FrameRow{65536, 10, 0xFF}));

// An unmasked server frame.
std::string server_frame(int op, std::string_view payload, bool fin = true) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | op);
  if (payload.size() < 126) {
    out += static_cast<char>(payload.size());
  } else if (payload.size() < 65536) {
    out += static_cast<char>(126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  }
  out += payload;
  return out;
}

TEST(Reader, ReturnsFramesAsTheirBytesComplete) {
  Reader r;
  std::string bytes = server_frame(kOpText, "hello") + server_frame(kOpText, "world");
  EXPECT_TRUE(r.feed(bytes.substr(0, 4)).empty());
  auto got = r.feed(bytes.substr(4));
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0], (WsFrame{kOpText, "hello"}));
  EXPECT_EQ(got[1], (WsFrame{kOpText, "world"}));
}

TEST(Reader, ControlFramesPassBetweenFragments) {
  Reader r;
  auto got = r.feed(server_frame(kOpText, "hel", false) + server_frame(kOpPing, "p") +
                    server_frame(kOpContinuation, "lo"));
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0], (WsFrame{kOpPing, "p"}));
  EXPECT_EQ(got[1], (WsFrame{kOpText, "hello"}));
}

TEST(Reader, RefusesAnOversizedFrameBeforeItsPayload) {
  Reader r;
  std::string head = server_frame(kOpText, std::string(65537, 'x')).substr(0, 10);
  try {
    r.feed(head);
    FAIL() << "no error";
  } catch (const BadValue& e) {
    EXPECT_STREQ(e.what(), "frame too big");
  }
}

TEST(Reader, RefusesAMessageOverTheLimitWhenItsSecondPartArrives) {
  Reader r;
  EXPECT_TRUE(r.feed(server_frame(kOpText, std::string(40000, 'a'), false)).empty());
  try {
    r.feed(server_frame(kOpContinuation, std::string(40000, 'b')));
    FAIL() << "no error";
  } catch (const BadValue& e) {
    EXPECT_STREQ(e.what(), "message too big");
  }
}

TEST(Reader, ANewDataFrameDiscardsAnUnfinishedMessage) {
  Reader r;
  auto got = r.feed(server_frame(kOpText, "lost", false) + server_frame(kOpText, "kept"));
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].payload, "kept");
}

}  // namespace
}  // namespace acars::cockpit
