/*
 * Checks the client's half of the WebSocket protocol on plain strings, with no socket involved:
 * the relay's address, the handshake, the masked frames that go out and the unmasked ones that
 * come in. Small builders make the relay's bytes, and a Reader is fed them whole or in pieces. The
 * Reader hands back complete messages with fragments joined, and it keeps its first fault, so a
 * stream that has failed once yields nothing more. A fault carries the status to close with, 1002
 * for a broken rule and 1009 for size. Most cases with many variants are tables whose rows name
 * the tests.
 */
#include "acars/shared_cockpit/websocket.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acars/common/errors.hpp"

namespace acars::cockpit {
namespace {

struct UrlRow {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // characters GoogleTest accepts there.
  const char* name;
  const char* base;
  const char* path;
  const char* ticket;
  const char* want;
};

class WsUrlTable : public ::testing::TestWithParam<UrlRow> {};

TEST_P(WsUrlTable, BuildsTheRelayAddress) {
  const UrlRow& r = GetParam();
  // The scheme turns from https to wss or from http to ws, slashes at the end of the base are
  // dropped before the path is added, and the ticket goes into the query percent-encoded.
  EXPECT_EQ(ws_url(r.base, r.path, r.ticket), r.want);
}

// The last row ends its base in two slashes and still gets a single one before the path. Its
// ticket shows the encoding: "/", "+" and "=" become %2F, %2B and %3D, while "~", "_", "." and "-"
// stay. The capitals of the host are kept.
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
  // One known pair covers the hash, the protocol's fixed GUID and the base64 step together. The
  // handshake rows further down rely on the same pair.
  EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// The header size counts the bytes before the mask key: 2 when the length fits the second byte, 4
// with a 16-bit length, 10 with a 64-bit one. The second byte is the mask bit 0x80 plus the length
// itself or the marker 126 or 127.
struct FrameRow {
  std::size_t length;
  std::size_t header;
  unsigned char second;
};

class FrameTable : public ::testing::TestWithParam<FrameRow> {};

TEST_P(FrameTable, ChoosesTheLengthFormAndMasks) {
  const FrameRow& r = GetParam();
  std::string payload(r.length, 'x');
  // The mask key is given here so that the masked bytes can be predicted.
  std::string f = frame(kOpText, payload, std::string_view("\x01\x02\x03\x04", 4));
  ASSERT_EQ(f.size(), r.header + 4 + r.length);
  // The final-fragment bit 0x80 together with the text opcode 1.
  EXPECT_EQ(static_cast<unsigned char>(f[0]), 0x81);
  EXPECT_EQ(static_cast<unsigned char>(f[1]), r.second);
  EXPECT_EQ(f[r.header + 4], static_cast<char>('x' ^ 0x01));
  EXPECT_EQ(f[r.header + 5], static_cast<char>('x' ^ 0x02));
  // The relay's view: the masked payload reads back whole.
  std::string unmasked = f.substr(r.header + 4);
  // The key's four bytes sit right after the header and repeat over the payload; XOR with the same
  // key undoes the masking.
  for (std::size_t i = 0; i < unmasked.size(); ++i)
    unmasked[i] = static_cast<char>(unmasked[i] ^ f[r.header + i % 4]);
  EXPECT_EQ(unmasked, payload);
}

// The lengths on both sides of each switch of form: 125 is the last to fit the second byte, 126
// needs the marker (0x80 | 126 = 0xFE), 65535 is the last for 16 bits, and 65536 takes the 64-bit
// form (0x80 | 127 = 0xFF).
INSTANTIATE_TEST_SUITE_P(Lengths, FrameTable,
                         ::testing::Values(FrameRow{125, 2, 0x80 | 125}, FrameRow{126, 4, 0xFE},
                                           FrameRow{65535, 4, 0xFE}, FrameRow{65536, 10, 0xFF}));

// An unmasked server frame.
std::string server_frame(int op, std::string_view payload, bool fin = true) {
  std::string out;
  // The top bit marks the last fragment and the low bits hold the opcode.
  out += static_cast<char>((fin ? 0x80 : 0) | op);
  if (payload.size() < 126) {
    // The mask bit stays clear in each of the three forms, because a server must not mask.
    out += static_cast<char>(payload.size());
  } else if (payload.size() < 65536) {
    out += static_cast<char>(126);
    // High byte first: a payload of 300 bytes is written as 126, 1, 44.
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(127);
    // Eight bytes, the highest first, so 65537 ends in 1, 0, 1.
    for (int i = 7; i >= 0; --i) out += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  }
  out += payload;
  return out;
}

TEST(Reader, ReturnsFramesAsTheirBytesComplete) {
  Reader r;
  std::string bytes = server_frame(kOpText, "hello") + server_frame(kOpText, "world");
  // Four bytes are the header and "he", so no frame is complete. The rest finishes the first frame
  // and brings the whole second one.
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
  // The ping is complete before the text is, so it comes out first. The joined text carries the
  // opcode of its first fragment, not the continuation's.
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0], (WsFrame{kOpPing, "p"}));
  EXPECT_EQ(got[1], (WsFrame{kOpText, "hello"}));
}

TEST(Reader, RefusesAnOversizedFrameBeforeItsPayload) {
  Reader r;
  // Ten bytes are exactly the header of the 64-bit form. The refusal can then rest only on the
  // announced length, before payload is buffered.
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
  // Each part of 40000 bytes is acceptable alone; only their sum of 80000 passes the limit, so the
  // size must be added up across fragments.
  EXPECT_TRUE(r.feed(server_frame(kOpText, std::string(40000, 'a'), false)).empty());
  try {
    r.feed(server_frame(kOpContinuation, std::string(40000, 'b')));
    FAIL() << "no error";
  } catch (const BadValue& e) {
    EXPECT_STREQ(e.what(), "message too big");
  }
}

// A frame header with every bit given: the first byte whole, and the length.
std::string raw_frame(unsigned char first, std::string_view payload) {
  // Opcode 0 only fills the place of the byte overwritten next; the length stays correct, so the
  // first byte alone is what the Reader objects to.
  std::string out = server_frame(0, payload);
  out[0] = static_cast<char>(first);
  return out;
}

struct BadFrameRow {
  const char* name;
  // A std::string rather than a C string, since frames can contain zero bytes: an empty close
  // frame has 0 as its length.
  std::string bytes;
};

class BadFrames : public ::testing::TestWithParam<BadFrameRow> {};

// Returns the status of the fault, or 0 when feeding went through. An exception of another type is
// not caught and fails the test.
int fault_status(Reader& r, std::string_view bytes) {
  try {
    r.feed(bytes);
  } catch (const FrameFault& e) {
    return e.status();
  }
  return 0;
}

TEST_P(BadFrames, FailWith1002AfterTheFramesBeforeThem) {
  const std::string& bad = GetParam().bytes;
  Reader alone;
  // With no finished frame ahead of it, the fault is thrown at once.
  EXPECT_EQ(fault_status(alone, bad), kCloseProtocol);
  EXPECT_EQ(alone.close_status(), kCloseProtocol);
  // Behind a whole frame in the same read: the frame first, the fault on the next call.
  Reader behind;
  std::string good = server_frame(kOpText, "before");
  // Throwing here would lose the good frame, so feed() returns it and holds the fault back.
  // failed() already tells of it, and the next call throws even without new bytes.
  EXPECT_EQ(behind.feed(good + bad), (std::vector<WsFrame>{{kOpText, "before"}}));
  EXPECT_TRUE(behind.failed());
  EXPECT_EQ(fault_status(behind, ""), kCloseProtocol);
  EXPECT_EQ(fault_status(behind, good), kCloseProtocol) << "nothing is read after a fault";
}

// Each row breaks one rule: control frames must be unfragmented and at most 125 bytes long, relay
// frames unmasked, the reserved bits clear, the opcode a defined one, and a continuation must
// follow an unfinished message while a new text must not.
INSTANTIATE_TEST_SUITE_P(
    Rfc6455, BadFrames,
    ::testing::Values(BadFrameRow{"PingWithoutFin", server_frame(kOpPing, "p", false)},
                      BadFrameRow{"CloseWithoutFin", server_frame(kOpClose, "", false)},
                      BadFrameRow{"PingOf126Bytes", server_frame(kOpPing, std::string(126, 'p'))},
                      BadFrameRow{"MaskedFromTheRelay", frame(kOpText, "x")},
                      BadFrameRow{"Rsv1", raw_frame(0x80 | 0x40 | kOpText, "x")},
                      BadFrameRow{"Rsv2", raw_frame(0x80 | 0x20 | kOpText, "x")},
                      BadFrameRow{"Rsv3", raw_frame(0x80 | 0x10 | kOpPing, "")},
                      BadFrameRow{"Opcode3", raw_frame(0x83, "x")},
                      BadFrameRow{"Opcode7", raw_frame(0x87, "x")},
                      BadFrameRow{"Opcode11", raw_frame(0x8B, "x")},
                      BadFrameRow{"Opcode15", raw_frame(0x8F, "x")},
                      BadFrameRow{
                          "NewMessageInsideAFragmentedOne",
                          server_frame(kOpText, "lost", false) + server_frame(kOpText, "new")},
                      BadFrameRow{"ContinuationOfNoMessage", server_frame(kOpContinuation, "x")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, TheLimitsOfTheRulesPass) {
  Reader r;
  // The close payload is the status in two bytes, high byte first: 0x03E8 is 1000.
  std::string bytes = server_frame(kOpPing, std::string(125, 'p')) + server_frame(2, "bin") +
                      server_frame(kOpPong, "") + server_frame(kOpText, "a", false) +
                      server_frame(kOpContinuation, "b", false) +
                      server_frame(kOpContinuation, "c") + server_frame(kOpClose, "\x03\xe8");
  auto got = r.feed(bytes);
  // Seven frames went in and five come out, because the three text fragments are joined into
  // "abc".
  EXPECT_EQ(got, (std::vector<WsFrame>{{kOpPing, std::string(125, 'p')},
                                       {2, "bin"},
                                       {kOpPong, ""},
                                       {kOpText, "abc"},
                                       {kOpClose, "\x03\xe8"}}));
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(r.close_status(), kCloseNormal);
}

TEST(Reader, TheSizeFaultsCloseWith1009) {
  Reader r;
  EXPECT_EQ(fault_status(r, server_frame(kOpText, std::string(65537, 'x')).substr(0, 10)),
            kCloseTooBig);
  EXPECT_EQ(r.close_status(), kCloseTooBig);
}

// The head of a handshake answer for the RFC's sample key, with the given lines after the
// status line.
std::string answer_head(std::string_view status, std::string_view lines) {
  // Each given line must end in its own CRLF. The key's line comes last and has none, as the head
  // is passed without its closing blank line.
  return std::string(status) + "\r\n" + std::string(lines) +
         "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
}

constexpr std::string_view kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kSwitching = "HTTP/1.1 101 Switching Protocols";
constexpr std::string_view kBoth = "Upgrade: websocket\r\nConnection: Upgrade\r\n";

struct AnswerRow {
  const char* name;
  std::string head;
  // The failure's text, or "" when the answer is taken.
  std::string failure;
};

class Answers : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(Answers, TakeOnlyAWebSocketUpgradeWithTheKey) {
  std::string failure;
  try {
    // Returning without an exception means the answer is taken and leaves the text empty.
    check_answer(GetParam().head, kSampleKey);
  } catch (const ConnectionFailure& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, GetParam().failure);
}

// Wrong headers and a wrong key share this text, so these rows show that an answer was refused but
// not by which check.
const std::string kNoMatch = "the relay's answer doesn't match";

// Header names and the wanted values match in any case and with spaces around them. Connection is
// a list that may be spread over several headers and is compared by whole words, so "upgraded"
// fails, while Upgrade must be websocket alone. The wrong key lacks only its final "=". The status
// has to stand right after an HTTP version, and a refusal quotes the status line as it came,
// trailing space included.
INSTANTIATE_TEST_SUITE_P(
    Handshake, Answers,
    ::testing::Values(
        AnswerRow{"Plain", answer_head(kSwitching, kBoth), ""},
        AnswerRow{"NoReasonPhrase", answer_head("HTTP/1.1 101", kBoth), ""},
        AnswerRow{
            "AnyCaseAndAConnectionList",
            answer_head(kSwitching, "UPGRADE:  WebSocket \r\nconnection: keep-alive, UpGrade\r\n"),
            ""},
        AnswerRow{"ConnectionHeadersTwice",
                  answer_head(kSwitching,
                              "Connection: keep-alive\r\nUpgrade: websocket\r\nConnection: "
                              "upgrade\r\n"),
                  ""},
        AnswerRow{"NoUpgrade", answer_head(kSwitching, "Connection: Upgrade\r\n"), kNoMatch},
        AnswerRow{"UpgradeToAnotherProtocol",
                  answer_head(kSwitching, "Upgrade: h2c\r\nConnection: Upgrade\r\n"), kNoMatch},
        AnswerRow{"UpgradeListingMore",
                  answer_head(kSwitching, "Upgrade: websocket, h2c\r\nConnection: Upgrade\r\n"),
                  kNoMatch},
        AnswerRow{"NoConnection", answer_head(kSwitching, "Upgrade: websocket\r\n"), kNoMatch},
        AnswerRow{"ConnectionWithoutTheToken",
                  answer_head(kSwitching, "Upgrade: websocket\r\nConnection: keep-alive\r\n"),
                  kNoMatch},
        AnswerRow{"ConnectionTokenInsideAWord",
                  answer_head(kSwitching, "Upgrade: websocket\r\nConnection: upgraded\r\n"),
                  kNoMatch},
        AnswerRow{"WrongKey",
                  std::string(kSwitching) + "\r\n" + std::string(kBoth) +
                      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo",
                  kNoMatch},
        AnswerRow{"NoKey", std::string(kSwitching) + "\r\n" + std::string(kBoth), kNoMatch},
        AnswerRow{"OtherStatus", answer_head("HTTP/1.1 200 OK", kBoth),
                  "the relay refused: HTTP/1.1 200 OK"},
        AnswerRow{"101OnlyInTheReason", answer_head("HTTP/1.1 200 not 101 ", kBoth),
                  "the relay refused: HTTP/1.1 200 not 101 "},
        AnswerRow{"NotHttp", answer_head("ICY 101 Switching", kBoth),
                  "the relay refused: ICY 101 Switching"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace acars::cockpit
