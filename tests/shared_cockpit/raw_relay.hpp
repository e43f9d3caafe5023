#pragma once
// A one-connection stand-in relay on loopback whose handshake answer a test writes
// byte for byte, for the answers a well-behaved relay never gives.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace acars::cockpit::test {

class RawRelay {
 public:
  // `answer` gets the request's Sec-WebSocket-Key and gives the bytes written back at once;
  // the connection then stays open until `hold_s` has passed or the client closes it.
  explicit RawRelay(std::function<std::string(const std::string& key)> answer,
                    double hold_s = 3.0) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listen_, 4);
    socklen_t len = sizeof sa;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this, answer = std::move(answer), hold_s] {
      int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      request_ = got;
      std::string key;
      auto at = got.find("Sec-WebSocket-Key: ");
      if (at != std::string::npos) key = got.substr(at + 19, got.find("\r\n", at) - at - 19);
      std::string out = answer(key);
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      timeval tv{static_cast<time_t>(hold_s), 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
        rest_.append(buf, static_cast<std::size_t>(n));
      ::close(c);
    });
  }
  RawRelay(const RawRelay&) = delete;
  RawRelay& operator=(const RawRelay&) = delete;
  ~RawRelay() {
    ::shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/cockpit/ws?ticket=t";
  }
  // The request as received (after the thread read it).
  const std::string& request() const { return request_; }
  // Waits until the connection has ended; then the bytes the client sent after its request.
  const std::string& rest() {
    if (thread_.joinable()) thread_.join();
    return rest_;
  }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::string request_;
  std::string rest_;
  std::thread thread_;
};

}  // namespace acars::cockpit::test
