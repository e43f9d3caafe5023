#pragma once
// The signed-in pilot as the crew centre's `me` answer gives it, read once where it enters:
// typed fields for what the program reads, and the record itself for where it goes on.
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::crewcentre {

// One airline membership of the pilot. (Its implicit destructor frees JSON values, whose own
// destructor may allocate for nested values; that cannot fail in a way worth handling here.)
struct Membership {  // NOLINT(bugprone-exception-escape)
  // The airline's `slug`, as it came (any value) and as a non-empty text.
  Json slug_value;
  std::optional<std::string> slug;
  // The pilot's id with that airline, as it came.
  Json pilot_id;
  // The airline's `icao` code and `name` as shown, empty when none.
  std::string airline_icao;
  std::string airline_name;
  // The airline switched its EFB off (its `efb` is false; any other value, or none, is on).
  bool efb_off = false;
  friend bool operator==(const Membership&, const Membership&) = default;
};

// The pilot record. Each field is read with its own rule; a value of another type is left
// empty. Never throws on odd input. Copies share the record.
class Pilot {
 public:
  // No pilot: an empty record.
  Pilot();
  template <typename J>
  requires std::same_as<std::remove_cvref_t<J>, Json>
  explicit Pilot(J&& record) : Pilot(Json(std::forward<J>(record)), Read{}) {}

  // The record as it came (the cabin's pack sync reads its airlines).
  const Json& json() const noexcept { return *record_; }
  // `name` as shown: a text as it is, a number as written, empty when none.
  const std::string& name() const noexcept { return name_; }
  // The site's language: a text code, or nothing to follow the system (null or missing);
  // nothing at all when `lang` has another type.
  const std::optional<std::optional<std::string>>& site_lang() const noexcept { return lang_; }
  // The memberships that are records, in order.
  const std::vector<Membership>& memberships() const noexcept { return memberships_; }
  // The text slugs of the memberships, in order.
  std::vector<std::string> airline_slugs() const;
  // The `icao` code of the pilot's own `airline` as shown, empty when none.
  const std::string& own_airline_icao() const noexcept { return own_icao_; }
  // The ACARS channels the crew centre offers this pilot, as they came (null when none).
  const Json& acars_channels() const { return member(*record_, "acars_channels"); }

 private:
  struct Read {};
  Pilot(Json record, Read);

  std::shared_ptr<const Json> record_;
  std::string name_;
  std::string own_icao_;
  std::optional<std::optional<std::string>> lang_;
  std::vector<Membership> memberships_;
};

}  // namespace acars::crewcentre
