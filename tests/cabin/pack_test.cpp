#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <malloc.h>

#include "acars/cabin/soundpack.hpp"
#include "acars/cabin/wav.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/files.hpp"
#include "acars/common/process.hpp"
#include "acars/common/text.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/key_test_support.hpp"

namespace acars::cabin {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::TempDir;
using namespace soundpack;
using V = std::vector<std::string>;

// Runs a Python fixture script with arguments; fails the test when it fails.
void python(const std::string& script, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = {"python3", "-c", script};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  ProcessResult r = run_process(spec);
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
}

void run_tool(const std::vector<std::string>& argv) {
  ProcessSpec spec;
  spec.argv = argv;
  ProcessResult r = run_process(spec);
  ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.stderr_data;
}

// Writes a WAV of a tone: path, rate, channels, seconds.
constexpr const char* kTone = R"(
import math, struct, sys, wave
path, rate, ch, secs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
with wave.open(path, "wb") as w:
    w.setnchannels(ch); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<h", int(9000 * math.sin(i * 0.03))) * ch for i in range(int(rate * secs))))
)";

// Builds ZIPs from JSON descriptions: a list of [path, entries], the entries a list of {name,
// data | file, deflate, patch}; a patch sets header fields of that entry in both its local and
// central headers after writing.
constexpr const char* kZipper = R"(
import json, struct, sys, zipfile
def build(out, spec):
  with zipfile.ZipFile(out, "w") as z:
    for e in spec:
        data = open(e["file"], "rb").read() if "file" in e else e.get("data", "").encode()
        z.writestr(zipfile.ZipInfo(e["name"]) if not e.get("deflate") else e["name"], data,
                   compress_type=zipfile.ZIP_DEFLATED if e.get("deflate") else zipfile.ZIP_STORED)
  raw = bytearray(open(out, "rb").read())
  for e in spec:
    for field, value in e.get("patch", {}).items():
        name = e["name"].encode()
        local = {"flag": 6, "crc": 14, "size": 22}
        central = {"flag": 8, "crc": 16, "size": 24}
        width = 2 if field == "flag" else 4
        fmt = "<H" if width == 2 else "<I"
        i = raw.find(b"PK\x03\x04")
        while i >= 0:
            if raw[i + 30:i + 30 + len(name)] == name:
                old = struct.unpack_from(fmt, raw, i + local[field])[0]
                struct.pack_into(fmt, raw, i + local[field], value | old if field == "flag" else value)
            i = raw.find(b"PK\x03\x04", i + 4)
        i = raw.find(b"PK\x01\x02")
        while i >= 0:
            if raw[i + 46:i + 46 + len(name)] == name:
                old = struct.unpack_from(fmt, raw, i + central[field])[0]
                struct.pack_into(fmt, raw, i + central[field], value | old if field == "flag" else value)
            i = raw.find(b"PK\x01\x02", i + 4)
  open(out, "wb").write(raw)
for out, spec in json.loads(sys.argv[1]):
  build(out, spec)
)";

// Writes `links` copies of an Ogg file one after the other, each under its own stream serial
// number: a chained file of that many logical streams. Arguments: source, output, links.
constexpr const char* kChain = R"(
import sys
src, out, links = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(src, "rb").read()
table = []
for i in range(256):
    r = i << 24
    for _ in range(8):
        r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
    table.append(r & 0xFFFFFFFF)
def crc(page):
    c = 0
    for x in page:
        c = ((c << 8) & 0xFFFFFFFF) ^ table[((c >> 24) ^ x) & 0xFF]
    return c
pages, i = [], 0
while i < len(data):
    segments = data[i + 26]
    size = 27 + segments + sum(data[i + 27:i + 27 + segments])
    pages.append(bytearray(data[i:i + size]))
    i += size
with open(out, "wb") as f:
    for link in range(links):
        for p in pages:
            p[14:18] = (link + 1).to_bytes(4, "little")
            p[22:26] = bytes(4)
            p[22:26] = crc(p).to_bytes(4, "little")
            f.write(p)
)";

const char* MANIFEST = R"({"format": 1, "name": "Test air", "cues": []})";

// The most heap memory in use at once while `fn` runs, beyond what was in use before. Under a
// sanitizer its own allocation hooks tell; elsewhere this binary takes the place of the C
// library's allocation functions (which keep doing the work) and counts the blocks, so the
// figure is measured in every build, the one pilots get included.
std::atomic<bool> watching{false};
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};
void raise_peak(long long now) {
  long long seen = peak_bytes.load(std::memory_order_relaxed);
  while (now > seen && !peak_bytes.compare_exchange_weak(seen, now)) {
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ACARS_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ACARS_TEST_SANITIZED 1
#endif
#endif

#ifdef ACARS_TEST_SANITIZED
// Their names are the sanitizers' own.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*));
std::size_t __sanitizer_get_current_allocated_bytes();
}
// NOLINTEND(bugprone-reserved-identifier)
void note_allocation(const volatile void*, std::size_t) {
  if (watching.load(std::memory_order_relaxed)) {
    raise_peak(static_cast<long long>(__sanitizer_get_current_allocated_bytes()));
  }
}
void note_free(const volatile void*) {}
std::size_t peak_heap_during(const std::function<void()>& fn) {
  static const bool kInstalled =
      __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free) != 0;
  if (!kInstalled) throw std::runtime_error("the sanitizer took no allocation hooks");
  const auto before = static_cast<long long>(__sanitizer_get_current_allocated_bytes());
  peak_bytes = before;
  watching = true;
  try {
    fn();
  } catch (...) {
    watching = false;
    throw;
  }
  watching = false;
  return static_cast<std::size_t>(peak_bytes.load() - before);
}
}  // namespace
}  // namespace acars::cabin
#else
}  // namespace
}  // namespace acars::cabin

// The C library's own entry points, which do the work.
// NOLINTBEGIN(bugprone-reserved-identifier, readability-inconsistent-declaration-parameter-name)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {
void count_in(void* p) {
  if (p != nullptr && acars::cabin::watching.load(std::memory_order_relaxed)) {
    const auto now = acars::cabin::live_bytes.fetch_add(
                         static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                     static_cast<long long>(malloc_usable_size(p));
    acars::cabin::raise_peak(now);
  }
}
void count_out(void* p) {
  if (p != nullptr && acars::cabin::watching.load(std::memory_order_relaxed)) {
    acars::cabin::live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)),
                                       std::memory_order_relaxed);
  }
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept {
  void* p = __libc_malloc(size);
  count_in(p);
  return p;
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  void* p = __libc_calloc(count, size);
  count_in(p);
  return p;
}
void* realloc(void* old, std::size_t size) noexcept {
  count_out(old);
  void* p = __libc_realloc(old, size);
  // A failed move leaves the old block in place.
  count_in(p != nullptr || size == 0 ? p : old);
  return p;
}
void free(void* p) noexcept {
  count_out(p);
  __libc_free(p);
}
}
// NOLINTEND(bugprone-reserved-identifier, readability-inconsistent-declaration-parameter-name)

namespace acars::cabin {
namespace {
std::size_t peak_heap_during(const std::function<void()>& fn) {
  live_bytes = 0;
  peak_bytes = 0;
  watching = true;
  try {
    fn();
  } catch (...) {
    watching = false;
    throw;
  }
  watching = false;
  return static_cast<std::size_t>(peak_bytes.load());
}
}  // namespace
}  // namespace acars::cabin
#endif

namespace acars::cabin {
namespace {

class Packs : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path zip(const Json& entries) { return zips({entries}).front(); }
  // Several archives with one run of the fixture script.
  std::vector<fs::path> zips(const std::vector<Json>& all) {
    Json jobs = Json::array();
    std::vector<fs::path> out;
    for (const Json& entries : all) {
      out.push_back(dir.path() / ("pack" + std::to_string(++made) + ".zip"));
      jobs.push_back(Json::array({out.back().string(), entries}));
    }
    python(kZipper, {jobs.dump()});
    return out;
  }
  fs::path tone(const std::string& name, int rate, int channels, double seconds = 0.5) {
    fs::path out = dir.path() / name;
    python(kTone,
           {out.string(), std::to_string(rate), std::to_string(channels), std::to_string(seconds)});
    return out;
  }
  fs::path ogg(const std::string& name, int rate, int channels, double seconds = 0.5) {
    const fs::path wav = tone(name + ".src.wav", rate, channels, seconds);
    fs::path out = dir.path() / name;
    run_tool({"oggenc", "-Q", "-o", out.string(), wav.string()});
    return out;
  }
  // A chained Ogg file of `links` copies of a tiny recording (a few samples each).
  fs::path chain(const std::string& name, int links) {
    const fs::path link = ogg(name + ".link.ogg", 8000, 1, 0.001);
    fs::path out = dir.path() / name;
    python(kChain, {link.string(), out.string(), std::to_string(links)});
    return out;
  }
  // The error text of unpacking an archive, or "" when it unpacks.
  std::string refusal(const fs::path& archive) {
    try {
      unpack(archive, dir.path() / ("out" + std::to_string(++made)));
      return "";
    } catch (const PackError& e) {
      return e.what();
    }
  }
  int made = 0;
};

TEST_F(Packs, CraftedArchivesAreRefusedWithTheirReasons) {
  const Json manifest = {{"name", "manifest.json"}, {"data", MANIFEST}};
  const std::string wav = tone("a.wav", 22050, 1).string();
  Json many = Json::array({manifest});
  for (int i = 0; i < 80; ++i)
    many.push_back({{"name", "f" + std::to_string(i) + ".wav"}, {"file", wav}});
  const std::string big(70'000, 'x');
  struct Case {
    const char* name;
    Json entries;
    std::string error;
  } cases[] = {
      {"not a zip", nullptr, "the pack isn't a ZIP file (BadZipFile)"},
      {"too many entries", many, "the pack has too many files"},
      {"a name twice",
       {manifest, {{"name", "a.wav"}, {"file", wav}}, {{"name", "a.wav"}, {"file", wav}}},
       "the pack names a file twice"},
      {"no manifest", {{{"name", "a.wav"}, {"file", wav}}}, "the pack has no manifest.json"},
      {"a sub-folder",
       {manifest, {{"name", "sounds/a.wav"}, {"file", wav}}},
       "the pack holds a file it shouldn't (\"sounds/a.wav\")"},
      {"a capital",
       {manifest, {{"name", "Boarding.wav"}, {"file", wav}}},
       "the pack holds a file it shouldn't (\"Boarding.wav\")"},
      {"a device name",
       {manifest, {{"name", "aux.wav"}, {"file", wav}}},
       "the pack holds a file it shouldn't (\"aux.wav\")"},
      {"a folder entry",
       {manifest, {{"name", "a-b/"}}},
       "the pack holds a file it shouldn't (\"a-b/\")"},
      {"encrypted",
       {manifest, {{"name", "a.wav"}, {"file", wav}, {"patch", {{"flag", 1}}}}},
       "the pack holds a file it shouldn't (\"a.wav\")"},
      {"a long name cut",
       {manifest, {{"name", std::string(70, 'n') + ".txt"}, {"data", "x"}}},
       "the pack holds a file it shouldn't (\"" + std::string(60, 'n') + "\")"},
      {"declared over the cap",
       {manifest,
        {{"name", "a.wav"}, {"file", wav}, {"deflate", true}, {"patch", {{"size", 16'777'217}}}}},
       "a.wav is too large"},
      {"a manifest over its cap",
       {{{"name", "manifest.json"}, {"data", big}, {"deflate", true}}},
       "manifest.json is too large"},
      {"a bad CRC",
       {manifest, {{"name", "a.wav"}, {"file", wav}, {"patch", {{"crc", 12345}}}}},
       "a.wav can't be read (BadZipFile)"},
      {"declared smaller than it is",
       {manifest,
        {{"name", "a.wav"}, {"file", wav}, {"deflate", true}, {"patch", {{"size", 1000}}}}},
       "a.wav isn't the size it says"},
      {"a broken manifest",
       {{{"name", "manifest.json"}, {"data", "{\"format\": 1,"}}},
       "manifest.json can't be read"},
      {"a manifest of format 2",
       {{{"name", "manifest.json"}, {"data", R"({"format": 2, "cues": []})"}}},
       "manifest.json isn't a format 1 sound pack"},
      {"cues not a list",
       {{{"name", "manifest.json"}, {"data", R"({"format": 1, "cues": {}})"}}},
       "manifest.json isn't a format 1 sound pack"},
      {"a WAV that is none",
       {manifest, {{"name", "a.wav"}, {"data", "RIFFxxxxWAVE"}}},
       "a.wav isn't a WAV file (fmt chunk missing)"},
      {"an Ogg that is none",
       {manifest, {{"name", "a.ogg"}, {"data", "OggS but not really"}}},
       "a.ogg isn't an Ogg Vorbis file (OV_ENOTVORBIS)"},
      {"96 kHz",
       {manifest, {{"name", "a.ogg"}, {"file", ogg("hi.ogg", 96000, 1).string()}}},
       "a.ogg isn't mono or stereo sound ACARS can play"},
      {"a chained Ogg",
       {manifest, {{"name", "a.ogg"}, {"file", chain("three.ogg", 3).string()}}},
       "a.ogg holds more than one Ogg stream"},
  };
  std::vector<Json> specs;
  for (const auto& c : cases)
    if (!c.entries.is_null()) specs.push_back(c.entries);
  const std::vector<fs::path> archives = zips(specs);
  std::size_t next = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive;
    if (c.entries.is_null()) {
      archive = dir.path() / "plain.zip";
      std::ofstream(archive) << "PK but not a zip at all";
    } else {
      archive = archives.at(next++);
    }
    EXPECT_EQ(refusal(archive), c.error);
  }
}

TEST_F(Packs, WavChecks) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"8-bit", wav_header(1, 1, 22050, 2) + "xx", "x.wav isn't 16-bit PCM audio"},
      {"three channels", wav_header(3, 2, 22050, 6) + "xxxxxx", "x.wav isn't 16-bit PCM audio"},
      {"low rate", wav_header(1, 2, 7999, 2) + "xx", "x.wav has an unusual sample rate"},
      {"high rate", wav_header(2, 2, 48001, 4) + "xxxx", "x.wav has an unusual sample rate"},
      {"fine", wav_header(2, 2, 48000, 4) + "xxxx", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      check_wav(c.bytes, "x.wav");
      EXPECT_EQ(c.error, "");
    } catch (const PackError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST_F(Packs, AGoodPackUnpacksAndItsOggDecodesLikeTheReferenceDecoder) {
  const fs::path voice = ogg("voice.ogg", 22050, 2);
  const fs::path ref = dir.path() / "reference.wav";
  run_tool({"oggdec", "-Q", "-o", ref.string(), voice.string()});
  const fs::path archive = zip(Json::array(
      {{{"name", "manifest.json"}, {"data", MANIFEST}},
       {{"name", "boarding-en.ogg"}, {"file", voice.string()}},
       {{"name", "gate_1.wav"}, {"file", tone("g.wav", 16000, 1).string()}, {"deflate", true}}}));
  const fs::path dest = dir.path() / "pack";
  const Json m = unpack(archive, dest);
  EXPECT_EQ(m["name"], "Test air");
  EXPECT_TRUE(fs::exists(dest / "manifest.json"));
  EXPECT_TRUE(fs::exists(dest / "gate_1.wav"));
  EXPECT_EQ(read_text(dest / "boarding-en.ogg"), read_text(voice))
      << "kept beside its decoded copy";

  const std::string ours = read_text(dest / "decoded" / "boarding-en.wav");
  const std::string theirs = read_text(ref);
  const WavInfo a = read_wav_info(ours), b = read_wav_info(theirs);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.rate, 22050u);
  EXPECT_EQ(a.width, 2);
  EXPECT_EQ(a.frames(), b.frames());
  EXPECT_GT(a.frames(), 10'000u);
  EXPECT_TRUE(ours.substr(a.data_offset) == theirs.substr(b.data_offset, b.data_bytes))
      << "samples differ";
  EXPECT_EQ(decode_ogg(read_text(voice), "v.ogg"), ours);
  EXPECT_THROW(unpack(archive, dest), SystemFailure) << "the destination must be new";
}

TEST_F(Packs, ADecompressionBombStopsAtTheBudget) {
  const std::string bytes = read_text(ogg("long.ogg", 8000, 1, 20));  // 320,000 bytes once decoded
  const fs::path out = dir.path() / "bomb.wav";
  try {
    decode_ogg_to(bytes, "long.ogg", out, 100'000);
    ADD_FAILURE() << "no refusal";
  } catch (const PackError& e) {
    EXPECT_STREQ(e.what(), "the pack's recordings are too large once decoded");
  }
  EXPECT_FALSE(fs::exists(out)) << "nothing is left behind";
  EXPECT_EQ(decode_ogg_to(bytes, "long.ogg", out, 400'000), 44u + 320'000u);
  EXPECT_EQ(fs::file_size(out), 44u + 320'000u);
}

TEST_F(Packs, AChainOfThousandsOfTinyLinksIsRefusedInLittleMemory) {
  const std::string bytes = read_text(chain("tiny.ogg", 1000));  // about 2.4 MB
  const fs::path out = dir.path() / "tiny.wav";
  const std::size_t block = std::size_t{8} << 20;
  EXPECT_GE(peak_heap_during([&] { EXPECT_EQ(std::string(block, 'x').size(), block); }), block)
      << "the measure sees a block the size of the limit";
  std::string error;
  const auto peak = peak_heap_during([&] {
    try {
      decode_ogg_to(bytes, "tiny.ogg", out);
    } catch (const PackError& e) {
      error = e.what();
    }
  });
  EXPECT_EQ(error, "tiny.ogg holds more than one Ogg stream");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_LT(peak, std::size_t{4} << 20) << "memory grew with the links";
}

TEST_F(Packs, TheCapsHoldForAllEntriesTogether) {
  const fs::path voice = ogg("voice.ogg", 8000, 1);
  const std::uint64_t decoded = decode_ogg(read_text(voice), "voice.ogg").size();
  const fs::path gate = tone("gate.wav", 8000, 1, 0.25);
  const fs::path archive = zip(Json::array({{{"name", "manifest.json"}, {"data", MANIFEST}},
                                            {{"name", "one.ogg"}, {"file", voice.string()}},
                                            {{"name", "two.ogg"}, {"file", voice.string()}},
                                            {{"name", "gate.wav"}, {"file", gate.string()}}}));
  const std::uint64_t read =
      std::string_view(MANIFEST).size() + 2 * fs::file_size(voice) + fs::file_size(gate);
  struct Case {
    const char* name;
    Limits limits;
    std::string error;
  } cases[] = {
      {"exactly both caps", {read, 2 * decoded}, ""},
      {"a byte more read than the cap", {read - 1, 2 * decoded}, "the pack unpacks too large"},
      {"the second copy a byte over the shared budget",
       {read, 2 * decoded - 1},
       "the pack's recordings are too large once decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    try {
      unpack(archive, dir.path() / ("caps" + std::to_string(++made)), c.limits);
    } catch (const PackError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(PackBlocks, ValidBlocksAndFolderNames) {
  const std::string sha(64, 'A');
  auto block = [&](Json changes) {
    Json b = {{"id", 7}, {"version", 3}, {"size", 1000}, {"sha256", sha}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      if (it->is_null())
        b.erase(it.key());
      else
        b[it.key()] = *it;
    }
    return b;
  };
  struct Case {
    Json changes;
    bool valid;
  } cases[] = {
      {Json::object(), true},
      {{{"id", true}}, false},
      {{{"id", 0}}, false},
      {{{"id", 2.5}}, false},
      {{{"version", 999'999'999}}, true},
      {{{"version", 1'000'000'000}}, false},
      {{{"size", 68'157'440}}, true},
      {{{"size", 68'157'441}}, false},
      {{{"sha256", std::string(63, 'a')}}, false},
      {{{"sha256", std::string(63, 'a') + "g"}}, false},
      {{{"sha256", nullptr}}, false},
      {{{"url", ""}}, true},
      {{{"url", "https://cdn.example.com/packs/7.zip"}}, true},
      {{{"url", "http://cdn.example.com/packs/7.zip"}}, false},
      {{{"url", "/api/v1/acars/sound-pack/7/3"}}, true},
      {{{"url", "/api/v1/acars/sound-pack/7/3?x=1"}}, false},
      {{{"url", "/api/v1/acars/sound-pack/../secret"}}, false},
      {{{"url", "/api/v1/acars/sound-pack//7"}}, false},
      {{{"url", "/api/v1/other/7"}}, false},
      {{{"url", 5}}, false},
      {{{"name", "Cabin"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_block(block(c.changes)), c.valid) << c.changes.dump();
  EXPECT_FALSE(valid_block(Json::array()));
  EXPECT_EQ(folder_name(block(Json::object())), "3-aaaaaaaaaaaa");
  EXPECT_EQ(pack_path("nva", block(Json::object()), fs::path("/r")),
            fs::path("/r/nva/3-aaaaaaaaaaaa"));

  for (const char* slug : {"nva", "a", "9-air_x"}) EXPECT_TRUE(valid_slug(slug)) << slug;
  for (const std::string& slug : {std::string(""), std::string("-air"), std::string("Air"),
                                  std::string(81, 'a'), std::string("a.b"), std::string(".volume")})
    EXPECT_FALSE(valid_slug(slug)) << slug;
  EXPECT_TRUE(valid_slug(std::string(80, 'a')));
}

TEST(PackBlocks, TheBookingsBlockAndAirline) {
  const Json v2 = Json::parse(
      R"({"airline": {"slug": "nva"}, "sound_pack_v2": {"id": 2}, "sound_pack": {"id": 1}})");
  EXPECT_EQ(block_of(v2), (std::pair<bool, Json>{true, Json{{"id", 2}}}));
  const Json v4 = Json::parse(R"({"sound_pack_v4": null, "sound_pack_v3": {"id": 3}})");
  EXPECT_EQ(block_of(v4), (std::pair<bool, Json>{true, nullptr})) << "an empty v4 means no pack";
  EXPECT_EQ(block_of(Json::parse(R"({"id": 1})")), (std::pair<bool, Json>{false, nullptr}));
  auto [slug, present, block] = booked(v2);
  EXPECT_EQ(slug, "nva");
  EXPECT_TRUE(present);
  EXPECT_EQ(block, (Json{{"id", 2}}));
  auto [none, present2, block2] =
      booked(Json::parse(R"({"airline": {"slug": "N V A"}, "sound_pack": {"id": 1}})"));
  EXPECT_EQ(none, std::nullopt);
  EXPECT_FALSE(present2);
  EXPECT_TRUE(block2.is_null());
}

TEST_F(Packs, PruneKeepsTheTwoNewestAndTheOneInUse) {
  const fs::path airline = dir.path() / "nva";
  for (const char* v : {"1-aaaaaaaaaaaa", "12-bbbbbbbbbbbb", "3-cccccccccccc", "2-dddddddddddd",
                        "4-eeeeeeeeeeee.tmp"})
    fs::create_directories(airline / v);
  std::ofstream(airline / ".5-ffffffffffff.zip.part") << "x";
  std::ofstream(airline / "notes.txt") << "x";
  prune("nva", "1-aaaaaaaaaaaa", dir.path());
  V left;
  for (const auto& e : fs::directory_iterator(airline))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (V{"1-aaaaaaaaaaaa", "12-bbbbbbbbbbbb", "3-cccccccccccc", "notes.txt"}));
  prune("gone", "x", dir.path());  // no folder: nothing happens
}

TEST_F(Packs, RemoveOthersTakesOnlyOtherAirlineFolders) {
  for (const char* d : {"nva", "old-air", ".volume", ".chime", "Upper"})
    fs::create_directories(dir.path() / d);
  std::ofstream(dir.path() / "last-airline.json") << "{}";
  std::ofstream(dir.path() / "plain") << "x";
  TempDir elsewhere;
  fs::create_directories(elsewhere.path() / "victim");
  fs::create_directory_symlink(elsewhere.path() / "victim", dir.path() / "linked");
  EXPECT_EQ(remove_others("nva", dir.path()), V{"old-air"});
  for (const char* d :
       {"nva", ".volume", ".chime", "Upper", "last-airline.json", "plain", "linked"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / d))) << d;
  EXPECT_TRUE(fs::exists(elsewhere.path() / "victim"));
  EXPECT_EQ(remove_others("Bad Slug", dir.path()), V{});
}

// ---------------------------------------------------------------- choosing recordings

const Json kTyped = Json::parse(R"({"format": 1, "sequence": ["en", "ar"], "cues": [
  {"cue": "boarding", "files": {"en": ["a-en.wav"], "ar": ["a-ar.wav"]}, "text": {"en": "Welcome", "ar": "Ahlan"}},
  {"cue": "boarding", "types": ["a32*"], "after_previous": true, "files": {"en": ["b-en.wav"]}},
  {"cue": "boarding", "after_previous": true, "files": {"fr": ["c-fr.wav"], "de": ["c-de.wav"]}},
  {"cue": "boarding", "files": {"en": ["d.wav"]}},
  {"cue": "gate", "types": ["B738"], "files": {"en": ["gate-738.wav"]}, "delay": 12},
  {"cue": "gate", "files": {"en": ["gate.wav", "gate2.wav"]}, "pick": "random", "delay": 40},
  "not an entry"
]})");

TEST(PickFiles, TypeRanksAndFollowers) {
  struct Case {
    std::optional<std::string> type;
    std::string lang;
    V files;
  } cases[] = {
      {"A320", "", {"b-en.wav"}},
      {"B738", "", {"a-en.wav", "a-ar.wav", "c-de.wav", "c-fr.wav"}},
      {std::nullopt, "", {"a-en.wav", "a-ar.wav", "c-de.wav", "c-fr.wav"}},
      {"B738", "ar", {"a-ar.wav", "c-de.wav", "c-fr.wav"}},
      {"b738", "fr", {"a-en.wav", "a-ar.wav", "c-fr.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.value_or("unknown") + "/" + c.lang);
    EXPECT_EQ(pick_files(kTyped, "boarding", c.type, c.lang), c.files);
  }
  EXPECT_EQ(pick_files(kTyped, "gate", "b738", ""), V{"gate-738.wav"});
  EXPECT_EQ(pick_files(kTyped, "gate", "A20N", "", [](std::size_t n) { return n - 1; }),
            V{"gate2.wav"});
  EXPECT_EQ(pick_files(kTyped, "cruise", "A320", ""), V{});
  EXPECT_EQ(
      pick_files(Json::parse(
                     R"({"cues": [{"cue": "gate", "types": "B738", "files": {"en": ["x.wav"]}}]})"),
                 "gate", "B738", ""),
      V{})
      << "types that are no list rank nothing";
}

TEST(PickFiles, Captions) {
  EXPECT_EQ(caption_text(kTyped, "boarding", "ar"), "Ahlan");
  EXPECT_EQ(caption_text(kTyped, "boarding", "fi"), "Welcome");
  EXPECT_EQ(caption_text(kTyped, "gate", "en"), "");
}

TEST_F(Packs, APackGivesNamesDelaysAndExistingFiles) {
  const fs::path folder = dir.path() / "3-aaaaaaaaaaaa";
  fs::create_directories(folder / "decoded");
  Json m = kTyped;
  m["name"] = "Norvane cabin";
  m["languages"] = {"en", "ar", "x", "english", 5, "f1", "fi", "de", "it"};
  m["cues"].push_back({{"cue", "safety"}, {"files", {{"en", {"safety.ogg", "../up.wav"}}}}});
  std::ofstream(folder / "manifest.json") << m.dump();
  for (const char* f : {"a-en.wav", "c-de.wav", "decoded/safety.wav"})
    std::ofstream(folder / f) << "x";
  Pack pack(folder, Json{{"name", ""}});
  EXPECT_EQ(pack.name(), "Norvane cabin");
  EXPECT_EQ(pack.languages(), (V{"en", "ar", "fi", "de"}));
  EXPECT_EQ(pack.delays(), (CueDelays{{"gate", 12}}));
  EXPECT_EQ(pack.files_for("boarding", "B738", ""),
            (std::vector<fs::path>{folder / "a-en.wav", folder / "c-de.wav"}));
  EXPECT_EQ(pack.files_for("safety", "B738", "en"),
            std::vector<fs::path>{folder / "decoded" / "safety.wav"});
  EXPECT_EQ(pack.caption("boarding", "en"), "Welcome");

  // An unreadable manifest makes a silent pack.
  std::ofstream(folder / "manifest.json", std::ios::trunc) << "{";
  Pack broken(folder, Json{{"name", std::string(100, 'n')}});
  EXPECT_EQ(broken.name(), std::string(80, 'n'));
  EXPECT_EQ(broken.files_for("boarding", "B738", ""), std::vector<fs::path>{});
  EXPECT_EQ(Pack(dir.path() / "none", nullptr).name(), "Sound pack");
}

// ---------------------------------------------------------------- fetching a version

class Fetch : public crewcentre::test::CrewTest {
 protected:
  TempDir dir;
  std::string archive_bytes() {
    const fs::path out = dir.path() / "served.zip";
    const fs::path wav = dir.path() / "a.wav";
    python(kTone, {wav.string(), "22050", "1", "0.2"});
    const Json entries = Json::array({{{"name", "manifest.json"}, {"data", MANIFEST}},
                                      {{"name", "gate.wav"}, {"file", wav.string()}}});
    python(kZipper, {Json::array({Json::array({out.string(), entries})}).dump()});
    return read_text(out);
  }
  Json block_for(const std::string& bytes) {
    return {{"id", 7},
            {"version", 3},
            {"size", bytes.size()},
            {"sha256", ascii_upper(hex_encode(sha256(bytes)))}};
  }
  void serve(const std::string& bytes) {
    crew().script({{"path", "/api/v1/acars/sound-pack/7/3"}}, {{"body_b64", base64_encode(bytes)}},
                  -1);
  }
  V airline_entries() {
    V out;
    for (const auto& e : fs::directory_iterator(dir.path() / "nva"))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string refusal(const Json& block) {
    auto c = client();
    try {
      ensure(*c, "nva", block, dir.path());
      return "";
    } catch (const PackError& e) {
      return std::string(typeid(e) == typeid(ChecksumChanged) ? "ChecksumChanged: "
                                                              : "PackError: ") +
             e.what();
    }
  }
};

TEST_F(Fetch, AVersionIsDownloadedCheckedAndUnpackedOnce) {
  const std::string bytes = archive_bytes();
  serve(bytes);
  const Json block = block_for(bytes);
  fs::create_directories(dir.path() / "nva" /
                         (folder_name(block) + ".tmp"));  // an interrupted unpacking
  auto c = client();
  const fs::path got = ensure(*c, "nva", block, dir.path());
  EXPECT_EQ(got, pack_path("nva", block, dir.path()));
  EXPECT_TRUE(fs::exists(got / "manifest.json"));
  EXPECT_TRUE(fs::exists(got / "gate.wav"));
  EXPECT_EQ(airline_entries(), V{folder_name(block)}) << "no download or unpacking left behind";
  const auto asked = crew().requests().size();
  EXPECT_EQ(ensure(*c, "nva", block, dir.path()), got);
  EXPECT_EQ(crew().requests().size(), asked) << "a present version is not fetched again";
}

TEST_F(Fetch, AVersionFolderWithoutItsManifestIsReplaced) {
  const std::string bytes = archive_bytes();
  serve(bytes);
  const Json block = block_for(bytes);
  const fs::path target = pack_path("nva", block, dir.path());
  fs::create_directories(target);
  std::ofstream(target / "gate.wav") << "cut short";
  auto c = client();
  EXPECT_EQ(ensure(*c, "nva", block, dir.path()), target);
  EXPECT_TRUE(fs::exists(target / "manifest.json"));
  EXPECT_EQ(read_text(target / "gate.wav").substr(0, 4), "RIFF");
  EXPECT_EQ(airline_entries(), V{folder_name(block)});
}

TEST_F(Fetch, AWrongSizeOrChecksumLeavesNothing) {
  const std::string bytes = archive_bytes();
  serve(bytes);
  Json longer = block_for(bytes);
  longer["size"] = bytes.size() + 1;
  EXPECT_EQ(refusal(longer), "PackError: the download was " + std::to_string(bytes.size()) +
                                 " bytes, not " + std::to_string(bytes.size() + 1));
  Json other = block_for(bytes);
  other["sha256"] = std::string(64, '0');
  EXPECT_EQ(refusal(other), "ChecksumChanged: the download doesn't match its checksum");
  EXPECT_EQ(airline_entries(), V{});
  const auto asked = crew().requests().size();
  Json bad = block_for(bytes);
  bad["url"] = "/api/v1/acars/sound-pack/7/3?again";
  EXPECT_EQ(refusal(bad), "PackError: the crew centre's sound pack details aren't valid");
  EXPECT_EQ(crew().requests().size(), asked) << "an invalid block never reaches the network";
}

}  // namespace
}  // namespace acars::cabin
