#pragma once
// The one record type for everything that crosses the network or the disk.
#include <nlohmann/json.hpp>

namespace acars {

using Json = nlohmann::ordered_json;

}  // namespace acars
