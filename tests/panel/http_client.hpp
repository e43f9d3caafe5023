#pragma once
// A plain HTTP client for the panel server's tests: it sends the exact bytes given, so a test
// can send what no browser would, and reads the whole answer until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "acars/common/fd.hpp"
#include "acars/common/text.hpp"

namespace acars::panel::test {

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (iequals(k, name)) return v;
    return std::nullopt;
  }
};

inline UniqueFd connect_to(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("connect failed");
  return fd;
}

// Sends `bytes` and reads the answer; the status line must be HTTP/1.0.
inline Reply call(int port, const std::string& bytes) {
  UniqueFd fd = connect_to(port);
  timeval tv{10, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string_view left = bytes;
  while (!left.empty()) {
    const long n = ::send(fd.get(), left.data(), left.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer before reading everything
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string got;
  char buf[4096];
  for (long n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) got.append(buf, n);
  const auto end = got.find("\r\n\r\n");
  if (end == std::string::npos || !got.starts_with("HTTP/1.0 "))
    throw std::runtime_error("not an HTTP/1.0 answer: " + got);
  Reply r;
  r.status = std::stoi(got.substr(9, 3));
  std::size_t pos = got.find("\r\n") + 2;
  while (pos < end) {
    const auto eol = got.find("\r\n", pos);
    const std::string line = got.substr(pos, eol - pos);
    const auto colon = line.find(':');
    r.headers.emplace_back(line.substr(0, colon), std::string(strip(line.substr(colon + 1))));
    pos = eol + 2;
  }
  r.body = got.substr(end + 4);
  return r;
}

// A request with the given head lines (each without its line end) and body.
inline std::string request(const std::string& start, const std::vector<std::string>& lines,
                           const std::string& body = {}) {
  std::string out = start + "\r\n";
  for (const auto& l : lines) out += l + "\r\n";
  return out + "\r\n" + body;
}

}  // namespace acars::panel::test
