#include "acars/crewcentre/pilot.hpp"

namespace acars::crewcentre {

Pilot::Pilot() : Pilot(Json::object(), Read{}) {}

Pilot::Pilot(Json record, Read) : record_(std::make_shared<const Json>(std::move(record))) {
  const Json& p = *record_;
  const Json& name = member(p, "name");
  if (name.is_string())
    name_ = name.get<std::string>();
  else if (name.is_boolean())
    name_ = name.get<bool>() ? "True" : "False";
  else if (!name.is_null())
    name_ = to_text(name);
  const Json& lang = member(p, "lang");
  if (lang.is_string())
    lang_.emplace(lang.get<std::string>());
  else if (lang.is_null())
    lang_.emplace(std::nullopt);
  const Json& list = member(p, "memberships");
  if (!list.is_array()) return;
  for (const Json& m : list) {
    if (!m.is_object()) continue;
    Membership one;
    const Json& airline = member(m, "airline");
    one.slug_value = member(airline, "slug");
    if (one.slug_value.is_string() && !one.slug_value.get<std::string>().empty())
      one.slug = one.slug_value.get<std::string>();
    one.pilot_id = member(m, "pilot_id");
    const Json& efb = member(airline, "efb");
    one.efb_off = efb.is_boolean() && !efb.get<bool>();
    memberships_.push_back(std::move(one));
  }
}

std::vector<std::string> Pilot::airline_slugs() const {
  std::vector<std::string> out;
  for (const auto& m : memberships_)
    if (m.slug) out.push_back(*m.slug);
  return out;
}

}  // namespace acars::crewcentre
