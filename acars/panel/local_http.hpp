#pragma once
// The plain HTTP/1.0 plumbing of the loopback panel server: one request read from an accepted
// socket, one answer written back, then the connection closes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "acars/common/fd.hpp"

namespace acars::panel {

// The largest request line plus headers read; a longer head is refused.
inline constexpr std::size_t kHeadMaxBytes = 8192;
// How long a silent client may hold a request thread, per read or write.
inline constexpr double kSocketTimeoutS = 5.0;

// One request: its method, its target as sent and the headers (names lower-cased, the first
// of a repeated name kept). The body is read by the route that wants one.
struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of a header, or nothing when the request has none.
  std::optional<std::string> header(std::string_view name) const;
  // The target with any query cut off at the first "?".
  std::string path() const;
};

// One answer: status, headers in their order (Content-Length is added when written) and body.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The reason phrase of a status.
std::string_view reason(int status);
// The server's standard error answer: a short HTML page naming the status.
Answer error_answer(int status);
// The bytes of an answer on the wire.
std::string answer_bytes(const Answer& answer);

// Reads a request's head from `fd` (bytes after it stay in `rest`); nothing on a closed,
// silent or malformed connection, or a head over HEAD_MAX_BYTES (then `too_big` is set).
std::optional<Request> read_request(int fd, std::string& rest, bool& too_big);
// Reads until `out` holds `size` bytes (`out` may start with bytes already read); false when
// the client goes or falls silent first.
bool read_exactly(int fd, std::string& out, std::size_t size);
// Writes all of `bytes`; false when the client went.
bool write_all(int fd, std::string_view bytes);
// Gives the socket its read and write time-outs.
void set_timeouts(int fd, double seconds);

// A TCP listener on one IPv4 address: its accept loop runs on a thread of its own and serves each
// connection on a daemon thread, so a slow client holds only its own thread.
class LocalListener {
 public:
  using Serve = std::function<void(UniqueFd conn)>;
  // The system call that failed and its errno.
  struct Failure {
    std::string call;
    int code = 0;
  };
  using Opened = std::variant<std::unique_ptr<LocalListener>, Failure>;

  // Listens on `host` (dotted IPv4) at `port` (0: one the system picks) and starts accepting on
  // the thread `loop_name`; each connection goes to `serve` on a daemon named `request_name`.
  static Opened open(const std::string& host, int port, std::string loop_name,
                     std::string request_name, Serve serve);
  // Closes, as close.
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  int port() const noexcept { return port_; }
  // Stops accepting and waits for the loop; requests in progress finish on their own threads.
  void close();

 private:
  struct Sockets;
  LocalListener(std::shared_ptr<Sockets> sockets, int port);

  std::shared_ptr<Sockets> sockets_;
  std::jthread loop_;
  int port_ = 0;
};

}  // namespace acars::panel
