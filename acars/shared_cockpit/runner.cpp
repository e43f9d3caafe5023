/*
 * Runs one participant of a shared flight in repeated steps. Each step polls the simulator side,
 * waits until `prepare` has supplied a link, feeds the texts of the direct and relay paths into
 * that link and applies the actions it returns. It then samples the own values and sends what the
 * link's tick yields. `Core` holds the side, the paths, the link and the timers; public calls such
 * as `press`, `answer` and `state` take its lock before they touch them. A hello that does not
 * match fills `problems`, which stops following and holds back aircraft data until a matching
 * hello arrives.
 */
#include "acars/shared_cockpit/runner.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <type_traits>
#include <variant>

#include "acars/base/lang.hpp"
#include "acars/common/numbers.hpp"

namespace acars::cockpit {

namespace {

constexpr std::size_t kPageLog = 50;
// Start value of the "last done at" times, so the first check of the form `now() - last >=
// interval` passes whatever the clock reads.
constexpr double kLongAgoS = -1e18;

// Fits a `Channel` to the `RelayPath` interface. Ownership is shared, so the creator can keep its
// own handle on the channel.
class ChannelRelay final : public RelayPath {
 public:
  explicit ChannelRelay(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  void start() override { channel_->start(); }
  void send(std::string text) override { channel_->send(std::move(text)); }
  std::vector<ChannelEntry> drain() override { return channel_->drain(); }
  void close() override { channel_->close(); }

 private:
  std::shared_ptr<Channel> channel_;
};

// Fits a `Direct` to the `DirectPath` interface and owns it alone.
class OwnDirect final : public DirectPath {
 public:
  explicit OwnDirect(std::unique_ptr<Direct> direct) : direct_(std::move(direct)) {}
  void ask_public() override { direct_->ask_public(); }
  void tick() override { direct_->tick(); }
  std::vector<std::string> poll() override { return direct_->poll(); }
  DirectOffer offer() const override { return direct_->offer(); }
  void accept(const DirectOffer& offer) override { direct_->accept(offer); }
  bool up() const override { return direct_->up(); }
  bool send(std::string_view text) override { return direct_->send(text); }
  void close() override { direct_->close(); }

 private:
  std::unique_ptr<Direct> direct_;
};

// Kinds a `hello` with problems still lets through.
bool passes_problems(const Message& m) {
  // Hello and the direct offer are not listed because `read_relay` deals with them before this
  // test; a later hello can therefore still clear the problems.
  return std::holds_alternative<Peer>(m) || std::holds_alternative<Bye>(m) ||
         std::holds_alternative<No>(m) || std::holds_alternative<Ping>(m) ||
         std::holds_alternative<Pong>(m) || std::holds_alternative<Watch>(m);
}

// Kinds a runner with problems never sends.
bool held_by_problems(const Message& m) {
  return std::holds_alternative<Set>(m) || std::holds_alternative<Pos>(m) ||
         std::holds_alternative<Ctl>(m) || std::holds_alternative<Full>(m) ||
         std::holds_alternative<St>(m);
}

// An engine without a value counts as not running, and so does an empty list.
bool any_running(const std::vector<Slot>& values) {
  return std::any_of(values.begin(), values.end(),
                     [](const Slot& v) { return v && *v >= kRunning; });
}

// Shortest distance between two times of day in seconds, across midnight. For 86390 and 10 the
// shifted difference is 129580, the remainder 43180, and its distance from 43200 gives 20.
double round_circle(double a, double b) {
  double d = std::fmod(a - b + 43200.0, 86400.0);
  // `fmod` keeps the sign of its first argument. With 10 and 86390 it returns -43180, which
  // becomes 43220 here and again gives 20.
  if (d < 0) d += 86400.0;
  return std::abs(d - 43200.0);
}

// The smaller of the two angles between directions: 350 and 10 differ by 340 on one way round, so
// the result is 20.
double angle_apart(double a, double b) {
  double d = std::fmod(std::abs(a - b), 360.0);
  return d > 180 ? 360 - d : d;
}

}  // namespace

// Works out what would bring the own clock and rate to the host's, without applying anything. An
// unknown own clock is set, but an unknown own rate is left alone because the direction of the
// step would be unknown.
std::vector<SideAction> sky_actions(const Sky& own, const std::optional<std::array<double, 3>>& tm,
                                    const std::optional<double>& sr, bool clock_allowed) {
  std::vector<SideAction> out;
  if (tm && clock_allowed) {
    const auto& host = *tm;
    bool set = !own.tm;
    if (own.tm) {
      const auto& mine = *own.tm;
      // The seconds have a tolerance; day and year must be equal as whole numbers.
      set = round_circle(mine[0], host[0]) > kTimeTolS ||
            std::floor(mine[1]) != std::floor(host[1]) ||
            std::floor(mine[2]) != std::floor(host[2]);
    }
    if (set)
      out.emplace_back(side::Time{host[0], static_cast<std::int64_t>(host[1]),
                                  static_cast<std::int64_t>(host[2])});
  }
  // Carries both the direction and the target: at an own rate of 2 and a host rate of 4 the action
  // is a step of 1 towards 4. Differences up to 0.01 count as equal.
  if (sr && own.sr && std::abs(*own.sr - *sr) > 0.01)
    out.emplace_back(side::Rate{*sr > *own.sr ? 1 : -1, *sr});
  return out;
}

bool weather_differs(const std::optional<std::array<double, 3>>& own,
                     const std::optional<std::array<double, 3>>& host) {
  // With one side unknown there is nothing to compare, so no difference is reported.
  if (!own || !host) return false;
  if (std::abs((*own)[0] - (*host)[0]) > kQnhTol) return true;
  // Direction counts only if at least one wind reaches 5. Winds of 3 and 4 from opposite
  // directions are judged by speed alone.
  const bool windy = (*own)[2] >= 5.0 || (*host)[2] >= 5.0;
  if (windy && angle_apart((*own)[1], (*host)[1]) > kWindDirTol) return true;
  return std::abs((*own)[2] - (*host)[2]) > kWindKtTol;
}

std::unique_ptr<RelayPath> relay_path(std::shared_ptr<Channel> channel) {
  return std::make_unique<ChannelRelay>(std::move(channel));
}

std::unique_ptr<DirectPath> direct_path(std::unique_ptr<Direct> direct) {
  return std::make_unique<OwnDirect>(std::move(direct));
}

// The state behind `Runner`, shared by the step loop and the public calls under the lock of
// `StepCore`. `link` is null until `prepared` succeeds, so code outside `step` must test it first.
struct Runner::Core final : StepCore {
  std::shared_ptr<Clock> clock;
  std::unique_ptr<SimSide> side;
  std::unique_ptr<RelayPath> relay;
  std::unique_ptr<DirectPath> direct;
  Prepare prepare;
  // Atomic so that `extras_on` can read it without waiting for a running step.
  std::atomic<bool> extras{false};

  std::unique_ptr<Link> link;
  // The hello as prepared; its role fields may be out of date, so it goes out through `own_hello`.
  Hello mine;
  std::vector<std::string> problems;
  std::string connection = "waiting";
  std::string refused;
  bool weather = false;
  std::optional<double> weather_since;
  std::optional<double> differ_since;
  double resynced_at = kLongAgoS;
  std::optional<double> engines_since;
  double engines_tried_at = kLongAgoS;
  // Tries since the engines last agreed with the host's. Only agreement resets it, not a break in
  // following.
  int engines_tries = 0;
  std::optional<bool> last_paused;
  // True while a pause the link ordered is still in force, so that `close` knows it has to be
  // lifted.
  bool link_holds_pause = false;
  // When the link last paused or resumed the simulator; used to tell its own echo from a change
  // made by the user.
  double link_paused_at = kLongAgoS;
  double time_set_at = kLongAgoS;
  double rate_set_at = kLongAgoS;
  bool took_inputs = false;
  std::optional<DirectOffer> last_offer;

  explicit Core(const std::shared_ptr<Clock>& c) : StepCore(c), clock(c) {}

  double now() const { return clock->monotonic(); }
  // Needs a link, so callers run after `prepared` or test `link` themselves.
  std::size_t items() const { return link->profile().items().size(); }

  // Roles change during the flight, so they are read from the link each time a hello is sent.
  Hello own_hello() const {
    Hello h = mine;
    const RolesNow r = link->roles_now();
    h.host = r.host;
    h.control = r.control;
    h.e = r.e;
    return h;
  }

  // Fast kinds try the direct path first. If there is none, or it does not take the text, the same
  // text goes through the relay.
  void send(const Message& m) {
    std::string text = dumps(m);
    if (is_fast(m) && direct && direct->send(text)) {
      // Observers hear the host only through the relay.
      if ((std::holds_alternative<Pos>(m) || std::holds_alternative<St>(m)) &&
          !link->watchers().empty())
        relay->send(std::move(text));
      return;
    }
    relay->send(std::move(text));
  }

  // Clock and rate each have their own minimum interval, and a timer moves only when its action
  // was really applied.
  void match_sky(const act::Sky& sky) {
    if (!link->following_now()) return;
    for (const auto& a :
         sky_actions(side->sky(), sky.tm, sky.sr, now() - time_set_at >= kTimeEveryS)) {
      if (std::holds_alternative<side::Time>(a)) {
        side->apply(a);
        time_set_at = now();
      } else if (now() - rate_set_at >= kRateEveryS) {
        side->apply(a);
        rate_set_at = now();
      }
    }
  }

  // Carries out the link's actions in their order. There is no final else, so an action type
  // without a branch here compiles and does nothing.
  void apply(const Actions& actions) {
    for (const auto& action : actions) {
      std::visit(
          [this](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, act::Send>) {
              send(a.message);
            } else if constexpr (std::is_same_v<A, act::Sky>) {
              match_sky(a);
            } else if constexpr (std::is_same_v<A, act::Set>) {
              side->apply(side::Set{a.index, a.value});
            } else if constexpr (std::is_same_v<A, act::Follow>) {
              side->apply(side::Follow{a.on});
              // A pause marked as lost is settled once following starts again: the mark is
              // cleared, and the simulator resumes unless the link itself is paused.
              if (a.on && link->lost_pause()) {
                link->clear_lost_pause();
                if (link->extras() && !link->paused()) side->apply(side::Unpause{});
              }
            } else if constexpr (std::is_same_v<A, act::State>) {
              side->apply(side::Load{a.fu, a.pl});
            } else if constexpr (std::is_same_v<A, act::Pause>) {
              side->apply(side::Pause{});
              link_holds_pause = true;
              link_paused_at = now();
            } else if constexpr (std::is_same_v<A, act::Unpause>) {
              side->apply(side::Unpause{});
              link_holds_pause = false;
              link_paused_at = now();
            } else if constexpr (std::is_same_v<A, act::Controls>) {
              side->apply(side::Inputs{a.a});
            }
          },
          action);
    }
  }

  // Runs its setup once. Until the side knows its title and whole names and `prepare` returns a
  // link, it gives false and the next step tries again.
  bool prepared() {
    if (link) return true;
    const std::string title = side->title();
    if (title.empty() || !side->names_whole() || !prepare) return false;
    Prepared p = prepare(title, side->model());
    if (!p.link) return false;
    link = std::move(p.link);
    mine = std::move(p.hello);
    extras = link->extras();
    side->use(p.switches);
    // The side starts out neither following nor holding inputs; the link's actions turn following
    // on later.
    side->apply(side::Follow{false});
    side->apply(side::Release{});
    return true;
  }

  void read_direct() {
    if (!direct) return;
    direct->ask_public();
    direct->tick();
    for (const auto& text : direct->poll()) {
      const auto m = parse(text, items());
      // Only fast kinds count on this path, and none while there are problems; roles, requests and
      // switch changes have to come through the relay.
      if (m && is_fast(*m) && problems.empty()) apply(link->receive(*m));
    }
  }

  void read_relay() {
    for (const auto& entry : relay->drain()) {
      if (entry.kind == ChannelEntry::Kind::kState) {
        connection = entry.text;
        if (entry.text == "connected") {
          send(own_hello());
        } else {
          // A lost connection is given to the link as a peer that left, so both cases take the
          // same path.
          if (link->peer()) apply(link->receive(Peer{false, "", std::nullopt}));
          link->clear_watchers();
        }
        continue;
      }
      const auto m = parse(entry.text, items());
      if (!m) continue;
      if (const auto* h = std::get_if<Hello>(&*m)) {
        // Replaced with each hello, so a matching one clears earlier problems.
        problems = mismatch(mine, *h);
        if (!problems.empty()) {
          // A hello with problems is not adopted: the aircraft stops following and the roles stay
          // as they are.
          side->apply(side::Follow{false});
          continue;
        }
        apply(link->adopt(*h));
        // `extras_step` reports only changes of the pause. A simulator that was already paused
        // when the hello came would go unmentioned without this.
        if (link->extras() && link->hosting() && side->paused() == true) {
          if (auto pz = link->pause_here(true)) send(*pz);
        }
        continue;
      }
      if (const auto* offer = std::get_if<DirectOffer>(&*m)) {
        if (direct && problems.empty()) direct->accept(*offer);
        continue;
      }
      if (const auto* peer = std::get_if<Peer>(&*m); peer && peer->present) {
        send(own_hello());
        // Forgetting the last offer makes `offer_direct` send it again, since a peer that has just
        // arrived may not have it.
        last_offer.reset();
      }
      if (!problems.empty() && !passes_problems(*m)) continue;
      apply(link->receive(*m));
    }
  }

  // Sends the own addresses through the relay whenever they differ from those last sent, so an
  // unchanged offer is not repeated on every step.
  void offer_direct() {
    if (!direct || !link->peer() || !problems.empty()) return;
    DirectOffer offer = direct->offer();
    if (offer.c.empty() || offer == last_offer) return;
    relay->send(dumps(offer));
    last_offer = std::move(offer);
  }

  std::optional<St> host_state() const {
    const auto state = side->state();
    if (!state) return std::nullopt;
    St st;
    st.fu = state->fu;
    st.pl = state->pl;
    st.en = state->en;
    if (link->extras()) {
      if (const auto ctl = side->ctl()) {
        std::vector<Slot> th;
        // Entries 3 to 6 of the controls are the four throttles. Rounding to two decimals turns
        // 0.1234 into 0.12.
        for (std::size_t i = 3; i <= 6; ++i) th.emplace_back(round_half_even((*ctl)[i], 2));
        st.th = std::move(th);
      }
      const Sky sky = side->sky();
      st.tm = sky.tm;
      st.sr = sky.sr;
      st.wx = sky.wx;
    }
    return st;
  }

  // Compares only whether any engine runs on each side, not engine by engine. A difference must
  // last `kEnginesAfterS`, tries are `kEnginesEveryS` apart, and after `kEnginesTries` of them it
  // gives up until the engines agree again.
  void engines_check() {
    const auto& theirs = link->host_state();
    std::vector<Slot> mine_known;
    for (const Slot& e : side->engines())
      if (e) mine_known.push_back(e);
    // Without following, a host state or a known own engine there is no basis for a comparison, so
    // the waiting time starts over.
    if (!link->following_now() || !theirs || mine_known.empty()) {
      engines_since.reset();
      return;
    }
    const bool host_runs = any_running(theirs->en);
    if (host_runs == any_running(mine_known)) {
      engines_since.reset();
      engines_tries = 0;
      return;
    }
    if (!engines_since) engines_since = now();
    if (now() - *engines_since < kEnginesAfterS || now() - engines_tried_at < kEnginesEveryS ||
        engines_tries >= kEnginesTries)
      return;
    engines_tried_at = now();
    ++engines_tries;
    link->set_quiet_until(now() + kEnginesQuietS);
    side->apply(side::Engines{host_runs});
    // Only the first try is noted, so repeats do not fill the log.
    if (engines_tries == 1)
      link->note(base::t(host_runs ? "Starting your engines to match the aircraft."
                                   : "Shutting down your engines to match the aircraft."));
  }

  void extras_step() {
    const auto paused = side->paused();
    // A change needs a known value before and after it. Those within `kPauseEchoS` of the link's
    // own pause or resume are taken as its echo and not sent back to the peer.
    if (paused && last_paused && *paused != *last_paused && now() - link_paused_at > kPauseEchoS) {
      link_holds_pause = false;
      if (auto pz = link->pause_here(*paused)) send(*pz);
    }
    // Updated for an echo too; otherwise the same change would be reported as the user's once the
    // echo time is over.
    if (paused) last_paused = paused;
    apply(link->pause_due());
    engines_check();
    const bool following = link->following_now();
    const auto& theirs = link->host_state();
    if (following && theirs && weather_differs(side->sky().wx, theirs->wx)) {
      if (!weather_since) weather_since = now();
      // The warning appears only after the weather has differed without a break for `kWeatherS`; a
      // single matching step restarts the wait.
      weather = now() - *weather_since >= kWeatherS;
    } else {
      weather_since.reset();
      weather = false;
    }
    if (following && link->differing() > 0) {
      if (!differ_since) differ_since = now();
      // Asks the host for the full list when items stay different, at most once per
      // `kResyncEveryS`.
      if (now() - *differ_since >= kResyncAfterS && now() - resynced_at >= kResyncEveryS) {
        send(Sync{});
        resynced_at = now();
      }
    } else {
      differ_since.reset();
    }
  }

  // One pass, in a fixed order: read the simulator, take in what the peer sent, then place the
  // aircraft and send. Nothing is received or sent before the link exists.
  void step() override {
    side->poll();
    if (!prepared()) return;
    read_direct();
    read_relay();
    offer_direct();
    link->sample(side->values());
    const bool clear = problems.empty();
    if (link->peer() && !link->hosting() && clear) {
      if (auto p = link->position_now()) side->apply(side::Place{*p});
    }
    const bool hosting = link->hosting();
    // The link gets only what this seat is the source of: position, flight figures and state from
    // the host, controls from a pilot flying who is not the host.
    const auto out =
        link->tick(hosting ? side->pos() : std::nullopt,
                   link->flying() && !hosting ? side->ctl() : std::nullopt,
                   hosting ? side->flight() : std::nullopt, hosting ? host_state() : std::nullopt);
    for (const auto& m : out) {
      // Held messages are dropped, not stored for later.
      if (!clear && held_by_problems(m)) continue;
      send(m);
    }
    // True while this host's aircraft is flown by the other pilot. When that ends, the inputs are
    // released once, on the step of the change.
    const bool taking = link->peer() && hosting && !link->flying() && clear;
    if (took_inputs && !taking) side->apply(side::Release{});
    took_inputs = taking;
    if (link->extras() && link->peer() && clear) extras_step();
  }

  void close() override {
    // Worked out before the flags are cleared, since it tells `close_side` whether a pause of the
    // link still has to be lifted.
    const bool resume = link && (link->lost_pause() || link_holds_pause);
    if (resume) {
      link->clear_lost_pause();
      link_holds_pause = false;
    }
    close_side(*side, resume);
    relay->close();
    if (direct) direct->close();
  }
};

Runner::Runner(std::unique_ptr<SimSide> side, std::unique_ptr<RelayPath> relay, Prepare prepare,
               const Options& options)
    : core_(std::make_shared<Core>(options.clock ? options.clock : SystemClock::shared())),
      loop_(core_, "cockpit-runner", "shared cockpit step") {
  core_->side = std::move(side);
  core_->relay = std::move(relay);
  core_->prepare = std::move(prepare);
}

Runner::~Runner() = default;

// Takes the lock because the loop may already be stepping when the direct path becomes available.
void Runner::set_direct(std::unique_ptr<DirectPath> direct) {
  std::lock_guard<std::mutex> hold(core_->lock);
  core_->direct = std::move(direct);
}

void Runner::start() { loop_.start(); }

void Runner::start_relay() { core_->relay->start(); }

void Runner::stop() { loop_.stop(); }

bool Runner::wait_closed(double seconds) { return loop_.wait_closed(seconds); }

void Runner::close() { loop_.close(); }

void Runner::step() { loop_.step(); }

// Asks for or offers a role. False means that no message was sent; if a check on the engines or
// levers was the cause, `refused` holds the reason for the page.
bool Runner::press(std::string_view what) {
  std::lock_guard<std::mutex> hold(core_->lock);
  Core& c = *core_;
  if (!c.link) return false;
  const auto w = what_from(what);
  if (!w) return false;
  Link& link = *c.link;
  // "fly" covers both roles, so it needs the host check as well, unless this seat is already
  // flying.
  const bool takes_host = *w == What::kHost || (*w == What::kFly && !link.flying());
  if (takes_host && !link.hosting()) {
    if (auto problem = link.host_problem(c.side->engines())) {
      c.refused = *problem;
      return false;
    }
  }
  // The levers are checked only when no request is open in either direction.
  if (!link.asked() && !link.question()) {
    c.refused.clear();
    if ((*w == What::kFly || *w == What::kControl) && !link.flying()) {
      if (auto problem = link.lever_problem(c.side->ctl())) {
        c.refused = *problem;
        return false;
      }
    }
  } else {
    c.refused.clear();
  }
  const auto m = link.request(what);
  if (!m) return false;
  c.send(*m);
  return true;
}

// Accepting an offer means taking the role, so the same checks apply as in `press`. A failed check
// turns the acceptance into a refusal, which still reaches the link, so the question does not stay
// open for that reason.
void Runner::answer(bool accept) {
  std::lock_guard<std::mutex> hold(core_->lock);
  Core& c = *core_;
  if (!c.link) return;
  Link& link = *c.link;
  const auto& q = link.question();
  if (accept && q && q->kind == Kind::kOffer) {
    if (q->what == What::kHost || q->what == What::kFly) {
      if (auto problem = link.host_problem(c.side->engines())) {
        c.refused = *problem;
        accept = false;
      }
    }
    if (accept && (q->what == What::kFly || q->what == What::kControl)) {
      if (auto problem = link.lever_problem(c.side->ctl())) {
        c.refused = *problem;
        accept = false;
      }
    }
  }
  c.apply(link.answer(accept));
}

// The host sends its full list, and any other seat asks for it.
bool Runner::sync() {
  std::lock_guard<std::mutex> hold(core_->lock);
  Core& c = *core_;
  if (!c.link || !c.link->extras() || !c.link->peer() || !c.problems.empty()) return false;
  if (c.link->hosting()) {
    c.send(c.link->full());
  } else {
    c.send(Sync{});
  }
  return true;
}

void Runner::unwatch(std::int64_t user) {
  std::lock_guard<std::mutex> hold(core_->lock);
  Core& c = *core_;
  if (!c.link || !c.link->watchers().contains(user)) return;
  // Written by hand because `Message` has no such kind; it is meant for the relay alone.
  c.relay->send(R"({"t":"unwatch","u":)" + std::to_string(user) + "}");
}

std::optional<std::vector<double>> Runner::following_flight() {
  std::lock_guard<std::mutex> hold(core_->lock);
  if (!core_->link || !core_->problems.empty()) return std::nullopt;
  return core_->link->following_flight();
}

bool Runner::extras_on() const { return core_->extras.load(); }

std::optional<RolesNow> Runner::roles() {
  std::lock_guard<std::mutex> hold(core_->lock);
  if (!core_->link) return std::nullopt;
  return core_->link->roles_now();
}

// `seen` is the caller's count of lines already fetched and is moved forward here. With 120
// logged, 117 seen and 100 still held, the last three are returned. The clamp covers a caller that
// fell behind the held lines or is ahead of the count.
std::vector<std::string> Runner::new_log_lines(std::int64_t& seen) {
  std::lock_guard<std::mutex> hold(core_->lock);
  std::vector<std::string> out;
  if (!core_->link) return out;
  const Link& link = *core_->link;
  const auto fresh = static_cast<std::size_t>(std::clamp<std::int64_t>(
      link.logged() - seen, 0, static_cast<std::int64_t>(link.log().size())));
  for (std::size_t i = link.log().size() - fresh; i < link.log().size(); ++i)
    out.push_back(link.log()[i].text);
  seen = link.logged();
  return out;
}

RunnerState Runner::state() {
  std::lock_guard<std::mutex> hold(core_->lock);
  const Core& c = *core_;
  RunnerState s;
  s.connection = c.connection;
  // Before the link exists only the connection text is filled in; the rest keeps its defaults.
  if (!c.link) return s;
  const Link& link = *c.link;
  s.preparing = false;
  s.extras = link.extras();
  s.paused = link.paused();
  s.weather = c.weather;
  for (const auto& [user, name] : link.watchers()) s.watchers.emplace_back(user, name);
  s.peer = link.peer();
  s.peer_name = link.peer_name();
  s.direct = c.direct && c.direct->up();
  s.seat = link.role();
  s.host = link.host();
  s.control = link.control();
  s.problems = c.problems;
  s.switches = c.items();
  s.differ = link.differing();
  s.delay_ms = link.delay_ms();
  s.aircraft = c.mine.aircraft;
  s.refused = c.refused;
  s.question = link.question();
  s.asked = link.asked();
  // The times are blanked in the copy only; the link keeps its own.
  if (s.question) s.question->at = 0;
  if (s.asked) s.asked->at = 0;
  const auto& log = link.log();
  // Only the newest 50 entries go out: of 120, those from index 70 on.
  const std::size_t from = log.size() > kPageLog ? log.size() - kPageLog : 0;
  s.log.assign(log.begin() + static_cast<std::ptrdiff_t>(from), log.end());
  return s;
}

}  // namespace acars::cockpit
