/*
 * Runs the FSUIPC client against an in-memory simulator and checks it layer by layer: packing
 * requests into a byte block, retrying an exchange, the handshake, decoding, and then the health
 * counters and the choice between own client and package. Fixture tests share one fake state with
 * the transport they open, so they set modes and memory on it, let the client act, and read the
 * effects back from the same object. What the handshake depends on has to be set before the client
 * is opened, because opening runs it. Failures are mostly compared by their exact message text, so
 * rewording an error breaks tests here.
 */
#include "acars/sim/uipc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "tools/fsuipc/fake_fsuipc.hpp"

namespace acars::sim {
namespace {

using fake::FakeFsuipcState;
using fake::FakePackageState;
using Bytes = std::vector<std::uint8_t>;

// Lays each word out low byte first whatever the host's byte order: 0x3304 becomes 04 33 00 00.
Bytes le32(std::initializer_list<std::uint32_t> words) {
  Bytes out;
  for (auto w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  return out;
}

// Takes the first block by value, so the append grows a copy and the caller's bytes stay as they
// were.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Turns an exception into its text, so that one EXPECT_EQ covers both the throw and the wording.
// The fixed "(no failure)" stands for a normal return, which lets tables mix passing and failing
// rows. Something not derived from std::exception would pass straight through.
template <class F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// The state is shared rather than owned by the transport, so a test can still change it after
// opening and can count closes even when opening threw and no client exists. The fake clock goes
// to the transport too, which lets retry pauses be measured as clock time.
struct UipcClient : ::testing::Test {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeFsuipcState> fsuipc = std::make_shared<FakeFsuipcState>();
  std::unique_ptr<UIPC> open() {
    return std::make_unique<UIPC>(std::make_unique<fake::FakeTransport>(fsuipc, clock));
  }
};

// ---- the request block ----

TEST(UipcBlock, OneReadWithEitherHeaderSize) {
  // A record without a value is a read; one with a value is a write.
  const std::vector<Record> one{{0x3304, 'u', std::nullopt}};
  const Layout with16 = build_block(one, 16);
  // Four header words (1 for a read, the offset, the size, a zero), then four zero bytes that hold
  // room for the answer, then a zero word that ends the block: 16 + 4 + 4 = 24 bytes.
  EXPECT_EQ(with16.block, cat(le32({1, 0x3304, 4, 0, 0}), le32({0})));
  EXPECT_EQ(with16.block.size(), 24u);
  ASSERT_EQ(with16.reads.size(), 1u);
  // The answer's position is counted from the start of the block, so it equals the header size for
  // a first record.
  EXPECT_EQ(with16.reads[0].at, 16u);

  // Only the header grows, so the total rises by eight to 24 + 4 + 4 = 32 and the answer moves to
  // 24.
  const Layout with24 = build_block(one, 24);
  EXPECT_EQ(with24.block.size(), 32u);
  EXPECT_EQ(with24.reads[0].at, 24u);
}

// A write has a shorter header of three words (2, offset, size) followed by its data and the
// closing zero word: 12 + 2 + 4 = 18 bytes. The two data bytes are not padded to a word.
TEST(UipcBlock, TheEighteenByteWrite) {
  const std::vector<Record> pause{{0x0262, 'H', Value{std::int64_t{1}}}};
  const Bytes expected{2, 0, 0, 0, 0x62, 0x02, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(build_block(pause, 16).block, expected);
  EXPECT_EQ(build_block(pause, 24).block, expected) << "the header size is for reads only";
}

TEST(UipcBlock, FaultyRequestsFailBeforeAnythingIsSent) {
  struct Case {
    std::vector<Record> records;
    std::string says;
  };
  // The last two rows bracket the size limit. With 16-byte headers, 32512 bytes plus a four-byte
  // read take 16 + 32512 + 16 + 4 + 4 = 32552 and pass, while adding a 256-byte read instead takes
  // 32804 and fails. An empty text marks the row that must succeed.
  const std::vector<Case> cases = {
      {{{-1, 'u', std::nullopt}}, "bad offset -0x1"},
      {{{0x10000, 'u', std::nullopt}}, "bad offset 0x10000"},
      {{{0x0100, 'x', std::nullopt}}, "unknown type 'x'"},
      {{{0x0100, 0, std::nullopt}}, "bad string size 0"},
      {{{0x0100, kMaxSize + 1, std::nullopt}}, "bad string size 32513"},
      {{{0x0100, 4, Value{std::string("hello")}}}, "5 bytes don't fit in 4"},
      {{{0x0100, 'b', Value{std::int64_t{256}}}}, "value out of range for 'b'"},
      {{{0x0100, kMaxSize, std::nullopt}, {0x0100, 'u', std::nullopt}}, ""},
      {{{0x0100, kMaxSize, std::nullopt}, {0x0200, 256, std::nullopt}},
       "too much data for one exchange with FSUIPC"},
  };
  auto fsuipc = std::make_shared<FakeFsuipcState>();
  UIPC ipc(std::make_unique<fake::FakeTransport>(fsuipc));
  for (const auto& c : cases) {
    // Opening the client has already rung the fake, so the count is taken afresh for each row and
    // only a change during the exchange matters.
    const int before = fsuipc->rings;
    const std::string got = message_of([&] { ipc.exchange(c.records); });
    if (c.says.empty()) {
      EXPECT_EQ(got, "(no failure)");
      continue;
    }
    EXPECT_EQ(got, c.says);
    EXPECT_THROW(build_block(c.records, 16), BadValue);
    EXPECT_EQ(fsuipc->rings, before) << c.says;
  }
}

// The values are chosen to fail if a sign or width is wrong: 250 read as a signed byte would be
// -6, 65000 as a signed 16-bit number would be -536, and 4000000000 does not fit a signed 32-bit
// one.
TEST_F(UipcClient, ReadsEveryTypeLittleEndian) {
  fsuipc->set_int(0x1000, 'b', 250);
  fsuipc->set_int(0x1001, 'c', -5);
  fsuipc->set_int(0x1002, 'h', -1300);
  fsuipc->set_int(0x1004, 'H', 65000);
  fsuipc->set_int(0x1008, 'd', -100000);
  fsuipc->set_int(0x100C, 'u', 4000000000);
  fsuipc->set_int(0x1010, 'l', -42957189152768000);
  fsuipc->set_int(0x1018, 'L', -1);  // all bits set
  fsuipc->set(0x1020, 'f', 1.25);
  fsuipc->set(0x1028, 'F', -0.5);
  // The explicit length keeps the zero byte and what follows it; a plain literal would end at
  // "A320".
  fsuipc->set_bytes(0x1030, std::string("A320\0xyz", 8));
  auto ipc = open();
  const auto got = ipc->read({{0x1000, 'b'},
                              {0x1001, 'c'},
                              {0x1002, 'h'},
                              {0x1004, 'H'},
                              {0x1008, 'd'},
                              {0x100C, 'u'},
                              {0x1010, 'l'},
                              {0x1018, 'L'},
                              {0x1020, 'f'},
                              {0x1028, 'F'},
                              {0x1030, 8},
                              {0x1030, -8}});
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[0], Value{std::int64_t{250}});
  EXPECT_EQ(got[1], Value{std::int64_t{-5}});
  EXPECT_EQ(got[2], Value{std::int64_t{-1300}});
  EXPECT_EQ(got[3], Value{std::int64_t{65000}});
  EXPECT_EQ(got[4], Value{std::int64_t{-100000}});
  EXPECT_EQ(got[5], Value{std::int64_t{4000000000}});
  EXPECT_EQ(got[6], Value{std::int64_t{-42957189152768000}});
  // The unsigned 64-bit type needs its own alternative in Value, since its top half does not fit
  // std::int64_t.
  EXPECT_EQ(got[7], Value{std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(got[8], Value{1.25});
  EXPECT_EQ(got[9], Value{-0.5});
  // A positive size gives the bytes as they are, zeros included; a negative size reads the same
  // number of bytes but ends the text at the first zero.
  EXPECT_EQ(got[10], Value{std::string("A320\0xyz", 8)});
  EXPECT_EQ(got[11], Value{std::string("A320")});
}

TEST_F(UipcClient, WritesReachTheImageAndPreparedReadsRepeat) {
  auto ipc = open();
  // A text shorter than its field is filled up with zeros, so "abc" in eight bytes also clears the
  // five after it.
  ipc->write({{0x0262, 'H', Value{std::int64_t{1}}},
              {0x3D00, -8, Value{std::string("abc")}},
              {0x2000, 'f', Value{2.5}}});
  EXPECT_EQ(fsuipc->bytes(0x0262, 2), (Bytes{1, 0}));
  EXPECT_EQ(fsuipc->bytes(0x3D00, 8), (Bytes{'a', 'b', 'c', 0, 0, 0, 0, 0}));

  auto prepared = ipc->prepare_data({{0x0262, 'H'}, {0x2000, 'f'}});
  EXPECT_EQ(prepared->read(), (std::vector<Value>{std::int64_t{1}, 2.5}));
  // Values are matched to the prepared records by position, so they must come in the order given
  // to prepare_data.
  prepared->write({std::int64_t{0}, -1.0});
  EXPECT_EQ(prepared->read(), (std::vector<Value>{std::int64_t{0}, -1.0}));
  EXPECT_THROW(ipc->prepare_data({{0x0262, 'q'}}), BadValue);
  // The raw exchange returns bytes for the reads only, so three records give two strings. The
  // first read sees the 0 left by the prepared write and the second sees the 7 written between
  // them; reordering or grouping records would change the result.
  EXPECT_EQ(ipc->exchange({{0x0262, 'H', std::nullopt},
                           {0x0262, 'H', Value{std::int64_t{7}}},
                           {0x0262, 2, std::nullopt}}),
            (std::vector<std::string>{std::string("\0\0", 2), std::string("\7\0", 2)}))
      << "records are processed in order";
}

// The four answer bytes start at 16 and end at 20, so a block cut to 18 holds just half of them.
// Uncut, the request itself decodes to 0 because its answer room is zero-filled.
TEST(UipcBlock, AShortAnswerIsAConnectionErrorNotAnOverread) {
  const Layout layout = build_block(std::vector<Record>{{0x3304, 'u', std::nullopt}}, 16);
  const Bytes cut(layout.block.begin(), layout.block.begin() + 18);
  EXPECT_THROW(decode(cut, layout), UIPCError);
  EXPECT_EQ(decode(layout.block, layout), (std::vector<Value>{std::int64_t{0}}));
}

// ---- the handshake ----

TEST_F(UipcClient, HandshakeTakesTheFirstHeaderWithTheMark) {
  auto ipc = open();
  EXPECT_EQ(ipc->header(), 16);
  // The upper half holds the number as decimal digits and the lower half a letter index: 7022
  // gives 7.022 and 5 gives "e".
  EXPECT_EQ(ipc->version(), 0x70220005u);
  EXPECT_EQ(ipc->version_text(), "7.022e");
  EXPECT_EQ(ipc->fs_version(), 13);
  EXPECT_EQ(fsuipc->last_header, 16);
}

TEST_F(UipcClient, AnFsuipcThatRefusesSixteenByteHeadersGetsTwentyFour) {
  // The fake now takes only the larger header, so opening has to get past a refusal of the first
  // size before it succeeds.
  fsuipc->headers = {24};
  fsuipc->fs_version = 14;
  auto ipc = open();
  EXPECT_EQ(ipc->header(), 24);
  EXPECT_EQ(ipc->fs_version(), 14);
  fsuipc->set_int(0x0560, 'l', 12345);
  // Shows that the size found while opening is kept for later exchanges, in building the request
  // as well as in finding the answer.
  EXPECT_EQ(ipc->read({{0x0560, 'l'}}), (std::vector<Value>{std::int64_t{12345}}));
  EXPECT_EQ(fsuipc->last_header, 24);

  Health health;
  health.opened("direct", ipc.get());
  EXPECT_EQ(health.report()["header"], 24);
  EXPECT_EQ(health.report()["fsuipc"], "7.022e");
}

TEST_F(UipcClient, HandshakeFailuresSayWhatEachHeaderGot) {
  fsuipc->mark = false;
  EXPECT_EQ(message_of([&] { open(); }),
            "FSUIPC didn't understand the requests (16: no FSUIPC mark; 24: no FSUIPC mark)");
  // No client object exists after a failed open, so nobody else could close the link.
  EXPECT_EQ(fsuipc->closes, 1) << "the link is closed before the failure passes on";

  fsuipc->mark = true;
  fsuipc->headers = {};
  EXPECT_EQ(message_of([&] { open(); }),
            "FSUIPC didn't understand the requests (16: FSUIPC refused the requests (answer 0); "
            "24: FSUIPC refused the requests (answer 0))");
}

// Trying the second header after a time-out would double the wait for a simulator that is not
// answering, so a time-out ends the handshake while a refusal or a missing mark moves on to the
// next size.
TEST_F(UipcClient, HandshakeTriesThreeTimesThenExchangesTryTen) {
  fsuipc->mode = FakeFsuipcState::kTimeOut;
  const double start = clock->monotonic();
  EXPECT_EQ(message_of([&] { open(); }), "FSUIPC didn't answer in time");
  EXPECT_EQ(fsuipc->rings, 3) << "no second header after a time-out";
  // Three attempts cost three pauses, as the pause also follows the last one.
  EXPECT_NEAR(clock->monotonic() - start, 3 * kRetryPauseS, 1e-9);

  fsuipc->mode = FakeFsuipcState::kAnswer;
  fsuipc->rings = 0;
  // Two time-outs and then an answer fit exactly into the handshake's three attempts.
  fsuipc->time_outs = 2;
  auto ipc = open();
  EXPECT_EQ(fsuipc->rings, 3);
  fsuipc->mode = FakeFsuipcState::kTimeOut;
  fsuipc->rings = 0;
  EXPECT_THROW(ipc->read({{0x3304, 'u'}}), UIPCError);
  // The low limit applies to opening only; if it stayed in force, a running connection would give
  // up after 3 rings.
  EXPECT_EQ(fsuipc->rings, kTries) << "the handshake gave back the link's attempts";
}

TEST_F(UipcClient, AnotherSystemErrorEndsTheExchangeAtOnce) {
  auto ipc = open();
  fsuipc->mode = FakeFsuipcState::kFail;
  fsuipc->error = 5;
  fsuipc->rings = 0;
  EXPECT_EQ(message_of([&] { ipc->read({{0x3304, 'u'}}); }), "FSUIPC stopped answering (error 5)");
  // One ring shows that an error other than a time-out is not retried.
  EXPECT_EQ(fsuipc->rings, 1);

  fsuipc->mode = FakeFsuipcState::kRefuse;
  fsuipc->refusal = 2;
  try {
    ipc->read({{0x3304, 'u'}});
    // Without this line a read that succeeded would skip the catch block and the test would pass
    // unchecked.
    ADD_FAILURE() << "read";
  } catch (const Refused& e) {
    EXPECT_STREQ(e.what(), "FSUIPC refused the requests (answer 2)");
    EXPECT_STREQ(e.kind(), "Refused");
  }

  ipc->close();
  // Closing twice is allowed and reaches the link once.
  ipc->close();
  EXPECT_EQ(fsuipc->closes, 1);
  // The fake is still set to refuse, so this text shows that the closed state decides the outcome,
  // not an answer.
  EXPECT_EQ(message_of([&] { ipc->read({{0x3304, 'u'}}); }), "the connection to FSUIPC is closed");
}

TEST(UipcRetry, OnlyTimeOutsAreTriedAgain) {
  struct Case {
    std::vector<Attempt> script;
    int tries;
    std::string says;  // empty: gives the last result
    int sent;
    int waits;
  };
  // A missing result with error 0 or 1460 counts as a time-out, and any other code ends the loop.
  // A result of 0 is still a result, as the second row shows by stopping there. The last row waits
  // three times for three attempts.
  const std::vector<Case> cases = {
      {{{std::int64_t{1}, 0}}, 10, "", 1, 0},
      {{{std::nullopt, 0}, {std::nullopt, 1460}, {std::int64_t{0}, 0}}, 10, "", 3, 2},
      {{{std::nullopt, 1460}, {std::nullopt, 6}}, 10, "FSUIPC stopped answering (error 6)", 2, 1},
      {std::vector<Attempt>(3, {std::nullopt, 1460}), 3, "FSUIPC didn't answer in time", 3, 3},
  };
  for (const auto& c : cases) {
    int sent = 0;
    int waits = 0;
    // Uses at() so that an attempt beyond the script throws and shows up as a wrong message.
    auto once = [&] { return c.script.at(static_cast<std::size_t>(sent++)); };
    auto wait = [&](double s) {
      EXPECT_EQ(s, 0.1);
      ++waits;
    };
    std::string got =
        message_of([&] { EXPECT_EQ(deliver(once, c.tries, wait), *c.script.back().result); });
    EXPECT_EQ(got, c.says.empty() ? "(no failure)" : c.says);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(waits, c.waits);
  }
}

TEST(UipcLink, OffWindowsTheLinkRefuses) {
  EXPECT_EQ(message_of([] { open_windows_link(); }), "FSUIPC runs on Windows only");
  EXPECT_THROW(UIPC(), UIPCError);
}

// A name that already exists leads to the next number, while a real failure ends with its error
// code. The counter carries on between calls, so two mappings with the same first argument still
// get different names.
TEST(UipcLink, MappingNamesCountUpAcrossLinksAndFiveAreTried) {
  std::vector<std::string> tried;
  const std::string made = create_mapping(0xBEEF, [&](const std::string& name) {
    tried.push_back(name);
    // The name is stored before the size is tested, so the first two answers are kExists and the
    // third is kMade.
    return Creation{tried.size() < 3 ? Creation::kExists : Creation::kMade, 0};
  });
  ASSERT_EQ(tried.size(), 3u);
  EXPECT_EQ(made, tried.back());
  EXPECT_EQ(tried[0].rfind("FsasmLib:IPC:BEEF:", 0), 0u) << tried[0];
  // The prefix "FsasmLib:IPC:BEEF:" is 18 characters long and the number after it is hexadecimal.
  // A first number of 0x100 makes the third name end in 102.
  const unsigned first = std::stoul(tried[0].substr(18), nullptr, 16);
  EXPECT_GE(first, 256u);
  EXPECT_EQ(
      tried[2], "FsasmLib:IPC:BEEF:" + [&] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%X", first + 2);
        return std::string(buf);
      }());

  int calls = 0;
  EXPECT_EQ(message_of([&] {
              create_mapping(1, [&](const std::string&) {
                return ++calls, Creation{Creation::kExists, 0};
              });
            }),
            "couldn't create the shared block for FSUIPC");
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(message_of([&] {
              create_mapping(1, [](const std::string&) { return Creation{Creation::kFailed, 5}; });
            }),
            "couldn't create the shared block for FSUIPC (error 5)");
  EXPECT_NE(next_mapping_name(1), next_mapping_name(1));
}

TEST(UipcVersion, VersionWordsAsText) {
  // Letters run from 1 for "a" to 0x1A for "z"; 0 and 0x1B give none. An upper half that is not
  // purely decimal digits, such as 0ABC, falls back to the whole word in hexadecimal, and a zero
  // word gives empty text.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0x70220005, "7.022e"},    {0, ""},
      {0x70220000, "7.022"},     {0x6001001A, "6.001z"},
      {0x6001001B, "6.001"},     {0x00500001, "0.050a"},
      {0x0ABC0001, "0xabc0001"},
  };
  for (const auto& [word, text] : cases) EXPECT_EQ(version_text(word), text) << std::hex << word;
}

// ---- comparing and health ----

TEST(UipcSame, Tolerances) {
  struct Case {
    std::string name;
    Value a, b;
    bool same;
  };
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  // Angles are compared around the 32-bit circle: 4294967290 is 2^32 - 6, so it lies 6 from 0 and
  // 1 from -5. The vertical speed limit includes 260. Integers and doubles compare by value, two
  // NaNs agree, text ends at its first zero byte, and text never equals a number here, even "5"
  // and 5.
  const std::vector<Case> cases = {
      {"heading", std::int64_t{0}, std::int64_t{4294967290}, true},
      {"bank", std::int64_t{-5}, std::int64_t{4294967290}, true},
      {"heading", std::int64_t{0}, std::int64_t{20000000}, false},
      {"wind_kt", std::int64_t{100}, std::int64_t{103}, true},
      {"wind_kt", std::int64_t{100}, std::int64_t{105}, false},
      {"vs", std::int64_t{0}, std::int64_t{260}, true},
      {"vs", std::int64_t{0}, std::int64_t{261}, false},
      {"eng1", std::int64_t{1}, std::int64_t{2}, false},
      {"eng1", std::int64_t{1}, 1.0, true},
      {"n1_1", kNan, kNan, true},
      {"n1_1", kNan, 1.0, false},
      {"title", std::string("A320\0junk", 9), std::string("A320"), true},
      {"title", std::string("A320"), std::string("A321"), false},
      {"title", std::string("5"), std::int64_t{5}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same(c.name, c.a, c.b), c.same) << c.name << " " << number(c.a) << " " << number(c.b);
}

TEST(UipcHealth, StreaksCountOnlyComparisonsInARow) {
  Health h;
  const std::vector<std::string_view> names{"gs", "ias"};
  const std::vector<Value> own{std::int64_t{1000}, std::int64_t{200}};
  const std::vector<Value> off{std::int64_t{2000}, std::int64_t{200}};
  EXPECT_FALSE(h.compare(names, own, off));
  EXPECT_FALSE(h.compare(names, own, off));
  // Two mismatches have piled up, and one agreement clears them. Three in a row are needed before
  // compare returns true, which is why the next two calls still give false.
  EXPECT_FALSE(h.compare(names, own, own)) << "an agreeing comparison starts the count again";
  EXPECT_TRUE(h.streak().empty());
  EXPECT_FALSE(h.compare(names, own, off));
  EXPECT_FALSE(h.compare(names, own, off));
  EXPECT_TRUE(h.compare(names, own, off));
  // Counts calls, not fields: six comparisons of two names each, five of them with a difference.
  // Unlike the streak, these totals survive an agreeing comparison.
  EXPECT_EQ(h.compared(), 6);
  EXPECT_EQ(h.mismatched(), 5);
  EXPECT_EQ(h.report()["fields"], (Json{{"gs", 5}}));
}

TEST(UipcHealth, ReportLeavesOutWhatIsEmpty) {
  Health fresh;
  const Json r = fresh.report();
  EXPECT_EQ(r, (Json{{"reads", 0},
                     {"failures", 0},
                     {"reconnects", 0},
                     {"compared", 0},
                     {"mismatched", 0},
                     {"backup_errors", 0},
                     {"switched", false}}));

  Health h;
  const UIPCError down("FSUIPC runs on Windows only");
  h.opened("package", nullptr, &down);
  // The second opening counts as the one reconnect, and the error text from the first remains in
  // the report.
  h.opened("package");
  // Times go in as seconds and come out as milliseconds: 12.345 and 20 average to 16.1725,
  // reported as 16.17.
  h.took(0.012345);
  h.took(0.02);
  h.failed();
  h.backup_failed();
  std::vector<std::string_view> names;
  std::vector<Value> own, other;
  const std::vector<std::string> many{"a", "b", "c", "d", "e", "f", "g",
                                      "h", "i", "j", "k", "l", "m", "n"};
  for (const auto& n : many) {
    // The views point into the strings of the vector above, so that vector must outlive them.
    names.push_back(n);
    own.emplace_back(std::int64_t{0});
    // Only "a" and "b" differ in the first round. All fourteen differ in the second, giving 2 for
    // those two and 1 for the rest, so the limit of twelve drops "m" and "n".
    other.emplace_back(std::int64_t{n < "c" ? 1000 : 0});
  }
  h.compare(names, own, other);
  for (auto& v : other) v = std::int64_t{1000};
  h.compare(names, own, other);
  const Json got = h.report();
  EXPECT_EQ(got["transport"], "package");
  EXPECT_EQ(got["direct_error"], "UIPCError: FSUIPC runs on Windows only");
  EXPECT_FALSE(got.contains("fsuipc"));
  EXPECT_FALSE(got.contains("header"));
  EXPECT_EQ(got["reads"], 2);
  EXPECT_EQ(got["failures"], 1);
  EXPECT_EQ(got["reconnects"], 1);
  EXPECT_EQ(got["avg_ms"], 16.17);
  EXPECT_EQ(got["max_ms"], 20.0);
  EXPECT_EQ(got["backup_errors"], 1);
  EXPECT_EQ(got["fields"].dump(),
            R"({"a":2,"b":2,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,"k":1,"l":1})")
      << "the twelve highest counts, ties by name";

  Health longer;
  const UIPCError wordy(std::string(200, 'x'));
  longer.opened("package", nullptr, &wordy);
  // The type name and separator add 11 characters to the 200, and the combined text is cut to 120.
  EXPECT_EQ(longer.report()["direct_error"].get<std::string>().size(), 120u);
}

// ---- connecting ----

TEST(UipcConnect, OwnClientWithThePackageAsBackup) {
  auto fsuipc = std::make_shared<FakeFsuipcState>();
  auto package = std::make_shared<FakePackageState>();
  Health h;
  Connected c = connect(h, {fake::links_to(fsuipc), fake::package_of(package)});
  ASSERT_TRUE(c.client);
  // Connected holds the client through a base type, so the cast is what tells the own client from
  // the package.
  EXPECT_NE(dynamic_cast<UIPC*>(c.client.get()), nullptr);
  EXPECT_TRUE(c.backup);
  EXPECT_EQ(h.transport(), "direct");
  EXPECT_EQ(h.report()["fsuipc"], "7.022e");

  package->fail_open = true;
  Connected alone = connect(h, {fake::links_to(fsuipc), fake::package_of(package)});
  EXPECT_TRUE(alone.client);
  EXPECT_FALSE(alone.backup) << "a package that fails leaves no backup";
  EXPECT_EQ(h.reconnects(), 1);
}

TEST(UipcConnect, ThePackageStandsInWhenTheOwnClientCannotConnect) {
  auto package = std::make_shared<FakePackageState>();
  Health h;
  Connected c = connect(h, {open_windows_link, fake::package_of(package)});
  ASSERT_TRUE(c.client);
  EXPECT_EQ(dynamic_cast<UIPC*>(c.client.get()), nullptr);
  EXPECT_FALSE(c.backup);
  EXPECT_EQ(h.report()["transport"], "package");
  EXPECT_EQ(h.report()["direct_error"], "UIPCError: FSUIPC runs on Windows only");

  package->fail_open = true;
  // With both ways closed, the own client's error is the one passed on, whether the package fails
  // to open or no package is given at all.
  EXPECT_EQ(message_of([&] {
              connect(h, {open_windows_link, fake::package_of(package)});
            }),
            "FSUIPC runs on Windows only");
  EXPECT_EQ(message_of([&] {
              connect(h, {open_windows_link, {}});
            }),
            "FSUIPC runs on Windows only");
  EXPECT_THROW(connect(h), UIPCError);
}

TEST(UipcConnect, AfterTheSwitchOnlyThePackage) {
  auto fsuipc = std::make_shared<FakeFsuipcState>();
  auto package = std::make_shared<FakePackageState>();
  Health h;
  // The switch is kept in Health, so it has to be made before connect, which then uses the package
  // as the main client with no backup.
  h.switch_to_package();
  Connected c = connect(h, {fake::links_to(fsuipc), fake::package_of(package)});
  EXPECT_EQ(dynamic_cast<UIPC*>(c.client.get()), nullptr);
  EXPECT_FALSE(c.backup);
  EXPECT_EQ(fsuipc->rings, 0) << "the own client is not opened";
  package->fail_open = true;
  // The fake simulator would still answer here, so the throw shows that connect does not fall back
  // to the own client once switched.
  EXPECT_THROW(connect(h, {fake::links_to(fsuipc), fake::package_of(package)}), UIPCError);
}

}  // namespace
}  // namespace acars::sim
