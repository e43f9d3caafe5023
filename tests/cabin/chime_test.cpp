/*
 * Compares the generated chime byte for byte with a file that a Python script computes, then
 * checks when the chime file on disk is written again and when it is kept. The first test needs
 * python3 with its standard library.
 */
#include "acars/cabin/chime.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "acars/cabin/wav.hpp"
#include "acars/common/files.hpp"
#include "acars/common/process.hpp"
#include "tests/crewcentre/key_test_support.hpp"

namespace acars::cabin {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::TempDir;

// The chime computed from its formula by another hand, written with Python's own WAV writer.
constexpr const char* kReference = R"(
import math, struct, sys, wave
rate = 22050
vals = []
for k, (f, d) in enumerate([(659.25, 0.55), (523.25, 0.95)]):
    if k:
        vals += [0.0] * 1323
    n = math.floor(rate * d)
    a = math.floor(rate * 0.01)
    for i in range(n):
        t = i / rate
        vals.append((math.sin(2 * math.pi * f * t) + 0.25 * math.sin(4 * math.pi * f * t)) / 1.25
                    * min(1, i / a) * math.exp(-4.2 * t / d))
ints = [max(-32767, min(32767, round(v * 0.32 * 32767))) for v in vals]
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(struct.pack("<%dh" % len(ints), *ints))
)";

TEST(Chime, SamplesAndFileMatchAnIndependentReference) {
  TempDir dir;
  const fs::path ref = dir.path() / "reference.wav";
  ProcessSpec spec;
  // With -c the script is the argument after it, so the reference path arrives as sys.argv[1].
  spec.argv = {"python3", "-c", kReference, ref.string()};
  ProcessResult r = run_process(spec);
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  const std::string expected = read_text(ref);

  const std::vector<std::int16_t> s = chime::samples();
  // The first note has floor(22050 * 0.55) = 12,127 samples, the gap 1,323 and the second note
  // floor(22050 * 0.95) = 20,947, together 34,397. Index 12,127 is thus the first sample of the
  // gap.
  EXPECT_EQ(s.size(), 34'397u);
  EXPECT_EQ(s[12'127], 0) << "the gap";
  const fs::path file = chime::write(dir.path() / "deep" / "chime-1.wav");
  const std::string bytes = read_text(file);
  // A 44-byte header and two bytes for each of the 34,397 samples.
  EXPECT_EQ(bytes.size(), 44u + 68'794u);
  // Compared inside EXPECT_TRUE so that a failure does not print both binary files.
  EXPECT_TRUE(bytes == expected) << "the chime differs from the reference";
  const WavInfo info = read_wav_info(bytes);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.rate, 22'050u);
  EXPECT_EQ(info.frames(), 34'397u);
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), "chime-1.wav") << "no temporary file left";
}

TEST(Chime, PathWritesAMissingOrTruncatedFileAndKeepsAGoodOne) {
  TempDir dir;
  const fs::path folder = dir.path() / ".chime";
  auto p = chime::path(folder);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, folder / "chime-1.wav");
  EXPECT_EQ(fs::file_size(*p), 68'838u);

  std::ofstream(*p, std::ios::binary | std::ios::trunc) << std::string(500, 'x');
  ASSERT_TRUE(chime::path(folder));
  EXPECT_EQ(fs::file_size(*p), 68'838u) << "a 500-byte chime is rewritten";

  // These bytes are no chime at all, which shows that only the size decides whether a file stands.
  std::ofstream(*p, std::ios::binary | std::ios::trunc) << std::string(1000, 'y');
  ASSERT_TRUE(chime::path(folder));
  EXPECT_EQ(fs::file_size(*p), 1000u) << "a file of 1,000 bytes stands";

  // A folder that cannot exist: a file stands where it should be.
  std::ofstream(dir.path() / "blocked") << "x";
  // A folder that cannot be made gives no path instead of an exception.
  EXPECT_EQ(chime::path(dir.path() / "blocked"), std::nullopt);
}

}  // namespace
}  // namespace acars::cabin
