#include "acars/aircraft/addon_reads.hpp"

namespace acars::aircraft {

void NoReaders::add(std::unique_ptr<AddonReader> reader) {
  if (!reader) return;
  try {
    reader->close();
  } catch (...) {
    // A reader that cannot close is dropped all the same.
  }
}

Json NoReaders::report() const {
  return Json{{"on", false}, {"readers", Json::object()}, {"switches", Json::object()}};
}

}  // namespace acars::aircraft
