/*
 * Collects which optional readings a flight has given and builds the JSON report on them. Seen
 * keeps one bit per snapshot field, keyed by the field's index in kSnapshotFields, and a count of
 * the set bits; the constructors and feed set bits, and missing, names and contains read them.
 * report joins that state with the refused names of the source and files each seen reading under a
 * label for what supplied it.
 */
#include "acars/tracking/readings_report.hpp"

#include <algorithm>
#include <utility>

#include "acars/common/text.hpp"

namespace acars::tracking {

namespace {

constexpr std::size_t kMaxRefused = 40;
constexpr std::size_t kMaxLabelChars = 20;

// Field indexes of the optional readings, in field order.
const std::vector<std::size_t>& reading_indexes() {
  // Built on the first call and shared afterwards; its table order is the order in which missing
  // lists names.
  static const std::vector<std::size_t> kIndexes = [] {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < kSnapshotFieldCount; ++i) {
      if (kSnapshotFields[i].reading) out.push_back(i);
    }
    return out;
  }();
  return kIndexes;
}

// The field index of optional reading `name`; nullopt for any other name.
std::optional<std::size_t> reading_index(std::string_view name) {
  auto id = field_id(name);
  if (!id) return std::nullopt;
  const auto i = static_cast<std::size_t>(*id);
  if (!kSnapshotFields[i].reading) return std::nullopt;
  return i;
}

}  // namespace

const std::vector<std::string_view>& optional_readings() {
  static const std::vector<std::string_view> kNames = [] {
    std::vector<std::string_view> out;
    for (std::size_t i : reading_indexes()) out.push_back(kSnapshotFields[i].name);
    return out;
  }();
  return kNames;
}

Seen::Seen(const Json& names) {
  if (!names.is_array()) return;
  for (const Json& name : names) {
    if (name.is_string()) add(name.get_ref<const std::string&>());
  }
}

Seen::Seen(const std::set<std::string, std::less<>>& names) {
  for (const std::string& name : names) add(name);
}

void Seen::add(std::string_view name) {
  // Names that are no optional reading are dropped here, so the constructors can pass on whatever
  // a saved list holds. The test before the set keeps count_ equal to the number of set bits when
  // a name comes twice.
  auto i = reading_index(name);
  if (!i || seen_.test(*i)) return;
  seen_.set(*i);
  ++count_;
}

void Seen::feed(const Snapshot& sample) {
  // Holds only because count_ matches the set bits and those bits belong to readings alone.
  if (count_ == reading_indexes().size()) return;
  std::size_t i = 0;
  for_each_field(sample, [&](const FieldInfo& info, const auto& member) {
    // The lambda is compiled once per member type, so members without has_value must be left out
    // at compile time.
    if constexpr (requires { member.has_value(); }) {
      if (info.reading && member.has_value() && !seen_.test(i)) {
        seen_.set(i);
        ++count_;
      }
    }
    // Counts skipped fields too, so i stays the index into kSnapshotFields; this relies on
    // for_each_field visiting fields in table order.
    ++i;
  });
}

std::vector<std::string> Seen::missing() const {
  std::vector<std::string> out;
  for (std::size_t i : reading_indexes()) {
    if (!seen_.test(i)) out.emplace_back(kSnapshotFields[i].name);
  }
  return out;
}

std::vector<std::string> Seen::names() const {
  std::vector<std::string> out;
  for (std::size_t i : reading_indexes()) {
    if (seen_.test(i)) out.emplace_back(kSnapshotFields[i].name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Seen::contains(std::string_view name) const {
  auto i = reading_index(name);
  return i && seen_.test(*i);
}

std::string connection_name(std::string_view simulator_code) {
  if (simulator_code == "msfs") return "simconnect";
  if (simulator_code == "fsuipc" || simulator_code == "xplane" || simulator_code == "infinite" ||
      simulator_code == "demo") {
    return std::string(simulator_code);
  }
  return "simulator";
}

std::vector<std::string> refused(const SourceReadings& source) {
  std::vector<std::string> out;
  if (!source.block) return out;
  std::vector<std::string> simulator;
  for (const std::string& name : source.block->unknown) {
    if (!name.starts_with("L:")) simulator.push_back(name);
  }
  std::sort(simulator.begin(), simulator.end());
  std::vector<std::string> unitless = source.block->unitless;
  std::sort(unitless.begin(), unitless.end());
  // Simulator names go first, so the limit cuts unit-less readings before them: 35 and 10 names
  // give 35 and 5.
  for (auto* part : {&simulator, &unitless}) {
    for (std::string& name : *part) {
      if (out.size() == kMaxRefused) return out;
      out.push_back(std::move(name));
    }
  }
  return out;
}

Json report(const Seen& seen, const SourceReadings& source, const Json* addon) {
  const std::string connection = connection_name(source.simulator_code);

  const Json* switches = nullptr;
  if (addon && addon->is_object()) {
    auto it = addon->find("switches");
    if (it != addon->end() && it->is_object()) switches = &*it;
  }

  // Label → readings, labels in order of first appearance.
  Json by_label = Json::object();
  for (std::string_view name : optional_readings()) {
    // An unseen reading is listed under "missing" instead, so each optional reading lands in
    // exactly one of the two.
    if (!seen.contains(name)) continue;
    std::string label = connection;
    if (switches) {
      auto it = switches->find(name);
      if (it != switches->end() && it->is_string()) {
        const std::string& readers = it->get_ref<const std::string&>();
        // These values name no reader of their own, so the reading stays under the connection:
        // with "msfs", the text "simulator" still gives "simconnect".
        if (!readers.empty() && readers != "not reported" && readers != "simulator") {
          label = utf8_cut(readers, kMaxLabelChars);
        }
      }
    }
    // A new label starts as null, which push_back turns into a list; labels equal after the cut
    // share one list.
    by_label[label].push_back(name);
  }

  Json out = Json::object();
  out["missing"] = seen.missing();
  out["refused"] = refused(source);
  out["source"] = std::move(by_label);
  return out;
}

}  // namespace acars::tracking
