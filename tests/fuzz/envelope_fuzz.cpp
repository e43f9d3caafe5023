// Feeds outside bytes to the store envelope and legacy readers; they must never
// throw, and a record that opens must be a JSON object that seals and opens again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "acars/crewcentre/seal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The seeds are sealed under this key, so the fuzzer starts past the tag check.
  static const std::string key(32, 'K');
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto record = acars::crewcentre::decrypt_store(bytes, key)) {
    if (!record->is_object()) std::abort();
    auto again =
        acars::crewcentre::decrypt_store(acars::crewcentre::encrypt_store(*record, key), key);
    if (!again || *again != *record) std::abort();
  }
  if (auto record = acars::crewcentre::unseal(bytes, key)) {
    if (!record->is_object()) std::abort();
  }
  return 0;
}
