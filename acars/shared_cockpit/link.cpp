#include "acars/shared_cockpit/link.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "acars/base/lang.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"

namespace acars::cockpit {

namespace {

// The roles after `what` goes to `seat`.
std::pair<Seat, Seat> moved_roles(What what, Seat seat, Seat host, Seat control) {
  switch (what) {
    case What::kFly:
      return {seat, seat};
    case What::kHost:
      return {seat, control};
    case What::kControl:
      return {host, seat};
  }
  return {host, control};
}

bool running(double value) { return value >= kRunning; }

std::vector<double> known(const std::vector<Slot>& slots) {
  std::vector<double> out;
  for (const auto& s : slots)
    if (s) out.push_back(*s);
  return out;
}

// Whole percent, halves to even.
std::string percent(double ratio) {
  return std::to_string(static_cast<long long>(std::nearbyint(ratio * 100.0))) + "%";
}

}  // namespace

std::string_view kind_name(Kind kind) noexcept { return kind == Kind::kOffer ? "offer" : "ask"; }

std::string_view action_name(const Action& action) noexcept {
  static constexpr std::string_view kNames[] = {"send", "set",   "follow",  "state",
                                                "sky",  "pause", "unpause", "controls"};
  return kNames[action.index()];
}

bool same(const Item& item, double a, double b) noexcept {
  if (item.tol == 0.0) return a == b;
  return std::fabs(a - b) <= item.tol;
}

Link::Link(std::string_view seat, Profile profile, std::shared_ptr<const Clock> clock)
    : role_(Seat::kCaptain),
      other_(Seat::kFirstOfficer),
      profile_(std::move(profile)),
      clock_(clock ? std::move(clock) : SystemClock::shared()) {
  auto s = seat_from(seat);
  if (!s) throw BadValue("unknown seat: " + std::string(seat));
  role_ = *s;
  other_ = role_ == Seat::kCaptain ? Seat::kFirstOfficer : Seat::kCaptain;
  next_n_ = role_ == Seat::kCaptain ? 1 : 2;
  const std::size_t n = profile_.items().size();
  values_.resize(n);
  sent_.resize(n);
  echo_.resize(n);
  mine_.resize(n);
}

double Link::now() const { return clock_->monotonic(); }
double Link::wall_now() const { return clock_->wall(); }

std::string Link::name() const {
  if (!peer_name_.empty()) return peer_name_;
  return base::t(other_ == Seat::kCaptain ? "the captain" : "the first officer");
}

void Link::restore_roles(Seat host, Seat control, std::int64_t epoch) noexcept {
  host_ = host;
  control_ = control;
  epoch_ = epoch;
}

std::size_t Link::differing() const noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < values_.size(); ++i)
    if (values_[i] && sent_[i] && !same(profile_.items()[i], *values_[i], *sent_[i])) ++count;
  return count;
}

void Link::note(std::string_view text) {
  log_.push_back({time_of_day(wall_now(), {.utc = true}), std::string(text)});
  while (log_.size() > kLogKeep) log_.pop_front();
  ++logged_;
}

Hello Link::hello(std::string_view sim, std::string_view aircraft, std::string_view version,
                  std::string_view ofp) const {
  Hello h;
  h.sim = sim;
  h.aircraft = aircraft;
  h.version = version;
  h.profile = profile_.key();
  h.ofp = ofp;
  return h;
}

RolesNow Link::roles_now() const noexcept { return {host_, control_, epoch_}; }

void Link::new_host_view() {
  smoother_ = Smoother{};
  flight_.reset();
  host_state_.reset();
  host_state_at_ = -1e18;
}

Actions Link::adopt(const Hello& other) {
  if (other_ == Seat::kCaptain && other.host && other.control &&
      (*other.host != host_ || *other.control != control_ || other.e != epoch_)) {
    const Seat old_host = host_, old_control = control_;
    host_ = *other.host;
    control_ = *other.control;
    epoch_ = other.e;
    note_roles(old_host, old_control);
  }
  new_host_view();
  Actions out{act::Follow{!hosting()}};
  if (hosting()) out.emplace_back(act::Send{full()});
  return out;
}

std::optional<Message> Link::request(std::string_view what) {
  const auto w = what_from(what);
  if (!w || !peer_ || asked_ || question_) return std::nullopt;
  const Seat holder = *w == What::kHost ? host_ : control_;
  const Kind kind = holder == role_ ? Kind::kOffer : Kind::kAsk;
  const std::int64_t n = next_n_;
  next_n_ += 2;
  asked_ = Request{n, *w, kind, now()};
  if (kind == Kind::kOffer) return Message{Offer{n, *w}};
  return Message{Ask{n, *w}};
}

Actions Link::answer(bool accept) {
  if (!question_) return {};
  const Request q = *question_;
  question_.reset();
  if (!accept) return {act::Send{No{q.n}}};
  // The asker takes the role; the offerer gives it to the one answering.
  const Seat to = q.kind == Kind::kAsk ? other_ : role_;
  const auto [host, control] = moved_roles(q.what, to, host_, control_);
  const std::int64_t epoch = epoch_ + 1;
  Actions out{act::Send{Roles{q.n, host, control, epoch}}};
  for (auto& a : apply_roles(host, control, epoch)) out.push_back(std::move(a));
  return out;
}

Actions Link::apply_roles(Seat host, Seat control, std::int64_t epoch) {
  if (epoch <= epoch_) return {};
  const Seat old_host = host_, old_control = control_;
  host_ = host;
  control_ = control;
  epoch_ = epoch;
  note_roles(old_host, old_control);
  if (host_ == old_host) return {};
  new_host_view();
  Actions out{act::Follow{!hosting()}};
  if (hosting()) out.emplace_back(act::Send{full()});
  return out;
}

void Link::note_roles(Seat old_host, Seat old_control) {
  const bool host_moved = host_ != old_host, control_moved = control_ != old_control;
  const auto who = [&](std::string_view own, std::string_view theirs, Seat seat) {
    note(seat == role_ ? base::t(own) : base::t(theirs, {{"name", name()}}));
  };
  if (host_moved && control_moved && host_ == control_) {
    who("You are now pilot flying", "{name} is now pilot flying", host_);
    return;
  }
  if (host_moved) who("You became host", "{name} became host", host_);
  if (control_moved) who("You took control", "{name} took control", control_);
}

std::optional<std::string> Link::host_problem(
    const std::optional<std::vector<Slot>>& engines) const {
  if (hosting()) return std::nullopt;
  if (!host_state_ || now() - host_state_at_ > kStateStale)
    return base::t("Wait a moment: the other aircraft hasn't been read yet.");
  const std::vector<double> theirs = known(host_state_->en);
  const std::vector<double> mine = engines ? known(*engines) : std::vector<double>{};
  bool differ = !engines || mine.size() < theirs.size();
  for (std::size_t i = 0; !differ && i < theirs.size(); ++i)
    differ = running(mine[i]) != running(theirs[i]);
  if (differ)
    return base::t(
        "Start your engines first: they must run as the other aircraft's do. Or ask again on "
        "the ground.");
  return std::nullopt;
}

std::optional<std::string> Link::lever_problem(const std::optional<Controls>& controls) const {
  if (!extras_ || hosting() || !host_state_ || !host_state_->th || !controls) return std::nullopt;
  const std::size_t engines = known(host_state_->en).size();
  const std::size_t count = std::min<std::size_t>(engines == 0 ? 2 : engines, 4);
  const std::vector<Slot>& th = *host_state_->th;
  std::optional<std::pair<double, double>> worst;
  for (std::size_t j = 0; j < count && j < th.size(); ++j) {
    if (!th[j]) continue;
    const double mine = (*controls)[3 + j];
    if (!worst || std::fabs(mine - *th[j]) > std::fabs(worst->first - worst->second))
      worst = {mine, *th[j]};
  }
  if (!worst || std::fabs(worst->first - worst->second) <= kLeverTol) return std::nullopt;
  return base::t(
      "Move your throttles to match the aircraft first: yours are at {mine}, the aircraft's at "
      "{theirs}.",
      {{"mine", percent(worst->first)}, {"theirs", percent(worst->second)}});
}

Actions Link::pause_due() {
  if (!deferred_ || now() - paused_at_ < kPauseEvery) return {};
  deferred_ = false;
  if (!peer_ || paused_) return {};
  paused_at_ = now();
  paused_ = true;
  note(base::t("{name} paused", {{"name", name()}}));
  return {act::Pause{}};
}

std::optional<Message> Link::pause_here(bool paused) {
  if (!extras_ || !peer_ || paused == paused_) return std::nullopt;
  paused_ = paused;
  return Message{Pz{paused}};
}

std::optional<std::vector<double>> Link::following_flight() const {
  if (hosting() || !peer_ || !flight_ || now() - flight_->at > kFlightFresh) return std::nullopt;
  std::vector<double> out(flight_->figures.begin(), flight_->figures.end());
  if (!host_state_ || now() - host_state_at_ > kStateStale) return out;
  const auto engines = known(host_state_->en);
  out.push_back(std::ranges::any_of(engines, running) ? 1.0 : 0.0);
  return out;
}

void Link::sample(const std::vector<Slot>& values) {
  const double t = now();
  const auto& items = profile_.items();
  const std::size_t n = std::min(items.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A reading that is no number is as good as none.
    if (!values[i] || !std::isfinite(*values[i])) continue;
    const Item& item = items[i];
    const double v = std::clamp(*values[i], item.low, item.high);
    const Slot previous = values_[i];
    values_[i] = v;
    if (echo_[i]) {
      if (same(item, v, echo_[i]->value)) {
        echo_[i].reset();
        continue;
      }
      if (t < echo_[i]->until && (!previous || same(item, v, *previous))) continue;
      echo_[i].reset();
    }
    if (!hosting() && (!sent_[i] || t < quiet_until_)) continue;
    if (sent_[i] && same(item, v, *sent_[i])) continue;
    if (!hosting() && sent_[i] && previous && same(item, v, *previous)) continue;
    outbox_[i] = v;
    if (sent_[i]) mine_[i] = t;
  }
}

void Link::stream_controls(const Controls& controls, std::vector<Message>& out) {
  if (!extras_) {
    out.emplace_back(Ctl{controls});
    return;
  }
  const double t = now();
  bool moved = !moved_;
  for (std::size_t i = 0; !moved && i < controls.size(); ++i)
    moved = std::fabs(controls[i] - (*moved_)[i]) > kCtlStep;
  if (moved) {
    moved_ = controls;
    moved_at_ = t;
  }
  // Stick, rudder and both brakes; the throttles stay where they are left.
  bool held = false;
  for (std::size_t i : {0u, 1u, 2u, 7u, 8u}) held = held || std::fabs(controls[i]) > kCtlHeld;
  if (held || t - moved_at_ <= kCtlResend) out.emplace_back(Ctl{controls});
}

std::vector<Message> Link::tick(const std::optional<Position>& position,
                                const std::optional<Controls>& controls,
                                const std::optional<Flight>& flight,
                                const std::optional<St>& state) {
  std::vector<Message> out;
  const double t = now();
  std::erase_if(pings_, [&](const auto& p) { return t - p.second > kPingMemory; });
  if (peer_ && t - pinged_at_ >= kLinkPingEvery) {
    pings_[++ping_k_] = t;
    pinged_at_ = t;
    out.emplace_back(Ping{ping_k_});
  }
  if (asked_ && t - asked_->at > kAskS + kAskWait) asked_.reset();
  if (question_ && t - question_->at > kAskS) {
    out.emplace_back(No{question_->n});
    question_.reset();
  }
  if (!peer_) return out;

  if (!outbox_.empty() && t - flushed_at_ >= kSwitchEvery) {
    Set set;
    for (const auto& [i, v] : outbox_) {
      sent_[i] = v;
      set.i.emplace_back(static_cast<std::int64_t>(i), v);
    }
    outbox_.clear();
    flushed_at_ = t;
    out.emplace_back(std::move(set));
  }
  if (hosting()) {
    if (position) {
      const double ts = std::round(wall_now() * 1000.0) / 1000.0;
      out.emplace_back(Pos{++frame_, ts, *position, flight});
    }
    if (state && t - host_state_at_ >= kStateEvery) {
      St st = *state;
      if (!extras_) {
        st.th.reset();
        st.tm.reset();
        st.sr.reset();
        st.wx.reset();
      }
      host_state_at_ = t;
      out.emplace_back(std::move(st));
    }
  } else if (flying() && controls) {
    stream_controls(*controls, out);
  }
  if (!flying() || hosting()) moved_.reset();
  return out;
}

Actions Link::take_value(std::size_t index, double value) {
  outbox_.erase(index);
  sent_[index] = value;
  const Item& item = profile_.items()[index];
  if (values_[index] && same(item, *values_[index], value)) return {};
  echo_[index] = Echo{value, now() + kEchoS};
  return {act::Set{index, value}};
}

Actions Link::receive_set(const Set& m) {
  Actions out;
  const auto& items = profile_.items();
  const double t = now();
  for (const auto& [index, raw] : m.i) {
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) continue;
    const auto i = static_cast<std::size_t>(index);
    const double v = std::clamp(raw, items[i].low, items[i].high);
    if (hosting()) {
      if (outbox_.contains(i)) continue;
      if (mine_[i] && t - *mine_[i] < kClashS && values_[i] && !same(items[i], *values_[i], v)) {
        outbox_[i] = *values_[i];
        continue;
      }
    }
    for (auto& a : take_value(i, v)) out.push_back(std::move(a));
  }
  return out;
}

Actions Link::receive_full(const Full& m) {
  if (hosting() || m.e < epoch_) return {};
  Actions out;
  const std::size_t n = std::min(m.v.size(), profile_.items().size());
  for (std::size_t i = 0; i < n; ++i)
    if (m.v[i])
      for (auto& a : take_value(i, *m.v[i])) out.push_back(std::move(a));
  return out;
}

Actions Link::receive_request(std::int64_t n, What what, Kind kind) {
  // Crossing requests are both refused.
  if (asked_ || question_) return {act::Send{No{n}}};
  question_ = Request{n, what, kind, now()};
  return {};
}

Actions Link::receive_roles(const Roles& m) {
  if (!asked_ || m.n != asked_->n) return {};
  const Request r = *asked_;
  asked_.reset();
  // Taken from the own request: the answer may only move the roles that were asked about.
  const Seat to = r.kind == Kind::kAsk ? role_ : other_;
  const auto [host, control] = moved_roles(r.what, to, host_, control_);
  return apply_roles(host, control, m.e);
}

Actions Link::receive_no(const No& m) {
  if (asked_ && m.n == asked_->n) {
    asked_.reset();
    note(base::t("{name} said not now", {{"name", name()}}));
  } else if (question_ && m.n == question_->n) {
    question_.reset();
  }
  return {};
}

Actions Link::receive_pos(const Pos& m) {
  if (hosting()) return {};
  smoother_.add(m.k, m.ts, m.p, wall_now());
  if (m.f) {
    HostFlight f;
    std::copy(m.f->begin(), m.f->end(), f.figures.begin());
    f.figures[7] = m.p[pos_index::kOnGround];
    f.at = now();
    flight_ = f;
  }
  return {};
}

Actions Link::receive_st(const St& m) {
  if (hosting()) return {};
  host_state_ = m;
  host_state_at_ = now();
  Actions out{act::State{m.fu, m.pl}};
  if (extras_ && (m.tm || m.sr)) out.emplace_back(act::Sky{m.tm, m.sr});
  return out;
}

Actions Link::receive_pz(const Pz& m) {
  if (!extras_) return {};
  deferred_ = false;
  if (m.p == paused_) return {};
  if (m.p && now() - paused_at_ < kPauseEvery) {
    deferred_ = true;
    return {};
  }
  if (m.p) paused_at_ = now();
  paused_ = m.p;
  if (m.p) {
    note(base::t("{name} paused", {{"name", name()}}));
    return {act::Pause{}};
  }
  note(base::t("{name} resumed", {{"name", name()}}));
  return {act::Unpause{}};
}

Actions Link::receive_peer(bool present, std::string_view peer_name) {
  const bool was = peer_;
  peer_ = present;
  if (!peer_name.empty()) peer_name_ = peer_name;
  if (present) {
    smoother_ = Smoother{};
    if (!was) {
      note(base::t("Linked with {name}", {{"name", name()}}));
    } else {
      asked_.reset();
      question_.reset();
    }
    return {};
  }
  if (!was) return {};
  asked_.reset();
  question_.reset();
  paused_ = false;
  deferred_ = false;
  note(base::t("The link to {name} was lost", {{"name", name()}}));
  if (hosting()) return {};
  lost_pause_ = true;
  return {act::Follow{false}, act::Pause{}};
}

Actions Link::receive_watch(const Watch& m) {
  const auto known_name = watchers_.find(m.u);
  if (m.present) {
    const std::string who = m.name.empty() ? base::t("An instructor") : m.name;
    if (known_name == watchers_.end() || known_name->second != who)
      note(base::t("{name} is watching", {{"name", who}}));
    watchers_[m.u] = who;
  } else if (known_name != watchers_.end()) {
    note(base::t("{name} stopped watching", {{"name", known_name->second}}));
    watchers_.erase(known_name);
  }
  return {};
}

Actions Link::receive(const Message& message) {
  return std::visit(
      [&](const auto& m) -> Actions {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Roles>) return receive_roles(m);
        if constexpr (std::is_same_v<M, Ask>) return receive_request(m.n, m.what, Kind::kAsk);
        if constexpr (std::is_same_v<M, Offer>) return receive_request(m.n, m.what, Kind::kOffer);
        if constexpr (std::is_same_v<M, No>) return receive_no(m);
        if constexpr (std::is_same_v<M, Set>) return receive_set(m);
        if constexpr (std::is_same_v<M, Full>) return receive_full(m);
        if constexpr (std::is_same_v<M, Pos>) return receive_pos(m);
        if constexpr (std::is_same_v<M, St>) return receive_st(m);
        if constexpr (std::is_same_v<M, Ctl>) {
          if (hosting() && !flying()) return {act::Controls{m.a}};
          return {};
        }
        if constexpr (std::is_same_v<M, Pz>) return receive_pz(m);
        if constexpr (std::is_same_v<M, Sync>) {
          if (!hosting() || !extras_ || now() - synced_at_ < kSyncEvery) return {};
          synced_at_ = now();
          return {act::Send{full()}};
        }
        if constexpr (std::is_same_v<M, Ping>) return {act::Send{Pong{m.k}}};
        if constexpr (std::is_same_v<M, Pong>) {
          const auto it = pings_.find(m.k);
          if (it == pings_.end()) return {};
          delay_ms_ = std::llround((now() - it->second) * 1000.0);
          pings_.erase(it);
          return {};
        }
        if constexpr (std::is_same_v<M, Peer>) return receive_peer(m.present, m.name);
        if constexpr (std::is_same_v<M, Bye>) return receive_peer(false, {});
        if constexpr (std::is_same_v<M, Watch>) return receive_watch(m);
        // A `hello` goes through the runner's check and `adopt`; `direct` is the runner's.
        return {};
      },
      message);
}

Full Link::full() const { return Full{values_, epoch_}; }

bool Link::following_now() const noexcept { return peer_ && !hosting(); }

std::optional<Position> Link::position_now() const {
  if (hosting()) return std::nullopt;
  return smoother_.at(wall_now());
}

}  // namespace acars::cockpit
