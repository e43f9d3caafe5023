/*
 * Writes a flight's state to the store, on a worker thread or, without `background`, directly in
 * `save`. `save` puts a job into the single slot `waiting_`, replacing one not yet taken, and
 * `run` takes it out and writes it. `finish` waits until the slot is empty and no write is going
 * on. `mu_` guards the slot, `writing_` and `written_`.
 */
#include "acars/flight/loop/flight_saver.hpp"

#include <exception>
#include <utility>

#include "acars/common/thread.hpp"
#include "acars/crewcentre/store.hpp"

namespace acars::flight {

namespace {
constexpr const char* kThreadName = "acars-save";
}  // namespace

FlightSaver::FlightSaver(std::shared_ptr<crewcentre::Store> store, tracking::Booking booking,
                         bool background)
    : store_(std::move(store)), booking_(std::move(booking)) {
  if (background)
    worker_ = start_thread(kThreadName, [this](const std::stop_token& st) { run(st); });
}

FlightSaver::~FlightSaver() {
  if (!worker_.joinable()) return;
  // The worker takes what waits before it looks at the stop.
  worker_.request_stop();
  worker_.join();
}

void FlightSaver::save(tracking::StateCopy state, std::string url, Json backlog) {
  Job job{std::move(state), std::move(url), std::move(backlog)};
  if (!worker_.joinable()) {
    write(job);
    return;
  }
  std::optional<Job> replaced;
  {
    std::lock_guard lk(mu_);
    // Freed outside the lock: a long flight's state is megabytes.
    replaced = std::exchange(waiting_, std::move(job));
  }
  // The worker and `finish` wait on the same condition, so both are woken.
  changed_.notify_all();
}

void FlightSaver::finish() {
  if (!worker_.joinable()) return;
  std::unique_lock lk(mu_);
  changed_.wait(lk, [this] { return !waiting_ && !writing_; });
}

std::size_t FlightSaver::written() const {
  std::lock_guard lk(mu_);
  return written_;
}

void FlightSaver::write(Job& job) {
  store_->save_flight_state(booking_, job.url, std::move(job.state), job.backlog);
  // Reached just when the store did not throw, so failed writes are not counted.
  std::lock_guard lk(mu_);
  ++written_;
}

void FlightSaver::run(const std::stop_token& stop) {
  for (;;) {
    std::optional<Job> job;
    {
      std::unique_lock lk(mu_);
      changed_.wait(lk, stop, [this] { return waiting_.has_value(); });
      if (!waiting_) return;  // stopped with nothing left to write
      job = std::exchange(waiting_, std::nullopt);
      // Set under the lock that emptied the slot; otherwise `finish` could return while this job
      // is still unwritten.
      writing_ = true;
    }
    try {
      write(*job);
    } catch (...) {
      // The next save tries again; the previous file stays meanwhile.
      report_thread_error(kThreadName, std::current_exception());
    }
    job.reset();
    {
      std::lock_guard lk(mu_);
      writing_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace acars::flight
