// The panel server under load: slow clients, more requests than it serves at once, and no
// descriptors left for the accept loop.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "acars/common/fd.hpp"
#include "acars/common/thread.hpp"
#include "acars/panel/local_http.hpp"
#include "acars/panel/panel_feed.hpp"
#include "tests/panel/http_client.hpp"

namespace acars::panel {
namespace {

using LoadClock = std::chrono::steady_clock;

double load_since(LoadClock::time_point start) {
  return std::chrono::duration<double>(LoadClock::now() - start).count();
}

int load_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

double load_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Whether the server has closed `fd`: its answer (if any) read, then the end of the stream.
bool load_closed(int fd) {
  char buf[1024];
  for (;;) {
    const long n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

// Everything the server sends on `fd` until it closes, waiting up to `seconds` in all.
std::string load_answer(int fd, double seconds) {
  const auto until = LoadClock::now() + std::chrono::duration<double>(seconds);
  std::string out;
  char buf[4096];
  while (LoadClock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const long n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void load_send(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<long>(bytes.size()));
}

TEST(PanelLoad, SlowClientsHoldNoThreadsAndAreClosedByTheirDeadline) {
  ServerLimits limits;
  limits.deadline_s = 2.0;
  PanelFeed feed(0, "127.0.0.1", limits);
  ASSERT_TRUE(feed.port()) << feed.error();
  const int port = *feed.port();
  feed.update(Json{{"state", "idle"}});
  const int threads_before = load_threads();

  // Three in four dribble their head, the others a tick's body after a whole head.
  struct Slow {
    UniqueFd fd;
    std::string dribble;
    std::size_t sent = 0;
    double opened_at = 0;
    double closed_at = -1;
    // When this test last saw it open: the server closed it after that. The test looks every
    // quarter second and may itself be held up on a loaded machine, so `closed_at` can be late.
    double open_seen_at = 0;
  };
  const std::string head = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: slow\r\n\r\n";
  const std::string tick_head =
      "POST /tick HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60\r\n\r\n";
  // Each deadline runs from its own accept: on a slow machine the last of 200 connections
  // opens well after the first.
  const auto start = LoadClock::now();
  std::vector<Slow> slow;
  for (int i = 0; i < 200; ++i) {
    Slow c{test::connect_to(port), i % 4 == 3 ? std::string(60, ' ') : head};
    c.opened_at = load_since(start);
    if (i % 4 == 3) load_send(c.fd.get(), tick_head);
    slow.push_back(std::move(c));
  }
  const double last_opened = slow.back().opened_at;

  int most_threads = 0;
  double status_took = -1;
  test::Reply status;
  // The server counts a deadline from its accept, which on a loaded machine comes a while after
  // the connect this test times: the late-close check allows 1.5 s for that, and the loop runs
  // past it so that a client never closed is seen still open.
  constexpr double kLateS = 1.5;
  while (load_since(start) < last_opened + limits.deadline_s + kLateS + 0.5) {
    for (Slow& c : slow) {
      if (c.closed_at >= 0) continue;
      if (load_closed(c.fd.get())) {
        c.closed_at = load_since(start);
        continue;
      }
      c.open_seen_at = load_since(start);
      if (c.sent < c.dribble.size())
        (void)::send(c.fd.get(), c.dribble.data() + c.sent++, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    most_threads = std::max(most_threads, load_threads());
    if (status_took < 0 && load_since(start) > last_opened + 0.5) {
      const auto asked = LoadClock::now();
      status = test::call(port, "GET /status HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
      status_took = load_since(asked);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }

  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"state":"idle"})");
  EXPECT_LT(status_took, 1.0);
  EXPECT_LT(most_threads, threads_before + static_cast<int>(limits.in_flight) + 4);
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_GE(slow[i].closed_at, 0) << "client " << i << " is still open";
    const double open_for = slow[i].closed_at - slow[i].opened_at;
    EXPECT_GE(open_for, 0.5) << "client " << i << " was closed early";
    EXPECT_LT(slow[i].open_seen_at - slow[i].opened_at, limits.deadline_s + kLateS)
        << "client " << i;
  }
}

// A bridge whose views wait until released, counting how many wait at once.
class LoadHeldBridge final : public EfbBridge {
 public:
  void reset() override {}
  void close() override {}
  Json view() override {
    std::unique_lock lock(mu_);
    most_ = std::max(most_, ++now_);
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    --now_;
    return Json{{"state", "ok"}};
  }
  bool wait_for(int n, double seconds) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return now_ >= n; });
  }
  int most() {
    std::lock_guard lock(mu_);
    return most_;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int now_ = 0;
  int most_ = 0;
  bool released_ = false;
};

TEST(PanelLoad, AtMostThirtyTwoRequestsAreServedAtOnceAndTheRestWait) {
  PanelFeed feed(0);
  ASSERT_TRUE(feed.port());
  auto bridge = std::make_shared<LoadHeldBridge>();
  feed.set_efb(bridge);
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(test::connect_to(*feed.port()));
    load_send(clients.back().get(), "GET /efb HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  }
  EXPECT_TRUE(bridge->wait_for(32, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(bridge->most(), 32);
  bridge->release();
  for (const UniqueFd& c : clients) {
    const std::string answer = load_answer(c.get(), 5);
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 ")) << answer;
  }
}

TEST(PanelLoad, RequestsOneAfterAnotherShareTheirThreadsWhichEndWithTheListener) {
  std::mutex mu;
  // Each thread counts itself once: a thread's id may come again after it ended, its own
  // thread-local flag does not.
  int threads = 0;
  int served = 0;
  auto opened =
      LocalListener::open("127.0.0.1", 0, "load-loop", "load-request", [&](Arrival arrival) {
        {
          std::lock_guard lock(mu);
          thread_local bool counted = false;
          if (!counted) ++threads;
          counted = true;
          ++served;
        }
        Answer answer;
        answer.body = arrival.request ? arrival.request->target : "none";
        write_all(arrival.conn.get(), answer_bytes(answer));
      });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LocalListener>>(opened));
  auto& listener = std::get<std::unique_ptr<LocalListener>>(opened);
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    const std::string target = "/n" + std::to_string(i);
    const test::Reply reply =
        test::call(listener->port(), "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, target);
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(served, kRequests);
    // A thread is started for a request only when none that served one waits for the next.
    EXPECT_LT(threads, kRequests / 4);
  }
  listener->close();
  EXPECT_TRUE(wait_for_daemons(5));
}

// The soft descriptor limit, put back however the test ends.
struct LoadKeptLimit {
  rlimit old{};
  LoadKeptLimit() { ::getrlimit(RLIMIT_NOFILE, &old); }
  ~LoadKeptLimit() { ::setrlimit(RLIMIT_NOFILE, &old); }
};

TEST(PanelLoad, WithoutDescriptorsTheLoopRestsAndServesOnceThereAreSome) {
  // Request threads of earlier tests would free descriptors while the table is full.
  ASSERT_TRUE(wait_for_daemons(10));
  PanelFeed feed(0);
  ASSERT_TRUE(feed.port());
  feed.update(Json{{"state", "idle"}});
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));

  const LoadKeptLimit kept;
  std::vector<UniqueFd> fillers;
  {
    rlimit low = kept.old;
    low.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (;;) {
      UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!fd) break;
      fillers.push_back(std::move(fd));
    }
    ASSERT_EQ(errno, EMFILE);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(*feed.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  load_send(client.get(), "GET /status HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");

  const double cpu_before = load_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu = load_cpu_seconds() - cpu_before;
  pollfd p{client.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the loop could not have accepted";
  fillers.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &kept.old), 0);

  EXPECT_LT(cpu, 0.3) << "seconds of processor time in one second";
  const std::string answer = load_answer(client.get(), 5);
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 ")) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"state":"idle"})")) << answer;
}

}  // namespace
}  // namespace acars::panel
