#pragma once
// The crew centre's clock: the wall clock plus an offset learned from the crew centre.
#include <functional>
#include <memory>
#include <optional>

#include "acars/common/clock.hpp"

namespace acars::crewcentre {
class CrewCentre;
}

namespace acars::flight {

// The crew centre's time in seconds since 1970; throws on any failure.
using ServerTimeFn = std::function<double()>;

// The wall clock plus an offset learned from the crew centre, renewed at most once an hour.
// Safe to read from any thread.
class ServerClock {
 public:
  static constexpr double kRefreshS = 3600;
  static constexpr double kMaxOffset = 86400;

  // An empty `server_time` is a client without a clock: the offset stays 0. With
  // `background`, renewals after the first run on a detached thread "acars-time".
  ServerClock(ServerTimeFn server_time, std::shared_ptr<Clock> clock, bool background = false);
  // Over a crew-centre client (shared with the renewal thread).
  ServerClock(std::shared_ptr<crewcentre::CrewCentre> client, std::shared_ptr<Clock> clock,
              bool background = false);

  // Asks the crew centre once; every failure, and an offset larger than kMaxOffset, keeps the last
  // one.
  void sync();
  // Renews the offset when due: on a renewal thread with `background`, else here and now.
  void renew();
  // Crew-centre time now, renewing the offset first when due.
  double now();
  // Seconds added to the wall clock (0 until a synchronisation succeeds).
  double offset() const;
  // Monotonic time of the last synchronisation attempt; nothing before the first.
  std::optional<double> synced_at() const;
  // Whether a renewal thread runs now.
  bool renewing() const;
  // The time for the tracker's wallclock; it shares this clock's state. The tracker reads it
  // under its own lock, so without `background` it never renews (the flight loop calls
  // `renew` between ticks) and never waits on the network.
  std::function<double()> wallclock() const;

 private:
  struct State;
  static void sync_state(State& st);
  static void renew_state(const std::shared_ptr<State>& st);
  static double read_state(const State& st);
  std::shared_ptr<State> st_;
};

}  // namespace acars::flight
