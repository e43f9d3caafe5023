#include "acars/aircraft/lvars.hpp"

namespace acars::aircraft {

Json NoWatcher::report() const {
  Json names = Json::object();
  for (const auto& n : names_) names[n] = Json{{"answered", false}, {"values", Json::array()}};
  return Json{{"aircraft", title_}, {"samples", 0}, {"names", std::move(names)}};
}

}  // namespace acars::aircraft
