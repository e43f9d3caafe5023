#pragma once
// The plain HTTP/1.0 plumbing of the loopback panel server: one request read from an accepted
// socket, one answer written back, then the connection closes.
#include <chrono>
#include <cstddef>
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

// The bounds of one listener, so that slow or many clients cannot take all threads or
// descriptors.
struct ServerLimits {
  // Requests served at once, each on a thread of its own; a read head waits for a free one.
  std::size_t in_flight = 32;
  // Connections whose heads the accept loop waits for; more wait in the listen queue.
  std::size_t waiting = 256;
  // Seconds from the accept by which the head and the body must have come; then it is closed.
  double deadline_s = 10.0;
  // The longest body the loop reads too before a thread takes the request; a longer one is
  // left to the route.
  std::size_t body_max = 2048;
  // Seconds the loop stops accepting after an accept failed for want of descriptors or memory.
  double accept_pause_s = 0.1;
};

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

// Whether `s` is one or more decimal digits.
bool digits_only(std::string_view s);
// Whether a `Host` header names this computer: 127.0.0.1 or localhost, with a port or none;
// when `port` is given, a port in the header must be it.
bool host_ok(std::string_view host, std::optional<int> port = std::nullopt);

// The reason phrase of a status.
std::string_view reason(int status);
// The server's standard error answer: a short HTML page naming the status.
Answer error_answer(int status);
// The bytes of an answer on the wire.
std::string answer_bytes(const Answer& answer);

// A request's head as its bytes come, up to the blank line that ends it: at most
// kHeadMaxBytes, the blank line included.
class HeadReader {
 public:
  // Takes the next bytes; true once the head is complete, refused or cut short.
  bool feed(std::string_view bytes);
  // The client ended the stream before the head was complete.
  void cut_short();
  bool done() const noexcept { return done_; }
  // Once done: the request, or nothing for a malformed, refused or cut-short head.
  std::optional<Request>& request() noexcept { return request_; }
  // Once done: whether the head was refused for its size.
  bool too_big() const noexcept { return too_big_; }
  // Once done: the bytes that came after the head.
  std::string& rest() noexcept { return rest_; }
  const std::string& rest() const noexcept { return rest_; }

 private:
  std::string buf_;
  std::optional<Request> request_;
  std::string rest_;
  bool done_ = false;
  bool too_big_ = false;
};

// Reads a request's head from `fd` (bytes after it stay in `rest`); nothing on a closed,
// silent or malformed connection, or a head over kHeadMaxBytes (then `too_big` is set).
std::optional<Request> read_request(int fd, std::string& rest, bool& too_big);
// Reads until `out` holds `size` bytes (`out` may start with bytes already read); false when
// the client goes or falls silent first, or the deadline passes.
bool read_exactly(int fd, std::string& out, std::size_t size,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// Writes all of `bytes`; false when the client went.
bool write_all(int fd, std::string_view bytes);
// Gives the socket its read and write time-outs.
void set_timeouts(int fd, double seconds);

// A connection whose head the accept loop has read, as a request thread gets it.
struct Arrival {
  UniqueFd conn;
  // The head; nothing when it was malformed, too big (`too_big`) or cut short.
  std::optional<Request> request;
  bool too_big = false;
  // The bytes that came after the head.
  std::string rest;
  // When the body too must have come.
  std::chrono::steady_clock::time_point deadline;
};

// A TCP listener on one IPv4 address. Its accept loop, on a thread of its own, reads the heads
// of all waiting connections itself, so a slow client holds no thread, and closes those whose
// deadline passes; each read head is served on a daemon thread, at most `in_flight` at once.
class LocalListener {
 public:
  using Serve = std::function<void(Arrival arrival)>;
  // The system call that failed and its errno.
  struct Failure {
    std::string call;
    int code = 0;
  };
  using Opened = std::variant<std::unique_ptr<LocalListener>, Failure>;

  // Listens on `host` (dotted IPv4) at `port` (0: one the system picks) and starts accepting on
  // the thread `loop_name`; each connection goes to `serve` on a daemon named `request_name`.
  static Opened open(const std::string& host, int port, std::string loop_name,
                     std::string request_name, Serve serve, ServerLimits limits = {});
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
