#pragma once
// The program's own WebSocket client (RFC 6455) for the cockpit relay: the relay
// address, the accept key, client frames, the incremental frame reader and one
// connection over TCP or TLS.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/crewcentre/crew_centre.hpp"

namespace acars::cockpit {

inline constexpr std::string_view kWsGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
inline constexpr int kOpContinuation = 0;
inline constexpr int kOpText = 1;
inline constexpr int kOpClose = 8;
inline constexpr int kOpPing = 9;
inline constexpr int kOpPong = 10;
// Largest accepted frame payload and assembled message, bytes.
inline constexpr std::size_t kMaxFrame = 65536;
inline constexpr std::string_view kDefaultRelayPath = "/cockpit/ws";
inline constexpr std::string_view kRelayAgent = "Norvane";

// The relay address: ws or wss after the base address's scheme, its host and port as
// written, its path without trailing slashes, the relay path and the percent-encoded ticket.
std::string ws_url(std::string_view base_url, std::string_view relay_path, std::string_view ticket);

// Base64 of the SHA-1 of the key and the RFC's GUID.
std::string accept_key(std::string_view key);

// One masked client frame (FIN set); four fresh random mask bytes unless `mask` is given.
std::string frame(int opcode, std::string_view payload,
                  std::optional<std::string_view> mask = std::nullopt);

// One received frame or assembled message.
struct WsFrame {
  int opcode = 0;
  std::string payload;
  bool operator==(const WsFrame&) const = default;
};

// Parses received bytes into frames; control frames come out at once, also between the
// fragments of a data message.
class Reader {
 public:
  // Every frame or message the bytes complete, in order. BadValue "frame too big" (as soon
  // as a header announces more than kMaxFrame) or "message too big".
  std::vector<WsFrame> feed(std::string_view bytes);

 private:
  std::string buf_;
  std::string parts_;
  bool assembling_ = false;
  int first_op_ = 0;
};

// A byte stream over TCP, optionally inside TLS; one read and one write may run at once
// on two threads (the TLS state is taken under a lock).
class Stream {
 public:
  // ConnectionFailure when the host cannot be reached within `timeout_s`, or TLS fails.
  static std::unique_ptr<Stream> open(const std::string& host, int port, bool tls,
                                      const std::shared_ptr<const crewcentre::Tls>& trust,
                                      double timeout_s);
  virtual ~Stream() = default;
  // Up to `most` bytes; empty after `timeout_s` of silence. ConnectionFailure "closed"
  // when the other end closed the stream, or for a network error.
  virtual std::string read_some(std::size_t most, double timeout_s) = 0;
  // The whole of `data`; ConnectionFailure when it cannot be written within `timeout_s`.
  virtual void write_all(std::string_view data, double timeout_s) = 0;
  virtual void close() noexcept = 0;
};

// One open relay connection.
class Connection {
 public:
  virtual ~Connection() = default;
  // Writes one frame; frames of two threads never interleave.
  virtual void send(int opcode, std::string_view payload) = 0;
  // The frames that arrived within about a second (empty after a silence).
  virtual std::vector<WsFrame> receive() = 0;
  // Sends the close frame (status 1000) and closes, ignoring errors.
  virtual void close() noexcept = 0;
};

// A WebSocket connection opened with the handshake.
class Socket final : public Connection {
 public:
  // Opens and completes the handshake; ConnectionFailure "the relay didn't answer", "the
  // relay refused: <status line>", "the relay's answer doesn't match", or a network or TLS
  // failure.
  Socket(const std::string& url, const std::shared_ptr<const crewcentre::Tls>& trust,
         double timeout_s = 10.0, std::string_view user_agent = kRelayAgent);
  void send(int opcode, std::string_view payload) override;
  std::vector<WsFrame> receive() override;
  void close() noexcept override;

 private:
  std::unique_ptr<Stream> stream_;
  std::mutex write_mu_;
  Reader reader_;
  std::vector<WsFrame> pending_;
};

}  // namespace acars::cockpit
