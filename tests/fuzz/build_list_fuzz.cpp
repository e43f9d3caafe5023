// Feeds outside bytes as a crew centre's build list to the update check's readers; they
// must never throw, and a list they take must be the asked channel's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace acars::crewcentre::updater;
  // The seeds are signed with the secret key of RFC 8032's first test, so the fuzzer starts past
  // the signature.
  static const std::vector<std::string> kKeys{"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="};
  acars::Json answer;
  try {
    answer = acars::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const acars::BadValue&) {
    return 0;
  }
  SeqMap seq{{"stable", 2}};
  for (const char* channel : {"stable", "beta", "dev"}) {
    if (auto m = signed_manifest(answer, channel, kKeys)) {
      if (m->channel != channel) std::abort();
      manifest_fresh(*m, channel, &seq, 1765782000.0);
      for (const auto& [kind, b] : m->builds) (void)is_newer(b.version, "2.8.98");
    }
  }
  if (answer.is_object() && answer.contains("builds") && answer["builds"].is_object()) {
    for (const auto& [kind, raw] : answer["builds"].items()) {
      if (auto b = build_from_json(raw)) {
        (void)manifest_ok(answer, *b, kind, &seq, kKeys);
        (void)version_key(b->version);
      }
    }
  }
  return 0;
}
