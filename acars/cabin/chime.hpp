#pragma once
// The two-note chime played before every announcement, synthesised rather than shipped.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace acars::cabin::chime {

inline constexpr std::string_view kName = "chime-1.wav";
inline constexpr int kRate = 22'050;

// The chime's 16-bit sample values (34,397 of them, mono at RATE).
std::vector<std::int16_t> samples();
// The WAV file's bytes of the chime.
std::string wav_bytes();
// Writes the chime file at `file` (folders created, written beside it and moved over it);
// returns `file`. Throws SystemFailure when it cannot be written.
std::filesystem::path write(const std::filesystem::path& file);
// The chime file in `folder`, written first when it is missing or shorter than 1,000 bytes;
// nothing when it cannot be written or examined.
std::optional<std::filesystem::path> path(const std::filesystem::path& folder);

}  // namespace acars::cabin::chime
