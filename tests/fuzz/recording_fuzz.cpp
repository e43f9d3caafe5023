// Feeds outside bytes as a recorded-samples file: the reader either gives samples or refuses
// with a BadValue or WrongType, and every sample it gives is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/sim/replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace acars;
  sim::Recording got;
  try {
    got = sim::parse_recording(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const BadValue&) {
    return 0;
  } catch (const WrongType&) {
    return 0;
  }
  std::string written;
  for (const auto& [t, sample] : got) written += sim::recording_line(t, sample);
  const sim::Recording again = sim::parse_recording(written);
  if (again.size() != got.size()) std::abort();
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (to_text(tracking::snapshot_to_json(again[i].second)) !=
        to_text(tracking::snapshot_to_json(got[i].second)))
      std::abort();
  }
  return 0;
}
