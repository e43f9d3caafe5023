#include "acars/common/thread.hpp"

#include <openssl/crypto.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"

namespace acars {

namespace {

std::mutex& hook_mutex() {
  static std::mutex mu;
  return mu;
}

ThreadErrorHook& hook_slot() {
  static ThreadErrorHook hook;
  return hook;
}

thread_local std::optional<std::string> t_name;
std::atomic<unsigned> g_unnamed{0};

void default_hook(const std::string& thread, std::exception_ptr error) {
  std::string text;
  try {
    if (error) std::rethrow_exception(error);
    text = "unknown error";
  } catch (const Error& e) {
    text = e.shown();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown error";
  }
  std::fprintf(stderr, "Exception in thread %s: %s\n", thread.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace

void set_thread_error_hook(ThreadErrorHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

void report_thread_error(const std::string& thread, std::exception_ptr error) noexcept {
  ThreadErrorHook hook;
  try {
    {
      std::lock_guard lock(hook_mutex());
      hook = hook_slot();
    }
    if (hook) {
      hook(thread, error);
    } else {
      default_hook(thread, error);
    }
  } catch (...) {
    // The hook is the last resort; an error inside it has nowhere else to go.
  }
}

std::string current_thread_name() {
  if (!t_name) {
#if defined(__APPLE__)
    const bool main_thread = ::pthread_main_np() != 0;
#else
    const bool main_thread = ::gettid() == ::getpid();
#endif
    if (main_thread) {
      t_name = "MainThread";
    } else {
      t_name = "Thread-" + std::to_string(++g_unnamed);
    }
  }
  return *t_name;
}

void set_current_thread_name(const std::string& name) {
  t_name = name;
  // The kernel keeps at most 15 bytes; cut on a character boundary.
  std::string os = name;
  while (os.size() > 15) os = utf8_cut(os, utf8_length(os) - 1);
#if defined(__APPLE__)
  ::pthread_setname_np(os.c_str());  // macOS names only the calling thread
#else
  ::pthread_setname_np(::pthread_self(), os.c_str());
#endif
}

namespace detail {

void run_named(const std::string& name, const std::function<void()>& body) noexcept {
  try {
    set_current_thread_name(name);
  } catch (...) {
  }
  try {
    body();
  } catch (...) {
    report_thread_error(name, std::current_exception());
  }
}

}  // namespace detail

namespace {

struct Daemons {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t running = 0;
  // Threads of start_daemon, joined once their body ended, so none is still in its exit
  // (where the C and crypto libraries free their per-thread state) when the process ends.
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
};

// Never freed: a daemon may end after static destructors ran.
Daemons& daemons() {
  static auto* d = new Daemons();
  return *d;
}

// Joins the threads whose body ended; the caller holds no lock.
void join_ended(Daemons& d) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(d.mu);
    for (auto it = d.threads.begin(); it != d.threads.end();) {
      if (it->second->load()) {
        ended.push_back(std::move(it->first));
        it = d.threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : ended) t.join();
}

}  // namespace

namespace {

struct EndHooks {
  std::vector<std::function<void()>> fns;
  void run() noexcept {
    while (!fns.empty()) {
      auto now = std::move(fns);
      fns.clear();
      for (auto& fn : now) {
        try {
          fn();
        } catch (...) {
        }
      }
    }
  }
  ~EndHooks() { run(); }
};

EndHooks& end_hooks() {
  thread_local EndHooks hooks;
  return hooks;
}

}  // namespace

void before_thread_end(std::function<void()> fn) { end_hooks().fns.push_back(std::move(fn)); }

DaemonTicket::DaemonTicket() {
  Daemons& d = daemons();
  std::lock_guard lock(d.mu);
  ++d.running;
}

DaemonTicket::DaemonTicket(DaemonTicket&& other) noexcept { other.live_ = false; }

DaemonTicket::~DaemonTicket() {
  if (!live_) return;
  end_hooks().run();
  // The thread's crypto state goes now, not in the thread's exit after it was counted out.
  OPENSSL_thread_stop();
  Daemons& d = daemons();
  std::lock_guard lock(d.mu);
  --d.running;
  d.cv.notify_all();
}

void start_daemon(std::string name, std::function<void()> fn) {
  Daemons& d = daemons();
  join_ended(d);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread(
      [name = std::move(name), fn = std::move(fn), ended, ticket = DaemonTicket()]() mutable {
        detail::run_named(name, fn);
        // Marked joinable before it is counted out, so a waiter woken by the count joins it.
        ended->store(true);
        { DaemonTicket gone = std::move(ticket); }
      });
  std::lock_guard lock(d.mu);
  d.threads.emplace_back(std::move(thread), std::move(ended));
}

bool wait_for_daemons(double seconds) {
  Daemons& d = daemons();
  bool idle = false;
  {
    std::unique_lock lock(d.mu);
    idle = d.cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                         [&] { return d.running == 0; });
  }
  join_ended(d);
  return idle;
}

}  // namespace acars
