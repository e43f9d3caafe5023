#pragma once
// Gzip as the crew centre receives it: one member at level 6, modification time 0.
#include <cstddef>
#include <string>
#include <string_view>

namespace acars::crewcentre {

// `data` compressed.
std::string gzip_bytes(std::string_view data);
// The length of gzip_bytes(data); the output is counted, not kept.
std::size_t gzip_length(std::string_view data);

}  // namespace acars::crewcentre
