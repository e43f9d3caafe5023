#pragma once
// Gzip as the crew centre receives it: one member at level 6, modification time 0.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace acars::crewcentre {

// `data` compressed.
std::string gzip_bytes(std::string_view data);
// The length of gzip_bytes(data); the output is counted, not kept.
std::size_t gzip_length(std::string_view data);
// Whether gzip_length(data) <= limit. Stops compressing once the output passes `limit`, and
// compresses nothing when even incompressible data of this length would fit. False as well
// when `stop` is set on the way (another thread no longer needs the answer).
bool gzip_fits(std::string_view data, std::size_t limit, const std::atomic<bool>* stop = nullptr);

}  // namespace acars::crewcentre
