/*
 * Builds and parses RIFF/WAVE headers and finishes files on disk. Reading walks the chunks from
 * byte 12, takes the parameters from "fmt " and stops at "data", so only headers are read and the
 * samples stay in the stream. For output, bytes are written, the stream is closed and checked, and
 * a finished temporary can then be renamed to its final name. No state is kept between calls.
 */
#include "acars/cabin/wav.hpp"

#include <sstream>

#include "acars/common/errors.hpp"

namespace acars::cabin {

namespace {

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
// Little-endian: starts at the highest byte and shifts down, so 44 AC gives 0xAC44 = 44100. n may
// be at most 4.
std::uint32_t get(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::string wav_header(int channels, int width, std::uint32_t rate, std::uint64_t data_bytes) {
  std::string h;
  h.reserve(44);
  // Capped so that the RIFF size, 36 + data, still fits 32 bits: 5,000,000,000 bytes become
  // 4,294,967,259.
  const auto data =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xffffffffu - 36));
  h += "RIFF";
  put32(h, 36 + data);
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, 1);
  put16(h, static_cast<std::uint32_t>(channels));
  put32(h, rate);
  put32(h, rate * static_cast<std::uint32_t>(channels * width));
  put16(h, static_cast<std::uint32_t>(channels * width));
  put16(h, static_cast<std::uint32_t>(width * 8));
  h += "data";
  put32(h, data);
  return h;
}

WavInfo read_wav_info(std::istream& in, std::uint64_t size) {
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12) ||
      std::string_view(reinterpret_cast<char*>(head), 4) != "RIFF" ||
      std::string_view(reinterpret_cast<char*>(head) + 8, 4) != "WAVE")
    throw BadValue("file does not start with RIFF id");
  WavInfo info;
  bool have_fmt = false;
  std::uint64_t pos = 12;
  while (pos + 8 <= size) {
    unsigned char ch[8];
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in.read(reinterpret_cast<char*>(ch), 8)) break;
    const std::string_view id(reinterpret_cast<char*>(ch), 4);
    const std::uint64_t len = get(ch + 4, 4);
    pos += 8;
    if (id == "fmt ") {
      if (len < 16) throw BadValue("fmt chunk is too short");
      // Zeroed because a 16-byte chunk fills only the front; longer ones are read up to 40 bytes.
      unsigned char f[40] = {};
      if (!in.read(reinterpret_cast<char*>(f),
                   static_cast<std::streamsize>(std::min<std::uint64_t>(len, 40))))
        throw BadValue("fmt chunk is cut off");
      info.format = static_cast<std::uint16_t>(get(f, 2));
      info.channels = static_cast<int>(get(f + 2, 2));
      info.rate = get(f + 4, 4);
      const int bits = static_cast<int>(get(f + 14, 2));
      // Rounds up to whole bytes: 12 bits take 2, 20 bits take 3.
      info.width = (bits + 7) / 8;
      // The extensible form names its real format in its sub-format.
      if (info.format == 0xfffe && len >= 26)
        info.format = static_cast<std::uint16_t>(get(f + 24, 2));
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) throw BadValue("data chunk before fmt chunk");
      info.data_offset = pos;
      // The loop condition keeps pos within size, so the subtraction can't wrap.
      info.data_bytes = std::min(len, size - pos);
      return info;
    }
    // Chunks are padded to even length: len 5 skips 6 bytes. The next turn seeks to pos, however
    // much was read here.
    pos += len + (len & 1);
  }
  throw BadValue(have_fmt ? "data chunk missing" : "fmt chunk missing");
}

WavInfo read_wav_info(std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  return read_wav_info(in, bytes.size());
}

void finish_file(std::ofstream& out, const std::filesystem::path& file) {
  // Closing flushes the buffer, so a late write error shows here; earlier failures remain in the
  // stream state, which is why write_bytes checks nothing itself.
  out.close();
  if (!out) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    throw SystemFailure("can't write " + file.string(), EIO);
  }
}

void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  finish_file(out, file);
}

void move_into_place(const std::filesystem::path& part, const std::filesystem::path& final_path) {
  std::error_code ec;
  std::filesystem::rename(part, final_path, ec);
  if (ec) {
    // A separate code keeps the cleanup from overwriting the rename's error, which the exception
    // reports.
    std::error_code ignored;
    std::filesystem::remove_all(part, ignored);
    throw SystemFailure("can't move " + part.string() + ": " + ec.message(), ec.value());
  }
}

}  // namespace acars::cabin
