/*
 * Checks the sealed formats from both sides: records and log rows are written with the library,
 * opened again, then damaged, cut, renumbered or tried with another key. LogWriter builds a log
 * row by row with numbers of the test's choosing, so gaps and repeats can be made at will.
 * legacy_seal() writes the old form so that its reader can be tried, and the last test has a
 * Python script open the same files. Readers given input they cannot open are expected to return
 * an empty optional, not to throw.
 */
#include "acars/crewcentre/seal.hpp"

#include <string>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "acars/common/errors.hpp"
#include "acars/common/process.hpp"
#include "key_test_support.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::crewcentre {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::slurp;
using test::spit;
using test::TempDir;

const std::string kKey(32, 'K');

Json sample_record() {
  return Json::parse(
      R"J({"booking_id":77,"flight":"NVA 12 (EFHK→ESSA)","pirep":{"fuel_kg":1234.5,"notes":"ok"}})J");
}

// The rows are views into the caller's text, which must outlive them. A final line break adds no
// empty row. In a log, row 0 is the magic, row 1 the header and row 2 the first line.
std::vector<std::string_view> rows_of(std::string_view text) {
  std::vector<std::string_view> rows;
  while (!text.empty()) {
    auto nl = text.find('\n');
    rows.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return rows;
}

// A sealed log written line by line with the given numbers (and texts).
struct LogWriter {
  // Declared before header, whose initialiser reads it.
  std::string file_key = random_bytes(32);
  LogHeader header;
  std::string bytes;
  // The header carries the file key under kKey and, if one is given, for the support key; the rows
  // themselves use the file key alone.
  explicit LogWriter(std::optional<std::string_view> support = std::nullopt)
      : header(log_header(file_key, kKey, support)) {
    bytes = std::string(kLogMagic) + header.line;
  }
  // The number is taken as given: no check for order, gaps or repeats.
  void add(std::string_view text, std::uint32_t number) {
    bytes += encrypt_line(text, file_key, header.file_id, number);
  }
};

TEST(StoreEnvelope, RoundTripAndLayout) {
  Json record = sample_record();
  std::string env = encrypt_store(record, kKey);
  ASSERT_EQ(env.substr(0, 14), kStoreMagic);
  ASSERT_EQ(env.back(), '\n');
  // Cuts the 14 bytes of magic and the closing line break, 15 in all.
  auto raw = base64_decode(std::string_view(env).substr(14, env.size() - 15));
  ASSERT_TRUE(raw.has_value());
  std::string compact_json = to_text(record, DumpOptions{true, true, true});
  // Sealing adds 12 + 16 = 28 bytes and no padding, so the size follows the JSON text exactly.
  EXPECT_EQ(raw->size(), 12 + compact_json.size() + 16);
  EXPECT_EQ(compact_json.find("→"), std::string::npos);  // non-ASCII goes in as \u escapes
  EXPECT_EQ(decrypt_store(env, kKey), std::optional<Json>(record));
  EXPECT_NE(encrypt_store(record, kKey), env);  // a fresh nonce each time
  // Blank lines after the record are allowed.
  EXPECT_EQ(decrypt_store(env + "\n\n  \n", kKey), std::optional<Json>(record));
}

TEST(StoreEnvelope, UnreadableForms) {
  std::string env = encrypt_store(sample_record(), kKey);
  // Base64 is read strictly, and a body that opens still has to be a JSON object.
  std::vector<std::pair<std::string, std::string>> bad = {
      {"stray character", env.substr(0, 30) + "*" + env.substr(30)},
      {"line break inside", env.substr(0, 30) + "\n" + env.substr(30)},
      {"truncated", env.substr(0, env.size() - 6) + "\n"},
      {"magic only", std::string(kStoreMagic)},
      {"plain json", "{\"a\": 1}"},
      {"not an object", encrypt_store(Json::array({1, 2}), kKey)},
  };
  // Every fifth byte, magic included. The closing line break is left out, since blank space after
  // the record is allowed.
  for (std::size_t i = 0; i < env.size() - 1; i += 5) {
    std::string changed = env;
    // A and B both belong to base64, so a change in the body is not refused as a mere stray
    // character. Choosing between them makes sure the byte does change.
    changed[i] = static_cast<char>(changed[i] == 'A' ? 'B' : 'A');
    bad.emplace_back("byte " + std::to_string(i), changed);
  }
  for (const auto& [name, bytes] : bad)
    EXPECT_FALSE(decrypt_store(bytes, kKey).has_value()) << name;
  EXPECT_FALSE(decrypt_store(env, std::string(32, 'L')).has_value());
}

TEST(FlightLogSeal, LinesNumberedFromZeroAndClosedByEndMark) {
  LogWriter w;
  w.add("first", 0);
  w.add("zweite Zeile ÄÖ", 1);
  // The end mark takes a number of its own, so the next row is 3.
  w.add(kEndMark, 2);
  auto rows = rows_of(w.bytes);
  auto first = base64_decode(rows[2]);
  ASSERT_TRUE(first.has_value());
  // A row begins with its number in four bytes.
  EXPECT_EQ(first->substr(0, 4), std::string(4, '\0'));
  auto log = read_log(w.bytes, kKey);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->lines, (std::vector<std::string>{"first", "zweite Zeile ÄÖ"}));
  EXPECT_EQ(log->problems, 0);
  EXPECT_TRUE(log->closed);
  // A resumed flight goes on after the end mark: not closed, the mark is never a line.
  w.add("resumed", 3);
  log = read_log(w.bytes + "\n\n", kKey);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->lines, (std::vector<std::string>{"first", "zweite Zeile ÄÖ", "resumed"}));
  EXPECT_EQ(log->problems, 0);
  EXPECT_FALSE(log->closed);
}

TEST(FlightLogSeal, ProblemsCountMissingRepeatedAndDamagedLines) {
  struct Case {
    std::string name;
    std::vector<int> numbers;  // -1: a damaged row
    int problems;
    std::size_t lines;
  };
  // After 2 the reader expects 3; getting 5 counts two missing. A repeat counts one and its line
  // is still shown, so four lines. A damaged row counts one, and when 3 follows it the unseen
  // number 2 counts another; at the end of the file nothing follows to show that gap.
  const std::vector<Case> cases = {
      {"complete", {0, 1, 2, 3, 4, 5}, 0, 6},  {"lines 3 and 4 missing", {0, 1, 2, 5, 6}, 2, 5},
      {"a line repeated", {0, 1, 1, 2}, 1, 4}, {"damaged in the middle", {0, 1, -1, 3, 4}, 2, 4},
      {"damaged last", {0, 1, -1}, 1, 2},
  };
  for (const auto& c : cases) {
    LogWriter w;
    for (int n : c.numbers) {
      if (n < 0) {
        std::string row = encrypt_line("hurt", w.file_key, w.header.file_id, 2);
        row[10] = static_cast<char>(row[10] == 'A' ? 'B' : 'A');
        w.bytes += row;
      } else {
        w.add("line " + std::to_string(n), static_cast<std::uint32_t>(n));
      }
    }
    auto log = read_log(w.bytes, kKey);
    ASSERT_TRUE(log.has_value()) << c.name;
    EXPECT_EQ(log->problems, c.problems) << c.name;
    EXPECT_EQ(log->lines.size(), c.lines) << c.name;
    EXPECT_FALSE(log->closed) << c.name;
  }
  // A damaged row after the end mark reopens the log.
  LogWriter w;
  w.add(kEndMark, 0);
  w.bytes += "garbage\n";
  auto log = read_log(w.bytes, kKey);
  ASSERT_TRUE(log.has_value());
  EXPECT_FALSE(log->closed);
  EXPECT_EQ(log->problems, 1);
}

TEST(FlightLogSeal, SupportCopyOpensWithEitherKey) {
  X25519KeyPair support = new_support_key();
  LogWriter w(std::string_view(support.public_key));
  w.add("hello", 0);
  auto header = base64_decode(rows_of(w.bytes)[1]);
  ASSERT_TRUE(header.has_value());
  Json h = Json::parse(*header);
  EXPECT_EQ(h["v"], 2);
  EXPECT_EQ(h["support"]["kid"], support_key_id(support.public_key));
  EXPECT_EQ(support_key_id(support.public_key).size(), 16u);
  // Keys keep the order they were written in; sorted by name, id would come before v.
  EXPECT_EQ((std::vector<std::string>{h.begin().key(), std::next(h.begin()).key()}),
            (std::vector<std::string>{"v", "id"}));

  auto local = read_log(w.bytes, kKey);
  auto by_support = read_log(w.bytes, std::nullopt, std::string_view(support.private_key));
  // The store key is wrong, so the reader has to go on to the support key. The temporary string
  // lives until the call returns, which keeps its view valid.
  auto wrong_store_then_support = read_log(w.bytes, std::string_view(std::string(32, 'x')),
                                           std::string_view(support.private_key));
  ASSERT_TRUE(local && by_support && wrong_store_then_support);
  EXPECT_EQ(by_support->lines, std::vector<std::string>{"hello"});
  EXPECT_EQ(wrong_store_then_support->lines, std::vector<std::string>{"hello"});
  auto opened = open_header_support(rows_of(w.bytes)[1], support.private_key);
  ASSERT_TRUE(opened.has_value());
  // The support copy yields the same file key and id that the writer used.
  EXPECT_EQ(opened->file_key.bytes(), w.file_key);
  EXPECT_EQ(opened->file_id, w.header.file_id);

  X25519KeyPair other = new_support_key();
  EXPECT_FALSE(read_log(w.bytes, std::nullopt, std::string_view(other.private_key)).has_value());
  EXPECT_FALSE(read_log(w.bytes, std::string_view(std::string(32, 'x'))).has_value());
  EXPECT_FALSE(read_log(w.bytes).has_value());

  // Made without a support key, so there is no copy for that key to open.
  LogWriter plain;
  EXPECT_FALSE(open_header_support(rows_of(plain.bytes)[1], support.private_key).has_value());
  EXPECT_FALSE(
      read_log(plain.bytes, std::nullopt, std::string_view(support.private_key)).has_value());
}

// A refused support key must not stop the log: the header goes without its copy and the store key
// still opens it.
TEST(FlightLogSeal, RefusedSupportKeyLeavesTheHeaderWithoutACopy) {
  const std::vector<std::string> refused = {
      std::string(32, '\0'),
      *hex_decode("0100000000000000000000000000000000000000000000000000000000000000"),
      *hex_decode("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
      std::string(31, 'k'),
  };
  for (const auto& key : refused) {
    // The braces matter: with parentheses this line would declare a function taking a parameter
    // named key.
    LogWriter w{std::string_view(key)};
    w.add("still logged", 0);
    Json h = Json::parse(*base64_decode(rows_of(w.bytes)[1]));
    EXPECT_FALSE(h.contains("support")) << hex_encode(key);
    auto log = read_log(w.bytes, kKey);
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(log->lines, std::vector<std::string>{"still logged"});
  }
}

// A bad magic or header means no log at all, unlike damaged rows, which are counted as problems
// while the rest is read.
TEST(FlightLogSeal, ForeignBytesAreNotALog) {
  EXPECT_FALSE(read_log("", kKey).has_value());
  EXPECT_FALSE(read_log("NORVANE-LOG-1\nabc\n", kKey).has_value());
  EXPECT_FALSE(read_log(std::string(kLogMagic) + "not*base64\n", kKey).has_value());
  EXPECT_FALSE(read_log(std::string(kLogMagic), kKey).has_value());
  EXPECT_FALSE(open_header_local("", kKey).has_value());
  EXPECT_FALSE(
      open_header_local(base64_encode("{\"id\":\"AAAA\",\"local\":\"AAAA\"}"), kKey).has_value());
}

// The legacy form, written here only: nothing in the program writes it.
std::string legacy_seal(const Json& record, const std::string& key, bool with_magic = true) {
  std::string nonce = random_bytes(16);
  std::string data = to_text(record, DumpOptions{true, true, true});
  std::string scrambled;
  // Builds a key stream of SHA-256 blocks, 32 bytes each, over key, nonce and counter. For 70
  // bytes of data that is three blocks, 96 bytes, cut to 70 and then XORed with the data.
  for (std::uint64_t counter = 0; scrambled.size() < data.size(); ++counter) {
    std::string block = key + nonce;
    // The counter goes in as eight bytes, highest first.
    for (int i = 7; i >= 0; --i) block += static_cast<char>((counter >> (8 * i)) & 0xff);
    scrambled += sha256(block);
  }
  scrambled.resize(data.size());
  for (std::size_t i = 0; i < data.size(); ++i)
    scrambled[i] = static_cast<char>(scrambled[i] ^ data[i]);
  std::string body = nonce + scrambled;
  // The tag covers the magic too, even for log rows, which are written without it.
  std::string tag = hmac_sha256(key, std::string(kSealMagic) + body);
  std::string b64 = base64_encode(body + tag);
  return with_magic ? std::string(kSealMagic) + b64 + "\n" : b64 + "\n";
}

TEST(LegacySeal, OpensAndRefuses) {
  Json record = sample_record();
  std::string sealed = legacy_seal(record, kKey);
  EXPECT_EQ(unseal(sealed, kKey), std::optional<Json>(record));
  EXPECT_FALSE(unseal(sealed, std::string(32, 'L')).has_value());
  std::string changed = sealed;
  changed[20] = static_cast<char>(changed[20] == 'A' ? 'B' : 'A');
  EXPECT_FALSE(unseal(changed, kKey).has_value());
  // A body shorter than its nonce, even with a matching tag.
  std::string body(15, 'b');
  // The tag is right, so what refuses this is the length: 15 bytes cannot hold the 16-byte nonce.
  std::string short_one = std::string(kSealMagic) +
                          base64_encode(body + hmac_sha256(kKey, std::string(kSealMagic) + body)) +
                          "\n";
  EXPECT_FALSE(unseal(short_one, kKey).has_value());
  EXPECT_FALSE(unseal(encrypt_store(record, kKey), kKey).has_value());

  // The magic stands once at the top, and each row is sealed by itself with its text under "l".
  // The broken row and the blank one are passed over in silence.
  std::string legacy_log = std::string(kSealMagic) + legacy_seal(Json{{"l", "one"}}, kKey, false) +
                           legacy_seal(Json{{"l", "two"}}, kKey, false) + "broken\n\n";
  EXPECT_EQ(read_legacy_log(legacy_log, kKey), (std::vector<std::string>{"one", "two"}));
}

class ReadAny : public ::testing::Test {
 protected:
  // The reading rule looks at the file's age, so the time is set after the write, which would
  // otherwise put it at now.
  fs::path file(const std::string& name, const std::string& content, double mtime = 1700000000) {
    fs::path p = dir.path() / name;
    spit(p, content);
    struct utimbuf t {};
    t.actime = t.modtime = static_cast<time_t>(mtime);
    ::utime(p.c_str(), &t);
    return p;
  }
  TempDir dir;
};

// With a key, a sealed file opens even when newer than the cut-off T, while a plain one counts
// only if it is no newer than T; with no cut-off it is refused. Without a key a plain file is
// read. The old flag marks what came in a legacy or plain form while a key was in use.
TEST_F(ReadAny, TheReadingRule) {
  const double T = 1700000000;
  const std::string plain = R"({"booking_id": 5, "pirep": {}})";
  const Json rec = Json::parse(plain);
  struct Case {
    std::string name;
    std::string content;
    double mtime;
    bool with_key;
    std::optional<double> before;
    bool has_record;
    bool old;
  };
  const std::vector<Case> cases = {
      {"envelope", encrypt_store(rec, kKey), T + 99, true, T, true, false},
      {"envelope of another key", encrypt_store(rec, std::string(32, 'z')), T, true, T, false,
       false},
      {"legacy", legacy_seal(rec, kKey), T + 99, true, T, true, true},
      {"plain at T", plain, T, true, T, true, true},
      {"plain a second later", plain, T + 1, true, T, false, false},
      {"plain with a spare key", plain, T - 100, true, std::nullopt, false, false},
      {"plain without a key", plain, T + 99, false, std::nullopt, true, false},
      {"plain array", "[1, 2]", T, false, std::nullopt, false, false},
      {"plain not UTF-8", "{\"a\": \"\xff\"}", T, false, std::nullopt, false, false},
      {"plain garbage with key", "garbage", T - 5, true, T, false, false},
  };
  for (const auto& c : cases) {
    fs::path p = file("f.json", c.content, c.mtime);
    auto got =
        read_any(p, c.with_key ? std::optional<std::string_view>(kKey) : std::nullopt, c.before);
    // A file that is there but unreadable still gives a result, one without a record; a file that
    // does not exist gives none.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->record.has_value(), c.has_record) << c.name;
    if (c.has_record) {
      EXPECT_EQ(*got->record, rec) << c.name;
    }
    EXPECT_EQ(got->old, c.old) << c.name;
  }
  EXPECT_FALSE(read_any(dir.path() / "missing.json", std::string_view(kKey), T).has_value());
}

TEST_F(ReadAny, WritesAreOwnerOnlyAndAtomic) {
  Json rec = sample_record();
  // The outbox folder does not exist yet; the write makes it.
  fs::path sealed = dir.path() / "outbox" / "77.json";
  write_store_file(sealed, rec, std::string_view(kKey));
  EXPECT_EQ(mode_of(sealed), 0600u);
  EXPECT_EQ(decrypt_store(slurp(sealed), kKey), std::optional<Json>(rec));

  fs::path plain = dir.path() / "plain.json";
  write_store_file(plain, Json{{"a", 1}, {"b", "é"}}, std::nullopt);
  // The plain form is indented by one space, keeps non-ASCII text and has no final line break.
  EXPECT_EQ(slurp(plain), "{\n \"a\": 1,\n \"b\": \"é\"\n}");
  EXPECT_EQ(mode_of(plain), 0600u);

  // A folder in the way: the write fails and the old content stays.
  fs::create_directories(dir.path() / "blocked");
  spit(dir.path() / "blocked" / "x.json", "old");
  fs::path in_file = dir.path() / "blocked" / "x.json" / "y.json";
  EXPECT_THROW(write_store_file(in_file, rec, std::string_view(kKey)), SystemFailure);
  EXPECT_EQ(slurp(dir.path() / "blocked" / "x.json"), "old");
}

// Runs the script and returns what it prints; a failure shows its error text, but the output is
// still compared.
std::string python_open(const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", std::string(ACARS_TEST_DATA) + "/open_sealed.py"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeout_s = 60;
  ProcessResult r = run_process(spec);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
  return r.stdout_data;
}

// A reader in another language pins down the format itself, since the library's own reader could
// share a wrong idea with its writer.
TEST(SealIndependentReader, PythonOpensEnvelopeAndLog) {
  TempDir dir;
  const std::string store_key = random_bytes(32);
  Json rec = sample_record();
  rec["pirep"]["landing_rate_fpm"] = -123.25;
  fs::path env = dir.path() / "inflight.json";
  write_store_file(env, rec, std::string_view(store_key));
  // Both sides print compact JSON with escapes, so the texts can be compared byte for byte.
  EXPECT_EQ(python_open({"envelope", env.string(), hex_encode(store_key)}),
            to_text(rec, DumpOptions{true, true, true}));

  X25519KeyPair support = new_support_key();
  std::string file_key = random_bytes(32);
  LogHeader header = log_header(file_key, store_key, std::string_view(support.public_key));
  std::string bytes = std::string(kLogMagic) + header.line;
  const std::vector<std::string> texts = {"2026-12-15 07:00:00Z  --- Started ---", "ÅÄÖ → ✈", ""};
  std::uint32_t n = 0;
  for (const auto& t : texts) bytes += encrypt_line(t, file_key, header.file_id, n++);
  // The three texts, the empty one included, take 0 to 2, and the end mark takes 3.
  bytes += encrypt_line(kEndMark, file_key, header.file_id, n++);
  fs::path flog = dir.path() / "2026-12-15_NVA12_77.flog";
  spit(flog, bytes);

  auto ours = read_log(bytes, std::string_view(store_key));
  ASSERT_TRUE(ours.has_value());
  // Built from the library's own result, which the next line ties to the texts that went in.
  Json expected = {{"lines", ours->lines}, {"problems", ours->problems}, {"closed", ours->closed}};
  EXPECT_EQ(ours->lines, texts);
  EXPECT_EQ(python_open({"flog", flog.string(), "local", hex_encode(store_key)}),
            to_text(expected, DumpOptions{true, true, true}));
  EXPECT_EQ(python_open({"flog", flog.string(), "support", hex_encode(support.private_key)}),
            to_text(expected, DumpOptions{true, true, true}));
}

}  // namespace
}  // namespace acars::crewcentre
