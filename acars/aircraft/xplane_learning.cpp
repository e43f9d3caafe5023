#include "acars/aircraft/xplane_learning.hpp"

namespace acars::aircraft {

namespace {

double count_of(const Json& rec, const char* key) {
  if (!rec.is_object()) return 0;
  auto it = rec.find(key);
  return it != rec.end() && it->is_number() && !it->is_boolean() ? it->get<double>() : 0;
}

Json sum(double a, double b) {
  const double s = a + b;
  if (s == static_cast<double>(static_cast<long long>(s)) && s < 9e15 && s > -9e15) return static_cast<long long>(s);
  return s;
}

}  // namespace

Json merged(const Json& discovery, const Json& input_events) {
  Json out = discovery.is_object() ? discovery : Json::object();
  Json changed = Json::object();
  for (const Json* part : {&discovery, &input_events}) {
    if (!part->is_object()) continue;
    auto it = part->find("changed");
    if (it == part->end() || !it->is_object()) continue;
    for (auto c = it->begin(); c != it->end(); ++c) changed[c.key()] = c.value();
  }
  out["changed"] = std::move(changed);
  out["listed"] = sum(count_of(discovery, "listed"), count_of(input_events, "listed"));
  out["watched"] = sum(count_of(discovery, "watched"), count_of(input_events, "watched"));
  if (input_events.is_object() && input_events.contains("input_events")) {
    out["input_events"] = input_events["input_events"];
  }
  return out;
}

}  // namespace acars::aircraft
