#pragma once
// Named background threads whose escaping errors reach one process-wide hook.
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace acars {

// Receives an error that escaped a thread body: the thread's name and the error.
using ThreadErrorHook = std::function<void(const std::string& thread, std::exception_ptr error)>;

// Replaces the process-wide hook (an empty function restores the default, which
// writes "Exception in thread <name>: <what>" to stderr). Thread-safe.
void set_thread_error_hook(ThreadErrorHook hook);
// Hands `error` to the current hook; never throws (a throwing hook is ignored).
void report_thread_error(const std::string& thread, std::exception_ptr error) noexcept;

// The name this thread was started with; "MainThread" for the main thread and
// "Thread-<id>" for a thread not started by start_thread.
std::string current_thread_name();
// Names the calling thread (recorded, and the OS name cut to 15 bytes).
void set_current_thread_name(const std::string& name);

namespace detail {
// Runs `body` as the thread named `name`: sets the name, catches and reports all errors.
void run_named(const std::string& name, const std::function<void()>& body) noexcept;
}  // namespace detail

// Starts `fn` on a new thread named `name`; fn takes a std::stop_token or nothing.
// An error escaping fn goes to the error hook; the jthread asks stop and joins on destruction.
template <class F>
std::jthread start_thread(std::string name, F&& fn) {
  return std::jthread(
      [name = std::move(name), fn = std::forward<F>(fn)](std::stop_token st) mutable {
        detail::run_named(name, [&] {
          if constexpr (std::is_invocable_v<F&, std::stop_token>) {
            fn(st);
          } else {
            fn();
          }
        });
      });
}

// Counts a thread among the daemons from its making until it is destroyed, which a thread's
// body does as its last act when it holds the ticket in its capture. So an owner that goes
// away can give threads it detaches a moment to finish (C++ has no daemon threads: one still
// running when the process ends may touch what exit frees).
class DaemonTicket {
 public:
  DaemonTicket();
  DaemonTicket(DaemonTicket&& other) noexcept;
  DaemonTicket& operator=(DaemonTicket&&) = delete;
  DaemonTicket(const DaemonTicket&) = delete;
  ~DaemonTicket();

 private:
  bool live_ = true;
};

// Runs `fn` on this thread when a daemon ticket it holds is handed back, before it is counted
// out, or at the thread's exit when it holds none. For per-thread state whose release needs the
// libraries whole (a network handle and its TLS session), which a counted-out daemon's exit
// could otherwise run while the process ends.
void before_thread_end(std::function<void()> fn);

// Starts `fn` on a detached thread named `name`, counted until it ends. Errors go to the hook.
void start_daemon(std::string name, std::function<void()> fn);
// Waits up to `seconds` until no thread started by start_daemon runs; true when none does.
bool wait_for_daemons(double seconds);

}  // namespace acars
