// The PMDG family of a title, the decoding of crafted blocks, the options files and their
// switch, and the SimConnect link's calls and records over a stand-in for the library.
#include "acars/aircraft/pmdg.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "acars/common/bytes.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::aircraft::pmdg {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A title counts in two ways: it names PMDG together with a 737 or 777 form, or it begins with the
// bare number followed directly by a variant, as in 777F or 737-8. Case and leading blanks don't
// matter. A number later in the title, as in Airliner 777 livery, isn't enough without PMDG.
TEST(PmdgFamily, FromTheTitle) {
  const struct {
    std::optional<std::string_view> title;
    std::optional<std::string> family;
  } cases[] = {
      {"PMDG 737-800 Norvane Air", "737"},
      {"pmdg_b738 winglets", "737"},
      {"PMDG B777-300ER", "777"},
      {"777F Cargo", "777"},
      {"  737-8 MAX", "737"},
      {"737 Classic", std::nullopt},  // neither PMDG nor a variant after the number
      {"Airliner 777 livery", std::nullopt},
      {"A320neo", std::nullopt},
      {"PMDG 747-400", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(family(c.title), c.family) << c.title.value_or("none");
}

// A block of the model's size with bytes set.
Bytes block(const Model& model, const std::map<std::size_t, std::uint8_t>& bytes,
            std::size_t size = 0) {
  // A size of 0 stands for the model's own size, so this helper can't make an empty block. An
  // offset beyond the chosen size throws in at().
  Bytes out(size ? size : model.size, 0);
  for (const auto& [at, v] : bytes) out.at(at) = v;
  return out;
}

TEST(PmdgDecode, The737Table) {
  // Each case starts from an all-zero block and sets just the bytes it names, which ties one key
  // to those offsets. Byte 384 serves two keys: 2 gives strobes and navigation lights, 1 gives
  // neither, and 0 gives navigation lights alone.
  const struct {
    std::map<std::size_t, std::uint8_t> bytes;
    std::string key;
    Json value;
  } cases[] = {
      {{}, "beacon", false},
      {{{385, 1}}, "beacon", true},
      {{{384, 2}}, "strobes", true},
      {{{384, 2}}, "nav_lights", true},
      {{{384, 1}}, "strobes", false},
      {{{384, 1}}, "nav_lights", false},
      {{}, "nav_lights", true},
      {{{372, 2}}, "landing_lights", true},
      {{{373, 1}}, "landing_lights", false},
      {{{375, 1}}, "landing_lights", true},
      {{{378, 1}}, "taxi_lights", true},
      {{{612, 1}}, "transponder", true},
      {{{506, 2}}, "gear_down", true},
      {{{506, 1}}, "gear_down", false},
      {{{243, 1}}, "pitot_heat", true},
      {{{477, 1}}, "spoilers_armed", true},
      {{{219, 1}}, "seatbelts", true},
      {{}, "seatbelts_mode", "off"},
      {{{219, 1}}, "seatbelts_mode", "auto"},
      {{{219, 3}}, "seatbelts_mode", "on"},
      {{{218, 1}}, "no_smoking", true},
      {{{383, 1}}, "logo_lights", true},
      {{{233, 1}}, "windshield_heat", true},
      {{{487, 3}}, "autobrake", 3},
      {{{155, 1}}, "apu_running", true},
  };
  // The seat-belt byte 219 feeds both a switch and a mode: 0 reads off, 1 auto and 3 on, and auto
  // already counts as a sign that is on. For the landing lights the value 1 is enough at byte 375
  // but not at 373.
  for (const auto& c : cases) {
    const Json got = decode(k737, block(k737, c.bytes)).json();
    EXPECT_EQ(got[c.key], c.value) << c.key << " " << to_text(got);
  }
  // A zero byte is a reading, not a gap: even an all-zero block gives all 16 keys.
  EXPECT_EQ(decode(k737, block(k737, {})).json().size(), 16u);
}

TEST(PmdgDecode, The737ApuCountsFromThreeHundredDegrees) {
  // Byte 155, which can also report the APU as running, stays zero here, so the temperature alone
  // decides. The limit itself counts: 300.0 is running, 299.9 is not.
  for (const auto& [egt, running] : {std::pair{300.0f, true}, {299.9f, false}}) {
    Bytes b = block(k737, {});
    Bytes f;
    put_le(f, egt);
    // put_le appended the float's four bytes, low byte first, to an empty vector. They go over
    // bytes 200 to 203, and the block keeps its length.
    std::copy(f.begin(), f.end(), b.begin() + 200);
    EXPECT_EQ(decode(k737, b).json()["apu_running"], running) << egt;
  }
}

TEST(PmdgDecode, The777Table) {
  // The spoiler byte 420 reads 0.0 at 25 and 1.0 at 100, and the values between fit (byte - 25) /
  // 75 to two places: 50 gives 25/75 = 0.33 and 62 gives 37/75 = 0.49. Above 100 the result is
  // held at 1.0. At 25 and 50 the lever counts as armed, at 62 no longer.
  const struct {
    std::map<std::size_t, std::uint8_t> bytes;
    Json expected;  // the keys it names
  } cases[] = {
      {{{420, 25}}, {{"spoilers_armed", true}, {"spoilers", 0.0}}},
      {{{420, 50}}, {{"spoilers_armed", true}, {"spoilers", 0.33}}},
      {{{420, 62}}, {{"spoilers_armed", false}, {"spoilers", 0.49}}},
      {{{420, 100}}, {{"spoilers", 1.0}}},
      {{{420, 140}}, {{"spoilers", 1.0}}},
      {{{421, 9}}, {{"flaps_index", 6}, {"flaps", 1.0}, {"flaps_positions", 6}}},
      {{{421, 3}}, {{"flaps_index", 3}, {"flaps", 0.5}}},
      {{{170, 2}}, {{"anti_ice", true}}},
      {{}, {{"anti_ice", false}, {"beacon", false}, {"gear_down", false}}},
      {{{112, 1}, {119, 1}, {113, 1}, {110, 1}, {118, 1}},
       {{"beacon", true},
        {"strobes", true},
        {"nav_lights", true},
        {"landing_lights", true},
        {"taxi_lights", true}}},
      {{{449, 1}, {212, 1}, {424, 1}, {98, 1}, {74, 1}, {222, 4}, {586, 1}},
       {{"transponder", true},
        {"gear_down", true},
        {"parking_brake", true},
        {"no_smoking", true},
        {"windshield_heat", true},
        {"autobrake", 4},
        {"apu_running", true}}},
  };
  // The flap byte 421 is held to the last position: 9 becomes index 6, and 3 gives 3/6 = 0.5. Just
  // the keys a case names are compared, so a case says nothing about the rest of the decoded
  // block.
  for (const auto& c : cases) {
    const Json got = decode(k777, block(k777, c.bytes)).json();
    for (const auto& [key, value] : c.expected.items())
      EXPECT_EQ(got[key], value) << key << " " << to_text(got);
  }
  const Json plain = decode(k777, block(k777, {})).json();
  // The names come out even when the lever byte is zero. Seven names have the indexes 0 to 6,
  // which is why flaps_positions is 6.
  EXPECT_EQ(plain["flaps_names"], Json::array({"UP", "1", "5", "15", "20", "25", "30"}));
  // Anti-ice on one side only is not reported.
  EXPECT_FALSE(decode(k777, block(k777, {{170, 1}})).json().contains("anti_ice"));
}

TEST(PmdgDecode, AShortBlockGivesNothingAndOnlyTheModelsBytesAreRead) {
  // One byte too few is enough for nothing to be decoded: 915 against 916, and 683 against 684.
  // The length is a minimum, so the bigger 737 block passes for the 777.
  EXPECT_TRUE(decode(k737, block(k737, {{385, 1}}, 915)).empty());
  EXPECT_TRUE(decode(k777, block(k777, {}, 683)).empty());
  EXPECT_TRUE(decode(k777, block(k737, {})).values().size() > 0) << "916 bytes hold a 777 block";
  Bytes longer = block(k737, {{385, 1}}, 1200);
  // If decode read past the first 916 bytes, these 0xFF bytes could change a value and the two
  // results would no longer match.
  std::fill(longer.begin() + 916, longer.end(), 0xFF);
  EXPECT_EQ(decode(k737, longer).json(), decode(k737, block(k737, {{385, 1}})).json());
}

TEST(PmdgDecode, EachFamilyAppliesOnlyItsOwnSet) {
  // The keys given to json pick what comes out. The block sets transponder and gear down as well,
  // so their absence comes from the set and not from missing data.
  const Json b737 = decode(k737, block(k737, {{612, 1}, {506, 2}, {385, 1}})).json(kApply737);
  EXPECT_TRUE(b737.contains("beacon"));
  EXPECT_FALSE(b737.contains("transponder"));
  EXPECT_FALSE(b737.contains("gear_down"));
  // Equal sizes mean that the 737 decodes every key in its set, with none silently left out.
  EXPECT_EQ(b737.size(), kApply737.size());
  const Json b777 = decode(k777, block(k777, {{170, 2}})).json(apply_keys(k777));
  // The transponder byte is zero in this block. The key is still there, with the value false,
  // since the set picks keys and doesn't look at values.
  EXPECT_TRUE(b777.contains("transponder"));
  EXPECT_TRUE(b777.contains("anti_ice"));
  EXPECT_FALSE(b777.contains("spoilers"));
  EXPECT_FALSE(b777.contains("apu_running"));
  EXPECT_FALSE(b777.contains("gear_down"));
}

// ---------------------------------------------------------------- options files

TEST(PmdgTurnOn, SwitchesTheBroadcastOnInTheSdkSection) {
  // An existing key is changed in place. If the section lacks it, it goes in directly below the
  // header; if there is no section, one is added after a blank line, and surplus blank lines at
  // the end are cut first. Names are compared without regard to case or surrounding blanks, and
  // new lines take the file's own line ending. An empty result means there is nothing to change.
  const struct {
    std::string text;
    std::optional<std::string> out;
  } cases[] = {
      {"[General]\nX=1\n[SDK]\nEnableDataBroadcast=0\n[Other]\nY=2\n",
       "[General]\nX=1\n[SDK]\nEnableDataBroadcast=1\n[Other]\nY=2\n"},
      {"[SDK]\nOther=1\n", "[SDK]\nEnableDataBroadcast=1\nOther=1\n"},
      {"[General]\nX=1\n\n\n", "[General]\nX=1\n\n[SDK]\nEnableDataBroadcast=1\n\n"},
      {"", "[SDK]\nEnableDataBroadcast=1\n\n"},
      {"[ sdk ]\n  enabledatabroadcast = 1 \n", std::nullopt},
      {"[SDK]\r\nEnableDataBroadcast=0\r\nA=1\r\n", "[SDK]\r\nEnableDataBroadcast=1\r\nA=1\r\n"},
      {"[General]\r\nX=1", "[General]\r\nX=1\r\n\r\n[SDK]\r\nEnableDataBroadcast=1\r\n\r\n"},
      // The key of another section is not the SDK's.
      {"[SDK]\nA=1\n[Other]\nEnableDataBroadcast=1\n",
       "[SDK]\nEnableDataBroadcast=1\nA=1\n[Other]\nEnableDataBroadcast=1\n"},
      // A carriage return ending a file of plain line feeds does not become a CR LF.
      {"[SDK]\r", "[SDK]\nEnableDataBroadcast=1\n"},
      {"[GW]\n[SDK]\r\r", "[GW]\n[SDK]\nEnableDataBroadcast=1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(turn_on(c.text), c.out) << c.text;
    if (c.out) {
      // Feeding the result back must give nothing, or a file already switched on would be
      // rewritten and counted again at the next flight.
      EXPECT_EQ(turn_on(*c.out), std::nullopt) << "switched on already: " << *c.out;
    }
  }
}

// The simulator's package folders of one computer, in a temporary folder.
class Computer {
 public:
  Computer() : dir_("pmdg") {}
  // The root is copied into the function, which therefore holds no reference to this object. The
  // two variables lead to store() and steam(), so those paths must begin with the same local and
  // roaming folders. Other names count as unset.
  Environment env() const {
    const fs::path root = dir_.path();
    return [root](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return (root / "local").string();
      if (name == "APPDATA") return (root / "roaming").string();
      return std::nullopt;
    };
  }
  fs::path store() const {
    return dir_.path() /
           "local/Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalState/packages";
  }
  fs::path steam() const { return dir_.path() / "roaming/Microsoft Flight Simulator/Packages"; }
  // Writes an options file into a package's work folder.
  fs::path options(const fs::path& root, const std::string& package, const std::string& name,
                   const std::string& bytes) {
    // create_directories accepts folders that are there already, so one package can get several
    // options files.
    fs::create_directories(root / package / "work");
    fs::path file = root / package / "work" / name;
    atomic_write(file, bytes);
    return file;
  }

 private:
  test::TempDir dir_;
};

// The tests check CR LF, a byte order mark and bytes that aren't valid UTF-8 through this, so they
// rely on read_text handing the bytes back unchanged.
std::string bytes_of(const fs::path& p) { return read_text(p); }

// Directory iteration has no fixed order, so the names are sorted before a test compares them.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PmdgOptions, TheFamilysFilesRootByRootPackagesByName) {
  Computer pc;
  const auto a = pc.options(pc.store(), "pmdg-aircraft-738", "737_Options.ini", "x");
  const auto b = pc.options(pc.store(), "pmdg-aircraft-736", "737NG3_Options.ini", "x");
  const auto c = pc.options(pc.store(), "pmdg-aircraft-736", "737_Options.ini", "x");
  const auto d = pc.options(pc.steam(), "PMDG-Aircraft-737", "737_Options.ini", "x");
  pc.options(pc.store(), "pmdg-aircraft-77w", "777_Options.ini", "x");
  pc.options(pc.store(), "other-aircraft-738", "737_Options.ini", "x");
  // Within the store, package 736 comes before 738, and 737_Options.ini before 737NG3_Options.ini.
  // A plain sort of the file names would turn those two files round, since N comes before the
  // underscore in ASCII. The steam() root follows, where the capitals in the package name don't
  // matter.
  EXPECT_EQ(options_files(k737, pc.env()), (std::vector<fs::path>{c, b, a, d}));
  EXPECT_TRUE(installed(k777, pc.env()));
  // With neither variable set there is no root to search, which gives an empty list rather than an
  // error.
  EXPECT_TRUE(options_files(k737, [](std::string_view) { return std::nullopt; }).empty());

  Computer empty;
  fs::create_directories(empty.store() / "pmdg-aircraft-77er");
  EXPECT_TRUE(installed(k777, empty.env())) << "a package without options files";
  EXPECT_FALSE(installed(k737, empty.env()));
}

constexpr std::string_view kBomText = "\xEF\xBB\xBF";

TEST(PmdgEnable, KeepsCrLfAndTheByteOrderMarkMakesTheBackupOnceAndThenHasNothingToDo) {
  Computer pc;
  const std::string crlf =
      std::string(kBomText) + "[General]\r\nX=1\r\n[SDK]\r\nEnableDataBroadcast=0\r\n";
  // The lone byte 0xC4 before the line feed makes this text invalid as UTF-8, so passing it
  // through a UTF-8 decoder would fail or damage it. It also has no [SDK] section, so one has to
  // be added.
  const std::string lf = "[General]\nÄ=\xC4\n";
  const std::string on = "[SDK]\nEnableDataBroadcast=1\n";
  const auto first = pc.options(pc.store(), "pmdg-aircraft-738", "737_Options.ini", crlf);
  const auto second = pc.options(pc.steam(), "pmdg-aircraft-736", "737NG3_Options.ini", lf);
  const auto ready = pc.options(pc.steam(), "pmdg-aircraft-737", "737_Options.ini", on);

  const Enabled done = enable(k737, pc.env());
  EXPECT_EQ(done.turned_on, 2);
  // GoogleTest evaluates the message just when the check fails, so front() isn't called on an
  // empty list.
  EXPECT_TRUE(done.problems.empty()) << done.problems.front();
  EXPECT_EQ(bytes_of(first),
            std::string(kBomText) + "[General]\r\nX=1\r\n[SDK]\r\nEnableDataBroadcast=1\r\n");
  // The text's single closing line feed is cut off here and written again, followed by the blank
  // line and the new section.
  EXPECT_EQ(bytes_of(second), lf.substr(0, lf.size() - 1) + "\n\n[SDK]\nEnableDataBroadcast=1\n\n")
      << "the Latin-1 bytes pass unchanged";
  EXPECT_EQ(bytes_of(fs::path(first.string() + ".norvane-backup")), crlf);
  EXPECT_EQ(bytes_of(fs::path(second.string() + ".norvane-backup")), lf);
  EXPECT_EQ(bytes_of(ready), on);
  EXPECT_EQ(names_in(ready.parent_path()), std::vector<std::string>{"737_Options.ini"})
      << "a file on already gets no backup";
  EXPECT_EQ(names_in(first.parent_path()),
            (std::vector<std::string>{"737_Options.ini", "737_Options.ini.norvane-backup"}))
      << "no temporary file is left";

  // The simulator writes its own text back; the next flight finds the files on and changes
  // nothing, and the first backup stays the original.
  const Enabled again = enable(k737, pc.env());
  EXPECT_EQ(again.turned_on, 0);
  EXPECT_TRUE(again.problems.empty());
  // Putting the old text back makes the file need the switch again. The step after it writes a
  // different text, so a backup made anew there would no longer equal crlf.
  atomic_write(first, crlf);
  EXPECT_EQ(enable(k737, pc.env()).turned_on, 1);
  atomic_write(first, "[SDK]\nEnableDataBroadcast=0\n");
  EXPECT_EQ(enable(k737, pc.env()).turned_on, 1);
  EXPECT_EQ(bytes_of(fs::path(first.string() + ".norvane-backup")), crlf)
      << "the backup is made once";
}

// Makes atomic_write's write(2) fail, or write other bytes than asked, for the next writes.
class WriteTrouble {
 public:
  explicit WriteTrouble(std::function<ssize_t(int, const void*, std::size_t)> fn) {
    // The hook is one setting for the whole process. It stays in force until the destructor hands
    // over an empty function, which brings the real write back for the tests that follow.
    test_hooks::set_write_fn(std::move(fn));
  }
  ~WriteTrouble() { test_hooks::set_write_fn({}); }
  // A copy that went out of scope would remove the hook while the first object still counts on it.
  WriteTrouble(const WriteTrouble&) = delete;
  WriteTrouble& operator=(const WriteTrouble&) = delete;
};

TEST(PmdgEnable, AFailedWriteLeavesTheFileAsItWasAndNamesIt) {
  Computer pc;
  const std::string text = "[SDK]\nEnableDataBroadcast=0\n";
  const auto file = pc.options(pc.store(), "pmdg-aircraft-738", "737_Options.ini", text);
  Enabled done;
  {
    // Fails as write(2) does: -1, with the reason in errno. The inner block ends before the
    // checks, so the hook is gone by then.
    WriteTrouble full([](int, const void*, std::size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    });
    done = enable(k737, pc.env());
  }
  EXPECT_EQ(done.turned_on, 0);
  EXPECT_EQ(done.problems, std::vector<std::string>{"737_Options.ini: system failure"});
  EXPECT_EQ(bytes_of(file), text);
  // The backup is there although every hooked write failed, so it was made before the change and
  // by another route than the hook. No temporary file remains beside it.
  EXPECT_EQ(names_in(file.parent_path()),
            (std::vector<std::string>{"737_Options.ini", "737_Options.ini.norvane-backup"}));
}

TEST(PmdgEnable, AFileThatDoesNotReadBackSwitchedOnGetsItsOwnBytesBack) {
  Computer pc;
  const std::string text = "[SDK]\nEnableDataBroadcast=0\n";
  const auto file = pc.options(pc.store(), "pmdg-aircraft-738", "737_Options.ini", text);
  int writes = 0;
  Enabled done;
  {
    // The disk keeps the old switch on the first write.
    WriteTrouble lying([&](int fd, const void* data, std::size_t size) -> ssize_t {
      // The data is const, so the change is made in a copy. The full length is reported back, so
      // the caller sees an ordinary success and can find the damage only by reading the file
      // again.
      std::string bytes(static_cast<const char*>(data), size);
      if (writes++ == 0) {
        const auto at = bytes.find("Broadcast=1");
        // "Broadcast=" has 10 characters, so the digit is at offset 10 from the match.
        if (at != std::string::npos) bytes[at + 10] = '0';
      }
      return ::write(fd, bytes.data(), bytes.size());
    });
    done = enable(k737, pc.env());
  }
  EXPECT_EQ(done.turned_on, 0);
  EXPECT_EQ(done.problems, std::vector<std::string>{"737_Options.ini: not saved"});
  EXPECT_EQ(bytes_of(file), text);
  EXPECT_EQ(writes, 2) << "the change, then the original back";
}

// ---------------------------------------------------------------- the SimConnect link

// SimConnect's calls as a test sees them.
class FakeCalls final : public ClientData {
 public:
  // Held apart from the FakeCalls object because that object is handed over to the link. The test
  // keeps its own share and can read the log whatever becomes of the link.
  struct Log {
    std::vector<std::string> calls;
    std::deque<Bytes> records;
    // Zero is success. The open call is logged even when this holds a failure.
    long open_result = 0;
    bool fail_map = false;
    int closes = 0;
  };
  explicit FakeCalls(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  long open(const std::string& name) override {
    log_->calls.push_back("open " + name);
    return log_->open_result;
  }
  void map_area(const std::string& area, std::uint32_t id) override {
    // Thrown before the call is logged and after open has succeeded, so the link is left with an
    // open connection to clean up.
    if (log_->fail_map) throw ConnectionFailure("no such area");
    log_->calls.push_back("map " + area + " " + std::to_string(id));
  }
  void add_block(std::uint32_t def, std::uint32_t offset, std::uint32_t size) override {
    log_->calls.push_back("add " + std::to_string(def) + " " + std::to_string(offset) + " " +
                          std::to_string(size));
  }
  void request(std::uint32_t area, std::uint32_t req, std::uint32_t def, std::uint32_t period,
               std::uint32_t flags) override {
    log_->calls.push_back("request " + std::to_string(area) + " " + std::to_string(req) + " " +
                          std::to_string(def) + " " + std::to_string(period) + " " +
                          std::to_string(flags));
  }
  std::optional<Bytes> next() override {
    // An empty queue gives an empty result and not an error, which is how a poll learns that it
    // has read everything.
    if (log_->records.empty()) return std::nullopt;
    Bytes r = std::move(log_->records.front());
    log_->records.pop_front();
    return r;
  }
  void close() override { ++log_->closes; }

 private:
  std::shared_ptr<Log> log_;
};

// A dispatch record of `kind` for `request` with `payload` after the 40-byte header.
Bytes record(std::uint32_t kind, std::uint32_t request, const Bytes& payload) {
  Bytes out;
  // The first word is the length of the whole record, header included: a payload of 684 bytes
  // gives 724.
  put_le(out, static_cast<std::uint32_t>(kRecordHeader + payload.size()));
  put_le(out, std::uint32_t{1});
  put_le(out, kind);
  put_le(out, request);
  // Four words fill 16 bytes. Zeros bring the header to its full length, so that the payload
  // starts where the link looks for it.
  out.resize(kRecordHeader, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(PmdgLink, OpensMapsDefinesAndAsksForTheAreaEachTimeItChanges) {
  auto log = std::make_shared<FakeCalls::Log>();
  LinkMaker make = client_data_links([log] { return std::make_unique<FakeCalls>(log); });
  auto link = make(k777);
  // Setting up takes four calls in this order: open, map the area, define a block from offset 0
  // with the model's 684 bytes, then ask for it. The request refers to the area and the block by
  // the ids given in the two calls before it.
  EXPECT_EQ(log->calls,
            (std::vector<std::string>{
                "open Norvane ACARS PMDG", "map PMDG_777X_Data " + std::to_string(0x504D4447),
                "add " + std::to_string(0x504D4448) + " 0 684",
                "request " + std::to_string(0x504D4447) + " " + std::to_string(0x4E4F5256) + " " +
                    std::to_string(0x504D4448) + " 3 1"}));

  const Bytes payload(684, 7);
  // Of these six records two get through. The first is shorter than a header, the second answers
  // another request, the third has no payload and the fourth is of another kind. The last has just
  // 10 bytes and passes all the same: the link doesn't judge the length, which is left to the
  // feed.
  log->records = {Bytes(8, 0),
                  record(kRecordClientData, 0x1234, payload),
                  record(kRecordClientData, kRequestId, {}),
                  record(8, kRequestId, payload),
                  record(kRecordClientData, kRequestId, payload),
                  record(kRecordClientData, kRequestId, Bytes(10, 1))};
  EXPECT_EQ(link->poll(), (std::vector<Bytes>{payload, Bytes(10, 1)}));
  // The first poll emptied the queue, so the second returns an empty list.
  EXPECT_TRUE(link->poll().empty());
  // The quit record carries request 0 and no payload, so it has to be recognised by its kind
  // before either of those would have it skipped.
  log->records = {record(kRecordQuit, 0, {})};
  try {
    link->poll();
    ADD_FAILURE() << "a quit passes unnoticed";
  } catch (const ConnectionFailure& e) {
    EXPECT_STREQ(e.what(), "MSFS closed");
  }
  link->close();
  // A second close must not reach the connection again.
  link->close();
  EXPECT_EQ(log->closes, 1);
}

TEST(PmdgLink, AConnectionThatDoesNotOpenOrSetUpIsAFailure) {
  auto log = std::make_shared<FakeCalls::Log>();
  // Where long has 64 bits this value is positive, so the failure can't be told from the sign of
  // the long alone.
  log->open_result = 0x80004005;
  LinkMaker make = client_data_links([log] { return std::make_unique<FakeCalls>(log); });
  try {
    make(k737);
    ADD_FAILURE() << "opened";
  } catch (const ConnectionFailure& e) {
    EXPECT_STREQ(e.what(), "MSFS isn't running");
  }
  log->open_result = 0;
  log->fail_map = true;
  EXPECT_THROW(make(k737), ConnectionFailure);
  // Both attempts share the log, so the single close belongs to the second one: a connection that
  // never opened isn't closed.
  EXPECT_EQ(log->closes, 1) << "the connection opened is closed again";
}

TEST(PmdgStart, NoFeedWithoutAFamilyOrWithoutPmdgAndItsPackages) {
  Computer pc;
  int made = 0;
  // Counts its calls before it throws, so a count of 0 shows that no link was even tried.
  LinkMaker make = [&](const Model&) -> std::unique_ptr<Link> {
    ++made;
    throw ConnectionFailure("no link");
  };
  EXPECT_EQ(start("Airliner A320", {}, pc.env(), make), nullptr);
  EXPECT_EQ(start("737-8 MAX Norvane", {}, pc.env(), make), nullptr)
      << "no PMDG in the title and no 737 package";
  EXPECT_EQ(made, 0);
}

}  // namespace
}  // namespace acars::aircraft::pmdg
