#pragma once
// The readings report of the PIREP's setup block: which optional readings the simulator
// never gave, which simulator variables it refused, and which connection gave each reading.
#include <bitset>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::tracking {

// The optional readings, in the record's field order (computed once).
const std::vector<std::string_view>& optional_readings();

// The optional readings reported at least once in a flight.
class Seen {
 public:
  // An empty set.
  Seen() = default;
  // From a saved list, keeping only names of optional readings; a non-list gives an empty set.
  explicit Seen(const Json& names);
  // From the tracker's set of names, keeping only names of optional readings.
  explicit Seen(const std::set<std::string, std::less<>>& names);

  // Adds the optional readings `sample` reports; does nothing once every one was seen.
  void feed(const Snapshot& sample);
  // The optional readings not seen yet, in field order.
  std::vector<std::string> missing() const;
  // The names seen, sorted (the saved form).
  std::vector<std::string> names() const;
  // Whether optional reading `name` was seen (false for any other name).
  bool contains(std::string_view name) const;
  // How many optional readings were seen.
  std::size_t size() const noexcept { return count_; }

 private:
  void add(std::string_view name);

  std::bitset<kSnapshotFieldCount> seen_;
  std::size_t count_ = 0;
};

// What the report needs of the innermost source's SimConnect data block.
struct BlockReadings {
  // Names the simulator refused: readings and "L:" keys.
  std::vector<std::string> unknown;
  // Readings the block holds no unit for, so it never asks for them.
  std::vector<std::string> unitless;
};

// What the report needs of the innermost source.
struct SourceReadings {
  // The source's `simulator_code`.
  std::string simulator_code;
  // Only a source with a SimConnect data block has one.
  std::optional<BlockReadings> block;
};

// The connection name of a simulator code ("simconnect" for msfs, "simulator" for unknown codes).
std::string connection_name(std::string_view simulator_code);

// The simulator's refusals less L-variables, then unit-less readings, each sorted; at most 40.
std::vector<std::string> refused(const SourceReadings& source);

// The readings report {missing, refused, source}; `addon`: the add-on block, or nullptr.
Json report(const Seen& seen, const SourceReadings& source, const Json* addon = nullptr);

// A source with simulator_code() and simconnect_view() (null, or aq() with unknown and known).
template <class S>
concept InnermostSource = requires(S& s) {
  { s.simulator_code() } -> std::convertible_to<std::string>;
  s.simconnect_view();
};

// What the report reads of `source`, the innermost source of the flight.
template <InnermostSource S>
SourceReadings source_readings(S& source) {
  SourceReadings out{std::string(source.simulator_code()), std::nullopt};
  if (auto* link = source.simconnect_view()) {
    const auto& block = link->aq();
    BlockReadings readings;
    for (const auto& name : block.unknown) readings.unknown.emplace_back(name);
    for (const auto& [name, unit] : block.known) {
      if (!unit) readings.unitless.emplace_back(name);
    }
    out.block = std::move(readings);
  }
  return out;
}

// `refused` of the innermost source itself.
template <InnermostSource S>
std::vector<std::string> refused(S& source) {
  return refused(source_readings(source));
}

// `report` of the innermost source itself.
template <InnermostSource S>
Json report(const Seen& seen, S& source, const Json* addon = nullptr) {
  return report(seen, source_readings(source), addon);
}

}  // namespace acars::tracking
