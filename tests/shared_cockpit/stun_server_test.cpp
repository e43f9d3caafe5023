#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/fd.hpp"
#include "acars/common/process.hpp"
#include "acars/shared_cockpit/direct.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::cockpit {
namespace {

// Leaves the port at zero so that the system picks a free one, then reads the choice back into
// *port. Throws if the bind fails, so a caller does not go on with an unbound socket.
UniqueFd udp_on_loopback(int* port) {
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    throw std::runtime_error("no loopback UDP port");
  }
  socklen_t len = sizeof sa;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return s;
}

// Waits up to `seconds` for a datagram on `fd`; its bytes and sender, or empty.
std::string receive(int fd, double seconds, sockaddr_in* from = nullptr) {
  pollfd p{fd, POLLIN, 0};
  // A timeout and a poll error both give an empty string, as a failed or empty read does below;
  // `from` is written only once poll has reported something.
  if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return {};
  char buf[2048];
  sockaddr_in sender{};
  socklen_t len = sizeof sender;
  ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sender), &len);
  if (from) *from = sender;
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Debian's coturn as a STUN server on a loopback port, for one test.
class Coturn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_on_path("turnserver"))
      GTEST_SKIP() << "coturn is not installed (scripts/setup installs it)";
    // The client's socket first, so that the server's port can never be the client's own.
    client = udp_on_loopback(&client_port);
    // Bound only to learn a free port number, then closed so that turnserver can bind that number
    // itself.
    UniqueFd probe = udp_on_loopback(&port);
    probe.reset();
    DetachedSpec spec;
    spec.argv = {"turnserver",
                 "-n",
                 "--stun-only",
                 "-L",
                 "127.0.0.1",
                 "-p",
                 std::to_string(port),
                 "--no-cli",
                 "--no-tls",
                 "--no-dtls",
                 "--no-stdout-log",
                 "--log-file",
                 (dir.path() / "turn.log").string(),
                 "--simple-log",
                 "--pidfile",
                 (dir.path() / "turn.pid").string(),
                 "--userdb",
                 (dir.path() / "turn.db").string()};
    child.emplace(start_detached(spec));
  }
  void TearDown() override {
    // GoogleTest runs TearDown after a skipped SetUp too, and then there is no process to stop.
    if (!child) return;
    ::kill(child->pid(), SIGTERM);
    // The server gets five seconds to end after SIGTERM. After SIGKILL the second wait comes while
    // the directory with its log, pid file and database still exists.
    if (!child->wait_for(5)) {
      ::kill(child->pid(), SIGKILL);
      child->wait_for(5);
    }
  }
  ::acars::test::TempDir dir{"coturn"};
  UniqueFd client;
  int client_port = 0;
  int port = 0;
  std::optional<DetachedChild> child;
};

TEST_F(Coturn, AnswersABindingRequestWithTheMappedAddress) {
  const UniqueFd& s = client;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<Candidate> mapped;
  // The server needs a moment to listen: ask again until it answers, for up to a minute on a
  // loaded machine. An answer may come after the next request went, so any request's counts.
  std::vector<StunRequest> sent;
  // 300 rounds with a wait of 0.2 s each make up the minute.
  for (int i = 0; i < 300 && !mapped; ++i) {
    // The reference holds only until the next emplace_back, which may move the vector's elements;
    // the send below is its last use.
    const StunRequest& r = sent.emplace_back(stun_request());
    ::sendto(s.get(), r.bytes.data(), r.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    for (std::string answer = receive(s.get(), 0.2); !answer.empty() && !mapped;
         answer = receive(s.get(), 0.2)) {
      for (const StunRequest& asked : sent)
        if (!mapped) mapped = stun_answer(answer, asked.transaction);
    }
  }
  ASSERT_TRUE(mapped.has_value());
  // No address translation lies on the loopback path, so the address the server saw is the
  // client's own.
  EXPECT_EQ(*mapped, (Candidate{"127.0.0.1", client_port}));
}

// A stand-in STUN server on loopback that names a public address, to follow the path's
// own requests and its use of the answer.
class StunStandIn : public ::testing::Test {
 protected:
  void SetUp() override { server = udp_on_loopback(&server_port); }
  // The Direct shares the fixture's fake clock, so a test passes the request interval with
  // clock->advance instead of waiting for it.
  std::unique_ptr<Direct> path() {
    Direct::Options o;
    o.clock = clock;
    o.stun_host = "127.0.0.1";
    o.stun_port = server_port;
    return std::make_unique<Direct>(o);
  }
  // Calls ask_public until a request reaches the server (the look-up runs on cockpit-stun).
  std::string next_request(Direct& d, sockaddr_in* from) {
    // Up to 100 tries of 20 ms, about two seconds of real time. The fake clock is not advanced
    // here, so calling again does not bring a later request forward. The result is empty if no
    // request comes.
    for (int i = 0; i < 100; ++i) {
      d.ask_public();
      std::string got = receive(server.get(), 0.02, from);
      if (!got.empty()) return got;
    }
    return {};
  }
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  UniqueFd server;
  int server_port = 0;
};

// Builds a STUN success response with one XOR-mapped IPv4 address. `transaction` must be the 12
// bytes taken from the request, by which the answer is matched to it. The address is XORed with
// the whole cookie, the port with its upper 16 bits.
std::string xor_mapped_answer(const std::string& transaction, const std::string& address,
                              int port) {
  in_addr a{};
  inet_pton(AF_INET, address.c_str(), &a);
  std::uint32_t x = ntohl(a.s_addr) ^ kStunCookie;
  std::uint16_t p = static_cast<std::uint16_t>(port ^ (kStunCookie >> 16));
  // The explicit length matters here and for the attribute below: both literals contain zero
  // bytes, at which construction from a plain C string would stop.
  std::string out("\x01\x01\x00\x0c\x21\x12\xa4\x42", 8);
  out += transaction;
  out += std::string("\x00\x20\x00\x08\x00\x01", 6);
  out += static_cast<char>(p >> 8);
  out += static_cast<char>(p & 0xFF);
  // Going from the top byte down gives network byte order whatever the host's own is.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((x >> shift) & 0xFF);
  return out;
}

TEST_F(StunStandIn, ThePublicAddressJoinsTheOfferAndEndsTheRequests) {
  auto d = path();
  sockaddr_in from{};
  std::string request = next_request(*d, &from);
  // The test has to stop here on a failure, since substr(8, 12) below throws on an empty request.
  ASSERT_EQ(request.size(), 20U);
  EXPECT_EQ(ntohs(from.sin_port), d->port()) << "sent from the path's own socket";
  std::string answer = xor_mapped_answer(request.substr(8, 12), "8.8.8.8", 40000);
  ::sendto(server.get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
           sizeof from);
  const Candidate public_one{"8.8.8.8", 40000};
  auto has_public = [&] {
    for (const Candidate& c : d->candidates()) {
      if (c == public_one) return true;
    }
    return false;
  };
  // The answer is taken in by poll, so the loop keeps calling it, for about half a second at most.
  for (int i = 0; i < 50 && !has_public(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    d->poll();
  }
  ASSERT_TRUE(has_public());
  EXPECT_EQ(d->offer().c.back(), public_one);
  // A public candidate is known: no more requests.
  clock->advance(kStunEvery);
  d->ask_public();
  // The interval has passed, so the silence comes from the known candidate and not from the timer.
  EXPECT_TRUE(receive(server.get(), 0.1).empty());
}

// A UDP socket bound to `address` and `port` (0: any port).
UniqueFd udp_at(const std::string& address, int port) {
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    throw std::runtime_error("no UDP port at " + address);
  }
  return s;
}

TEST_F(StunStandIn, TakesTheAnswerOnlyFromTheServersAddressAndPort) {
  auto d = path();
  sockaddr_in from{};
  std::string request = next_request(*d, &from);
  ASSERT_EQ(request.size(), 20U);
  // Other senders answer first with a public address of their choosing.
  UniqueFd other_port = udp_at("127.0.0.1", 0);
  // Each of the two senders matches the server in one respect: other_port has its address,
  // other_address its port. A check of only one of them would let a forged answer in.
  UniqueFd other_address = udp_at("127.0.0.2", server_port);
  const Candidate forged{"8.8.8.8", 40000};
  const Candidate real{"8.8.4.4", 40001};
  // All three answers carry the request's own transaction, so matching on that alone would not
  // tell them apart.
  auto answer_from = [&](const UniqueFd& s, const Candidate& c) {
    std::string a = xor_mapped_answer(request.substr(8, 12), c.address, c.port);
    ::sendto(s.get(), a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  };
  answer_from(other_port, forged);
  answer_from(other_address, forged);
  // Sent last, so it is taken only if the forged answers did not end the wait.
  answer_from(server, real);
  auto has = [&](const Candidate& want) {
    for (const Candidate& c : d->candidates()) {
      if (c == want) return true;
    }
    return false;
  };
  for (int i = 0; i < 50 && !has(real); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    d->poll();
  }
  EXPECT_TRUE(has(real)) << "the server's own answer is still awaited and taken";
  EXPECT_FALSE(has(forged));
}

// The request from next_request and the two in the loop make three; a fourth call stays silent
// even after another full interval. The clock has to advance by kStunEvery before each repeat,
// because a call within the interval sends nothing.
TEST_F(StunStandIn, GivesUpAfterThreeUnansweredRequestsFiveSecondsApart) {
  auto d = path();
  sockaddr_in from{};
  ASSERT_FALSE(next_request(*d, &from).empty());
  d->ask_public();
  EXPECT_TRUE(receive(server.get(), 0.05).empty()) << "the next one waits 5 s";
  for (int i = 0; i < 2; ++i) {
    clock->advance(kStunEvery);
    d->ask_public();
    EXPECT_FALSE(receive(server.get(), 0.5).empty());
  }
  clock->advance(kStunEvery);
  d->ask_public();
  EXPECT_TRUE(receive(server.get(), 0.1).empty());
}

}  // namespace
}  // namespace acars::cockpit
