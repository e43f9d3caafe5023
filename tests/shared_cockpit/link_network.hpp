#pragma once
// Two pilots' links back to back on one test clock, through a small network: every
// message goes as text (dumps, then parse) after a delay with jitter. The relay's kinds
// arrive in order; the fast kinds of the direct path may be lost and overtake each other.
// Each pilot has a stand-in simulator that shows a written switch value a little later,
// and a runner step that feeds the link as the session runner does.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/shared_cockpit/link.hpp"
#include "acars/shared_cockpit/protocol.hpp"

namespace acars::cockpit::linknet {

inline constexpr Seat kC = Seat::kCaptain;
inline constexpr Seat kF = Seat::kFirstOfficer;

struct Conditions {
  const char* name;
  double delay_s;
  double jitter_s;
  // Share of fast messages lost.
  double fast_loss;
};

inline constexpr Conditions kConditions[] = {
    {"ideal", 0.0, 0.0, 0.0},
    {"slow", 0.15, 0.1, 0.0},
    {"lossy", 0.05, 0.2, 0.3},
};

// How long the stand-in simulator takes to show a written value.
inline constexpr double kSimLag = 0.2;
inline constexpr double kStep = 1.0 / kPerSecond;

class Pilot {
 public:
  Pilot(std::string_view seat, const Profile& profile, std::shared_ptr<FakeClock> clock,
        bool extras)
      : link(seat, profile, clock), sim(profile.items().size(), 0.0), clock_(std::move(clock)) {
    link.set_extras(extras);
  }

  Link link;
  // The simulator's item values.
  std::vector<Slot> sim;
  bool paused = false;
  bool following = false;
  // Messages waiting to be sent by the pair.
  std::vector<Message> outbox;

  void apply(const Actions& actions) {
    for (const auto& a : actions) {
      if (const auto* send = std::get_if<act::Send>(&a)) outbox.push_back(send->message);
      if (const auto* set = std::get_if<act::Set>(&a))
        writes_.push_back({clock_->monotonic() + kSimLag, set->index, set->value});
      if (const auto* follow = std::get_if<act::Follow>(&a)) following = follow->on;
      if (std::holds_alternative<act::Pause>(a)) paused = true;
      if (std::holds_alternative<act::Unpause>(a)) paused = false;
    }
  }
  // The pilot moves a switch in his own simulator.
  void move(std::size_t index, double value) { sim[index] = value; }
  // The pilot pauses or resumes his own simulator.
  void pause_by_hand(bool on) {
    paused = on;
    if (auto m = link.pause_here(on)) outbox.push_back(*m);
  }
  // One runner step: the simulator shows due writes, the link samples it and ticks.
  void step() {
    const double now = clock_->monotonic();
    std::erase_if(writes_, [&](const Write& w) {
      if (w.at > now) return false;
      sim[w.index] = w.value;
      return true;
    });
    if (link.extras()) apply(link.pause_due());
    link.sample(sim);
    const bool host = link.hosting();
    const Position where{50.0, 8.0, 1000.0};
    St state;
    state.fu = {1000.0};
    state.en = {1.0, 1.0};
    const auto out =
        link.tick(host ? std::optional<Position>(where) : std::nullopt,
                  !host && link.flying() ? std::optional<Controls>(Controls{}) : std::nullopt,
                  host ? std::optional<Flight>(Flight{}) : std::nullopt,
                  host ? std::optional<St>(state) : std::nullopt);
    outbox.insert(outbox.end(), out.begin(), out.end());
  }

 private:
  struct Write {
    double at;
    std::size_t index;
    double value;
  };
  std::vector<Write> writes_;
  std::shared_ptr<FakeClock> clock_;
};

class LinkedPair {
 public:
  LinkedPair(const Profile& profile, Conditions net, bool extras = false, unsigned seed = 7)
      : clock(std::make_shared<FakeClock>()),
        captain("captain", profile, clock, extras),
        first_officer("first_officer", profile, clock, extras),
        net_(net),
        random_(seed),
        items_(profile.items().size()) {}

  std::shared_ptr<FakeClock> clock;
  Pilot captain;
  Pilot first_officer;
  // Messages the network lost.
  int lost = 0;

  // The relay announces both pilots to each other and each sends his `hello`.
  void connect() {
    captain.apply(captain.link.receive(Peer{true, "Bob", Seat::kFirstOfficer}));
    first_officer.apply(first_officer.link.receive(Peer{true, "Anna", Seat::kCaptain}));
    for (Pilot* p : {&captain, &first_officer}) {
      Hello h = p->link.hello("msfs", "Test Jet", "1.0");
      const RolesNow r = p->link.roles_now();
      h.host = r.host;
      h.control = r.control;
      h.e = r.e;
      p->outbox.push_back(h);
    }
  }

  // Both runners step once, what they return goes on the wire, and time moves one step.
  void step() {
    deliver(captain, to_captain_);
    deliver(first_officer, to_first_officer_);
    captain.step();
    first_officer.step();
    flush(captain, to_first_officer_);
    flush(first_officer, to_captain_);
    clock->advance(kStep);
  }
  void run(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * kPerSecond + 0.5); ++i) step();
  }
  // Sends what a pilot's own call returned (a request, an answer).
  void send_from(Pilot& p) { flush(p, &p == &captain ? to_first_officer_ : to_captain_); }

 private:
  struct Packet {
    double at;
    std::uint64_t seq;
    bool fast;
    std::string text;
  };
  using Wire = std::deque<Packet>;

  void flush(Pilot& p, Wire& wire) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const auto& m : p.outbox) {
      const bool fast = is_fast(m);
      if (fast && unit(random_) < net_.fast_loss) {
        ++lost;
        continue;
      }
      double at = clock->monotonic() + net_.delay_s + unit(random_) * net_.jitter_s;
      // The relay is one ordered stream.
      if (!fast)
        for (const auto& q : wire)
          if (!q.fast) at = std::max(at, q.at);
      wire.push_back({at, seq_++, fast, dumps(m)});
    }
    p.outbox.clear();
  }
  void deliver(Pilot& p, Wire& wire) {
    std::stable_sort(wire.begin(), wire.end(), [](const Packet& a, const Packet& b) {
      return a.at < b.at || (a.at == b.at && a.seq < b.seq);
    });
    while (!wire.empty() && wire.front().at <= clock->monotonic() + 1e-9) {
      const std::string text = std::move(wire.front().text);
      wire.pop_front();
      auto m = parse(text, items_);
      if (!m) continue;
      if (const auto* h = std::get_if<Hello>(&*m)) {
        Hello own = p.link.hello("msfs", "Test Jet", "1.0");
        if (mismatch(own, *h).empty()) p.apply(p.link.adopt(*h));
        continue;
      }
      p.apply(p.link.receive(*m));
    }
  }

  Conditions net_;
  std::mt19937 random_;
  std::size_t items_;
  std::uint64_t seq_ = 0;
  Wire to_captain_;
  Wire to_first_officer_;
};

// A small item list: a three-way sign switch, a trim with a tolerance and the gear lever.
inline Profile test_profile() {
  return Profile("msfs:Test Jet", {
                                      {"BELTS", "Seat belt signs", 0.0, false, 0, 2},
                                      {"TRIM", "Pitch trim", 0.01, false, -1, 1},
                                      {"GEAR", "Gear lever", 0.0, false, 0, 1},
                                  });
}

}  // namespace acars::cockpit::linknet
