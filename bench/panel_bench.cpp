// The toolbar panel polls /status and the overlay its record every second, from one process
// on this computer: requests per second and the 99th-percentile answer time of /status over
// loopback, one client and four at once, with a flying status and the panel shown.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "acars/common/fd.hpp"
#include "acars/panel/panel_feed.hpp"

namespace {

using acars::Json;
using acars::UniqueFd;

// Serves a fixed flying status from a PanelFeed in this process and times clients that fetch it
// over loopback. Each request opens its own socket, sends a GET and reads to the end of the
// stream. The benchmark keeps every duration to find the 99th percentile. Both registrations, with
// one thread and with four, use the same feed, built on first use.
acars::panel::PanelFeed& feed() {
  // Initialising a function's static is thread-safe, so four threads arriving together still get
  // one feed. It is never deleted, so no destructor runs for it at exit.
  static auto* f = [] {
    auto* made = new acars::panel::PanelFeed(0);
    Json remarks = Json::array();
    for (int i = 0; i < 5; ++i)
      remarks.push_back(Json{
          {"at", "10:0" + std::to_string(i)}, {"kind", "check"}, {"text", "Taxi speed 31 kt"}});
    made->update(Json{{"state", "flying"},
                      {"acars", "2.9.0"},
                      {"flight", "NVA123"},
                      {"departure", "EDDF"},
                      {"arrival", "EGLL"},
                      {"phase", "cruise"},
                      {"block_seconds", 3200},
                      {"checks", 2},
                      {"remarks", remarks},
                      {"altitude_ft", 36000},
                      {"flight_level", 360},
                      {"groundspeed_kt", 451}});
    return made;
  }();
  return *f;
}

// One GET /status; false when the answer is not a whole 200.
bool ask_status(int port) {
  // UniqueFd closes the socket on every return path, including the early failures.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  // The Host header is fixed text and does not follow `port`.
  static const std::string kReq =
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1:39510\r\nOrigin: coui://html_ui\r\n\r\n";
  // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
  // end the process. A partial send counts as failure.
  if (::send(fd.get(), kReq.data(), kReq.size(), MSG_NOSIGNAL) != static_cast<long>(kReq.size()))
    return false;
  std::string got;
  char buf[4096];
  // Reads until the server closes the connection or an error occurs, so a server that kept it open
  // would block here.
  for (long n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) got.append(buf, n);
  return got.starts_with("HTTP/1.0 200 ") && got.ends_with("}");
}

void BM_StatusRequest(benchmark::State& state) {
  const int port = *feed().port();
  std::vector<double> took_us;
  // Room for 100000 samples up front keeps reallocation out of the loop up to that count.
  took_us.reserve(100000);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!ask_status(port)) {
      state.SkipWithError("no answer");
      break;
    }
    took_us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  if (!took_us.empty()) {
    std::sort(took_us.begin(), took_us.end());
    // With 200 samples the index is 198, the 199th smallest time.
    const std::size_t at = std::min(took_us.size() - 1, took_us.size() * 99 / 100);
    // Each thread sorts its own samples, so with four threads this is the mean of four
    // percentiles, not the percentile of all requests together.
    state.counters["p99_us"] = benchmark::Counter(took_us[at], benchmark::Counter::kAvgThreads);
  }
  state.counters["requests_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StatusRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StatusRequest)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(4);

}  // namespace

BENCHMARK_MAIN();
