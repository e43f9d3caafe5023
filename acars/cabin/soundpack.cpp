/*
 * Gets an airline's sound pack onto disk once per version and picks its recordings for a cue. A
 * booking yields a slug and a block; ensure() checks both, downloads to a part file, verifies size
 * and checksum, lets unpack() fill a temporary folder and moves that into place. A Pack built over
 * the finished folder reads the manifest once and answers from that copy. What calls share lies
 * mostly on disk, in folder names made of version and checksum, which prune() reads back when it
 * deletes old versions.
 */
#include "acars/cabin/soundpack.hpp"

#include <fnmatch.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "acars/base/config.hpp"
#include "acars/cabin/wav.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/text.hpp"
#include "acars/crewcentre/crew_centre.hpp"

namespace acars::cabin {

namespace soundpack {

namespace {

// These tests compare ASCII ranges, so the locale can't widen what counts as a digit or letter.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool whole_in(const Json& v, std::int64_t above, std::int64_t at_most) {
  if (!v.is_number_integer()) return false;
  // An unsigned value above INT64_MAX would not survive the signed read below, so it is refused
  // first.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return false;
  const auto n = v.get<std::int64_t>();
  return n > above && n <= at_most;
}

// The pack version folders' form.
std::optional<long> version_of(const std::string& name) {
  // Accepts what folder_name() makes: 1 to 9 digits, a dash and 12 lowercase hex digits. In
  // "12-0123456789ab" the dash is at 2 and the length is 2 + 13 = 15. Nine digits at most also
  // keep std::stol in range.
  const auto dash = name.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 9 || name.size() != dash + 13)
    return std::nullopt;
  for (std::size_t i = 0; i < dash; ++i)
    if (!is_digit(name[i])) return std::nullopt;
  for (std::size_t i = dash + 1; i < name.size(); ++i)
    if (!is_digit(name[i]) && !(name[i] >= 'a' && name[i] <= 'f')) return std::nullopt;
  return std::stol(name.substr(0, dash));
}

// symlink_status() doesn't follow links, so a link to a folder gives false, as does a missing
// path. The deleting functions rely on this to leave links alone.
bool real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// A name taken raw from a ZIP need not be UTF-8, so bad bytes are replaced before it is cut and
// put in an error text.
std::string in_quotes(std::string_view name) {
  return "\"" + utf8_cut(utf8_replace_invalid(name), 60) + "\"";
}

}  // namespace

fs::path root() { return base::user_folder() / "sound-packs"; }

// The slug becomes a folder name. Since it starts with a letter or digit and holds no dot or
// slash, it can't be ".." or a longer path. The empty test must come before slug[0] is read.
bool valid_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 80 || !is_lower_alnum(slug[0])) return false;
  return std::all_of(slug.begin(), slug.end(),
                     [](char c) { return is_lower_alnum(c) || c == '_' || c == '-'; });
}

bool is_external(std::string_view url) { return crewcentre::external_url_ok(url); }

// Once this gives true, the at() and get() calls on id, version, size and sha256 in folder_name()
// and ensure() can't throw. The url and name may be absent or null.
bool valid_block(const Json& block) {
  if (!block.is_object()) return false;
  auto at = [&](const char* k) -> const Json* {
    auto it = block.find(k);
    return it == block.end() ? nullptr : &*it;
  };
  const Json* id = at("id");
  const Json* version = at("version");
  const Json* size = at("size");
  const Json* sha = at("sha256");
  if (!id || !whole_in(*id, 0, INT64_MAX)) return false;
  // Nine digits is the most version_of() reads back; a longer version would make a folder that
  // prune() doesn't recognise.
  if (!version || !whole_in(*version, 0, 999'999'999)) return false;
  if (!size || !whole_in(*size, 0, kMaxPackBytes)) return false;
  if (!sha || !sha->is_string()) return false;
  const auto& hex = sha->get_ref<const std::string&>();
  if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), is_hex)) return false;
  // A missing, null or empty url passes, because ensure() then builds the path from id and
  // version.
  if (const Json* url = at("url"); url && !url->is_null()) {
    if (!url->is_string()) return false;
    const auto& u = url->get_ref<const std::string&>();
    if (!u.empty() && !is_external(u)) {
      // A url that isn't external must be a path below the API prefix; the pieces refused next
      // could climb out of it or add a query or fragment.
      if (!u.starts_with(kApiPrefix)) return false;
      for (const char* bad : {"..", "//", "?", "#", "\\"})
        if (u.find(bad) != std::string::npos) return false;
    }
  }
  if (const Json* name = at("name"); name && !name->is_null() && !name->is_string()) return false;
  return true;
}

// Version 7 with a checksum starting 0123456789ABCDEF gives "7-0123456789ab". A changed checksum
// under the same version therefore gets its own folder. The block must have passed valid_block().
std::string folder_name(const Json& block) {
  return std::to_string(block.at("version").get<std::int64_t>()) + "-" +
         ascii_lower(block.at("sha256").get<std::string>()).substr(0, 12);
}

// Checks nothing itself: slug and block must be valid before the path is used.
fs::path pack_path(std::string_view slug, const Json& block, const std::optional<fs::path>& base) {
  return base.value_or(root()) / std::string(slug) / folder_name(block);
}

// The first key found wins, tried from v4 down. A key holding null still counts as present and
// gives {true, null}, so older keys are not consulted.
std::pair<bool, Json> block_of(const Json& booking) {
  if (!booking.is_object()) return {false, nullptr};
  for (const char* key : {"sound_pack_v4", "sound_pack_v3", "sound_pack_v2", "sound_pack"})
    if (auto it = booking.find(key); it != booking.end()) return {true, *it};
  return {false, nullptr};
}

// Without a valid slug the result is empty throughout, even when the booking carries a block. With
// one, the flag tells a booking that has no pack key from one whose key is null.
std::tuple<std::optional<std::string>, bool, Json> booked(const Json& booking) {
  if (!booking.is_object()) return {std::nullopt, false, nullptr};
  auto airline = booking.find("airline");
  if (airline == booking.end() || !airline->is_object()) return {std::nullopt, false, nullptr};
  auto slug = airline->find("slug");
  if (slug == airline->end() || !slug->is_string() || !valid_slug(slug->get<std::string>()))
    return {std::nullopt, false, nullptr};
  auto [present, block] = block_of(booking);
  return {slug->get<std::string>(), present, block};
}

// ---------------------------------------------------------------- fetching

namespace {

// Failures are ignored. For a symbolic link, remove_all() deletes the link and not what it points
// to.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// A version folder counts only once it holds its manifest: a folder without one is damaged.
bool present(const fs::path& version) {
  std::error_code ec;
  return fs::is_regular_file(version / "manifest.json", ec);
}

}  // namespace

// Returns without any download when the version's folder already holds a manifest. Otherwise the
// final name is filled only after size, checksum and every entry have passed, so a failed attempt
// leaves no half-made pack there.
fs::path ensure(crewcentre::CrewCentre& client, std::string_view slug, const Json& block,
                const std::optional<fs::path>& base) {
  if (!valid_slug(slug) || !valid_block(block))
    throw PackError("the crew centre's sound pack details aren't valid");
  fs::path target = pack_path(slug, block, base);
  if (present(target)) return target;
  std::error_code ec;
  const fs::path airline = target.parent_path();
  fs::create_directories(airline, ec);
  if (ec) throw SystemFailure("can't make " + airline.string() + ": " + ec.message(), ec.value());
  const std::string name = folder_name(block);
  // Both working names lie in the airline's own folder, with the endings prune() looks for when it
  // clears leftovers.
  const fs::path tmp = airline / (name + ".tmp");
  const fs::path part = airline / ("." + name + ".zip.part");
  // unpack() refuses a destination that exists, so the remains of an interrupted run must go
  // first.
  remove_quietly(tmp);

  // Runs on each way out, including a throw. The error-code overloads keep the destructor from
  // throwing while another exception is on its way.
  struct Cleanup {
    fs::path part, tmp;
    bool keep_tmp = false;
    ~Cleanup() {
      std::error_code e;
      fs::remove(part, e);
      if (!keep_tmp) fs::remove_all(tmp, e);
    }
  } cleanup{part, tmp};

  const std::string url =
      block.contains("url") && block["url"].is_string() ? block["url"].get<std::string>() : "";
  const std::int64_t size = block.at("size").get<std::int64_t>();
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) throw SystemFailure("can't write " + part.string(), EACCES);
    if (!url.empty() && is_external(url)) {
      crewcentre::download_external(url, out, size, client.identity());
    } else {
      // With no url, id 5 and version 3 give the prefix followed by "5/3".
      const std::string path = url.empty()
                                   ? std::string(kApiPrefix) +
                                         std::to_string(block.at("id").get<std::int64_t>()) + "/" +
                                         std::to_string(block.at("version").get<std::int64_t>())
                                   : url;
      client.download(path, out, {}, crewcentre::kDownloadChunk, size);
    }
    // Closing flushes the last buffered bytes, so a full disk shows in the stream state here and
    // not later as a wrong size.
    out.close();
    if (!out) throw SystemFailure("can't write " + part.string(), EIO);
  }
  const auto got = fs::file_size(part);
  if (static_cast<std::int64_t>(got) != size)
    throw PackError("the download was " + std::to_string(got) + " bytes, not " +
                    std::to_string(size));
  // valid_block() accepts capital hex digits, so the expected checksum is lowered before
  // comparing. The separate exception type lets a caller tell this case from other pack errors.
  if (hex_encode(sha256_file(part)) != ascii_lower(block.at("sha256").get<std::string>()))
    throw ChecksumChanged("the download doesn't match its checksum");
  unpack(part, tmp);
  if (present(target)) return target;  // another process finished first
  // What is left under the target name has no manifest and so counts as damaged; it must go to
  // free the name for the move.
  remove_quietly(target);
  try {
    move_into_place(tmp, target);
  } catch (const SystemFailure&) {
    // Another process may have put its folder in place between the test above and the move. The
    // same name means the same version and checksum start, so its folder is used; otherwise the
    // failure stands.
    if (present(target)) return target;
    throw;
  }
  return target;
}

// ---------------------------------------------------------------- unpacking

bool audio_name_ok(std::string_view name) {
  // Both ZIP entries and names listed in a manifest must pass this. "cabin_1.ogg" passes;
  // "Chime.wav" fails for its capital and "a.b.ogg" for the inner dot. With no slash allowed, the
  // file lands directly in the pack folder.
  std::string_view stem;
  if (name.ends_with(".ogg") || name.ends_with(".wav"))
    stem = name.substr(0, name.size() - 4);
  else
    return false;
  if (stem.empty() || stem.size() > 60) return false;
  if (!std::all_of(stem.begin(), stem.end(),
                   [](char c) { return is_lower_alnum(c) || c == '_' || c == '-'; }))
    return false;
  // Windows reserves these names whatever the extension, so "nul.wav" is refused on every system
  // and one pack works on all of them.
  for (const char* device : {"con", "prn", "aux", "nul"})
    if (stem == device) return false;
  // Covers com0 to com9 and lpt0 to lpt9; "com12" has five characters and is allowed.
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && is_digit(stem[3]))
    return false;
  return true;
}

// Turns a reader failure into a PackError that names the entry, then accepts 16-bit PCM, mono or
// stereo, from 8000 to 48000 Hz with both ends included. decode() holds Ogg files to the same
// channels and rates.
void check_wav(std::string_view bytes, std::string_view name) {
  WavInfo info;
  try {
    info = read_wav_info(bytes);
  } catch (const std::exception& e) {
    throw PackError(std::string(name) + " isn't a WAV file (" + e.what() + ")");
  }
  if (info.width != 2 || info.format != 1 || (info.channels != 1 && info.channels != 2))
    throw PackError(std::string(name) + " isn't 16-bit PCM audio");
  if (info.rate < 8000 || info.rate > 48000)
    throw PackError(std::string(name) + " has an unusual sample rate");
}

// Checks the outer shape alone: an object, format equal to 1 (1.0 counts too) and a cues array.
// The entries inside are unchecked, which is why each reader of the cues tests types again.
Json check_manifest(std::string_view bytes) {
  Json m;
  try {
    m = parse_json(bytes);
  } catch (const std::exception&) {
    throw PackError("manifest.json can't be read");
  }
  const auto fmt = m.is_object() ? m.find("format") : m.end();
  const bool format_one =
      m.is_object() && fmt != m.end() && fmt->is_number() && fmt->get<double>() == 1;
  if (!format_one || !m.contains("cues") || !m["cues"].is_array())
    throw PackError("manifest.json isn't a format 1 sound pack");
  return m;
}

// "chime.ogg" becomes "chime.wav".
std::string decoded_name(std::string_view name) {
  const auto dot = name.rfind('.');
  return std::string(name.substr(0, dot)) + ".wav";
}

namespace {

// Views the caller's bytes without owning them, so they must outlive the decoder. pos never passes
// the end.
struct Memory {
  std::string_view bytes;
  std::size_t pos = 0;
};

// Follows the fread contract that libvorbisfile expects: it returns items, not bytes, and 0 at the
// end. With 100 bytes left and 8192 asked for at size 1, it copies 100, then gives 0 on the next
// call.
std::size_t mem_read(void* ptr, std::size_t size, std::size_t n, void* src) {
  auto* m = static_cast<Memory*>(src);
  const std::size_t want = size * n;
  const std::size_t got = std::min(want, m->bytes.size() - m->pos);
  std::memcpy(ptr, m->bytes.data() + m->pos, got);
  m->pos += got;
  return size ? got / size : 0;
}

std::string vorbis_kind(int code) {
  switch (code) {
    case OV_EREAD:
      return "OV_EREAD";
    case OV_ENOTVORBIS:
      return "OV_ENOTVORBIS";
    case OV_EVERSION:
      return "OV_EVERSION";
    case OV_EBADHEADER:
      return "OV_EBADHEADER";
    case OV_EFAULT:
      return "OV_EFAULT";
    case OV_EBADLINK:
      return "OV_EBADLINK";
    case OV_EINVAL:
      return "OV_EINVAL";
    default:
      return "OV_ERROR " + std::to_string(code);
  }
}

// Decodes the recording, handing each block of samples to `sink`; gives (channels, rate, bytes).
struct Decoded {
  int channels;
  long rate;
  // Counts sample bytes without the 44-byte WAV header.
  std::uint64_t bytes;
};
// The budget covers the samples plus a WAV header. The sink may have received blocks before a
// throw, so a caller must discard its partial output.
Decoded decode(std::string_view bytes, std::string_view name, std::uint64_t budget,
               const std::function<void(const char*, std::size_t)>& sink) {
  Memory mem{bytes};
  OggVorbis_File vf;
  // Read as a stream: a seekable open walks every link of a chained file at once and keeps
  // each link's set-up, so thousands of tiny links would take memory far beyond their size.
  const ov_callbacks cb{mem_read, nullptr, nullptr, nullptr};
  if (int rc = ov_open_callbacks(&mem, &vf, nullptr, 0, cb); rc < 0)
    throw PackError(std::string(name) + " isn't an Ogg Vorbis file (" + vorbis_kind(rc) + ")");
  // Frees the decoder on return and on each throw below. It is set up after the open because a
  // failed open leaves nothing to clear.
  struct Closer {
    OggVorbis_File* vf;
    ~Closer() { ov_clear(vf); }
  } closer{&vf};
  const vorbis_info* info = ov_info(&vf, -1);
  const std::string unplayable = std::string(name) + " isn't mono or stereo sound ACARS can play";
  if (!info || (info->channels != 1 && info->channels != 2) || info->rate < 8000 ||
      info->rate > 48000)
    throw PackError(unplayable);
  const int channels = info->channels;
  const long rate = info->rate;
  std::uint64_t total = 0;
  char buf[8192];
  while (true) {
    int section = 0;
    // The arguments ask for little-endian, 2-byte, signed samples, the layout of 16-bit WAV data,
    // so blocks go to the sink unchanged.
    const long n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &section);
    if (n == 0) break;
    // A hole is a gap in the stream's data; decoding goes on after it, so a slightly damaged
    // recording still plays.
    if (n == OV_HOLE) continue;
    if (n < 0)
      throw PackError(std::string(name) + " isn't an Ogg Vorbis file (" +
                      vorbis_kind(static_cast<int>(n)) + ")");
    // A second logical stream (a chained file) is no single recording; refusing it also
    // stops a file of tiny links from costing a decoder set-up per link.
    if (section != 0) throw PackError(std::string(name) + " holds more than one Ogg stream");
    const vorbis_info* now = ov_info(&vf, section);
    if (!now || now->channels != channels || now->rate != rate) throw PackError(unplayable);
    // Tested before the sink sees the block, so output never exceeds the budget. With a budget of
    // 100, a first block of 56 bytes just fits (44 + 56) and one of 57 throws.
    if (total + 44 + static_cast<std::uint64_t>(n) > budget)
      throw PackError("the pack's recordings are too large once decoded");
    total += static_cast<std::uint64_t>(n);
    sink(buf, static_cast<std::size_t>(n));
  }
  // A file that opens but yields no samples is refused.
  if (total == 0) throw PackError(unplayable);
  return {channels, rate, total};
}

}  // namespace

// Holds all samples in memory, because the header placed before them needs their final size.
std::string decode_ogg(std::string_view bytes, std::string_view name) {
  std::string samples;
  const Decoded d = decode(bytes, name, kMaxDecodedBytes,
                           [&](const char* p, std::size_t n) { samples.append(p, n); });
  return wav_header(d.channels, 2, static_cast<std::uint32_t>(d.rate), d.bytes) + samples;
}

// Streams the samples to disk and so avoids holding them in memory. Returns the size of the
// finished file, header included, which unpack() subtracts from the budget for the next recording.
std::uint64_t decode_ogg_to(std::string_view bytes, std::string_view name, const fs::path& file,
                            std::uint64_t budget) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw SystemFailure("can't write " + file.string(), EACCES);
  out << wav_header(1, 2, 8000, 0);  // filled in once the size is known
  try {
    const Decoded d = decode(bytes, name, budget, [&](const char* p, std::size_t n) {
      out.write(p, static_cast<std::streamsize>(n));
    });
    // The final header overwrites the placeholder in place, so both must have the same length, 44
    // bytes, or the samples behind would be damaged.
    out.seekp(0);
    out << wav_header(d.channels, 2, static_cast<std::uint32_t>(d.rate), d.bytes);
    out.close();
    if (!out) throw SystemFailure("can't write " + file.string(), EIO);
    return 44 + d.bytes;
  } catch (...) {
    // Decoder and disk failures both end here: the file is closed, the partial recording removed
    // and the original exception passed on.
    out.close();
    std::error_code ec;
    fs::remove(file, ec);
    throw;
  }
}

namespace {

struct ZipCloser {
  // zip_discard() closes the archive without writing anything back, which suits one opened
  // read-only.
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

}  // namespace

// Goes over the archive twice: names first, before anything is created, then contents. On a throw,
// dest stays behind partly filled, and the caller removes it, as ensure() does through its
// Cleanup.
Json unpack(const fs::path& archive, const fs::path& dest, const Limits& limits) {
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive.c_str(), ZIP_RDONLY, &err));
  if (!z) {
    // Separates trouble with the machine, such as an unreadable file or no memory, from an archive
    // that is itself bad.
    if (err == ZIP_ER_OPEN || err == ZIP_ER_READ || err == ZIP_ER_MEMORY)
      throw SystemFailure("can't open " + archive.string(), err == ZIP_ER_MEMORY ? ENOMEM : EIO);
    throw PackError("the pack isn't a ZIP file (BadZipFile)");
  }
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxEntries)
    throw PackError("the pack has too many files");
  struct Entry {
    zip_uint64_t index;
    std::string name;
  };
  std::vector<Entry> entries;
  std::set<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    // The raw flag gives the name's bytes unconverted, so the duplicate test and the name rule
    // judge the same text. A null name becomes an empty one, which the name rule refuses later.
    const char* n = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::string name = n ? n : "";
    if (!names.insert(name).second) throw PackError("the pack names a file twice");
    entries.push_back({static_cast<zip_uint64_t>(i), std::move(name)});
  }
  if (!names.contains("manifest.json")) throw PackError("the pack has no manifest.json");
  // create_directory() gives false when the folder exists, so files of two runs are never mixed.
  if (!fs::create_directory(dest))
    throw SystemFailure("the unpacking folder exists already: " + dest.string(), EEXIST);

  Json manifest;
  std::uint64_t total = 0, decoded = 0;
  for (const Entry& e : entries) {
    zip_stat_t st;
    zip_stat_init(&st);
    const bool stat_ok = zip_stat_index(z.get(), e.index, ZIP_FL_ENC_RAW, &st) == 0;
    const bool manifest_entry = e.name == "manifest.json";
    const bool folder = e.name.ends_with("/");
    const bool encrypted =
        stat_ok && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    if ((!manifest_entry && !audio_name_ok(e.name)) || folder || encrypted)
      throw PackError("the pack holds a file it shouldn't (" + in_quotes(e.name) + ")");
    if (!stat_ok || !(st.valid & ZIP_STAT_SIZE))
      throw PackError(e.name + " can't be read (BadZipFile)");
    const std::uint64_t cap = manifest_entry ? kMaxManifestBytes : kMaxFileBytes;
    // The declared size is limited before a buffer of that size is allocated.
    if (st.size > cap) throw PackError(e.name + " is too large");

    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(z.get(), e.index, 0));
    if (!f) throw PackError(e.name + " can't be read (BadZipFile)");
    // One spare byte exposes an entry longer than declared: at 100 declared bytes the buffer holds
    // 101, and if the last is filled, got differs from st.size.
    std::string bytes(static_cast<std::size_t>(st.size) + 1, '\0');
    std::size_t got = 0;
    // zip_fread() may return less than asked for, so reading repeats until the buffer is full or
    // the entry ends.
    while (got < bytes.size()) {
      const zip_int64_t n = zip_fread(f.get(), bytes.data() + got, bytes.size() - got);
      if (n < 0) throw PackError(e.name + " can't be read (BadZipFile)");
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (got != st.size) throw PackError(e.name + " isn't the size it says");
    // Counts bytes as they come out of the ZIP, manifest included; decoded sound has its own limit
    // below.
    total += got;
    if (total > limits.unpacked_bytes) throw PackError("the pack unpacks too large");

    if (manifest_entry) {
      manifest = check_manifest(bytes);
    } else if (e.name.ends_with(".ogg")) {
      // The separate folder keeps a decoded "chime.ogg" from overwriting a "chime.wav" that the
      // pack also holds.
      const fs::path folder_path = dest / "decoded";
      fs::create_directories(folder_path);
      // The subtraction can't wrap: each call returns at most the budget it was given, so decoded
      // stays within limits.decoded_bytes.
      decoded += decode_ogg_to(bytes, e.name, folder_path / decoded_name(e.name),
                               limits.decoded_bytes - decoded);
    } else {
      check_wav(bytes, e.name);
    }
    // An entry is written under its own name after its content passed, so an Ogg file stays beside
    // its decoded copy.
    write_bytes(dest / e.name, bytes);
  }
  return manifest;
}

// ---------------------------------------------------------------- keeping the cache small

void prune(std::string_view slug, std::string_view keep, const std::optional<fs::path>& base) {
  // Also deletes the working files of an ensure() still running for this airline, so it must not
  // overlap with one. `keep` is a version folder's name, as folder_name() gives it.
  const fs::path airline = base.value_or(root()) / std::string(slug);
  if (!real_dir(airline)) return;
  std::vector<std::pair<long, fs::path>> versions;
  std::error_code ec;
  for (fs::directory_iterator it(airline, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e2;
    const bool link = it->is_symlink(e2);
    // Leftovers of interrupted downloads go whatever their version; links with such names stay.
    if ((name.ends_with(".tmp") || name.ends_with(".zip.part")) && !link) {
      remove_quietly(it->path());
      continue;
    }
    if (auto v = version_of(name); v && real_dir(it->path())) versions.emplace_back(*v, it->path());
  }
  // Newest first; folders with the same version number keep the order in which they were listed.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // Were kKeepVersions 2, versions 9, 8 and 7 would lose 7, unless `keep` names it: the pack in
  // use is spared at any age.
  for (std::size_t i = kKeepVersions; i < versions.size(); ++i)
    if (versions[i].second.filename() != keep) remove_quietly(versions[i].second);
}

std::vector<std::string> remove_others(std::string_view keep, const std::optional<fs::path>& base) {
  std::vector<std::string> removed;
  const fs::path folder = base.value_or(root());
  // An invalid `keep` would match no folder, and every airline's packs would then be deleted, so
  // nothing is done.
  if (!valid_slug(keep) || !real_dir(folder)) return removed;
  std::error_code ec;
  const fs::path resolved = fs::canonical(folder, ec);
  if (ec) return removed;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!valid_slug(name) || name == keep || !real_dir(it->path())) continue;
    std::error_code e2;
    // The resolved folder must lie directly inside the resolved root; one that leads elsewhere or
    // can't be resolved is skipped.
    if (fs::canonical(it->path(), e2).parent_path() != resolved || e2) continue;
    remove_quietly(it->path());
    // Lists each folder whose removal was attempted, since remove_quietly() reports no failure.
    removed.push_back(name);
  }
  return removed;
}

}  // namespace soundpack

// ---------------------------------------------------------------- picking the recordings

namespace {

// Lower ranks win: 0 the exact type, 1 a wildcard, 2 a generic entry; none leaves it out.
std::optional<int> type_rank(const Json& entry, const std::optional<std::string>& aircraft_type) {
  // Missing, null or empty types make an entry generic.
  auto it = entry.find("types");
  if (it == entry.end() || it->is_null() || (it->is_array() && it->empty())) return 2;
  // With no known aircraft type, entries tied to types are left out and generic ones remain.
  if (!it->is_array() || !aircraft_type) return std::nullopt;
  const std::string type = ascii_upper(*aircraft_type);
  bool wildcard = false;
  for (const Json& item : *it) {
    if (!item.is_string()) continue;
    const std::string pattern = ascii_upper(item.get<std::string>());
    // An exact match ends the search even after a wildcard hit: ["A32*", "A320"] gives 0 for
    // "a320", as both sides are compared in capitals.
    if (pattern == type) return 0;
    // A pattern without a final star is compared as plain text, so "A3?0" doesn't match A320.
    if (pattern.ends_with("*") && ::fnmatch(pattern.c_str(), type.c_str(), 0) == 0) wildcard = true;
  }
  if (wildcard) return 1;
  return std::nullopt;
}

// Anything but an array gives an empty list, and items that aren't strings are skipped.
std::vector<std::string> texts_of(const Json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const Json& v : list)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// n must be at least 1, since n - 1 would wrap at 0; pick_files() skips empty lists first. One
// generator per thread needs no lock.
std::size_t default_random(std::size_t n) {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen);
}

}  // namespace

// Chooses the best-ranked entry for the cue, adds the entries that continue it, then takes one
// recording per language from each. The names come straight from the manifest and are neither
// checked nor looked up here.
std::vector<std::string> pick_files(const Json& manifest, std::string_view cue,
                                    const std::optional<std::string>& aircraft_type,
                                    std::string_view lang, const RandomPick& random) {
  std::vector<const Json*> candidates;
  if (manifest.is_object() && manifest.contains("cues") && manifest["cues"].is_array())
    for (const Json& e : manifest["cues"])
      if (e.is_object() && e.contains("cue") && e["cue"].is_string() &&
          e["cue"].get<std::string>() == cue)
        candidates.push_back(&e);
  std::optional<std::size_t> chosen;
  std::optional<int> best;
  std::vector<std::optional<int>> ranks;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    ranks.push_back(type_rank(*candidates[i], aircraft_type));
    // The strict comparison keeps the earliest entry on a tie: ranks 2, 1, 1 choose the second.
    if (ranks.back() && (!best || *ranks.back() < *best)) {
      best = ranks.back();
      chosen = i;
    }
  }
  if (!chosen) return {};
  std::vector<const Json*> entries{candidates[*chosen]};
  // Walks the entries of the same cue marked after_previous and stops at the first unmarked one. A
  // marked entry of another rank is passed over without ending the run: ranks 0, 2, 0, the last
  // two marked, give the first and third.
  for (std::size_t i = *chosen + 1; i < candidates.size(); ++i) {
    auto ap = candidates[i]->find("after_previous");
    if (ap == candidates[i]->end() || !ap->is_boolean() || !ap->get<bool>()) break;
    if (ranks[i] == best) entries.push_back(candidates[i]);
  }

  // The order for playing several languages: "sequence" if it holds any text, else "languages".
  std::vector<std::string> order = texts_of(manifest.value("sequence", Json()));
  if (order.empty()) order = texts_of(manifest.value("languages", Json()));
  const RandomPick& pick = random ? random : RandomPick(default_random);
  std::vector<std::string> out;
  for (const Json* e : entries) {
    auto files_it = e->find("files");
    if (files_it == e->end() || !files_it->is_object()) continue;
    const Json& files = *files_it;
    std::vector<std::string> langs;
    // A non-empty list for the requested language is used alone; otherwise the announcement is
    // given in each language of the order that the entry has.
    if (auto l = files.find(std::string(lang));
        !lang.empty() && l != files.end() && l->is_array() && !l->empty()) {
      langs.emplace_back(lang);
    } else {
      for (const std::string& l : order)
        if (files.contains(l)) langs.push_back(l);
      // With no listed language available, every key is used, sorted so that the order is fixed.
      if (langs.empty()) {
        for (auto it = files.begin(); it != files.end(); ++it) langs.push_back(it.key());
        std::sort(langs.begin(), langs.end());
      }
    }
    const bool at_random = e->value("pick", Json()) == "random";
    for (const std::string& l : langs) {
      // Indexing a const object needs a key that exists; langs holds only keys found in files.
      const std::vector<std::string> names = texts_of(files[l]);
      if (names.empty()) continue;
      // The remainder keeps a caller's own random function in range: 5 with three names gives
      // index 2. Without "random" the first name is used.
      out.push_back(at_random ? names[pick(names.size()) % names.size()] : names.front());
    }
  }
  return out;
}

// Takes the first entry of the cue that has a text object, whatever its aircraft types. A missing
// language falls back to the first string in that object; if it holds none, the result is empty
// and later entries aren't tried.
std::string caption_text(const Json& manifest, std::string_view cue, std::string_view lang) {
  if (!manifest.is_object() || !manifest.contains("cues") || !manifest["cues"].is_array())
    return "";
  for (const Json& e : manifest["cues"]) {
    if (!e.is_object() || e.value("cue", Json()) != cue) continue;
    auto text = e.find("text");
    if (text == e.end() || !text->is_object()) continue;
    std::string out;
    if (auto l = text->find(std::string(lang)); l != text->end() && l->is_string())
      out = l->get<std::string>();
    else
      for (auto it = text->begin(); it != text->end(); ++it)
        if (it->is_string()) {
          out = it->get<std::string>();
          break;
        }
    return utf8_cut(out, 200);
  }
  return "";
}

// ---------------------------------------------------------------- an unpacked pack

Pack::Pack(std::filesystem::path folder, Json info)
    : folder(std::move(folder)), block(std::move(info)) {
  // Whichever way this ends, manifest_ is an object with a cues array, which delays() relies on
  // when it indexes it.
  try {
    // `this->` is needed because the parameter of the same name has been moved from. A missing
    // file reads as no bytes, which check_manifest() refuses.
    std::ifstream in(this->folder / "manifest.json", std::ios::binary);
    std::string bytes(static_cast<std::size_t>(soundpack::kMaxManifestBytes), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    manifest_ = soundpack::check_manifest(bytes);
  } catch (const std::exception&) {
    // A pack whose manifest cannot be read plays nothing rather than failing the flight.
    manifest_ = Json{{"format", 1}, {"cues", Json::array()}};
  }
}

// The booking block's name wins over the manifest's; an empty one counts as missing.
std::string Pack::name() const {
  std::string n;
  if (block.is_object() && block.contains("name") && block["name"].is_string())
    n = block["name"].get<std::string>();
  if (n.empty() && manifest_.contains("name") && manifest_["name"].is_string())
    n = manifest_["name"].get<std::string>();
  if (n.empty()) n = "Sound pack";
  return utf8_cut(n, 80);
}

// Gives at most four codes of two or three letters. Others are skipped without using a place:
// ["en", "english", "d1", "fr"] gives en and fr.
std::vector<std::string> Pack::languages() const {
  std::vector<std::string> out;
  for (const std::string& l : texts_of(manifest_.value("languages", Json()))) {
    // The unsigned char parameter matters, as std::isalpha() is undefined for negative char
    // values.
    const bool letters =
        std::all_of(l.begin(), l.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
    if (l.size() < 2 || l.size() > 3 || !letters) continue;
    out.push_back(l);
    if (out.size() == 4) break;
  }
  return out;
}

CueDelays Pack::delays() const {
  CueDelays out;
  for (const Json& e : manifest_["cues"]) {
    if (!e.is_object() || !e.contains("cue") || !e["cue"].is_string()) continue;
    auto d = e.find("delay");
    // A cue whose entries have no numeric delay is absent from the result, not listed with 0.
    if (d == e.end() || !d->is_number()) continue;
    out.emplace(e["cue"].get<std::string>(), d->get<double>());
  }
  return out;
}

std::vector<std::filesystem::path> Pack::files_for(std::string_view cue,
                                                   const std::optional<std::string>& aircraft_type,
                                                   std::string_view lang,
                                                   const RandomPick& random) const {
  std::vector<std::filesystem::path> out;
  for (const std::string& name : pick_files(manifest_, cue, aircraft_type, lang, random)) {
    // check_manifest() doesn't look at file names, so the rule is applied here before a name
    // becomes part of a path.
    if (!soundpack::audio_name_ok(name)) continue;
    // An Ogg name leads to the WAV copy that unpack() decoded, so playback gets WAV files alone.
    const auto file =
        name.ends_with(".ogg") ? folder / "decoded" / soundpack::decoded_name(name) : folder / name;
    std::error_code ec;
    // A recording the manifest lists but the folder lacks is dropped, so the result can be shorter
    // than the pick, or empty.
    if (std::filesystem::is_regular_file(file, ec)) out.push_back(file);
  }
  return out;
}

std::string Pack::caption(std::string_view cue, std::string_view lang) const {
  return caption_text(manifest_, cue, lang);
}

}  // namespace acars::cabin
