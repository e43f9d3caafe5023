#include "acars/shared_cockpit/direct.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace acars::cockpit {
namespace {

struct UsableRow {
  const char* address;
  Json port;
  bool want;
};

class UsableTable : public ::testing::TestWithParam<UsableRow> {};

TEST_P(UsableTable, AcceptsOnlyReachableIpv4WithAHighPort) {
  EXPECT_EQ(usable(GetParam().address, GetParam().port), GetParam().want)
      << GetParam().address << " " << GetParam().port.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UsableTable,
    ::testing::Values(UsableRow{"10.0.0.5", 80, false}, UsableRow{"10.0.0.5", 1024, true},
                      UsableRow{"8.8.4.4", 1024, true}, UsableRow{"8.8.4.4", 65536, false},
                      UsableRow{"127.0.0.1", 5000, false}, UsableRow{"169.254.1.1", 5000, false},
                      UsableRow{"224.0.0.1", 5000, false}, UsableRow{"0.0.0.0", 5000, false},
                      UsableRow{"255.255.255.255", 5000, false}, UsableRow{"::1", 5000, false},
                      UsableRow{"8.8.4.4", true, false}, UsableRow{"010.0.0.1", 5000, false},
                      UsableRow{"1.2.3", 5000, false}, UsableRow{"1.2.3.256", 5000, false}));

TEST(IsPrivate, CountsTheSpecialBlocksButNotSharedSpace) {
  EXPECT_TRUE(is_private("10.1.2.3"));
  EXPECT_TRUE(is_private("172.31.0.1"));
  EXPECT_FALSE(is_private("172.32.0.1"));
  EXPECT_TRUE(is_private("192.168.1.1"));
  EXPECT_FALSE(is_private("100.64.0.1"));
  EXPECT_FALSE(is_private("8.8.8.8"));
}

TEST(ParseOffer, OneBadCandidateRejectsTheOffer) {
  Json ok = {{"t", "direct"},
             {"k", std::string(32, 'a')},
             {"c", Json::array({Json::array({"8.8.8.8", 4000})})}};
  ASSERT_TRUE(parse_offer(ok).has_value());
  EXPECT_EQ(parse_offer(ok)->c, (std::vector<Candidate>{{"8.8.8.8", 4000}}));
  Json bad = ok;
  bad["c"].push_back(Json::array({"127.0.0.1", 4000}));
  EXPECT_FALSE(parse_offer(bad).has_value());
  bad = ok;
  bad["c"][0] = Json::array({"8.8.8.8", 4000, 1});
  EXPECT_FALSE(parse_offer(bad).has_value());
}

struct PunchRow {
  const char* name;
  const char* theirs;
  std::vector<const char*> ours;
  bool want;
};

class PunchTable : public ::testing::TestWithParam<PunchRow> {};

TEST_P(PunchTable, PrivateCandidatesOnlyInOurOwnNetwork) {
  std::vector<Candidate> ours;
  for (const char* a : GetParam().ours) ours.push_back(Candidate{a, 4000});
  EXPECT_EQ(may_punch(Candidate{GetParam().theirs, 5000}, ours), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PunchTable,
    ::testing::Values(PunchRow{"PublicAlways", "8.8.4.4", {}, true},
                      PunchRow{"PublicWhateverOurs", "8.8.4.4", {"10.0.0.5"}, true},
                      PunchRow{"PrivateInOurSlash24", "192.168.1.200", {"192.168.1.5"}, true},
                      PunchRow{"PrivateWithOnlyPublicOurs", "192.168.1.200", {"8.8.4.4"}, false},
                      PunchRow{"PrivateWithoutOwnCandidates", "10.0.0.7", {}, false},
                      PunchRow{"SameBlockOtherSlash24", "10.0.1.7", {"10.0.0.5"}, false},
                      PunchRow{"OtherPrivateBlock", "172.16.0.7", {"192.168.0.5"}, false},
                      PunchRow{
                          "AnyOwnCandidateMayMatch", "172.20.3.9", {"8.8.4.4", "172.20.3.1"}, true},
                      PunchRow{"SharedSpaceCountsAsPublic", "100.64.0.7", {"10.0.0.5"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Accept, PunchesOnlyTheCandidatesTheRuleAllows) {
  Direct::Options o;
  o.find_public = false;
  Direct d(o);
  d.add_candidate(Candidate{"10.9.8.7", 4000});
  DirectOffer offer{std::string(32, 'a'),
                    {{"8.8.4.4", 5000}, {"10.9.8.20", 5001}, {"10.9.9.20", 5002}}};
  d.accept(offer);
  EXPECT_EQ(d.punch_targets(), (std::vector<Candidate>{{"8.8.4.4", 5000}, {"10.9.8.20", 5001}}));
}

std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// RFC 5769, 2.2 (IPv4) and 2.3 (IPv6) sample responses.
const std::string kTransaction =
    bytes_of({0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae});
const std::string kIpv4Response =
    bytes_of({0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
              0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74,
              0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01,
              0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99,
              0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b,
              0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96});
const std::string kIpv6Response = bytes_of(
    {0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
     0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
     0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
     0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
     0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
     0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c});
// A response naming 192.0.2.7:4000 by MAPPED-ADDRESS before the RFC's XOR-MAPPED-ADDRESS.
const std::string kMappedFirst =
    bytes_of({0x01, 0x01, 0x00, 0x18}) + kIpv4Response.substr(4, 16) +
    bytes_of({0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x0f, 0xa0, 0xc0, 0x00, 0x02, 0x07}) +
    kIpv4Response.substr(36, 12);

struct StunRow {
  const char* name;
  std::string datagram;
  std::string transaction;
  std::optional<Candidate> want;
};

class StunTable : public ::testing::TestWithParam<StunRow> {};

TEST_P(StunTable, ReadsTheMappedAddress) {
  EXPECT_EQ(stun_answer(GetParam().datagram, GetParam().transaction), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc5769, StunTable,
    ::testing::Values(
        StunRow{"Ipv4", kIpv4Response, kTransaction, Candidate{"192.0.2.1", 32853}},
        StunRow{"Ipv6Skipped", kIpv6Response, kTransaction, std::nullopt},
        StunRow{"OtherTransaction", kIpv4Response, std::string(12, 'x'), std::nullopt},
        StunRow{"CutShort", kIpv4Response.substr(0, 40), kTransaction, std::nullopt},
        StunRow{"MappedAddressFirst", kMappedFirst, kTransaction, Candidate{"192.0.2.7", 4000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StunRequest, IsABindingRequestWithTheCookie) {
  StunRequest r = stun_request();
  ASSERT_EQ(r.bytes.size(), 20U);
  EXPECT_EQ(r.bytes.substr(0, 8), bytes_of({0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42}));
  EXPECT_EQ(r.bytes.substr(8), r.transaction);
  EXPECT_NE(stun_request().transaction, r.transaction);
}

const std::string kNonceA = "00000000000000000000000000000001";
const std::string kNonceB = "ffffffffffffffffffffffffffffffff";

TEST(PathKey, BothSidesDeriveTheSameKey) {
  EXPECT_EQ(path_key(kNonceA, kNonceB).bytes(), path_key(kNonceB, kNonceA).bytes());
  EXPECT_EQ(path_key(kNonceA, kNonceB).size(), 32U);
}

class Datagrams : public ::testing::Test {
 protected:
  PathSeal a{path_key(kNonceA, kNonceB), 0};
  PathSeal b{path_key(kNonceB, kNonceA), 1};
};

TEST_F(Datagrams, OpensOnceAndRefusesReplayTamperingAndItsOwnSide) {
  std::string d = a.seal(R"({"t":"ping","k":1})");
  EXPECT_EQ(d.substr(0, 4), std::string("NC2\x00", 4));
  EXPECT_EQ(b.open(d), R"({"t":"ping","k":1})");
  EXPECT_FALSE(b.open(d).has_value()) << "a replayed datagram";
  std::string next = a.seal("x");
  std::string retagged = next;
  retagged[20] = static_cast<char>(retagged[20] ^ 1);
  EXPECT_FALSE(b.open(retagged).has_value()) << "a re-tagged datagram";
  std::string reworded = next;
  reworded.back() = 'y';
  EXPECT_FALSE(b.open(reworded).has_value()) << "a changed payload";
  EXPECT_FALSE(a.open(a.seal("own")).has_value()) << "its own side";
  EXPECT_EQ(b.open(next), "x");
}

TEST_F(Datagrams, OlderCountersAreRefusedAfterANewerOne) {
  std::string first = a.seal("1");
  std::string second = a.seal("2");
  EXPECT_EQ(b.open(second), "2");
  EXPECT_FALSE(b.open(first).has_value());
}

TEST_F(Datagrams, SizeBounds) {
  std::string payload(kMaxAccepted - kHead - kTag, 'a');
  EXPECT_TRUE(b.open(a.seal(payload)).has_value());
  EXPECT_FALSE(b.open(a.seal(payload + "a")).has_value()) << "1265 bytes";
  EXPECT_FALSE(b.open(a.seal("").substr(0, 27)).has_value()) << "27 bytes";
  std::string wrong_magic = a.seal("m");
  wrong_magic[0] = 'X';
  EXPECT_FALSE(b.open(wrong_magic).has_value());
}

// Two paths on this computer's own address, their clocks fake.
class TwoPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    Direct::Options o;
    o.clock = clock;
    o.find_public = false;
    one = std::make_unique<Direct>(o);
    two = std::make_unique<Direct>(o);
    if (one->candidates().empty()) GTEST_SKIP() << "no usable local IPv4 address";
  }
  // Ticks and polls both until both are up or `rounds` pass.
  std::vector<std::string> run(int rounds) {
    std::vector<std::string> got;
    for (int i = 0; i < rounds && !(one->up() && two->up()); ++i) {
      one->tick();
      two->tick();
      usleep(2000);
      for (auto& t : one->poll()) got.push_back(t);
      for (auto& t : two->poll()) got.push_back(t);
      clock->advance(0.25);
    }
    return got;
  }
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<Direct> one;
  std::unique_ptr<Direct> two;
};

TEST_F(TwoPaths, PunchThenCarryTextsWithinTheSizeLimit) {
  EXPECT_FALSE(one->send("early"));
  one->accept(two->offer());
  two->accept(one->offer());
  EXPECT_TRUE(run(20).empty()) << "punches are never handed out";
  ASSERT_TRUE(one->up());
  ASSERT_TRUE(two->up());
  // A JSON text of exactly the largest payload, and one byte more.
  std::string big = "\"" + std::string(kMaxPacket - kHead - kTag - 2, 'a') + "\"";
  EXPECT_TRUE(one->send(big));
  EXPECT_FALSE(one->send(big + " "));
  EXPECT_TRUE(two->send(R"({"t":"pong","k":1})"));
  usleep(5000);
  EXPECT_EQ(two->poll(), std::vector<std::string>{big});
  EXPECT_EQ(one->poll(), std::vector<std::string>{R"({"t":"pong","k":1})"});
}

TEST_F(TwoPaths, AForgedOrReplayedDatagramIsRefused) {
  one->accept(two->offer());
  two->accept(one->offer());
  run(20);
  ASSERT_TRUE(two->up());
  // An outsider who knows the key but reuses a counter one has already spent.
  int side = one->nonce() < two->nonce() ? 0 : 1;
  PathSeal forger(path_key(one->nonce(), two->nonce()), side);
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(two->port()));
  inet_pton(AF_INET, two->candidates()[0].address.c_str(), &to.sin_addr);
  auto shoot = [&](const std::string& d) {
    ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    usleep(5000);
    return two->poll();
  };
  EXPECT_TRUE(shoot(forger.seal(R"({"t":"ping","k":1})")).empty());
  PathSeal stranger(path_key(kNonceA, kNonceB), side);
  stranger.continue_from(1000000);
  EXPECT_TRUE(shoot(stranger.seal(R"({"t":"ping","k":2})")).empty());
  forger.continue_from(1000000);
  EXPECT_EQ(shoot(forger.seal(R"({"t":"ping","k":3})")),
            std::vector<std::string>{R"({"t":"ping","k":3})"})
      << "the same key, a new counter";
  ::close(s);
}

TEST_F(TwoPaths, GoesDownAfterThreeSilentSecondsAndRetriesLater) {
  one->accept(two->offer());
  two->accept(one->offer());
  run(20);
  ASSERT_TRUE(one->up());
  clock->advance(kDownS);
  EXPECT_FALSE(one->up());
  EXPECT_FALSE(one->send("x"));
  // After the pause a new window opens and the path comes back.
  one->tick();
  clock->advance(kRetryS);
  run(40);
  EXPECT_TRUE(one->up());
  EXPECT_TRUE(two->up());
}

}  // namespace
}  // namespace acars::cockpit
