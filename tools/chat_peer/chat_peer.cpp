/*
 * Runs a small Unix-socket server on one background thread for a test to talk to. The thread polls
 * the listener, accepts a client and stays with it until that connection ends, recording each
 * frame before it answers. Callers change the answers and read the records from their own threads,
 * so both sides go through one shared state and its mutex. Destruction stops the thread first and
 * only then removes the socket file.
 */
#include "tools/chat_peer/chat_peer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

#include "acars/common/bytes.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/thread.hpp"

namespace acars::tools {

// `mu` guards `frames`, `connections`, `evt` and `pad_to`. `stop` is atomic because the polling
// loops read it without the lock, and `listener` is set before the thread starts.
struct ChatPeer::State {
  UniqueFd listener;
  std::atomic<bool> stop{false};
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<Frame> frames;
  int connections = 0;
  std::string evt = "READY";
  std::size_t pad_to = 0;
  std::jthread thread;

  // Waits up to 100 ms for `fd` to be readable; false when the peer is stopping or it was not.
  bool readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    // The short timeout bounds how long a poll can delay noticing `stop`. A hang-up also counts as
    // readable, so the following recv sees the end of the stream.
    return !stop && ::poll(&p, 1, 100) > 0;
  }

  // Collects partial reads until `n` bytes are in. False means stop, end of stream or a socket
  // error; `n` of 0 succeeds at once, so an empty body is accepted.
  bool read_exactly(int fd, char* to, std::size_t n) const {
    std::size_t done = 0;
    while (done < n) {
      if (!readable(fd)) {
        if (stop) return false;
        // A poll that merely timed out is no failure: an idle client is waited for until it sends
        // or the peer stops.
        continue;
      }
      const ssize_t got = ::recv(fd, to + done, n - done, 0);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  static void write_frame(int fd, std::uint32_t opcode, const std::string& body) {
    std::vector<std::uint8_t> head;
    put_le(head, opcode);
    put_le(head, static_cast<std::uint32_t>(body.size()));
    std::string bytes(head.begin(), head.end());
    bytes += body;
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a vanished
      // client into an error return instead of a SIGPIPE that would end the process.
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  void serve(int fd) {
    for (;;) {
      char head[8];
      if (!read_exactly(fd, head, sizeof head)) return;
      // The header is two little-endian words: 01 00 00 00 05 00 00 00 is opcode 1 with a 5-byte
      // body.
      const std::span<const std::uint8_t> h(reinterpret_cast<const std::uint8_t*>(head), 8);
      const auto opcode = get_le<std::uint32_t>(h, 0);
      const auto length = get_le<std::uint32_t>(h, 4);
      // Checked before the body is allocated: 1048576 bytes still pass, one more ends the
      // connection.
      if (length > (1u << 20)) return;
      std::string body(length, '\0');
      if (!read_exactly(fd, body.data(), body.size())) return;
      Json parsed;
      try {
        parsed = parse_json(body);
      } catch (const std::exception&) {
        // A body that is not JSON is kept as a JSON string, so the frame is still recorded.
        parsed = body;
      }
      std::string evt;
      std::size_t pad = 0;
      {
        // Recording comes before the answer, so a client holding its answer already has its frame
        // in `frames`. The settings are copied out so that sending happens without the lock.
        std::lock_guard lock(mu);
        frames.push_back(
            Frame{opcode, parsed,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()});
        evt = this->evt;
        pad = pad_to;
        cv.notify_all();
      }
      if (opcode == 0) {
        Json answer{{"cmd", "DISPATCH"}, {"evt", evt}, {"pad", ""}};
        const std::size_t bare = to_text(answer).size();
        // Each 'x' adds one byte: a bare answer of 50 bytes padded to 80 gets 30 of them. A target
        // at or below the bare size changes nothing.
        if (pad > bare) answer["pad"] = std::string(pad - bare, 'x');
        write_frame(fd, 1, to_text(answer));
      } else if (opcode == 1) {
        write_frame(fd, 1,
                    to_text(Json{{"cmd", get_string(parsed, "cmd", "")},
                                 {"evt", nullptr},
                                 {"nonce", get_string(parsed, "nonce", "")}}));
      } else if (opcode == 2) {
        return;
      }
    }
  }

  // Serving happens inside the accept loop, so a second client waits in the listen backlog until
  // the first one is finished.
  void run() {
    while (!stop) {
      if (!readable(listener.get())) continue;
      UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      {
        std::lock_guard lock(mu);
        ++connections;
      }
      serve(client.get());
    }
  }
};

ChatPeer::ChatPeer(std::filesystem::path path)
    : path_(std::move(path)), state_(std::make_shared<State>()) {
  std::error_code ec;
  // bind fails on a path that already exists. The error code keeps a missing file from throwing.
  std::filesystem::remove(path_, ec);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path_.string();
  // The terminating zero must fit too, so a text as long as `sun_path` is already too long.
  if (text.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  state_->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state_->listener ||
      ::bind(state_->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(state_->listener.get(), 4) != 0)
    throw std::runtime_error("cannot listen at " + text + ": " + std::strerror(errno));
  // Started last, once the socket listens, so a client can connect as soon as the constructor
  // returns. The lambda's own pointer keeps the state alive while it runs.
  state_->thread = start_thread("chat-peer", [state = state_] { state->run(); });
}

ChatPeer::~ChatPeer() {
  // Must precede the join, which would otherwise wait on a loop that has no reason to end.
  state_->stop = true;
  state_->thread.join();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void ChatPeer::answer_handshake_with(std::string evt) {
  std::lock_guard lock(state_->mu);
  state_->evt = std::move(evt);
}

void ChatPeer::pad_answer_to(std::size_t bytes) {
  std::lock_guard lock(state_->mu);
  state_->pad_to = bytes;
}

std::vector<ChatPeer::Frame> ChatPeer::frames() const {
  std::lock_guard lock(state_->mu);
  return state_->frames;
}

int ChatPeer::connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

bool ChatPeer::wait_for_frames(std::uint32_t opcode, std::size_t n, double seconds) const {
  std::unique_lock lock(state_->mu);
  // The count covers frames recorded before the call and from earlier connections, so a frame that
  // came early is not missed.
  return state_->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    return static_cast<std::size_t>(
               std::count_if(state_->frames.begin(), state_->frames.end(),
                             [&](const Frame& f) { return f.opcode == opcode; })) >= n;
  });
}

}  // namespace acars::tools
