#pragma once
// Watch mode: an observer follows a shared-cockpit flight in his own simulator without
// taking part. `Watcher` is his state machine (no threads, time from the given clock);
// `WatchRunner` is its 20 Hz loop on the thread cockpit-watch over a simulator side and a
// relay channel opened with a watch ticket.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/shared_cockpit/link.hpp"
#include "acars/shared_cockpit/protocol.hpp"
#include "acars/shared_cockpit/runner.hpp"
#include "acars/shared_cockpit/sides.hpp"
#include "acars/shared_cockpit/smoother.hpp"
#include "acars/shared_cockpit/step_loop.hpp"

namespace acars::cockpit {

// Seconds between the observer's `sync` while he has no `full`.
inline constexpr double kSyncAskS = 10.0;
// Short relay connections in a row after which watching ends.
inline constexpr int kTurnedAway = 3;
// A relay connection that ends within this many seconds is short.
inline constexpr double kShortConnectionS = 5.0;

class Watcher {
 public:
  Watcher(Profile profile, std::shared_ptr<const Clock> clock);

  // The observer's own `hello`, compared with the crew's.
  void set_mine(Hello mine) { mine_ = std::move(mine); }
  const Hello& mine() const noexcept { return mine_; }
  // The own simulator's current values, one per item.
  void set_values(std::vector<Slot> values);

  // The actions a cleaned message asks of the own side.
  std::vector<SideAction> receive(const Message& m);
  // The messages to send now (at most one `sync`).
  std::vector<Message> tick();
  // The host's smoothed position now while matched.
  std::optional<Position> position_now() const;
  // Items whose own and crew value are both known and not the same.
  std::size_t differ() const;
  void note(std::string_view text);

  const Profile& profile() const noexcept { return profile_; }
  const std::map<Seat, std::string>& pilots() const noexcept { return pilots_; }
  Seat host() const noexcept { return host_; }
  std::int64_t epoch() const noexcept { return epoch_; }
  const std::vector<std::string>& problems() const noexcept { return problems_; }
  bool matched() const noexcept { return matched_; }
  bool paused() const noexcept { return paused_; }
  const std::deque<LogLine>& log() const noexcept { return log_; }
  std::int64_t logged() const noexcept { return logged_; }

 private:
  void take(std::size_t index, double value, std::vector<SideAction>& out);
  double now() const { return clock_->monotonic(); }

  Profile profile_;
  std::shared_ptr<const Clock> clock_;
  std::vector<Slot> values_;
  std::vector<Slot> theirs_;
  std::map<Seat, std::string> pilots_;
  Seat host_ = Seat::kCaptain;
  std::int64_t epoch_ = -1;
  Smoother smoother_;
  Hello mine_;
  std::vector<std::string> problems_;
  bool matched_ = false;
  std::deque<LogLine> log_;
  std::int64_t logged_ = 0;
  double asked_at_ = -1e18;
  bool has_full_ = false;
  bool paused_ = false;
};

// What the facade's preparation gives the watch runner.
struct WatchPrepared {
  std::unique_ptr<Watcher> watcher;
  Hello hello;
  std::vector<Switch> switches;
};
using WatchPrepare =
    std::function<WatchPrepared(const std::string& title, const std::string& model)>;

// The watch runner's record for the page.
struct WatchState {
  std::string connection = "waiting";
  bool preparing = true;
  std::string ended;
  std::vector<std::pair<Seat, std::string>> pilots;
  std::optional<Seat> host;
  std::vector<std::string> problems;
  std::string aircraft;
  std::size_t switches = 0;
  std::size_t differ = 0;
  std::vector<LogLine> log;
};

class WatchRunner {
 public:
  WatchRunner(std::unique_ptr<SimSide> side, std::unique_ptr<RelayPath> relay, WatchPrepare prepare,
              const std::shared_ptr<Clock>& clock = {});
  WatchRunner(const WatchRunner&) = delete;
  WatchRunner& operator=(const WatchRunner&) = delete;
  // Asks the loop to end; never waits.
  ~WatchRunner();

  // Starts the counted daemon thread cockpit-watch (once).
  void start();
  // Starts the relay channel (once), before the loop.
  void start_relay();
  void stop();
  bool stopped() const;
  // Waits up to `seconds` for the loop to have closed; true when it has.
  bool wait_closed(double seconds);
  // Undoes the crew's pause when applied here, then closes the side and the channel.
  void close();
  void step();
  WatchState state();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  StepLoop loop_;
};

}  // namespace acars::cockpit
