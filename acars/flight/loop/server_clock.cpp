#include "acars/flight/loop/server_clock.hpp"

#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "acars/common/thread.hpp"
#include "acars/crewcentre/crew_centre.hpp"

namespace acars::flight {

struct ServerClock::State {
  ServerTimeFn server_time;
  std::shared_ptr<Clock> clock;
  bool background;
  mutable std::mutex mu;
  double offset = 0.0;
  std::optional<double> synced_at;
  bool renewing = false;
};

ServerClock::ServerClock(ServerTimeFn server_time, std::shared_ptr<Clock> clock, bool background)
    : st_(std::make_shared<State>()) {
  st_->server_time = std::move(server_time);
  st_->clock = clock ? std::move(clock) : SystemClock::shared();
  st_->background = background;
}

ServerClock::ServerClock(std::shared_ptr<crewcentre::CrewCentre> client,
                         std::shared_ptr<Clock> clock, bool background)
    : ServerClock(
          client ? ServerTimeFn([client] { return client->server_time(); }) : ServerTimeFn(),
          std::move(clock), background) {}

void ServerClock::sync_state(State& st) {
  {
    std::lock_guard lock(st.mu);
    st.synced_at = st.clock->monotonic();
  }
  if (!st.server_time) return;
  try {
    double before = st.clock->wall();
    double server = st.server_time();
    double after = st.clock->wall();
    double offset = server - (before + after) / 2;
    if (!std::isfinite(offset) || std::fabs(offset) > kMaxOffset) return;
    std::lock_guard lock(st.mu);
    st.offset = offset;
  } catch (const std::exception&) {
    // Any failure keeps the last good offset; the next attempt comes an hour later.
  }
}

void ServerClock::sync() { sync_state(*st_); }

void ServerClock::renew_state(const std::shared_ptr<State>& st) {
  bool run_here = false;
  {
    std::lock_guard lock(st->mu);
    double mono = st->clock->monotonic();
    bool due = !st->synced_at || mono - *st->synced_at >= kRefreshS;
    if (!due) return;
    if (!st->background || !st->synced_at) {
      run_here = true;
    } else if (!st->renewing) {
      // Taken now, so no second renewal starts while this one runs.
      st->synced_at = mono;
      st->renewing = true;
      std::shared_ptr<State> held = st;
      try {
        start_thread("acars-time", [held] {
          sync_state(*held);
          std::lock_guard done(held->mu);
          held->renewing = false;
        }).detach();
      } catch (const std::system_error&) {
        st->renewing = false;
      }
    }
  }
  if (run_here) sync_state(*st);
}

double ServerClock::read_state(const State& st) {
  std::lock_guard lock(st.mu);
  return st.clock->wall() + st.offset;
}

void ServerClock::renew() { renew_state(st_); }

double ServerClock::now() {
  renew_state(st_);
  return read_state(*st_);
}

double ServerClock::offset() const {
  std::lock_guard lock(st_->mu);
  return st_->offset;
}

std::optional<double> ServerClock::synced_at() const {
  std::lock_guard lock(st_->mu);
  return st_->synced_at;
}

bool ServerClock::renewing() const {
  std::lock_guard lock(st_->mu);
  return st_->renewing;
}

std::function<double()> ServerClock::wallclock() const {
  std::shared_ptr<State> held = st_;
  if (!held->background) return [held] { return read_state(*held); };
  return [held] {
    renew_state(held);
    return read_state(*held);
  };
}

}  // namespace acars::flight
