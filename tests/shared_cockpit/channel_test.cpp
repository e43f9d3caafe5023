#include "acars/shared_cockpit/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/thread.hpp"
#include "acars/shared_cockpit/protocol.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/shared_cockpit/raw_relay.hpp"

namespace acars::cockpit {
namespace {

using crewcentre::test::devcrew;
using std::chrono::steady_clock;

// A closed channel's threads end on their own within about two seconds; the process must
// not end under them.
class DaemonsEnd : public ::testing::Environment {
 public:
  // Runs once, after the last test, and fails the run if threads are still alive after the wait.
  void TearDown() override { EXPECT_TRUE(wait_for_daemons(10)); }
};
// Initialising this constant registers the environment before main starts the tests. GoogleTest
// takes ownership of the object and deletes it, so it must come from new and must not be deleted
// here.
const ::testing::Environment* const kDaemonsEnd =
    ::testing::AddGlobalTestEnvironment(new DaemonsEnd);

// The accept value is worked out from `key`, so passing anything but the client's own key gives a
// well-formed answer that the client must refuse.
std::string ok_answer(const std::string& key,
                      std::string_view status = "HTTP/1.1 101 Switching Protocols") {
  return std::string(status) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         accept_key(key) + "\r\n\r\n";
}

// Builds an unmasked frame, as a server sends it: 0x81 is a final fragment with the text opcode.
// Up to 125 bytes the length fits the second byte; above that, 126 announces two length bytes,
// high one first, so 300 becomes 126, 1, 44. The 64-bit form is not built, so the payload must
// stay below 65536 bytes.
std::string text_frame(std::string_view payload) {
  std::string out = "\x81";
  if (payload.size() < 126) {
    out += static_cast<char>(payload.size());
  } else {
    out += static_cast<char>(126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  }
  return out + std::string(payload);
}

// Turns the expected failure into its text, so a test can compare it directly. Other exceptions
// pass through, and a call that succeeds gives a text that matches none of the expected ones.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ConnectionFailure& e) {
    return e.what();
  }
  return "no failure";
}

// The peer answers and closes while nothing is read here; the writes after it reach a closed
// socket, which must fail as an error, not end the test program with SIGPIPE.
TEST(TlsStream, WritingAfterThePeerHasGoneFailsInsteadOfEndingTheProgram) {
  auto trust = crewcentre::Tls::with_bundle(devcrew().ca_file());
  auto stream = Stream::open("127.0.0.1", devcrew().https_port(), true, trust, 5);
  // An HTTP/1.0 request without keep-alive lets the server close once it has answered.
  stream->write_all("GET /nothing-here HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 5);
  std::string failed = failure_of([&] {
    const std::string block(16384, 'x');
    // The first writes after the close can still succeed, because they only fill the local socket
    // buffer. The pauses give the peer's reset time to arrive, and 400 rounds stretch over at
    // least four seconds.
    for (int i = 0; i < 400; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stream->write_all(block, 5);
    }
  });
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(failed.rfind("TLS write", 0), 0U) << failed;
  stream->close();
}

TEST(SocketHandshake, RefusalsCarryTheirFixedTexts) {
  test::RawRelay refused([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  // The constructor does the whole handshake, so a refusal comes out of it as the exception and no
  // Socket exists afterwards.
  EXPECT_EQ(failure_of([&] { Socket s(refused.url(), nullptr, 2.0); }),
            "the relay refused: HTTP/1.1 200 OK");
  test::RawRelay wrong_key([](const std::string&) { return ok_answer("not the key"); });
  EXPECT_EQ(failure_of([&] { Socket s(wrong_key.url(), nullptr, 2.0); }),
            "the relay's answer doesn't match");
  // The status is right, but the blank line that ends the headers never comes, so this counts as
  // no answer and not as a refusal.
  test::RawRelay silent([](const std::string&) { return std::string("HTTP/1.1 101"); }, 0.1);
  EXPECT_EQ(failure_of([&] { Socket s(silent.url(), nullptr, 2.0); }), "the relay didn't answer");
}

TEST(SocketHandshake, SendsTheRequestAndHandsOutFramesThatCameWithTheAnswer) {
  test::RawRelay relay([](const std::string& key) {
    // The frame comes straight behind the headers. Bytes read past the blank line must be kept for
    // the first receive() and not thrown away. The status line also lacks its reason phrase, which
    // must not matter.
    return ok_answer(key, "HTTP/1.1 101") + text_frame(R"({"t":"bye"})");
  });
  Socket s(relay.url(), nullptr, 2.0);
  auto first = s.receive();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0], (WsFrame{kOpText, R"({"t":"bye"})"}));
  EXPECT_NE(relay.request().find("GET /cockpit/ws?ticket=t HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(relay.request().find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
  EXPECT_NE(relay.request().find("\r\nUser-Agent: Norvane\r\n"), std::string::npos);
  EXPECT_EQ(relay.request().find("Origin"), std::string::npos);
  s.close();
}

TEST(SocketHandshake, AnAnswerWithoutTheUpgradeHeadersIsRefused) {
  // The accept value is correct here, so only the absent Upgrade and Connection headers can cause
  // the refusal.
  test::RawRelay relay([](const std::string& key) {
    return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + accept_key(key) +
           "\r\n\r\n";
  });
  EXPECT_EQ(failure_of([&] { Socket s(relay.url(), nullptr, 2.0); }),
            "the relay's answer doesn't match");
}

// The status in the client's masked close frame that `bytes` begin with, or -1.
int sent_close_status(const std::string& bytes) {
  // 0x88 is a final close frame, and 0x82 is the mask bit with a payload of two bytes. Two header
  // bytes, four mask bytes and the status make the eight that must be there.
  if (bytes.size() < 8 || static_cast<unsigned char>(bytes[0]) != 0x88 ||
      static_cast<unsigned char>(bytes[1]) != 0x82) {
    return -1;
  }
  // The mask lies at bytes 2 to 5 and the payload from byte 6, so each status byte is XORed with
  // its mask byte. The high byte comes first: 0x03 and 0xEA give 768 + 234 = 1002.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[6 + i] ^ bytes[2 + i]); };
  return at(0) << 8 | at(1);
}

TEST(SocketFrames, ABadFrameEndsTheConnectionWith1002AfterTheFramesBeforeIt) {
  // A reserved opcode between whole frames that came in the same read as the answer.
  test::RawRelay relay([](const std::string& key) {
    // The bad frame holds a NUL, so its length is given explicitly; otherwise its second byte
    // would be lost.
    return ok_answer(key) + text_frame("one") + text_frame("two") + std::string("\x83\x00", 2) +
           text_frame("never");
  });
  Socket s(relay.url(), nullptr, 2.0);
  // The good frames are handed out first, and the fault waits for the next call. Throwing at once
  // would lose "one" and "two".
  EXPECT_EQ(s.receive(), (std::vector<WsFrame>{{kOpText, "one"}, {kOpText, "two"}}));
  // Stays 0 if nothing is thrown, which the comparison below then reports.
  int status = 0;
  try {
    s.receive();
  } catch (const FrameFault& e) {
    status = e.status();
  }
  EXPECT_EQ(status, kCloseProtocol);
  s.close();
  EXPECT_EQ(sent_close_status(relay.rest()), kCloseProtocol);

  // The counterpart: with no fault before it, close() sends the normal status.
  test::RawRelay calm([](const std::string& key) { return ok_answer(key); });
  Socket fine(calm.url(), nullptr, 2.0);
  fine.close();
  EXPECT_EQ(sent_close_status(calm.rest()), kCloseNormal);
}

// A connection that never opens: each attempt is noted on the fake clock.
// Closes and waits for the channel's thread to end, since the callbacks it was given here
// hold the test's own locals, which a thread still running would use after they are gone.
void close_until_ended(Channel& ch) {
  ch.close();
  // Polls for up to five seconds.
  for (int i = 0; i < 500 && !ch.finished(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ch.finished());
}

TEST(Channel, FailedAttemptsBackOffDoublingWithAFreshAddressEachTime) {
  auto clock = std::make_shared<FakeClock>();
  std::mutex mu;
  std::vector<double> attempts;
  std::condition_variable cv;
  Channel ch(
      [&] {
        // This callback runs on the channel's thread while the test reads the list, so both hold
        // the lock.
        std::lock_guard lock(mu);
        attempts.push_back(clock->monotonic());
        cv.notify_all();
        // The count makes each address different, as a new ticket would.
        return "ws://127.0.0.1:9/ticket-" + std::to_string(attempts.size());
      },
      [](const std::string&) -> std::shared_ptr<Connection> {
        throw ConnectionFailure("no route");
      },
      clock);
  ch.start();
  {
    std::unique_lock lock(mu);
    // Eight attempts are needed for the seven waits compared below.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return attempts.size() >= 8; }));
  }
  close_until_ended(ch);
  std::vector<double> waits;
  {
    std::lock_guard lock(mu);
    for (std::size_t i = 1; i < 8; ++i) waits.push_back(attempts[i] - attempts[i - 1]);
  }
  // The fake clock moves by exactly the waits asked for, so the doubles can be compared for
  // equality. The wait doubles from 1 to 16, and the next, which would be 32, is held at 30.
  EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));
  auto entries = ch.drain();
  ASSERT_FALSE(entries.empty());
  // The failure's own text becomes the detail of the state entry.
  EXPECT_EQ(entries[0], (ChannelEntry{ChannelEntry::Kind::kState, "waiting", "no route"}));
}

TEST(Channel, CloseEndsABackOffAtOnce) {
  std::atomic<int> tries{0};
  Channel ch(
      [&] {
        ++tries;
        return std::string("ws://127.0.0.1:9/x");
      },
      [](const std::string&) -> std::shared_ptr<Connection> { throw ConnectionFailure("down"); });
  ch.start();
  // No clock is passed, so the waits are real: the second try comes about one second after the
  // first.
  for (int i = 0; i < 200 && tries < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(tries.load(), 2);  // now sleeping 2 s
  auto t0 = steady_clock::now();
  ch.close();
  for (int i = 0; i < 100 && !ch.finished(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ch.finished());
  // Well below the two seconds of the back-off, so a close that merely waited for the sleep to end
  // would fail.
  EXPECT_LT(std::chrono::duration<double>(steady_clock::now() - t0).count(), 0.9);
}

// A connection whose writes stall until released.
class StalledConnection : public Connection {
 public:
  // Frames other than text return at once, so only texts stall. A text is counted before it waits,
  // so the one stuck in the write is included, and the wait gives up the lock so that texts() and
  // release() can still get in.
  void send(int opcode, std::string_view /*payload*/) override {
    if (opcode != kOpText) return;
    std::unique_lock lock(mu_);
    ++texts_;
    cv_.wait(lock, [&] { return released_; });
  }
  std::vector<WsFrame> receive() override {
    // Stands for a read that found nothing. Without the pause the reading loop would spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return {};
  }
  // Closing also releases the writer, so it cannot stay blocked for ever on a closed connection.
  void close() noexcept override { release(); }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int texts_ = 0;
};

TEST(Channel, AStalledWriterKeepsAtMostTheOutboxBound) {
  auto conn = std::make_shared<StalledConnection>();
  Channel ch([] { return std::string("ws://x/"); },
             [conn](const std::string&) -> std::shared_ptr<Connection> { return conn; });
  ch.send("before connecting");
  ch.start();
  for (int i = 0; i < 200 && !ch.connected(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(ch.connected());
  // 700 texts are more than the 500 that may queue behind the stalled one.
  for (int i = 0; i < 700; ++i) ch.send("t" + std::to_string(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ch.close();
  conn->release();
  // Ends early only if all 501 are written. Closing may stop the writer before the queue is empty,
  // so after 1.5 s a smaller number is accepted too.
  for (int i = 0; i < 300 && conn->texts() < 501; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The one in the stalled write plus the 500 queued behind it; the rest were dropped.
  EXPECT_LE(conn->texts(), 501);
  EXPECT_GE(conn->texts(), 1);
}

TEST(Channel, AFullInboxKeepsTheNewest) {
  test::RawRelay relay([](const std::string& key) {
    std::string out = ok_answer(key);
    // All the frames come with the answer, faster than the test takes them out, so the inbox has
    // to overflow.
    for (int i = 0; i < 2010; ++i) out += text_frame(std::to_string(i));
    return out;
  });
  Channel ch([&] { return relay.url(); });
  ch.start();
  // Nothing is drained until all the frames have had time to arrive; an earlier drain would make
  // room and hide the overflow.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  auto entries = ch.drain();
  close_until_ended(ch);
  ASSERT_EQ(entries.size(), kInboxMax);
  // Texts 10 to 2009 are 2000 entries, so the oldest ten texts and whatever was queued before them
  // have been dropped.
  EXPECT_EQ(entries.front().text, "10");
  EXPECT_EQ(entries.back().text, "2009");
}

// One pilot's channel and the entries read from it but not yet looked at.
struct Pilot {
  std::unique_ptr<Channel> ch;
  std::deque<ChannelEntry> unread;
  void send(std::string text) { ch->send(std::move(text)); }
  void close() { ch->close(); }
  bool connected() const { return ch->connected(); }
};

// Two pilots of the booking on the development relay, over TLS with the test CA.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devcrew().reset();
    // Both tokens belong to the booking. The second gets the first officer's seat, while the first
    // appears as the captain in the tests below.
    devcrew().set_state(Json{
        {"tokens", {"dev-token", "fo-token"}},
        {"cockpit_seats", {{"fo-token", {{"role", "first_officer"}, {"name", "Fay Officer"}}}}}});
  }
  std::unique_ptr<Pilot> channel(const std::string& token) {
    auto trust = crewcentre::Tls::with_bundle(devcrew().ca_file());
    // Called for each connection attempt, so each gets a new ticket. It runs on the channel's
    // thread after this function has returned, so it holds copies of the token and the trust.
    auto get_url = [token, trust] {
      crewcentre::CrewCentre crew(devcrew().https_base(), token, crewcentre::test::test_identity(),
                                  5);
      Json answer = crew.cockpit_ticket(4711);
      return ws_url(crew.base_url(), kDefaultRelayPath, answer.at("ticket").get<std::string>());
    };
    auto pilot = std::make_unique<Pilot>();
    // The empty Connect and the null clock leave the channel to its own way of connecting and to
    // real time.
    pilot->ch = std::make_unique<Channel>(get_url, Channel::Connect{}, nullptr, trust);
    pilot->ch->start();
    return pilot;
  }
  // Drains `ch` until `want` holds for an entry or `seconds` pass; that entry.
  static std::optional<ChannelEntry> until(Pilot& p,
                                           const std::function<bool(const ChannelEntry&)>& want,
                                           double seconds = 10) {
    auto end = steady_clock::now() + std::chrono::duration<double>(seconds);
    while (steady_clock::now() < end) {
      // Entries before the match are thrown away and those after it stay in `unread` for the next
      // call. Waits must therefore follow the order of arrival: waiting for a later entry first
      // loses the earlier one.
      for (auto& e : p.ch->drain()) p.unread.push_back(std::move(e));
      while (!p.unread.empty()) {
        ChannelEntry e = std::move(p.unread.front());
        p.unread.pop_front();
        if (want(e)) return e;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  static bool is_state(const ChannelEntry& e, const char* s) {
    return e.kind == ChannelEntry::Kind::kState && e.text == s;
  }
  static std::function<bool(const ChannelEntry&)> text_is(const std::string& t) {
    return
        [t](const ChannelEntry& e) { return e.kind == ChannelEntry::Kind::kText && e.text == t; };
  }
  static std::function<bool(const ChannelEntry&)> peer_present(bool present) {
    return [present](const ChannelEntry& e) {
      if (e.kind != ChannelEntry::Kind::kText) return false;
      // A text that does not parse simply does not match, so the wait goes on.
      auto m = parse(e.text);
      return m && std::holds_alternative<Peer>(*m) && std::get<Peer>(*m).present == present;
    };
  }
};

auto state_is(const char* state) {
  // Keeps only the pointer, so the text must outlive the predicate, as the literals passed here
  // do.
  return [state](const ChannelEntry& e) {
    return e.kind == ChannelEntry::Kind::kState && e.text == state;
  };
}

TEST_F(RelayTest, TwoPilotsExchangeMessagesAndSeeEachOther) {
  auto captain = channel("dev-token");
  // The captain must be on the relay first, so that the officer is told of a peer who is already
  // present.
  ASSERT_TRUE(until(*captain, state_is("connected")));
  auto officer = channel("fo-token");
  auto seen = until(*officer, peer_present(true));
  ASSERT_TRUE(seen);
  auto peer = std::get<Peer>(*parse(seen->text));
  EXPECT_EQ(peer.role, Seat::kCaptain);
  EXPECT_EQ(peer.name, "Dana Test");
  ASSERT_TRUE(until(*captain, peer_present(true)));

  std::string big = dumps(Full{std::vector<Slot>(1500, 0.125), 3});  // above the 16-bit length form
  // A length above 125 no longer fits the seven-bit field, so this text needs an extended length.
  ASSERT_GT(big.size(), 126U);
  captain->send(dumps(Ping{1}));
  captain->send(big);
  officer->send(dumps(Pong{1}));
  EXPECT_TRUE(until(*officer, text_is(dumps(Ping{1}))));
  EXPECT_TRUE(until(*officer, text_is(big)));
  EXPECT_TRUE(until(*captain, text_is(dumps(Pong{1}))));

  officer->close();
  // The relay has to tell the one who stays that the other has left.
  EXPECT_TRUE(until(*captain, peer_present(false)));
}

TEST_F(RelayTest, TheLinkSurvivesTheRelayStoppingAndStartingWithANewTicket) {
  auto captain = channel("dev-token");
  auto officer = channel("fo-token");
  ASSERT_TRUE(until(*captain, peer_present(true)));
  ASSERT_TRUE(until(*officer, peer_present(true)));

  devcrew().control("POST", "relay", Json{{"on", false}});
  // Waiting for this entry also drops the earlier ones, so the "connected" awaited later can only
  // be a new one.
  auto down = until(*captain, state_is("waiting"));
  ASSERT_TRUE(down);
  EXPECT_TRUE(down->detail == "closed" || down->detail == "the link dropped") << down->detail;
  // While stopped the relay refuses the handshake; the channel keeps trying.
  auto refused = until(*captain, [](const ChannelEntry& e) {
    return e.kind == ChannelEntry::Kind::kState && e.detail.find("503") != std::string::npos;
  });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->detail.rfind("the relay refused: HTTP/1.1 503", 0), 0U) << refused->detail;
  EXPECT_FALSE(captain->connected());

  devcrew().control("POST", "relay", Json{{"on", true}});
  // Longer than the usual ten seconds, because the back-off has been growing while the relay was
  // off.
  ASSERT_TRUE(until(*captain, state_is("connected"), 15));
  ASSERT_TRUE(until(*officer, state_is("connected"), 15));
  // Both must be on the relay again before the ping is sent, or there might be nobody to receive
  // it.
  ASSERT_TRUE(until(*captain, peer_present(true)));
  captain->send(dumps(Ping{7}));
  EXPECT_TRUE(until(*officer, text_is(dumps(Ping{7}))));

  // Every attempt took its own ticket, and the relay takes each only once.
  Json relay = devcrew().control("POST", "relay", Json::object());
  std::set<std::string> used;
  for (const auto& t : relay.at("used")) used.insert(t.get<std::string>());
  // A set drops duplicates, so equal sizes mean that no ticket was used twice. Two pilots who each
  // connected twice make at least four.
  EXPECT_EQ(used.size(), relay.at("used").size());
  EXPECT_GE(used.size(), 4U);
}

TEST_F(RelayTest, AnObserverGetsThePilotsLatestHelloAndTheObservedKinds) {
  auto captain = channel("dev-token");
  ASSERT_TRUE(until(*captain, state_is("connected")));
  Hello hello{4, "msfs", "A320", "", "0123456789abcdef", "", Seat::kCaptain, Seat::kCaptain, 1};
  captain->send(dumps(hello));
  auto trust = crewcentre::Tls::with_bundle(devcrew().ca_file());
  Pilot observer;
  // Built by hand because an observer asks for a watch ticket, and the relay's path comes with
  // that answer instead of being the default one. The token is the captain's own.
  observer.ch = std::make_unique<Channel>(
      [trust] {
        crewcentre::CrewCentre crew(devcrew().https_base(), "dev-token",
                                    crewcentre::test::test_identity(), 5);
        Json answer = crew.cockpit_watch(4711);
        return ws_url(crew.base_url(), answer.at("relay").get<std::string>(),
                      answer.at("ticket").get<std::string>());
      },
      Channel::Connect{}, nullptr, trust);
  // The hello must have reached the relay before the observer joins.
  auto kept = [] {
    return devcrew().control("POST", "relay", Json::object())["bookings"]["4711"]["hellos"];
  };
  for (int i = 0; i < 200 && kept().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Joining before this would not show that the relay keeps a hello and passes it on to a
  // latecomer.
  ASSERT_EQ(kept(), Json::array({"captain"}));
  observer.ch->start();
  EXPECT_TRUE(until(observer, peer_present(true)));
  EXPECT_TRUE(until(observer, text_is(dumps(hello))));
  auto watch = until(*captain, [](const ChannelEntry& e) {
    auto m = e.kind == ChannelEntry::Kind::kText ? parse(e.text) : std::nullopt;
    return m && std::holds_alternative<Watch>(*m);
  });
  ASSERT_TRUE(watch);
  EXPECT_EQ(std::get<Watch>(*parse(watch->text)), (Watch{1, "Dana Test", true}));
  Pos pos{1, 1700000000.5, {50, 8, 1000, 0, 0, 90, 0, 0, 100, 0, 0, 0, 0}, std::nullopt};
  // The ping goes first, but the wait below looks only for the position and passes over whatever
  // else arrives.
  captain->send(dumps(Ping{3}));
  captain->send(dumps(pos));
  EXPECT_TRUE(until(observer, text_is(dumps(pos))));
  observer.close();
}

TEST_F(RelayTest, FragmentedTextsFromTheRelayArriveWhole) {
  auto captain = channel("dev-token");
  ASSERT_TRUE(until(*captain, state_is("connected")));
  std::string text = dumps(
      Hello{4, "msfs", std::string(100, 'a'), "", "k", "", Seat::kCaptain, Seat::kCaptain, 2});
  // Waits until the relay lists the captain, since the request below addresses that seat.
  for (int i = 0;
       i < 50 &&
       devcrew().control("POST", "relay", Json::object())["bookings"]["4711"]["pilots"].empty();
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Has the relay itself send the text in three fragments. The channel must join them into one
  // entry, because the predicate compares the whole text.
  devcrew().control(
      "POST", "relay",
      Json{{"send", {{"booking", 4711}, {"to", "captain"}, {"text", text}, {"fragments", 3}}}});
  EXPECT_TRUE(until(*captain, text_is(text)));
}

}  // namespace
}  // namespace acars::cockpit
