#pragma once
// The few WAV forms the cabin needs: the canonical PCM header, and reading a file's
// parameters and where its samples lie.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string>
#include <string_view>

namespace acars::cabin {

// A WAV file's parameters and the place of its sample data.
struct WavInfo {
  int channels = 0;
  // Bytes per sample.
  int width = 0;
  std::uint32_t rate = 0;
  // 1 for PCM; a compressed form otherwise.
  std::uint16_t format = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t data_bytes = 0;
  std::uint64_t frames() const {
    return channels && width ? data_bytes / (std::uint64_t(channels) * width) : 0;
  }
};

// The 44-byte canonical PCM header for `data_bytes` of samples.
std::string wav_header(int channels, int width, std::uint32_t rate, std::uint64_t data_bytes);

// Reads the header of a WAV stream of `size` bytes; throws BadValue with the reason when
// it is not one. A data chunk that runs past the end is cut to what is there.
WavInfo read_wav_info(std::istream& in, std::uint64_t size);
// The same over bytes in memory.
WavInfo read_wav_info(std::string_view bytes);

// Closes a file being written; on a failure removes it and throws SystemFailure.
void finish_file(std::ofstream& out, const std::filesystem::path& file);
// Writes bytes into a new file; on a failure removes it and throws SystemFailure.
void write_bytes(const std::filesystem::path& file, std::string_view bytes);
// Moves a finished temporary file or folder over its final name; on a failure removes the
// temporary and throws SystemFailure.
void move_into_place(const std::filesystem::path& part, const std::filesystem::path& final_path);

}  // namespace acars::cabin
