#pragma once
// A stand-in chat client for the tests: it listens on a Unix socket as the chat client does,
// answers the handshake with READY and every frame with an answer, and keeps each frame it
// reads. One connection at a time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::tools {

class ChatPeer {
 public:
  // One frame read: its opcode, its body and when it came (steady seconds since the peer began).
  struct Frame {
    std::uint32_t opcode = 0;
    Json body;
    double at_s = 0;
  };

  // Listens at `path` (a file left there is replaced).
  explicit ChatPeer(std::filesystem::path path);
  ~ChatPeer();
  ChatPeer(const ChatPeer&) = delete;
  ChatPeer& operator=(const ChatPeer&) = delete;

  // The event the handshake is answered with ("READY" unless changed).
  void answer_handshake_with(std::string evt);
  // Pads the handshake's answer to a body of exactly `bytes` bytes (0: no padding).
  void pad_answer_to(std::size_t bytes);

  const std::filesystem::path& path() const noexcept { return path_; }
  // Every frame read so far, of every connection.
  std::vector<Frame> frames() const;
  // Connections accepted so far.
  int connections() const;
  // Waits up to `seconds` until at least `n` frames of `opcode` came; whether they did.
  bool wait_for_frames(std::uint32_t opcode, std::size_t n, double seconds) const;

  struct State;

 private:
  std::filesystem::path path_;
  std::shared_ptr<State> state_;
};

}  // namespace acars::tools
