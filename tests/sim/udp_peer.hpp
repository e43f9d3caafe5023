#pragma once
// Runs tests/sim/data/udp_peer.py (or another peer script) as a child process and reads its
// output line by line, so a test can talk to an independent peer while it runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include "tests/support/test_paths.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include "acars/sim/xplane_udp.hpp"

extern char** environ;

namespace acars::sim::testing {

class UdpPeer {
 public:
  explicit UdpPeer(const std::vector<std::string>& args,
                   const std::string& script = std::string(ACARS_SOURCE_DIR) +
                                               "/tests/sim/data/udp_peer.py") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> argv{"/usr/bin/python3", script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
      close(out_);
      throw std::runtime_error("cannot start python3");
    }
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  ~UdpPeer() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The next line the peer printed, without its line feed; nullopt at its end or after
  // `timeout_s` seconds.
  std::optional<std::string> line(double timeout_s = 10.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Waits for the peer to end and gives its exit status (-1 when it did not end normally).
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

// A UDP port on 127.0.0.1 that was free a moment ago.
inline std::uint16_t free_udp_port() {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket s(
      io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  return s.local_endpoint().port();
}

// Whether multicast sent out of the loopback interface reaches a member that joined the group
// on the default interface, the way the program listens for X-Plane's beacon.
inline bool loopback_carries_multicast() {
  namespace asio = boost::asio;
  using asio::ip::udp;
  try {
    asio::io_context io;
    const auto group = asio::ip::make_address_v4(std::string(sim::kXplaneBeacon.group));
    udp::socket member(io, udp::endpoint(udp::v4(), 0));
    member.set_option(asio::ip::multicast::join_group(group));
    udp::socket sender(io, udp::v4());
    sender.set_option(asio::ip::multicast::outbound_interface(asio::ip::address_v4::loopback()));
    sender.set_option(asio::ip::multicast::enable_loopback(true));
    const std::string probe = "loopback multicast probe";
    sender.send_to(asio::buffer(probe), udp::endpoint(group, member.local_endpoint().port()));
    pollfd p{member.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) return false;
    std::string got(probe.size() + 1, '\0');
    got.resize(member.receive(asio::buffer(got)));
    return got == probe;
  } catch (const boost::system::system_error&) {
    return false;
  }
}

// Lower-case hexadecimal of `bytes`, the form the peer prints.
inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace acars::sim::testing
