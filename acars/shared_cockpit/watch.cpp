#include "acars/shared_cockpit/watch.hpp"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <variant>

#include "acars/base/lang.hpp"
#include "acars/common/clock.hpp"

namespace acars::cockpit {

namespace {

constexpr std::size_t kWatchLogKeep = 300;
constexpr std::size_t kWatchPageLog = 50;

}  // namespace

Watcher::Watcher(Profile profile, std::shared_ptr<const Clock> clock)
    : profile_(std::move(profile)),
      clock_(clock ? std::move(clock) : SystemClock::shared()),
      values_(profile_.items().size()),
      theirs_(profile_.items().size()) {}

void Watcher::set_values(std::vector<Slot> values) {
  values.resize(profile_.items().size());
  values_ = std::move(values);
}

void Watcher::note(std::string_view text) {
  log_.push_back({time_of_day(clock_->wall(), {.utc = true}), std::string(text)});
  while (log_.size() > kWatchLogKeep) log_.pop_front();
  ++logged_;
}

void Watcher::take(std::size_t index, double value, std::vector<SideAction>& out) {
  const Item& item = profile_.items()[index];
  const double v = std::clamp(value, item.low, item.high);
  theirs_[index] = v;
  if (!values_[index] || !same(item, *values_[index], v)) out.emplace_back(side::Set{index, v});
}

std::vector<SideAction> Watcher::receive(const Message& m) {
  std::vector<SideAction> out;
  const std::size_t items = profile_.items().size();
  if (const auto* peer = std::get_if<Peer>(&m)) {
    if (!peer->role) return out;
    const Seat seat = *peer->role;
    if (peer->present) {
      if (!pilots_.contains(seat)) {
        const std::string name = peer->name.empty() ? std::string(seat_name(seat)) : peer->name;
        note(base::t("{name} is in the cockpit", {{"name", name}}));
      }
      pilots_[seat] = peer->name;
      has_full_ = false;
    } else if (auto it = pilots_.find(seat); it != pilots_.end()) {
      std::string name = !peer->name.empty() ? peer->name : it->second;
      if (name.empty()) name = seat_name(seat);
      pilots_.erase(it);
      note(base::t("{name} left the cockpit", {{"name", name}}));
      if (pilots_.empty() && matched_) out.emplace_back(side::Follow{false});
    }
    return out;
  }
  if (const auto* hello = std::get_if<Hello>(&m)) {
    problems_ = mismatch(mine_, *hello);
    if (hello->host && hello->e >= epoch_) {
      host_ = *hello->host;
      epoch_ = hello->e;
    }
    matched_ = problems_.empty();
    out.emplace_back(side::Follow{matched_});
    return out;
  }
  if (!matched_) return out;
  std::visit(
      [&](const auto& msg) {
        using M = std::decay_t<decltype(msg)>;
        if constexpr (std::is_same_v<M, Roles>) {
          if (msg.e > epoch_) {
            if (msg.host != host_) smoother_ = Smoother{};
            host_ = msg.host;
            epoch_ = msg.e;
          }
        } else if constexpr (std::is_same_v<M, Pos>) {
          smoother_.add(msg.k, msg.ts, msg.p, clock_->wall());
        } else if constexpr (std::is_same_v<M, Full>) {
          for (std::size_t i = 0; i < msg.v.size() && i < items; ++i)
            if (msg.v[i]) take(i, *msg.v[i], out);
          has_full_ = true;
        } else if constexpr (std::is_same_v<M, Set>) {
          for (const auto& [i, v] : msg.i)
            if (i >= 0 && static_cast<std::size_t>(i) < items)
              take(static_cast<std::size_t>(i), v, out);
        } else if constexpr (std::is_same_v<M, St>) {
          out.emplace_back(side::Load{msg.fu, msg.pl});
        } else if constexpr (std::is_same_v<M, Pz>) {
          paused_ = msg.p;
          if (msg.p) {
            out.emplace_back(side::Pause{});
          } else {
            out.emplace_back(side::Unpause{});
          }
        }
      },
      m);
  return out;
}

std::vector<Message> Watcher::tick() {
  if (pilots_.empty() || !matched_ || has_full_ || now() - asked_at_ < kSyncAskS) return {};
  asked_at_ = now();
  return {Sync{}};
}

std::optional<Position> Watcher::position_now() const {
  if (!matched_) return std::nullopt;
  return smoother_.at(clock_->wall());
}

std::size_t Watcher::differ() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (values_[i] && theirs_[i] && !same(profile_.items()[i], *values_[i], *theirs_[i])) ++n;
  }
  return n;
}

struct WatchRunner::Core final : StepCore {
  std::shared_ptr<Clock> clock;
  std::unique_ptr<SimSide> side;
  std::unique_ptr<RelayPath> relay;
  WatchPrepare prepare;
  std::unique_ptr<Watcher> watcher;
  std::string connection = "waiting";
  std::string ended;
  std::optional<double> connected_at;
  int short_ones = 0;

  explicit Core(const std::shared_ptr<Clock>& c) : StepCore(c), clock(c) {}

  void apply(const std::vector<SideAction>& actions) {
    for (const auto& a : actions) side->apply(a);
  }

  void step() override {
    side->poll();
    if (!watcher) {
      const std::string title = side->title();
      if (title.empty() || !side->names_whole() || !prepare) return;
      WatchPrepared p = prepare(title, side->model());
      if (!p.watcher) return;
      watcher = std::move(p.watcher);
      watcher->set_mine(std::move(p.hello));
      side->use(p.switches);
      side->apply(side::Follow{false});
    }
    for (const auto& entry : relay->drain()) {
      if (entry.kind == ChannelEntry::Kind::kState) {
        on_state(entry.text);
        continue;
      }
      if (auto m = parse(entry.text, watcher->profile().items().size()))
        apply(watcher->receive(*m));
    }
    watcher->set_values(side->values());
    if (auto p = watcher->position_now()) side->apply(side::Place{*p});
    for (const auto& m : watcher->tick()) relay->send(dumps(m));
  }

  void on_state(const std::string& word) {
    connection = word;
    const double now = clock->monotonic();
    if (word == "connected") {
      connected_at = now;
      return;
    }
    if (connected_at) {
      short_ones = now - *connected_at < kShortConnectionS ? short_ones + 1 : 0;
      connected_at.reset();
      if (short_ones >= kTurnedAway) {
        ended = base::t("The crew removed you, or two people are already watching.");
        stop.set();
      }
    }
    std::vector<Seat> present;
    for (const auto& [seat, name] : watcher->pilots()) present.push_back(seat);
    for (Seat seat : present) apply(watcher->receive(Peer{false, "", seat}));
  }

  void close() override {
    close_side(*side, watcher && watcher->paused());
    relay->close();
  }
};

WatchRunner::WatchRunner(std::unique_ptr<SimSide> side, std::unique_ptr<RelayPath> relay,
                         WatchPrepare prepare, const std::shared_ptr<Clock>& clock)
    : core_(std::make_shared<Core>(clock ? clock : SystemClock::shared())),
      loop_(core_, "cockpit-watch", "cockpit watch step") {
  core_->side = std::move(side);
  core_->relay = std::move(relay);
  core_->prepare = std::move(prepare);
}

WatchRunner::~WatchRunner() = default;

void WatchRunner::start() { loop_.start(); }

void WatchRunner::start_relay() { core_->relay->start(); }

void WatchRunner::stop() { loop_.stop(); }
bool WatchRunner::stopped() const { return loop_.stopped(); }
bool WatchRunner::wait_closed(double seconds) { return loop_.wait_closed(seconds); }

void WatchRunner::close() { loop_.close(); }

void WatchRunner::step() { loop_.step(); }

WatchState WatchRunner::state() {
  std::lock_guard<std::mutex> hold(core_->lock);
  const Core& c = *core_;
  WatchState s;
  s.connection = c.connection;
  if (!c.watcher) return s;
  const Watcher& w = *c.watcher;
  s.preparing = false;
  s.ended = c.ended;
  for (const auto& [seat, name] : w.pilots()) s.pilots.emplace_back(seat, name);
  s.host = w.host();
  s.problems = w.problems();
  s.aircraft = w.mine().aircraft;
  s.switches = w.profile().items().size();
  s.differ = w.differ();
  const auto& log = w.log();
  const std::size_t from = log.size() > kWatchPageLog ? log.size() - kWatchPageLog : 0;
  s.log.assign(log.begin() + static_cast<std::ptrdiff_t>(from), log.end());
  return s;
}

}  // namespace acars::cockpit
