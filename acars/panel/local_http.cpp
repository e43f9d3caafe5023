#include "acars/panel/local_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"

namespace acars::panel {

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

std::string Request::path() const { return target.substr(0, target.find('?')); }

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    default:
      return "Error";
  }
}

Answer error_answer(int status) {
  const std::string code = std::to_string(status) + " " + std::string(reason(status));
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  a.body = "<!DOCTYPE html>\n<html><head><title>" + code + "</title></head><body><h1>" + code +
           "</h1></body></html>\n";
  return a;
}

std::string answer_bytes(const Answer& answer) {
  std::string out = "HTTP/1.0 " + std::to_string(answer.status) + " " +
                    std::string(reason(answer.status)) + "\r\nServer: NorvaneACARS\r\n";
  for (const auto& [k, v] : answer.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += answer.body;
  return out;
}

void set_timeouts(int fd, double seconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

namespace {

// One recv; 0 at the end of the stream, -1 on a failure or time-out.
long recv_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    const long n = ::recv(fd, buf, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

std::optional<Request> parse_head(std::string_view head) {
  Request req;
  std::size_t pos = head.find("\r\n");
  const std::string_view line = head.substr(0, pos);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  if (req.method.empty() || req.target.empty() || !line.substr(sp2 + 1).starts_with("HTTP/"))
    return std::nullopt;
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string_view h =
        head.substr(start, pos == std::string_view::npos ? pos : pos - start);
    if (h.empty()) break;
    const auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string name = ascii_lower(h.substr(0, colon));
    if (!req.header(name))
      req.headers.emplace_back(std::move(name), std::string(strip(h.substr(colon + 1))));
  }
  return req;
}

}  // namespace

std::optional<Request> read_request(int fd, std::string& rest, bool& too_big) {
  too_big = false;
  std::string buf;
  char chunk[2048];
  for (;;) {
    const auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (end + 4 > kHeadMaxBytes) break;
      rest = buf.substr(end + 4);
      return parse_head(std::string_view(buf).substr(0, end + 2));
    }
    if (buf.size() >= kHeadMaxBytes) break;
    const long n = recv_some(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  too_big = true;
  return std::nullopt;
}

bool read_exactly(int fd, std::string& out, std::size_t size) {
  if (out.size() > size) out.resize(size);
  char chunk[2048];
  while (out.size() < size) {
    const long n = recv_some(fd, chunk, std::min(sizeof chunk, size - out.size()));
    if (n <= 0) return false;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct LocalListener::Sockets {
  UniqueFd socket;
  UniqueFd wake;
};

LocalListener::LocalListener(std::shared_ptr<Sockets> sockets, int port)
    : sockets_(std::move(sockets)), port_(port) {}

LocalListener::Opened LocalListener::open(const std::string& host, int port, std::string loop_name,
                                          std::string request_name, Serve serve) {
  auto sockets = std::make_shared<Sockets>();
  sockets->socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sockets->socket) return Failure{"socket", errno};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    return Failure{"inet_pton", EINVAL};
  if (::bind(sockets->socket.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Failure{"bind", errno};
  if (::listen(sockets->socket.get(), 64) != 0) return Failure{"listen", errno};
  socklen_t len = sizeof addr;
  if (::getsockname(sockets->socket.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return Failure{"getsockname", errno};
  sockets->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!sockets->wake) return Failure{"eventfd", errno};

  std::unique_ptr<LocalListener> listener(new LocalListener(sockets, ntohs(addr.sin_port)));
  listener->loop_ = start_thread(
      std::move(loop_name),
      [sockets, request_name = std::move(request_name), serve = std::move(serve)] {
        for (;;) {
          pollfd fds[2] = {{sockets->socket.get(), POLLIN, 0}, {sockets->wake.get(), POLLIN, 0}};
          if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
          }
          if (fds[1].revents != 0) return;
          if ((fds[0].revents & POLLIN) == 0) continue;
          UniqueFd conn(::accept4(sockets->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
          if (!conn) continue;
          auto shared_conn = std::make_shared<UniqueFd>(std::move(conn));
          start_daemon(request_name, [serve, shared_conn] { serve(std::move(*shared_conn)); });
        }
      });
  return listener;
}

LocalListener::~LocalListener() { close(); }

void LocalListener::close() {
  if (!loop_.joinable()) return;
  const std::uint64_t one = 1;
  (void)!::write(sockets_->wake.get(), &one, sizeof one);
  loop_.join();
}

}  // namespace acars::panel
