/*
 * Serves short HTTP exchanges from one poll loop and a small set of request threads. Opening a
 * listener binds the socket and starts the loop, which accepts clients, collects each head (and a
 * short body) without blocking, and hands a ready connection to a parked request thread or a new
 * one. That thread runs the caller's serve function, for which the blocking read and write helpers
 * here are suited. The loop and the request threads share one Sockets object, whose two eventfds
 * wake the loop: one to end it, one when a request has finished. Closing ends the loop first and
 * then releases the parked threads, without waiting for requests still being served.
 */
#include "acars/panel/local_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"

namespace acars::panel {

// Compares exactly, and parse_head stores names in lower case, so `name` must be given in lower
// case.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

// Without a '?' find gives npos, and substr then keeps the whole target.
std::string Request::path() const { return target.substr(0, target.find('?')); }

bool digits_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits at the last colon and wants digits after it, so "localhost:" and "[::1]" are both
// refused. Without `port` any number passes.
bool host_ok(std::string_view host, std::optional<int> port) {
  std::string h = ascii_lower(strip(host));
  const auto colon = h.rfind(':');
  if (colon != std::string::npos) {
    const std::string_view given = std::string_view(h).substr(colon + 1);
    if (!digits_only(given)) return false;
    // Leading zeros are dropped before the comparison: "08080" matches 8080, and "000" keeps its
    // last digit and matches 0. Comparing text means that a very long number cannot overflow.
    if (port && given.substr(std::min(given.find_first_not_of('0'), given.size() - 1)) !=
                    std::to_string(*port))
      return false;
    h.resize(colon);
  }
  return h == "127.0.0.1" || h == "localhost";
}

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

// The length and the Connection header are added here, so `answer.headers` should carry neither.
std::string answer_bytes(const Answer& answer) {
  std::string out = "HTTP/1.0 " + std::to_string(answer.status) + " " +
                    std::string(reason(answer.status)) + "\r\nServer: NorvaneACARS\r\n";
  for (const auto& [k, v] : answer.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += answer.body;
  return out;
}

// Splits the seconds into whole and fraction: 2.5 becomes 2 s and 500000 µs. A recv or send that
// runs out of time then fails, which the helpers below treat as the end of the exchange.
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

// Expects the request line and headers with the last line's CRLF but without the blank line. The
// target is everything between the first and the last space of the request line, so it may itself
// contain spaces.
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
  // `pos` stands on the CRLF that ended the previous line; when that is the last thing in the
  // head, there are no more headers.
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string_view h =
        head.substr(start, pos == std::string_view::npos ? pos : pos - start);
    if (h.empty()) break;
    const auto colon = h.find(':');
    // One line without a colon, or with an empty name, makes the whole request malformed.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string name = ascii_lower(h.substr(0, colon));
    // The first of several headers with the same name wins; later ones are dropped.
    if (!req.header(name))
      req.headers.emplace_back(std::move(name), std::string(strip(h.substr(colon + 1))));
  }
  return req;
}

}  // namespace

// Ends in one of three states: a request, no request because the head was malformed, or too big.
// Once done it ignores further bytes, so the caller must append those to rest() itself.
bool HeadReader::feed(std::string_view bytes) {
  if (done_) return true;
  // The blank line may begin in the bytes taken before.
  const std::size_t from = buf_.size() < 3 ? 0 : buf_.size() - 3;
  buf_.append(bytes);
  const auto end = buf_.find("\r\n\r\n", from);
  // The limit counts the head with its blank line, not body bytes that came in the same read.
  if (end != std::string::npos && end + 4 <= kHeadMaxBytes) {
    rest_ = buf_.substr(end + 4);
    // The +2 keeps the last line's CRLF for parse_head. For "GET / HTTP/1.0" and a blank line,
    // `end` is 14 and 16 bytes are passed, so its header loop does not run.
    request_ = parse_head(std::string_view(buf_).substr(0, end + 2));
    done_ = true;
  } else if (end != std::string::npos || buf_.size() >= kHeadMaxBytes) {
    too_big_ = true;
    done_ = true;
  }
  if (done_) buf_ = std::string();
  return done_;
}

// Drops a partial head and leaves neither a request nor the too-big mark; a head already complete
// is kept.
void HeadReader::cut_short() {
  if (done_) return;
  buf_ = std::string();
  done_ = true;
}

// Blocks until the head is complete or fails, for as long as the socket's own time-outs allow.
// `rest` gets the body bytes read along with the head, which read_exactly can take as its starting
// `out`.
std::optional<Request> read_request(int fd, std::string& rest, bool& too_big) {
  HeadReader head;
  char chunk[2048];
  while (!head.done()) {
    const long n = recv_some(fd, chunk, sizeof chunk);
    if (n <= 0) {
      head.cut_short();
    } else {
      head.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
  }
  too_big = head.too_big();
  rest = std::move(head.rest());
  return std::move(head.request());
}

namespace {

// Milliseconds from now until `at`, rounded up; 0 once it has passed.
int http_ms_until(std::chrono::steady_clock::time_point at) {
  const auto left =
      std::chrono::duration<double, std::milli>(at - std::chrono::steady_clock::now());
  // Rounding up turns 0.3 ms into 1, so a poll does not return just before the deadline and go
  // round again. The cap keeps the value within an int.
  return left.count() <= 0 ? 0 : static_cast<int>(std::min(std::ceil(left.count()), 1e9));
}

}  // namespace

// `out` may already hold the start of the body. The deadline covers the whole read, however slowly
// bytes trickle in; on failure `out` keeps what had come.
bool read_exactly(int fd, std::string& out, std::size_t size,
                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (out.size() > size) out.resize(size);
  char chunk[2048];
  while (out.size() < size) {
    if (deadline) {
      pollfd p{fd, POLLIN, 0};
      const int wait = http_ms_until(*deadline);
      if (wait == 0) return false;
      const int ready = ::poll(&p, 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    }
    // Asks for no more than is missing: with 1000 of 5000 bytes present, full reads ask for 2048
    // and then 1952.
    const long n = recv_some(fd, chunk, std::min(sizeof chunk, size - out.size()));
    if (n <= 0) return false;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a client that has gone into an error return; otherwise SIGPIPE could end
    // the process. A send may take only part, hence the loop.
    const long n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

using HttpClock = std::chrono::steady_clock;

HttpClock::duration http_seconds(double s) {
  return std::chrono::duration_cast<HttpClock::duration>(std::chrono::duration<double>(s));
}

// A connection the loop holds while its head and a short body come, or until a request thread
// is free.
struct HttpWaiting {
  UniqueFd conn;
  HeadReader head;
  // Set once at accept, it covers the head, the body and the wait for a free thread.
  HttpClock::time_point deadline;
  // The body's announced length when the loop reads it too; 0 leaves the body to the route.
  std::size_t body = 0;
  // The client ended its stream.
  bool ended = false;

  // A malformed or too big head is ready too, as its `body` stays 0, so the route gets to answer
  // it.
  bool ready() const { return head.done() && (ended || head.rest().size() >= body); }

  // Takes bytes read from the client; nothing when the stream ended.
  void take(std::optional<std::string_view> bytes, std::size_t body_max) {
    if (!bytes) {
      ended = true;
      head.cut_short();
    } else if (head.done()) {
      head.rest().append(*bytes);
    } else if (head.feed(*bytes) && head.request()) {
      const std::string header = head.request()->header("content-length").value_or("");
      const std::string length(strip(header));
      // At most seven digits keeps stoul from overflowing. A length that is malformed, longer or
      // above `body_max` leaves `body` at 0.
      if (digits_only(length) && length.size() <= 7 && std::stoul(length) <= body_max)
        body = std::stoul(length);
    }
  }
};

}  // namespace

// Held by shared_ptr in the listener, the loop and each request thread, so a request still running
// after the listener is gone keeps what it uses.
struct LocalListener::Sockets : std::enable_shared_from_this<Sockets> {
  UniqueFd socket;
  UniqueFd wake;
  // Each request thread counts itself out here as it ends, so the loop can start another.
  UniqueFd freed;
  std::atomic<std::size_t> in_flight{0};

  // A request thread that served one waits a moment for the next, so that a steady stream of
  // requests does not start a thread for each; briefly, as a shutdown waits for daemons.
  std::mutex mu;
  std::condition_variable handed_cv;
  std::deque<std::shared_ptr<Arrival>> handed;
  // Threads waiting in serve_from, including those notified but not yet awake; guarded by `mu`, as
  // are `handed` and `closing`.
  std::size_t parked = 0;
  bool closing = false;

  void run(const ServerLimits& limits, const std::string& request_name, const Serve& serve);
  void start(HttpWaiting w, const std::string& request_name, const Serve& serve);
  void serve_from(std::shared_ptr<Arrival> arrival, const Serve& serve);
  void finished() {
    // The count must fall before the write: a loop woken first could still see the old count and
    // go back to sleep with a ready client waiting.
    in_flight.fetch_sub(1);
    const std::uint64_t one = 1;
    (void)!::write(freed.get(), &one, sizeof one);
  }
};

void LocalListener::Sockets::start(HttpWaiting w, const std::string& request_name,
                                   const Serve& serve) {
  auto arrival =
      std::make_shared<Arrival>(Arrival{std::move(w.conn), std::move(w.head.request()),
                                        w.head.too_big(), std::move(w.head.rest()), w.deadline});
  // Counted before the hand-over, so the request thread's count-out cannot come first and wrap the
  // unsigned counter.
  in_flight.fetch_add(1);
  {
    std::lock_guard lock(mu);
    // Each connection in `handed` already claims one parked thread. With 2 parked and 1 handed a
    // thread is left over; with 1 and 1 a new thread is needed.
    if (parked > handed.size()) {
      handed.push_back(std::move(arrival));
      handed_cv.notify_one();
      return;
    }
  }
  try {
    start_daemon(request_name,
                 [self = shared_from_this(), serve, arrival] { self->serve_from(arrival, serve); });
  } catch (const std::exception&) {
    // No thread to be had: this client goes unanswered.
    in_flight.fetch_sub(1);
  }
}

void LocalListener::Sockets::serve_from(std::shared_ptr<Arrival> arrival, const Serve& serve) {
  constexpr std::size_t kParkedMost = 4;
  constexpr auto kParkedFor = std::chrono::milliseconds(250);
  for (;;) {
    {
      // Counts out at the end of this scope, before the thread parks, so a parked thread does not
      // use up the in-flight limit.
      struct CountOut {
        Sockets& sockets;
        ~CountOut() { sockets.finished(); }
      } count_out{*this};
      serve(std::move(*arrival));
    }
    std::unique_lock lock(mu);
    if (closing || parked >= kParkedMost) return;
    ++parked;
    // Even after a time-out `handed` is checked under the same lock, so a connection handed over
    // at the last moment is still served.
    handed_cv.wait_for(lock, kParkedFor, [&] { return !handed.empty() || closing; });
    --parked;
    // A connection handed over is served even while closing, as one already started is.
    if (handed.empty()) return;
    arrival = std::move(handed.front());
    handed.pop_front();
  }
}

// Each round drops late clients, starts ready ones, polls, and then reads and accepts. Nothing but
// the poll may block, since one thread carries all the waiting clients.
void LocalListener::Sockets::run(const ServerLimits& limits, const std::string& request_name,
                                 const Serve& serve) {
  std::list<HttpWaiting> waiting;
  std::optional<HttpClock::time_point> paused_until;
  std::vector<pollfd> fds;
  std::vector<HttpWaiting*> polled;
  const std::string late = answer_bytes(error_answer(408));
  char chunk[2048];
  for (;;) {
    const auto now = HttpClock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
      // Applies to complete requests still waiting for a thread as well. The 408 is sent without
      // waiting, so a client that does not read cannot hold up the loop.
      if (it->deadline > now) {
        ++it;
        continue;
      }
      (void)::send(it->conn.get(), late.data(), late.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      it = waiting.erase(it);
    }
    for (auto it = waiting.begin(); it != waiting.end() && in_flight.load() < limits.in_flight;) {
      if (!it->ready()) {
        ++it;
        continue;
      }
      start(std::move(*it), request_name, serve);
      it = waiting.erase(it);
    }
    if (paused_until && *paused_until <= now) paused_until.reset();
    // With the waiting list full the listen socket is left out of the poll, and new clients stay
    // in the system's backlog.
    const bool accepting = !paused_until && waiting.size() < limits.waiting;

    fds.clear();
    polled.clear();
    fds.push_back({wake.get(), POLLIN, 0});
    fds.push_back({freed.get(), POLLIN, 0});
    if (accepting) fds.push_back({socket.get(), POLLIN, 0});
    // Clients start at index 3 when the listen socket is polled and at 2 otherwise; polled[i]
    // belongs to fds[first + i].
    const std::size_t first = fds.size();
    std::optional<HttpClock::time_point> next = paused_until;
    for (HttpWaiting& w : waiting) {
      next = next ? std::min(*next, w.deadline) : w.deadline;
      // A ready client waits only for a thread: polling it could return at once every time, for
      // example after its stream ended. Its deadline still counts.
      if (w.ready()) continue;
      fds.push_back({w.conn.get(), POLLIN, 0});
      polled.push_back(&w);
    }
    if (::poll(fds.data(), fds.size(), next ? http_ms_until(*next) : -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      // Reading resets the eventfd; left unread it would stay readable and make each poll return
      // at once.
      std::uint64_t count = 0;
      (void)!::read(freed.get(), &count, sizeof count);
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (fds[first + i].revents == 0) continue;
      HttpWaiting& w = *polled[i];
      // Accepted sockets are blocking, so the flag keeps a false readiness report from stalling
      // the loop. One read a round gives the other clients their turn.
      const long n = ::recv(w.conn.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        w.take(std::string_view(chunk, static_cast<std::size_t>(n)), limits.body_max);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        w.take(std::nullopt, limits.body_max);
      }
    }
    // `accepting` must be tested first: without the listen socket, fds[2] is a client's entry or
    // does not exist.
    if (!accepting || fds[2].revents == 0) continue;
    if ((fds[2].revents & POLLIN) == 0) {
      paused_until = HttpClock::now() + http_seconds(limits.accept_pause_s);
      continue;
    }
    UniqueFd conn(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn) {
      waiting.push_back(
          HttpWaiting{std::move(conn), {}, HttpClock::now() + http_seconds(limits.deadline_s)});
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      // Out of descriptors (or memory) the listen socket stays readable: polling it again at
      // once would spin.
      paused_until = HttpClock::now() + http_seconds(limits.accept_pause_s);
    }
  }
}

LocalListener::LocalListener(std::shared_ptr<Sockets> sockets, int port)
    : sockets_(std::move(sockets)), port_(port) {}

// The first step that fails is returned with its errno, and the thread starts only once everything
// else has succeeded.
LocalListener::Opened LocalListener::open(const std::string& host, int port, std::string loop_name,
                                          std::string request_name, Serve serve,
                                          ServerLimits limits) {
  auto sockets = std::make_shared<Sockets>();
  // Non-blocking, because a client may vanish between the poll and the accept, which would
  // otherwise wait for the next one.
  sockets->socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sockets->socket) return Failure{"socket", errno};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    return Failure{"inet_pton", EINVAL};
  // The closed connections of an earlier run wait out their TIME_WAIT on this port; they don't
  // make it taken (a listener still does), so a restart gets its own port back.
  const int on = 1;
  if (::setsockopt(sockets->socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return Failure{"setsockopt", errno};
  if (::bind(sockets->socket.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Failure{"bind", errno};
  if (::listen(sockets->socket.get(), 64) != 0) return Failure{"listen", errno};
  // With port 0 the system picks a free port; reading the address back gives the real number.
  socklen_t len = sizeof addr;
  if (::getsockname(sockets->socket.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return Failure{"getsockname", errno};
  sockets->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!sockets->wake) return Failure{"eventfd", errno};
  sockets->freed.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!sockets->freed) return Failure{"eventfd", errno};

  std::unique_ptr<LocalListener> listener(new LocalListener(sockets, ntohs(addr.sin_port)));
  listener->loop_ =
      start_thread(std::move(loop_name),
                   [sockets, limits, request_name = std::move(request_name),
                    serve = std::move(serve)] { sockets->run(limits, request_name, serve); });
  return listener;
}

LocalListener::~LocalListener() { close(); }

// A second call finds the loop joined and does nothing. Joining first means that no connection is
// handed over after `closing` is set.
void LocalListener::close() {
  if (!loop_.joinable()) return;
  const std::uint64_t one = 1;
  (void)!::write(sockets_->wake.get(), &one, sizeof one);
  loop_.join();
  {
    // Without the lock, a thread that had just found `closing` false could miss the notification
    // and sit out its full 250 ms.
    std::lock_guard lock(sockets_->mu);
    sockets_->closing = true;
  }
  sockets_->handed_cv.notify_all();
}

}  // namespace acars::panel
