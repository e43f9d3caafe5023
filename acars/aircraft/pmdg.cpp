#include "acars/aircraft/pmdg.hpp"

namespace acars::aircraft {

Json NoFeed::report() const {
  return Json{{"aircraft", title_},
              {"updates", 0},
              {"turned_on", false},
              {"last", nullptr},
              {"compared", Json::object()}};
}

}  // namespace acars::aircraft
