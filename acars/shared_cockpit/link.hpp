#pragma once
// One pilot's side of a shared cockpit: who hosts and who flies, the numbered requests
// that move those roles, the agreement of both pilots' switches, the host's position and
// state streams and the pilot flying's controls, shared pauses, pings, presence,
// observers and a short log. No threads, sockets or simulator: every call returns the
// messages to send or the actions for the runner, and time comes from the given clock.
// Holds no lock; the runner's lock guards every use.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/shared_cockpit/protocol.hpp"
#include "acars/shared_cockpit/smoother.hpp"

namespace acars::cockpit {

// Runner steps per second.
inline constexpr int kPerSecond = 20;
// Seconds between the host's `st`; his state is stale after 5 times this.
inline constexpr double kStateEvery = 1.0;
inline constexpr double kStateStale = 5 * kStateEvery;
inline constexpr double kLinkPingEvery = 5.0;
// The host's flight figures are used only while younger than this, s.
inline constexpr double kFlightFresh = 2.0;
// Fuel and payload differences the sides leave uncorrected.
inline constexpr double kFuelTol = 2.0;
inline constexpr double kPayloadTol = 5.0;
// Least seconds between two `set`.
inline constexpr double kSwitchEvery = 0.05;
// A question unanswered this long is answered "no".
inline constexpr double kAskS = 30.0;
// The asker forgets his request after kAskS plus this.
inline constexpr double kAskWait = 5.0;
// How long a value taken from the other pilot is awaited in the own simulator, s.
inline constexpr double kEchoS = 2.0;
// How long after his own change the host keeps his value against the other pilot's, s.
inline constexpr double kClashS = 1.0;
inline constexpr std::size_t kLogKeep = 300;
// Largest throttle difference allowed when taking control with extras.
inline constexpr double kLeverTol = 0.1;
// Control movement that counts as a move (extras).
inline constexpr double kCtlStep = 0.005;
// Seconds after the last move during which controls are still sent (extras).
inline constexpr double kCtlResend = 1.0;
// Deflection of stick, rudder or brake that counts as held (extras).
inline constexpr double kCtlHeld = 0.05;
// Least seconds between two `full` answers to `sync`.
inline constexpr double kSyncEvery = 5.0;
// Least seconds between two pauses taken from the other pilot.
inline constexpr double kPauseEvery = 10.0;
// Seconds an unanswered ping is remembered.
inline constexpr double kPingMemory = 30.0;
// Engine or lever value from which an engine counts as running.
inline constexpr double kRunning = 0.5;

// Whether a request takes a role (ask) or gives it away (offer).
enum class Kind { kAsk = 1, kOffer = 2 };
// "ask" / "offer".
std::string_view kind_name(Kind kind) noexcept;

// An open request: the own (`asked`) or the other pilot's (`question`).
struct Request {
  std::int64_t n = 0;
  What what = What::kHost;
  Kind kind = Kind::kAsk;
  // Monotonic seconds when it was made or came.
  double at = 0;
  bool operator==(const Request&) const = default;
};

// The roles as the `hello` carries them.
struct RolesNow {
  Seat host = Seat::kCaptain;
  Seat control = Seat::kCaptain;
  std::int64_t e = 0;
  bool operator==(const RolesNow&) const = default;
};

// One log line: "HH:MM" in UTC and the text.
struct LogLine {
  std::string time;
  std::string text;
  bool operator==(const LogLine&) const = default;
};
// A log line's time: "HH:MM" of a wall time, in UTC.
std::string log_time(double wall_s);

// The host's flight figures (the 7 of `Flight`, then on_ground) and when they came.
struct HostFlight {
  std::array<double, 8> figures{};
  double at = 0;
};

// The actions the runner applies, in order.
namespace act {
// Send the message.
struct Send {
  Message message;
  bool operator==(const Send&) const = default;
};
// Write the value to that item of the own simulator.
struct Set {
  std::size_t index = 0;
  double value = 0;
  bool operator==(const Set&) const = default;
};
// Start (true) or stop following the host.
struct Follow {
  bool on = false;
  bool operator==(const Follow&) const = default;
};
// Take the host's fuel and payload.
struct State {
  std::vector<Slot> fu;
  std::vector<Slot> pl;
  bool operator==(const State&) const = default;
};
// Match the host's clock and simulation rate.
struct Sky {
  std::optional<std::array<double, 3>> tm;
  std::optional<double> sr;
  bool operator==(const Sky&) const = default;
};
struct Pause {
  bool operator==(const Pause&) const = default;
};
struct Unpause {
  bool operator==(const Unpause&) const = default;
};
// Apply the pilot flying's controls.
struct Controls {
  cockpit::Controls a{};
  bool operator==(const Controls&) const = default;
};
}  // namespace act

using Action = std::variant<act::Send, act::Set, act::Follow, act::State, act::Sky, act::Pause,
                            act::Unpause, act::Controls>;
using Actions = std::vector<Action>;

// "send", "set", "follow", "state", "sky", "pause", "unpause", "controls".
std::string_view action_name(const Action& action) noexcept;

// Two values of an item are the same within its tolerance (exactly equal with 0).
bool same(const Item& item, double a, double b) noexcept;

class Link {
 public:
  // `seat` is "captain" or "first_officer" (else BadValue naming it); `clock` gives both
  // the monotonic and the wall time.
  Link(std::string_view seat, Profile profile, std::shared_ptr<const Clock> clock);

  Seat role() const noexcept { return role_; }
  Seat other() const noexcept { return other_; }
  const Profile& profile() const noexcept { return profile_; }
  Seat host() const noexcept { return host_; }
  Seat control() const noexcept { return control_; }
  std::int64_t epoch() const noexcept { return epoch_; }
  bool hosting() const noexcept { return host_ == role_; }
  bool flying() const noexcept { return control_ == role_; }
  // Starts from the roles of an earlier link of the same booking.
  void restore_roles(Seat host, Seat control, std::int64_t epoch) noexcept;

  bool peer() const noexcept { return peer_; }
  const std::string& peer_name() const noexcept { return peer_name_; }
  // Per item, the own simulator's latest value (clamped), or none.
  const std::vector<Slot>& values() const noexcept { return values_; }
  // Per item, the last value both pilots are known to share, or none.
  const std::vector<Slot>& agreed() const noexcept { return sent_; }
  // The items whose own value and agreed value are both known and not the same.
  std::size_t differing() const noexcept;
  const std::optional<Request>& asked() const noexcept { return asked_; }
  const std::optional<Request>& question() const noexcept { return question_; }
  const std::deque<LogLine>& log() const noexcept { return log_; }
  // Lines ever noted.
  std::int64_t logged() const noexcept { return logged_; }
  const std::optional<St>& host_state() const noexcept { return host_state_; }
  const std::optional<HostFlight>& flight() const noexcept { return flight_; }
  std::optional<std::int64_t> delay_ms() const noexcept { return delay_ms_; }
  // Observers present, user number to name.
  const std::map<std::int64_t, std::string>& watchers() const noexcept { return watchers_; }
  void clear_watchers() noexcept { watchers_.clear(); }

  bool extras() const noexcept { return extras_; }
  // Set once before the link is shared.
  void set_extras(bool on) noexcept { extras_ = on; }
  // Whether the link has the flight paused (shared pause).
  bool paused() const noexcept { return paused_; }
  // Whether the link paused this simulator because the other pilot was lost.
  bool lost_pause() const noexcept { return lost_pause_; }
  void clear_lost_pause() noexcept { lost_pause_ = false; }
  // Until this monotonic time a follower sends no switch changes.
  double quiet_until() const noexcept { return quiet_until_; }
  void set_quiet_until(double monotonic_s) noexcept { quiet_until_ = monotonic_s; }

  // Adds a log line.
  void note(std::string_view text);

  // The own `hello` without roles (the runner adds roles_now).
  Hello hello(std::string_view sim, std::string_view aircraft, std::string_view version,
              std::string_view ofp = "") const;
  RolesNow roles_now() const noexcept;
  // Takes the other pilot's matching `hello`.
  Actions adopt(const Hello& other);
  // The own request for "host", "control" or "fly": the `ask` or `offer` to send, or none.
  std::optional<Message> request(std::string_view what);
  // Answers the open question.
  Actions answer(bool accept);
  // A text that forbids taking a role now, or none.
  std::optional<std::string> host_problem(const std::optional<std::vector<Slot>>& engines) const;
  std::optional<std::string> lever_problem(const std::optional<Controls>& controls) const;
  // The actions of a deferred pause that is due (called every step with extras).
  Actions pause_due();
  // The own simulator's pause changed: the `pz` to send, or none.
  std::optional<Message> pause_here(bool paused);
  // The host's figures for the own tracking (8 or 9 values), or none.
  std::optional<std::vector<double>> following_flight() const;
  // The own simulator's item values, one per item.
  void sample(const std::vector<Slot>& values);
  // One step; each input only in the role that sends it. Returns messages to send.
  std::vector<Message> tick(const std::optional<Position>& position = std::nullopt,
                            const std::optional<Controls>& controls = std::nullopt,
                            const std::optional<Flight>& flight = std::nullopt,
                            const std::optional<St>& state = std::nullopt);
  // Takes one cleaned message.
  Actions receive(const Message& message);
  // The `full` message of the own values.
  Full full() const;
  // The other pilot is present and hosts.
  bool following_now() const noexcept;
  // The smoothed host position now; none when hosting.
  std::optional<Position> position_now() const;

 private:
  struct Echo {
    double value = 0;
    double until = 0;
  };

  double now() const;
  double wall_now() const;
  std::string name() const;
  Actions apply_roles(Seat host, Seat control, std::int64_t epoch);
  void note_roles(Seat old_host, Seat old_control);
  void new_host_view();
  Actions take_value(std::size_t index, double value);
  Actions receive_set(const Set& m);
  Actions receive_full(const Full& m);
  Actions receive_request(std::int64_t n, What what, Kind kind);
  Actions receive_roles(const Roles& m);
  Actions receive_no(const No& m);
  Actions receive_pos(const Pos& m);
  Actions receive_st(const St& m);
  Actions receive_pz(const Pz& m);
  Actions receive_peer(bool present, std::string_view name);
  Actions receive_watch(const Watch& m);
  void stream_controls(const Controls& controls, std::vector<Message>& out);

  Seat role_;
  Seat other_;
  Profile profile_;
  std::shared_ptr<const Clock> clock_;
  Seat host_ = Seat::kCaptain;
  Seat control_ = Seat::kCaptain;
  std::int64_t epoch_ = 0;
  bool peer_ = false;
  std::string peer_name_;
  std::vector<Slot> values_;
  std::vector<Slot> sent_;
  std::vector<std::optional<Echo>> echo_;
  std::vector<std::optional<double>> mine_;
  std::map<std::size_t, double> outbox_;
  double flushed_at_ = -1e18;
  std::int64_t frame_ = 0;
  std::int64_t next_n_ = 1;
  std::optional<Request> asked_;
  std::optional<Request> question_;
  std::deque<LogLine> log_;
  std::int64_t logged_ = 0;
  Smoother smoother_;
  std::optional<HostFlight> flight_;
  std::optional<St> host_state_;
  double host_state_at_ = -1e18;
  std::map<std::int64_t, double> pings_;
  double pinged_at_ = -1e18;
  std::int64_t ping_k_ = 0;
  std::optional<std::int64_t> delay_ms_;
  bool extras_ = false;
  bool paused_ = false;
  bool lost_pause_ = false;
  std::optional<Controls> moved_;
  double moved_at_ = 0;
  double synced_at_ = -1e18;
  double paused_at_ = -1e18;
  bool deferred_ = false;
  std::map<std::int64_t, std::string> watchers_;
  double quiet_until_ = -1e18;
};

}  // namespace acars::cockpit
