// Feeds outside bytes to the sound-pack unpacker as a ZIP archive, and to the Ogg decoder
// directly; a refusal is a PackError, never a crash, and what unpacks stays within its caps.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "acars/cabin/soundpack.hpp"

namespace fs = std::filesystem;
namespace sp = acars::cabin::soundpack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path work = fs::temp_directory_path() / ("acars-fuzz-pack-" + std::to_string(::getpid()));
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work);
  const fs::path archive = work / "pack.zip";
  std::ofstream(archive, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  try {
    const acars::Json manifest = sp::unpack(archive, work / "out");
    if (!manifest.is_object()) std::abort();
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(work / "out"))
      if (e.is_regular_file()) total += e.file_size();
    if (total > sp::MAX_UNPACKED_BYTES + sp::MAX_DECODED_BYTES) std::abort();
  } catch (const sp::PackError&) {
  }
  try {
    const std::string wav = sp::decode_ogg(bytes, "x.ogg");
    if (wav.size() < 46) std::abort();
  } catch (const sp::PackError&) {
  }
  fs::remove_all(work, ec);
  return 0;
}
