#include "acars/shared_cockpit/direct.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <mutex>

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"

namespace acars::cockpit {

namespace {

// Both pilots' programs build the path key from this label and their nonces.
constexpr std::string_view kPathLabel = "norvane-cockpit";
static_assert(kPathLabel.size() == 15);
constexpr std::size_t kReadBuffer = 2048;
constexpr int kMaxReads = 500;

// Four dotted decimal numbers 0..255 without leading zeros.
std::optional<std::array<int, 4>> dotted_quad(std::string_view text) {
  std::array<int, 4> out{};
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t end = text.find('.', pos);
    if (i == 3) end = text.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view piece = text.substr(pos, end - pos);
    if (piece.empty() || piece.size() > 3 || (piece.size() > 1 && piece[0] == '0')) {
      return std::nullopt;
    }
    int value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    out.at(static_cast<std::size_t>(i)) = value;
    pos = end + 1;
  }
  return out;
}

std::uint32_t quad_value(const std::array<int, 4>& a) {
  return (static_cast<std::uint32_t>(a[0]) << 24) | (static_cast<std::uint32_t>(a[1]) << 16) |
         (static_cast<std::uint32_t>(a[2]) << 8) | static_cast<std::uint32_t>(a[3]);
}

// Whether `a` lies in the block base/bits.
bool in_block(const std::array<int, 4>& a, const std::array<int, 3>& base, int bits) {
  std::uint32_t b = quad_value({base[0], base[1], base[2], 0});
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (quad_value(a) & mask) == (b & mask);
}

std::uint16_t get16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) |
                                    static_cast<unsigned char>(s[at + 1]));
}

std::uint32_t get32(std::string_view s, std::size_t at) {
  return (static_cast<std::uint32_t>(get16(s, at)) << 16) | get16(s, at + 2);
}

void put32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

std::string ipv4_text(std::uint32_t host_order) {
  return std::to_string(host_order >> 24) + "." + std::to_string((host_order >> 16) & 0xFF) + "." +
         std::to_string((host_order >> 8) & 0xFF) + "." + std::to_string(host_order & 0xFF);
}

std::optional<sockaddr_in> to_sockaddr(const std::string& address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  return sa;
}

std::string punch_text(bool heard) {
  return std::string(R"({"t": "punch", "h": )") + (heard ? "1" : "0") + "}";
}

}  // namespace

bool usable(std::string_view address, int port) {
  if (port < 1024 || port > 65535) return false;
  auto a = dotted_quad(address);
  if (!a) return false;
  // Loopback, multicast, reserved (255.255.255.255 among them), link-local, unspecified.
  if ((*a)[0] == 127 || (*a)[0] >= 224) return false;
  if (in_block(*a, {169, 254, 0}, 16)) return false;
  return quad_value(*a) != 0;
}

bool usable(std::string_view address, const Json& port) {
  auto p = int_value(port);
  if (!p || *p < 1024 || *p > 65535) return false;
  return usable(address, static_cast<int>(*p));
}

bool is_private(std::string_view address) {
  auto a = dotted_quad(address);
  if (!a) return true;
  struct Block {
    std::array<int, 3> base;
    int bits;
  };
  // The special-purpose blocks not reachable from the Internet (100.64/10 deliberately absent).
  constexpr std::array<Block, 13> kBlocks{{{{0, 0, 0}, 8},
                                           {{10, 0, 0}, 8},
                                           {{127, 0, 0}, 8},
                                           {{169, 254, 0}, 16},
                                           {{172, 16, 0}, 12},
                                           {{192, 0, 0}, 24},
                                           {{192, 0, 2}, 24},
                                           {{192, 168, 0}, 16},
                                           {{198, 18, 0}, 15},
                                           {{198, 51, 100}, 24},
                                           {{203, 0, 113}, 24},
                                           {{224, 0, 0}, 4},
                                           {{240, 0, 0}, 4}}};
  for (const Block& b : kBlocks) {
    if (in_block(*a, b.base, b.bits)) return true;
  }
  return false;
}

bool may_punch(const Candidate& theirs, const std::vector<Candidate>& ours) {
  if (!is_private(theirs.address)) return true;
  auto network = dotted_quad(theirs.address);
  if (!network) return false;
  for (const Candidate& c : ours) {
    auto own = dotted_quad(c.address);
    if (own && in_block(*own, {(*network)[0], (*network)[1], (*network)[2]}, 24)) return true;
  }
  return false;
}

std::optional<DirectOffer> parse_offer(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  const Json& k = member(record, "k");
  if (!k.is_string()) return std::nullopt;
  const std::string& nonce = k.get_ref<const std::string&>();
  if (nonce.size() != 32) return std::nullopt;
  for (char ch : nonce) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return std::nullopt;
  }
  const Json& c = member(record, "c");
  if (!c.is_array() || c.size() > kMaxCandidates) return std::nullopt;
  DirectOffer out{nonce, {}};
  for (const Json& pair : c) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) return std::nullopt;
    const std::string& address = pair[0].get_ref<const std::string&>();
    if (!usable(address, pair[1])) return std::nullopt;
    out.c.push_back(Candidate{address, static_cast<int>(*int_value(pair[1]))});
  }
  return out;
}

StunRequest stun_request() {
  StunRequest r;
  r.transaction = random_bytes(12);
  r.bytes = std::string("\x00\x01\x00\x00", 4);
  put32(r.bytes, kStunCookie);
  r.bytes += r.transaction;
  return r;
}

std::optional<Candidate> stun_answer(std::string_view d, std::string_view transaction) {
  if (d.size() < 20 || get16(d, 0) != 0x0101 || get32(d, 4) != kStunCookie) return std::nullopt;
  if (d.substr(8, 12) != transaction) return std::nullopt;
  std::size_t end = 20 + get16(d, 2);
  if (d.size() < end) return std::nullopt;
  std::size_t at = 20;
  while (at + 4 <= end) {
    std::uint16_t type = get16(d, at);
    std::size_t size = get16(d, at + 2);
    std::size_t value = at + 4;
    if (value + size > end) break;
    if ((type == 0x0020 || type == 0x0001) && size >= 8 &&
        static_cast<unsigned char>(d[value + 1]) == 1) {
      std::uint16_t port = get16(d, value + 2);
      std::uint32_t address = get32(d, value + 4);
      if (type == 0x0020) {
        port = static_cast<std::uint16_t>(port ^ (kStunCookie >> 16));
        address ^= kStunCookie;
      }
      return Candidate{ipv4_text(address), port};
    }
    at = value + ((size + 3) / 4) * 4;
  }
  return std::nullopt;
}

std::optional<std::string> local_address() {
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return std::nullopt;
  auto target = to_sockaddr("192.0.2.1", 9);
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&*target), sizeof(*target)) != 0) {
    return std::nullopt;
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  return ipv4_text(ntohl(local.sin_addr.s_addr));
}

SecretBytes path_key(std::string_view own_nonce, std::string_view their_nonce) {
  std::string_view low = own_nonce < their_nonce ? own_nonce : their_nonce;
  std::string_view high = own_nonce < their_nonce ? their_nonce : own_nonce;
  std::string text = std::string(kPathLabel) + std::string(low) + ":" + std::string(high);
  return SecretBytes(sha256(text));
}

std::string PathSeal::tag(std::string_view head, std::string_view payload) const {
  std::string data(head);
  data += payload;
  return hmac_sha256(key_.view(), data).substr(0, kTag);
}

std::string PathSeal::seal(std::string_view payload) {
  ++sent_;
  std::string out(kMagic);
  out += static_cast<char>(side_);
  put32(out, static_cast<std::uint32_t>(sent_ >> 32));
  put32(out, static_cast<std::uint32_t>(sent_ & 0xFFFFFFFFU));
  out += tag(out, payload);
  out += payload;
  return out;
}

std::optional<std::string> PathSeal::open(std::string_view d) {
  if (key_.empty() || d.size() < kHead + kTag || d.size() > kMaxAccepted) return std::nullopt;
  if (d.substr(0, 3) != kMagic) return std::nullopt;
  std::string_view head = d.substr(0, kHead);
  std::string_view payload = d.substr(kHead + kTag);
  if (!constant_time_equal(tag(head, payload), d.substr(kHead, kTag))) return std::nullopt;
  if (static_cast<unsigned char>(d[3]) != static_cast<unsigned char>(1 - side_)) {
    return std::nullopt;
  }
  std::uint64_t counter = (static_cast<std::uint64_t>(get32(d, 4)) << 32) | get32(d, 8);
  if (counter <= seen_) return std::nullopt;
  seen_ = counter;
  if (!utf8_valid(payload)) return std::nullopt;
  return std::string(payload);
}

// The STUN server's address, written once by the look-up thread.
struct Direct::StunLookup {
  std::mutex mu;
  std::optional<std::string> address;
};

Direct::Direct(Options options)
    : clock_(options.clock ? std::move(options.clock) : SystemClock::shared()),
      stun_(std::make_shared<StunLookup>()),
      stun_port_(options.stun_port) {
  sock_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock_) throw SystemFailure("the direct path's socket: " + std::string(std::strerror(errno)));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(options.port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!options.bind_address.empty()) {
    auto bound = to_sockaddr(options.bind_address, options.port);
    if (!bound) throw BadValue("not an IPv4 address: " + options.bind_address);
    sa = *bound;
  }
  if (::bind(sock_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    throw SystemFailure("the direct path's socket: " + std::string(std::strerror(errno)));
  }
  socklen_t len = sizeof sa;
  ::getsockname(sock_.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  nonce_ = hex_encode(random_bytes(16));
  if (auto local = local_address(); local && usable(*local, port_)) {
    candidates_.push_back(Candidate{*local, port_});
  }
  if (options.find_public && !options.stun_host.empty()) {
    start_daemon("cockpit-stun", [lookup = stun_, host = options.stun_host] {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_DGRAM;
      addrinfo* found = nullptr;
      if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return;
      const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
      std::string text = ipv4_text(ntohl(in->sin_addr.s_addr));
      ::freeaddrinfo(found);
      std::lock_guard lock(lookup->mu);
      lookup->address = text;
    });
  }
}

Direct::~Direct() { close(); }

void Direct::add_candidate(Candidate c) { candidates_.push_back(std::move(c)); }

void Direct::send_to(const std::string& address, int port, std::string_view bytes) {
  auto sa = to_sockaddr(address, port);
  if (!sa || !sock_) return;
  (void)::sendto(sock_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&*sa), sizeof(*sa));
}

void Direct::ask_public() {
  std::optional<std::string> server;
  {
    std::lock_guard lock(stun_->mu);
    server = stun_->address;
  }
  if (!server || stun_sent_ >= kStunTries) return;
  double now = clock_->monotonic();
  if (now - stun_at_ < kStunEvery) return;
  for (const Candidate& c : candidates_) {
    if (!is_private(c.address)) return;
  }
  StunRequest r = stun_request();
  awaited_ = r.transaction;
  stun_to_ = Peer{*server, stun_port_};
  stun_at_ = now;
  ++stun_sent_;
  send_to(*server, stun_port_, r.bytes);
}

DirectOffer Direct::offer() const {
  DirectOffer o{nonce_, {}};
  for (std::size_t i = 0; i < candidates_.size() && i < kMaxCandidates; ++i) {
    o.c.push_back(candidates_[i]);
  }
  return o;
}

void Direct::accept(const DirectOffer& offer) {
  Json record = {{"k", offer.k}, {"c", Json::array()}};
  for (const Candidate& c : offer.c) record["c"].push_back(Json::array({c.address, c.port}));
  auto clean = parse_offer(record);
  if (!clean || clean->k == nonce_) return;
  SecretBytes key = path_key(nonce_, clean->k);
  if (!seal_ || !constant_time_equal(seal_->key().view(), key.view())) {
    std::uint64_t sent = seal_ ? seal_->sent() : sent_;
    seal_.emplace(std::move(key), nonce_ < clean->k ? 0 : 1);
    seal_->continue_from(sent);
    peer_.reset();
    they_heard_ = false;
  }
  theirs_.clear();
  for (const Candidate& c : clean->c) {
    if (may_punch(c, candidates_)) theirs_.push_back(c);
  }
  double now = clock_->monotonic();
  punch_until_ = now + kPunchS;
  retry_at_ = punch_until_ + kRetryS;
}

bool Direct::up() const {
  return seal_ && peer_ && they_heard_ && clock_->monotonic() - heard_at_ < kDownS;
}

void Direct::tick() {
  if (!seal_) return;
  double now = clock_->monotonic();
  bool is_up = up();
  if (!is_up && peer_ && now - heard_at_ >= kDownS) {
    peer_.reset();
    they_heard_ = false;
    retry_at_ = now + kRetryS;
  }
  if (!is_up && now >= punch_until_ && now >= retry_at_ && !theirs_.empty()) {
    punch_until_ = now + kPunchS;
    retry_at_ = now + kPunchS + kRetryS;
  }
  bool punching = now < punch_until_ && !is_up;
  double interval = punching ? kPunchEvery : kKeepEvery;
  if (now - last_punch_ < interval || (!punching && !peer_)) return;
  last_punch_ = now;
  if (peer_ && !punching) {
    send_to(peer_->address, peer_->port, seal_->seal(punch_text(true)));
    return;
  }
  for (const Candidate& c : theirs_) {
    send_to(c.address, c.port, seal_->seal(punch_text(peer_.has_value())));
  }
}

bool Direct::send(std::string_view text) {
  if (!up() || kHead + kTag + text.size() > kMaxPacket) return false;
  std::string d = seal_->seal(text);
  auto sa = to_sockaddr(peer_->address, peer_->port);
  if (!sa) return false;
  ssize_t n = ::sendto(sock_.get(), d.data(), d.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&*sa), sizeof(*sa));
  return n == static_cast<ssize_t>(d.size());
}

void Direct::take_stun(std::string_view datagram, const std::string& transaction) {
  auto mapped = stun_answer(datagram, transaction);
  if (!mapped || !usable(mapped->address, mapped->port)) return;
  for (const Candidate& c : candidates_) {
    if (c == *mapped) return;
  }
  candidates_.push_back(*mapped);
  awaited_.reset();
}

std::vector<std::string> Direct::poll() {
  std::vector<std::string> out;
  if (!sock_) return out;
  std::array<char, kReadBuffer> buf{};
  for (int i = 0; i < kMaxReads; ++i) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(sock_.get(), buf.data(), buf.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) break;
    std::string_view d(buf.data(), static_cast<std::size_t>(n));
    if (awaited_ && d.size() >= 2 && d[0] == 0x01 && d[1] == 0x01) {
      // Anyone can send an answer; only the server's names our mapping.
      if (ipv4_text(ntohl(from.sin_addr.s_addr)) == stun_to_.address &&
          ntohs(from.sin_port) == stun_to_.port) {
        take_stun(d, *awaited_);
      }
      continue;
    }
    if (!seal_) continue;
    auto payload = seal_->open(d);
    if (!payload) continue;
    peer_ = Peer{ipv4_text(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port)};
    heard_at_ = clock_->monotonic();
    Json msg;
    try {
      msg = parse_json(*payload);
    } catch (const std::exception&) {
      continue;
    }
    if (msg.is_object() && member(msg, "t") == "punch") {
      if (int_value(member(msg, "h")) == 1) they_heard_ = true;
      continue;
    }
    they_heard_ = true;
    out.push_back(std::move(*payload));
  }
  return out;
}

void Direct::close() noexcept { sock_.reset(); }

}  // namespace acars::cockpit
