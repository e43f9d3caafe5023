#pragma once
// One linked pilot's shared cockpit at work: a loop 20 times a second on the thread
// cockpit-runner that reads the own simulator side, feeds the pilot link, sends what it
// returns by the direct path or the relay, applies its actions to the side, and adds the
// runner's own rules (the preparation, the hello check, the seat checks and the extras).
// Every operation but start and close holds the runner's lock; its thread is a StepLoop.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/shared_cockpit/channel.hpp"
#include "acars/shared_cockpit/direct.hpp"
#include "acars/shared_cockpit/link.hpp"
#include "acars/shared_cockpit/sides.hpp"
#include "acars/shared_cockpit/step_loop.hpp"

namespace acars::cockpit {

inline constexpr double kTimeTolS = 120.0;
inline constexpr double kTimeEveryS = 30.0;
inline constexpr double kRateEveryS = 2.0;
inline constexpr double kPauseEchoS = 3.0;
inline constexpr double kResyncAfterS = 15.0;
inline constexpr double kResyncEveryS = 30.0;
inline constexpr double kWeatherS = 30.0;
inline constexpr double kEnginesAfterS = 10.0;
inline constexpr double kEnginesEveryS = 60.0;
inline constexpr int kEnginesTries = 3;
inline constexpr double kEnginesQuietS = 30.0;
inline constexpr double kQnhTol = 2.0;
inline constexpr double kWindDirTol = 40.0;
inline constexpr double kWindKtTol = 10.0;

// The actions that bring the own simulator to the host's time and rate, in order.
std::vector<SideAction> sky_actions(const Sky& own, const std::optional<std::array<double, 3>>& tm,
                                    const std::optional<double>& sr, bool clock_allowed);
// Whether two weather readings differ enough to tell the pilot.
bool weather_differs(const std::optional<std::array<double, 3>>& own,
                     const std::optional<std::array<double, 3>>& host);

// What the runner needs of the relay channel.
class RelayPath {
 public:
  virtual ~RelayPath() = default;
  // Starts the channel's threads.
  virtual void start() {}
  // Dropped while not connected; never blocks.
  virtual void send(std::string text) = 0;
  virtual std::vector<ChannelEntry> drain() = 0;
  virtual void close() = 0;
};
std::unique_ptr<RelayPath> relay_path(std::shared_ptr<Channel> channel);

// What the runner needs of the direct path.
class DirectPath {
 public:
  virtual ~DirectPath() = default;
  virtual void ask_public() = 0;
  virtual void tick() = 0;
  virtual std::vector<std::string> poll() = 0;
  virtual DirectOffer offer() const = 0;
  virtual void accept(const DirectOffer& offer) = 0;
  virtual bool up() const = 0;
  // True when the text went out directly.
  virtual bool send(std::string_view text) = 0;
  virtual void close() = 0;
};
std::unique_ptr<DirectPath> direct_path(std::unique_ptr<Direct> direct);

// What the preparation gives once the aircraft is known.
struct Prepared {
  std::unique_ptr<Link> link;
  Hello hello;
  std::vector<Switch> switches;
};
// Called with the aircraft's title and model on the runner's thread; may throw.
using Prepare = std::function<Prepared(const std::string& title, const std::string& model)>;

// The runner's record for the page.
struct RunnerState {
  std::string connection = "waiting";
  bool preparing = true;
  bool peer = false;
  std::string peer_name;
  bool extras = false;
  bool paused = false;
  bool weather = false;
  std::vector<std::pair<std::int64_t, std::string>> watchers;
  bool direct = false;
  std::optional<Seat> seat;
  std::optional<Seat> host;
  std::optional<Seat> control;
  std::vector<std::string> problems;
  std::size_t switches = 0;
  std::size_t differ = 0;
  std::optional<std::int64_t> delay_ms;
  std::string aircraft;
  std::string refused;
  // Copies of the link's open question and request, their time stamps cleared.
  std::optional<Request> question;
  std::optional<Request> asked;
  // The last 50 log lines.
  std::vector<LogLine> log;
};

class Runner {
 public:
  struct Options {
    std::shared_ptr<Clock> clock;
  };
  Runner(std::unique_ptr<SimSide> side, std::unique_ptr<RelayPath> relay, Prepare prepare,
         const Options& options = {});
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  // Asks the loop to end; never waits.
  ~Runner();

  // The facade sets it before start.
  void set_direct(std::unique_ptr<DirectPath> direct);
  // Starts the loop on the counted daemon thread cockpit-runner (once).
  void start();
  // Starts the relay channel (once), before the loop.
  void start_relay();
  // Asks the loop to end after its step; it then closes.
  void stop();
  // Waits up to `seconds` for the loop to have closed; true when it has.
  bool wait_closed(double seconds);
  // Resumes a simulator the link holds paused, then closes side, channel and direct path.
  void close();

  void step();
  bool press(std::string_view what);
  void answer(bool accept);
  bool sync();
  void unwatch(std::int64_t user);
  std::optional<std::vector<double>> following_flight();
  RunnerState state();
  // Whether the link exists and has extras; read without the lock.
  bool extras_on() const;
  // The link log lines written since `seen` lines (the link's count); moves `seen` on.
  std::vector<std::string> new_log_lines(std::int64_t& seen);
  // The link's roles, when it exists.
  std::optional<RolesNow> roles();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  StepLoop loop_;
};

}  // namespace acars::cockpit
