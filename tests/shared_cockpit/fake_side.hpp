#pragma once
// A simulator side for tests: readings set by the test, actions recorded.
#include <deque>
#include <string>
#include <vector>

#include "acars/shared_cockpit/sides.hpp"

namespace acars::cockpit::testing {

class FakeSide final : public SimSide {
 public:
  std::vector<Slot> readings;
  std::optional<Position> position;
  std::optional<Controls> controls;
  std::optional<Flight> figures;
  std::optional<AircraftState> aircraft;
  Sky weather_and_time;
  std::optional<bool> pause;
  std::string name;
  std::string icao;
  std::vector<SideAction> done;
  std::vector<std::vector<Switch>> used;
  int polls = 0;
  int closes = 0;

  std::string_view sim() const override { return "xplane"; }
  void poll() override { ++polls; }
  void use(const std::vector<Switch>& switches) override {
    used.push_back(switches);
    readings.assign(switches.size(), std::nullopt);
  }
  std::vector<Slot> values() const override { return readings; }
  std::optional<Position> pos() const override { return position; }
  std::optional<Controls> ctl() const override { return controls; }
  std::optional<Flight> flight() const override { return figures; }
  std::vector<Slot> engines() const override {
    return aircraft ? aircraft->en : std::vector<Slot>{};
  }
  std::optional<AircraftState> state() const override { return aircraft; }
  Sky sky() const override { return weather_and_time; }
  std::optional<bool> paused() const override { return pause; }
  std::string title() const override { return name; }
  std::string model() const override { return icao; }
  void apply(const SideAction& action) override {
    done.push_back(action);
    // A written switch reads back as written.
    if (const auto* set = std::get_if<side::Set>(&action); set && set->item < readings.size())
      readings[set->item] = set->value;
  }
  void close() override { ++closes; }

  // The recorded actions of one kind, forgetting all.
  template <class A>
  std::vector<A> take() {
    std::vector<A> out;
    for (const auto& a : done)
      if (const auto* x = std::get_if<A>(&a)) out.push_back(*x);
    done.clear();
    return out;
  }
};

}  // namespace acars::cockpit::testing
