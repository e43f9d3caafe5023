// Feeds outside bytes to the sound-pack unpacker. Most inputs describe a pack: the harness
// builds a well-formed ZIP archive of their entries, so the fuzzer spends its time in the
// manifest, WAV and Ogg checks rather than in the ZIP reader. An input that begins as a ZIP
// archive ("PK") is unpacked as it is, one that begins as an Ogg page ("OggS") is decoded as it
// is. A refusal is a PackError, never a crash; what unpacks stays within its caps and keeps
// every recording as it came.
//
// A described pack: one byte of caps (bits 0-1 the unpacked total, bits 2-3 the decoded total:
// the pack's own, 4 KiB, 64 KiB or 1 MiB), then entries, each a tag byte, a two-byte
// little-endian length and that many bytes. The tag's bits 0-2 give the kind (`Kind`), bit 3
// asks for deflate, bits 4-7 number the recording ("r<n>"). Without a manifest entry a valid
// manifest is added last.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "acars/cabin/soundpack.hpp"
#include "acars/cabin/wav.hpp"

namespace fs = std::filesystem;
namespace sp = acars::cabin::soundpack;

namespace {

enum class Kind : std::uint8_t {
  kManifest = 0,      // manifest.json, the bytes as they are
  kWavMade = 1,       // r<n>.wav: a PCM header from the first three bytes, then the samples
  kOgg = 2,           // r<n>.ogg, the bytes as they are
  kWav = 3,           // r<n>.wav, the bytes as they are
  kNamed = 4,         // the name up to the first zero byte, then the content
  kManifestMade = 5,  // a format 1 manifest naming the recordings so far, its cue from the bytes
  kFolder = 6,        // a folder entry named by the bytes
  kEncrypted = 7,     // r<n>.wav as wav_made, encrypted when the ZIP writer can
};

const std::uint64_t kCaps[] = {0, 4096, 65536, 1 << 20};

struct Reader {
  std::string_view rest;
  bool more() const { return rest.size() >= 3; }
  std::uint8_t byte() {
    const auto b = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    return b;
  }
  std::string_view take(std::size_t n) {
    n = std::min(n, rest.size());
    const std::string_view out = rest.substr(0, n);
    rest.remove_prefix(n);
    return out;
  }
};

// The PCM header's fields from the first three bytes: channels 1-3, width 1-2, a rate of the
// table (two of them just outside the range the player takes).
std::string made_wav(std::string_view bytes) {
  static const std::uint32_t kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 7999, 48001};
  const auto at = [&](std::size_t i) {
    return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
  };
  const int channels = 1 + at(0) % 3;
  const int width = 1 + at(1) % 2;
  const std::uint32_t rate = kRates[at(2) % 8];
  const std::string_view samples = bytes.size() > 3 ? bytes.substr(3) : std::string_view();
  return acars::cabin::wav_header(channels, width, rate, samples.size()) + std::string(samples);
}

std::string made_manifest(std::string_view bytes, const std::map<std::string, std::string>& recs) {
  acars::Json names = acars::Json::array();
  for (const auto& [name, data] : recs) names.push_back(name);
  acars::Json entry{{"cue", std::string(bytes.substr(0, 12))},
                    {"files", {{"en", names}}},
                    {"delay", static_cast<int>(bytes.size())}};
  acars::Json m{{"format", 1},
                {"name", "Fuzz"},
                {"languages", acars::Json::array({"en"})},
                {"cues", acars::Json::array({entry})}};
  // The cue's bytes need not be UTF-8.
  return m.dump(-1, ' ', false, acars::Json::error_handler_t::replace);
}

struct Archive {
  zip_t* zip = nullptr;
  // Bytes handed to the ZIP writer stay in place until it closes.
  std::deque<std::string> held;
  std::map<std::string, std::string> recordings;
  bool manifest = false;
  bool encrypted = false;

  // Gives the entry's index, or -1 when the writer refused it.
  zip_int64_t add(const std::string& name, std::string bytes, bool deflate) {
    held.push_back(std::move(bytes));
    const std::string& data = held.back();
    zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
    if (src == nullptr) return -1;
    const zip_int64_t index = zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_RAW);
    if (index < 0) {
      zip_source_free(src);  // a name twice: the writer takes only the first
      return -1;
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                             deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    if (name == "manifest.json")
      manifest = true;
    else if (sp::audio_name_ok(name))
      recordings[name] = data;
    return index;
  }
};

// What the harness put in a described pack.
struct Built {
  std::map<std::string, std::string> recordings;
  bool encrypted = false;
};

// Writes the described pack as a ZIP archive at `file`; sets its caps.
Built build(std::string_view input, const fs::path& file, sp::Limits& limits) {
  Reader in{input};
  const std::uint8_t caps = in.rest.empty() ? 0 : in.byte();
  if (kCaps[caps & 3]) limits.unpacked_bytes = kCaps[caps & 3];
  if (kCaps[(caps >> 2) & 3]) limits.decoded_bytes = kCaps[(caps >> 2) & 3];
  int err = 0;
  Archive a;
  a.zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (a.zip == nullptr) std::abort();
  for (int count = 0; in.more() && count < 90; ++count) {
    const std::uint8_t tag = in.byte();
    const std::size_t length = in.byte() | (std::size_t{in.byte()} << 8);
    const std::string_view bytes = in.take(length);
    const bool deflate = (tag & 8) != 0;
    const std::string number = "r" + std::to_string(tag >> 4);
    switch (static_cast<Kind>(tag & 7)) {
      case Kind::kManifest:
        a.add("manifest.json", std::string(bytes), deflate);
        break;
      case Kind::kWavMade:
        a.add(number + ".wav", made_wav(bytes), deflate);
        break;
      case Kind::kOgg:
        a.add(number + ".ogg", std::string(bytes), deflate);
        break;
      case Kind::kEncrypted: {
        const zip_int64_t index = a.add(number + ".wav", made_wav(bytes), deflate);
        if (index >= 0 && zip_file_set_encryption(a.zip, static_cast<zip_uint64_t>(index),
                                                  ZIP_EM_AES_128, "fuzz") == 0)
          a.encrypted = true;
        break;
      }
      case Kind::kWav:
        a.add(number + ".wav", std::string(bytes), deflate);
        break;
      case Kind::kNamed: {
        const auto end = bytes.find('\0');
        const std::string name(bytes.substr(0, end));
        if (!name.empty())
          a.add(name, end == std::string_view::npos ? "" : std::string(bytes.substr(end + 1)),
                deflate);
        break;
      }
      case Kind::kManifestMade:
        a.add("manifest.json", made_manifest(bytes, a.recordings), deflate);
        break;
      case Kind::kFolder:
        if (!bytes.empty()) zip_dir_add(a.zip, std::string(bytes).c_str(), ZIP_FL_ENC_RAW);
        break;
    }
  }
  if (!a.manifest) a.add("manifest.json", made_manifest("boarding", a.recordings), false);
  if (zip_close(a.zip) != 0) std::abort();
  return {a.recordings, a.encrypted};
}

std::uintmax_t size_of_files(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// What a pack that unpacked must hold: its recordings as they came, a playable decoded copy of
// every Ogg one, all within the caps; and the pack reads back without failing.
void check_unpacked(const fs::path& out, const acars::Json& manifest,
                    const std::map<std::string, std::string>& recordings,
                    const sp::Limits& limits) {
  if (!manifest.is_object() || !manifest.contains("cues") || !manifest["cues"].is_array())
    std::abort();
  for (const auto& [name, data] : recordings) {
    std::ifstream in(out / name, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (kept != data) std::abort();
    if (!name.ends_with(".ogg")) continue;
    std::ifstream wav(out / "decoded" / sp::decoded_name(name), std::ios::binary);
    const std::string decoded((std::istreambuf_iterator<char>(wav)),
                              std::istreambuf_iterator<char>());
    const acars::cabin::WavInfo info = acars::cabin::read_wav_info(decoded);
    if (info.width != 2 || (info.channels != 1 && info.channels != 2) || info.rate < 8000 ||
        info.rate > 48000 || info.frames() == 0)
      std::abort();
  }
  if (size_of_files(out) > limits.unpacked_bytes) std::abort();
  if (fs::exists(out / "decoded") && size_of_files(out / "decoded") > limits.decoded_bytes)
    std::abort();
  const acars::cabin::Pack pack(out, acars::Json::object());
  (void)pack.name(), (void)pack.languages(), (void)pack.delays();
  for (const auto& e : pack.manifest()["cues"])
    if (e.is_object() && e.contains("cue") && e["cue"].is_string())
      for (const fs::path& f : pack.files_for(e["cue"].get<std::string>(), "A320", "en"))
        if (f.parent_path() != out && f.parent_path() != out / "decoded") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path kWork =
      fs::temp_directory_path() / ("acars-fuzz-pack-" + std::to_string(::getpid()));
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("OggS")) {
    try {
      const std::string wav = sp::decode_ogg(bytes, "x.ogg");
      if (wav.size() < 46) std::abort();
    } catch (const sp::PackError&) {
    }
    return 0;
  }
  std::error_code ec;
  fs::remove_all(kWork, ec);
  fs::create_directories(kWork);
  const fs::path archive = kWork / "pack.zip";
  sp::Limits limits;
  Built built;
  if (bytes.starts_with("PK"))
    std::ofstream(archive, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  else
    built = build(bytes, archive, limits);
  try {
    const acars::Json manifest = sp::unpack(archive, kWork / "out", limits);
    if (built.encrypted) std::abort();
    // A raw archive's recordings are not known here; its caps are still checked.
    check_unpacked(kWork / "out", manifest, built.recordings, limits);
  } catch (const sp::PackError&) {
  }
  fs::remove_all(kWork, ec);
  return 0;
}
