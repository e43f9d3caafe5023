#include "acars/aircraft/mobiflight.hpp"

namespace acars::aircraft {

Json NoRunner::finish() {
  return Json{{"aircraft", title_},
              {"listed", 0},
              {"watched", 0},
              {"changed", Json::object()},
              {"error", std::string(NO_RUNNER_ERROR)}};
}

}  // namespace acars::aircraft
