/*
 * Copies what the program needs out of the pilot record once, at construction, so later reads
 * search no JSON; the slug list alone is built anew on each call.
 */
#include "acars/crewcentre/pilot.hpp"

namespace acars::crewcentre {

// Reading an empty object the same way leaves record_ set, so json() can dereference it.
Pilot::Pilot() : Pilot(Json::object(), Read{}) {}

Pilot::Pilot(Json record, Read) : record_(std::make_shared<const Json>(std::move(record))) {
  const Json& p = *record_;
  name_ = plain_text(member(p, "name"));
  own_icao_ = plain_text(member(member(p, "airline"), "icao"));
  const Json& lang = member(p, "lang");
  // Emplacing nullopt fills the outer optional with an empty inner one; assigning nullopt would
  // clear the outer, which means a wrong type.
  if (lang.is_string())
    lang_.emplace(lang.get<std::string>());
  else if (lang.is_null())
    lang_.emplace(std::nullopt);
  const Json& list = member(p, "memberships");
  if (!list.is_array()) return;
  for (const Json& m : list) {
    // Skipped entries make positions here differ from those in the JSON array.
    if (!m.is_object()) continue;
    Membership one;
    const Json& airline = member(m, "airline");
    one.slug_value = member(airline, "slug");
    if (one.slug_value.is_string() && !one.slug_value.get<std::string>().empty())
      one.slug = one.slug_value.get<std::string>();
    one.pilot_id = member(m, "pilot_id");
    one.airline_icao = plain_text(member(airline, "icao"));
    one.airline_name = plain_text(member(airline, "name"));
    const Json& efb = member(airline, "efb");
    one.efb_off = efb.is_boolean() && !efb.get<bool>();
    memberships_.push_back(std::move(one));
  }
}

std::vector<std::string> Pilot::airline_slugs() const {
  std::vector<std::string> out;
  // A slug of 7 stays in slug_value but is left out here.
  for (const auto& m : memberships_)
    if (m.slug) out.push_back(*m.slug);
  return out;
}

}  // namespace acars::crewcentre
