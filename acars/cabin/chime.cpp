/*
 * Synthesises the two-note chime from decaying sine tones and keeps it on disk as a WAV file.
 * path() is the way in for playback: it calls write() when the file is missing or too short,
 * write() takes its content from wav_bytes(), and that packs the numbers samples() computes. No
 * state is held between calls.
 */
#include "acars/cabin/chime.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "acars/cabin/wav.hpp"
#include "acars/common/errors.hpp"

namespace acars::cabin::chime {

namespace fs = std::filesystem;

namespace {

struct Note {
  double hz;
  double seconds;
};
constexpr Note kNotes[] = {{659.25, 0.55}, {523.25, 0.95}};
constexpr double kGap = 0.06;
constexpr double kLevel = 0.32;
constexpr double kAttack = 0.01;

// floor(RATE x seconds), safe against a product that lands a hair under a whole number.
std::size_t count_of(double seconds) {
  // 0.55 s makes 12,127.5 samples and counts as 12,127; with 1,323 for the gap and 20,947 for the
  // second note the chime has 34,397.
  return static_cast<std::size_t>(std::floor(kRate * seconds + 1e-9));
}

}  // namespace

std::vector<std::int16_t> samples() {
  std::vector<double> values;
  const double attack = static_cast<double>(count_of(kAttack));
  for (std::size_t k = 0; k < std::size(kNotes); ++k) {
    if (k > 0) values.insert(values.end(), count_of(kGap), 0.0);
    const auto [f, d] = kNotes[k];
    const std::size_t n = count_of(d);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // The octave adds a quarter of the fundamental, so dividing by 1.25 keeps the sum within -1
      // to 1. The linear attack over 220 samples avoids a click, and the decay reaches exp(-4.2),
      // about 0.015, at the note's end.
      const double tone =
          std::sin(2 * std::numbers::pi * f * t) + 0.25 * std::sin(4 * std::numbers::pi * f * t);
      values.push_back(tone / 1.25 * std::min(1.0, static_cast<double>(i) / attack) *
                       std::exp(-4.2 * t / d));
    }
  }
  std::vector<std::int16_t> out;
  out.reserve(values.size());
  // nearbyint rounds half to even, like the usual reference arithmetic.
  for (double v : values)
    out.push_back(static_cast<std::int16_t>(
        std::clamp(std::nearbyint(v * kLevel * 32767), -32767.0, 32767.0)));
  return out;
}

std::string wav_bytes() {
  const std::vector<std::int16_t> s = samples();
  std::string out = wav_header(1, 2, kRate, s.size() * 2);
  for (std::int16_t v : s) {
    const auto u = static_cast<std::uint16_t>(v);
    // Low byte first, as WAV requires, whatever the machine's byte order.
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

fs::path write(const fs::path& file) {
  std::error_code ec;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec)
      throw SystemFailure("can't make " + file.parent_path().string() + ": " + ec.message(),
                          ec.value());
  }
  // The process id keeps two running programs from sharing one temporary file.
  const fs::path tmp = file.parent_path() /
                       ("." + file.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  const std::string bytes = wav_bytes();
  write_bytes(tmp, bytes);
  move_into_place(tmp, file);
  return file;
}

std::optional<fs::path> path(const fs::path& folder) {
  const fs::path file = folder / kName;
  try {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size < 1000) write(file);
    return file;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace acars::cabin::chime
