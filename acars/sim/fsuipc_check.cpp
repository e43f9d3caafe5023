#include "acars/sim/fsuipc_check.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

#include "acars/common/thread.hpp"

namespace acars::sim {

namespace {

constexpr double kFarPast = -std::numeric_limits<double>::infinity();
// The longest the thread sleeps between looks at the stop signal.
constexpr double kWakeWaitS = 1.0;

}  // namespace

struct FsuipcCheck::State {
  struct Mail {
    double t = 0;
    Snapshot sample;
    std::optional<std::string> phase;
    bool touchdown = false;
  };

  Opener open;
  std::shared_ptr<Clock> clock;
  double retry_s = kRetry;
  double start = 0;
  bool background = false;

  mutable std::mutex mu;
  crosscheck::CrossCheck check;  // under mu
  std::optional<Mail> mailbox;   // under mu
  bool thread_done = false;      // under mu
  std::condition_variable done_cv;

  Waker wake;
  std::atomic<bool> stopped{false};

  // The comparing thread's alone (the caller's when there is no thread or it has ended).
  std::shared_ptr<Source> fsuipc;
  double last_try = kFarPast;

  // One comparison of the mailbox's sample with one FSUIPC sample.
  void compare() {
    std::optional<Mail> mail;
    {
      std::lock_guard lk(mu);
      mail.swap(mailbox);
    }
    if (!mail) return;
    if (!fsuipc) {
      const double now = clock->monotonic();
      if (now - last_try >= retry_s) {
        last_try = now;
        try {
          fsuipc = open();
        } catch (...) {
          fsuipc.reset();
        }
      }
    }
    if (!fsuipc) return;
    std::optional<Snapshot> other;
    try {
      other = fsuipc->read();
    } catch (...) {
      return;
    }
    if (!other) return;
    std::lock_guard lk(mu);
    try {
      check.feed(mail->t, &mail->sample, &*other, false, mail->phase);
      if (mail->touchdown)
        check.feed(mail->t, crosscheck::values(mail->sample, kTouchdownReadings),
                   crosscheck::values(*other, kTouchdownReadings), true, mail->phase);
    } catch (...) {
      // A pair that cannot be compared is lost alone.
    }
  }

  void close_source() noexcept {
    if (!fsuipc) return;
    try {
      fsuipc->close();
    } catch (...) {
    }
    fsuipc.reset();
  }

  void run() {
    struct Done {
      State& s;
      ~Done() {
        s.close_source();
        {
          std::lock_guard lk(s.mu);
          s.thread_done = true;
        }
        s.done_cv.notify_all();
      }
    } done{*this};
    while (!stopped.load()) {
      wake.wait_for(kWakeWaitS);
      wake.clear();
      if (stopped.load()) break;
      compare();
    }
  }
};

FsuipcCheck::FsuipcCheck(Opener open_fsuipc, bool background, std::shared_ptr<Clock> clock,
                         double rate_hz, double retry_s)
    : st_(std::make_shared<State>()), last_offer_(kFarPast), interval_s_(1.0 / rate_hz) {
  State& s = *st_;
  s.open = std::move(open_fsuipc);
  s.clock = clock ? std::move(clock) : SystemClock::shared();
  s.retry_s = retry_s;
  s.start = s.clock->monotonic();
  s.background = background;
  if (background) thread_ = start_thread("fsuipc-check", [st = st_] { st->run(); });
}

FsuipcCheck::~FsuipcCheck() { close(0); }

void FsuipcCheck::sample(const Snapshot& sample, const std::optional<std::string>& phase,
                         const std::vector<std::string>& moments) {
  State& s = *st_;
  if (s.stopped.load()) return;
  const double now = s.clock->monotonic();
  if (std::find(moments.begin(), moments.end(), "touchdown") != moments.end())
    touchdown_due_ = now + kTouchdownSettle;
  const bool touchdown = touchdown_due_ && now >= *touchdown_due_;
  if (!touchdown && now - last_offer_ < interval_s_) return;
  if (touchdown) touchdown_due_.reset();
  last_offer_ = now;
  State::Mail mail{now - s.start, sample, phase, touchdown};
  {
    std::lock_guard lk(s.mu);
    // A touchdown sample waiting to be compared outranks an ordinary one.
    if (!(s.mailbox && s.mailbox->touchdown && !touchdown)) s.mailbox = std::move(mail);
  }
  if (s.background)
    s.wake.set();
  else
    s.compare();
}

bool FsuipcCheck::close(double wait_s) {
  State& s = *st_;
  s.stopped.store(true);
  s.wake.set();
  bool ended = true;
  const bool self = thread_.joinable() && std::this_thread::get_id() == thread_.get_id();
  if (s.background) {
    std::unique_lock lk(s.mu);
    if (!self && wait_s > 0) {
      const auto span = std::chrono::duration<double>(wait_s);
      s.done_cv.wait_for(lk, std::chrono::duration_cast<std::chrono::nanoseconds>(span),
                         [&] { return s.thread_done; });
    }
    ended = s.thread_done;
  }
  if (thread_.joinable() && !self) {
    if (ended)
      thread_.join();
    else
      thread_.detach();  // it ends on its own share of the state
  }
  if (ended) s.close_source();
  return ended;
}

std::optional<Json> FsuipcCheck::result() const {
  std::lock_guard lk(st_->mu);
  if (st_->check.pairs() == 0) return std::nullopt;
  return st_->check.result();
}

}  // namespace acars::sim
