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

#include "acars/common/errors.hpp"
#include "acars/crewcentre/crew_centre.hpp"

namespace acars::cockpit {

inline constexpr std::string_view kWsGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
inline constexpr int kOpContinuation = 0;
inline constexpr int kOpText = 1;
inline constexpr int kOpClose = 8;
inline constexpr int kOpPing = 9;
inline constexpr int kOpPong = 10;
// Close statuses: normal, a protocol fault, a frame or message over the limit.
inline constexpr int kCloseNormal = 1000;
inline constexpr int kCloseProtocol = 1002;
inline constexpr int kCloseTooBig = 1009;
// Longest payload of a control frame.
inline constexpr std::size_t kMaxControl = 125;
// Largest accepted frame payload and assembled message, bytes.
inline constexpr std::size_t kMaxFrame = 65536;
inline constexpr std::string_view kDefaultRelayPath = "/cockpit/ws";
inline constexpr std::string_view kRelayAgent = "Norvane";

// The relay address: ws or wss after the base address's scheme, its host and port as
// written, its path without trailing slashes, the relay path and the percent-encoded ticket.
std::string ws_url(std::string_view base_url, std::string_view relay_path, std::string_view ticket);

// Base64 of the SHA-1 of the key and the RFC's GUID.
std::string accept_key(std::string_view key);

// Checks the head (before the empty line) of the relay's answer to a handshake with `key`:
// the status code 101, "Upgrade: websocket", the token "upgrade" in Connection (names and
// values without regard to case) and the accept key. ConnectionFailure "the relay refused:
// <status line>" or "the relay's answer doesn't match".
void check_answer(std::string_view head, std::string_view key);

// One masked client frame (FIN set); four fresh random mask bytes unless `mask` is given.
std::string frame(int opcode, std::string_view payload,
                  std::optional<std::string_view> mask = std::nullopt);

// One received frame or assembled message.
struct WsFrame {
  int opcode = 0;
  std::string payload;
  bool operator==(const WsFrame&) const = default;
};

// A fault in the relay's frames; the connection closes with `status`.
class FrameFault : public BadValue {
 public:
  FrameFault(const std::string& what, int status) : BadValue(what), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// Parses the relay's bytes into frames; control frames come out at once, also between the
// fragments of a data message. After a fault every feed throws it again.
class Reader {
 public:
  // Every frame or message the bytes complete, in order, up to the first fault. FrameFault
  // with status 1002 for a frame against the protocol (reserved bits or opcode, a mask, a
  // fragmented or long control frame, a message begun inside another or a continuation of
  // none), 1009 "frame too big" (as soon as a header announces more than kMaxFrame) or
  // "message too big". Frames complete before the fault are returned first; the next call
  // throws.
  std::vector<WsFrame> feed(std::string_view bytes);
  bool failed() const noexcept { return fault_.has_value(); }
  // The status to close with: 1000, or the fault's.
  int close_status() const noexcept { return fault_ ? fault_->status() : kCloseNormal; }

 private:
  // Takes one whole frame off the buffer; false when it is not all there yet.
  bool take_frame(std::vector<WsFrame>& out);
  std::string buf_;
  std::string parts_;
  bool assembling_ = false;
  int first_op_ = 0;
  std::optional<FrameFault> fault_;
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
  // Sends the close frame (status 1000, or the fault that ended the reading) and closes,
  // ignoring errors.
  virtual void close() noexcept = 0;
};

// A WebSocket connection opened with the handshake.
class Socket final : public Connection {
 public:
  // Opens and completes the handshake; ConnectionFailure "the relay didn't answer", "the
  // relay refused: <status line>", "the relay's answer doesn't match", or a network or TLS
  // failure. A fault in frames that came with the answer is thrown by the first receive.
  Socket(const std::string& url, const std::shared_ptr<const crewcentre::Tls>& trust,
         double timeout_s = 10.0, std::string_view user_agent = kRelayAgent);
  void send(int opcode, std::string_view payload) override;
  // FrameFault for the relay's frames against the protocol, after the frames before them.
  std::vector<WsFrame> receive() override;
  void close() noexcept override;

 private:
  std::unique_ptr<Stream> stream_;
  std::mutex write_mu_;
  Reader reader_;
  std::vector<WsFrame> pending_;
};

}  // namespace acars::cockpit
