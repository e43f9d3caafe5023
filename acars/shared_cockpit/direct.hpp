#pragma once
// The direct UDP path between the two pilots' computers: address candidates
// (local and from a STUN server), the offer that goes through the relay, hole
// punching, and datagrams tagged with an HMAC and a counter against replay.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/json.hpp"
#include "acars/shared_cockpit/protocol.hpp"

namespace acars::cockpit {

inline constexpr std::string_view kMagic = "NC2";
inline constexpr std::size_t kHead = 12;
inline constexpr std::size_t kTag = 16;
inline constexpr std::size_t kMaxPacket = 1200;
// Largest datagram accepted: a little slack over what is sent.
inline constexpr std::size_t kMaxAccepted = kMaxPacket + 64;
inline constexpr double kPunchEvery = 0.2;
inline constexpr double kPunchS = 15.0;
inline constexpr double kKeepEvery = 1.0;
inline constexpr double kDownS = 3.0;
inline constexpr double kRetryS = 30.0;
inline constexpr std::uint32_t kStunCookie = 0x2112A442;
inline constexpr int kStunPort = 3478;
// The STUN server asked by default (a setting can name another).
inline constexpr std::string_view kDefaultStunHost = "stun.norvane.app";
// STUN requests sent before the public address is given up, and their spacing.
inline constexpr int kStunTries = 3;
inline constexpr double kStunEvery = 5.0;

// Whether an address may be offered or reached: dotted-decimal IPv4 (no leading zeros) that
// is not loopback, multicast, unspecified, reserved, link-local or broadcast, with a port
// 1024..65535 (a boolean port refused).
bool usable(std::string_view address, const Json& port);
bool usable(std::string_view address, int port);
// Whether a usable address is in a block not reachable from the Internet (10/8, 172.16/12,
// 192.168/16 and the like; 100.64/10 is not counted).
bool is_private(std::string_view address);

// Whether a candidate of the other pilot may be punched: a public one always; a private one
// only when one of `ours` lies in the same /24 (and so in the same private block), which
// keeps the punches inside our own network instead of any LAN host the offer names.
bool may_punch(const Candidate& theirs, const std::vector<Candidate>& ours);

// The cleaned `direct` offer of a received record, or nullopt.
std::optional<DirectOffer> parse_offer(const Json& record);

// A STUN Binding Request and its 12-byte transaction identifier.
struct StunRequest {
  std::string bytes;
  std::string transaction;
};
StunRequest stun_request();
// The mapped address of a Binding Success Response for `transaction`, or nullopt.
std::optional<Candidate> stun_answer(std::string_view datagram, std::string_view transaction);

// The IPv4 address of the interface that would reach the Internet; nothing is sent.
std::optional<std::string> local_address();

// The path key of two nonces under the fixed label, and this side's number.
SecretBytes path_key(std::string_view own_nonce, std::string_view their_nonce);

// Frames and opens the path's datagrams under one key.
class PathSeal {
 public:
  PathSeal(SecretBytes key, int side) : key_(std::move(key)), side_(side) {}
  // Magic, side, the next counter, the tag, the payload.
  std::string seal(std::string_view payload);
  // The payload of a datagram from the other side with a counter above every one accepted,
  // or nullopt; the tag is compared in constant time.
  std::optional<std::string> open(std::string_view datagram);
  const SecretBytes& key() const noexcept { return key_; }
  int side() const noexcept { return side_; }
  // Resets the counter of accepted datagrams (a new key).
  void reset_seen() noexcept { seen_ = 0; }
  // Continues the sent counter of an earlier key: it is never reset.
  void continue_from(std::uint64_t sent) noexcept { sent_ = sent; }
  std::uint64_t sent() const noexcept { return sent_; }

 private:
  std::string tag(std::string_view head, std::string_view payload) const;
  SecretBytes key_;
  int side_;
  std::uint64_t sent_ = 0;
  std::uint64_t seen_ = 0;
};

// One pilot's direct path; every call on the runner's thread.
class Direct {
 public:
  struct Options {
    std::shared_ptr<Clock> clock;
    // Host name of the STUN server and its port.
    std::string stun_host = std::string(kDefaultStunHost);
    int stun_port = kStunPort;
    bool find_public = true;
    // Local port to bind; 0 lets the system choose.
    int port = 0;
    // Local address to bind; empty binds all.
    std::string bind_address;
  };
  // Opens and binds the socket; SystemFailure when it cannot.
  explicit Direct(Options options);
  Direct(const Direct&) = delete;
  Direct& operator=(const Direct&) = delete;
  ~Direct();

  int port() const noexcept { return port_; }
  const std::string& nonce() const noexcept { return nonce_; }
  const std::vector<Candidate>& candidates() const noexcept { return candidates_; }
  // Adds an own candidate (tests on loopback, where the local one is not usable).
  void add_candidate(Candidate c);
  // The other pilot's candidates that punching reaches.
  const std::vector<Candidate>& punch_targets() const noexcept { return theirs_; }

  // Sends a STUN request when one is due.
  void ask_public();
  // The `direct` message for the relay.
  DirectOffer offer() const;
  // Takes the other pilot's offer; only its candidates that `may_punch` allows are punched.
  void accept(const DirectOffer& offer);
  bool up() const;
  // Punching and keep-alive.
  void tick();
  // True when the text went out directly.
  bool send(std::string_view text);
  // The message texts received directly since the last call.
  std::vector<std::string> poll();
  void close() noexcept;

 private:
  struct Peer {
    std::string address;
    int port = 0;
  };
  struct StunLookup;
  void send_to(const std::string& address, int port, std::string_view bytes);
  void take_stun(std::string_view datagram, const std::string& transaction);

  std::shared_ptr<Clock> clock_;
  UniqueFd sock_;
  int port_ = 0;
  std::string nonce_;
  std::vector<Candidate> candidates_;
  std::shared_ptr<StunLookup> stun_;
  int stun_port_ = kStunPort;
  std::optional<std::string> awaited_;
  // Where the awaited request went: its answer must come from there.
  Peer stun_to_;
  double stun_at_ = -1e18;
  int stun_sent_ = 0;
  std::optional<PathSeal> seal_;
  std::uint64_t sent_ = 0;
  std::vector<Candidate> theirs_;
  std::optional<Peer> peer_;
  double heard_at_ = -1e18;
  bool they_heard_ = false;
  double punch_until_ = -1e18;
  double last_punch_ = -1e18;
  double retry_at_ = -1e18;
};

}  // namespace acars::cockpit
