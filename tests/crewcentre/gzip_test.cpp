// The gzip length checks: in one piece or many, they agree with the length of the bytes
// themselves, to the byte.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acars/crewcentre/gzip.hpp"

namespace acars::crewcentre::test {
namespace {

// Bytes that hardly compress, the same on each run: the seed is fixed and the unsigned arithmetic
// wraps. The top byte is used because the low bits of such a generator repeat soon.
std::string noise(std::size_t n) {
  std::string s;
  std::uint32_t seed = 2026;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s += static_cast<char>(seed >> 24);
  }
  return s;
}

// Repetitive text shaped like a track. The last comma makes it invalid JSON, which does not matter
// as nothing parses it.
std::string track_like(std::size_t points) {
  std::string s = "[";
  for (std::size_t i = 0; i < points; ++i)
    s += "{\"at\": \"2026-12-15T08:" + std::to_string(10 + i % 50) +
         ":00Z\", \"lat\": " + std::to_string(50 + i * 0.00137) + ", \"phase\": \"cruise\"}, ";
  return s + "]";
}

// Stops at the first add() that says no; otherwise finish() decides, and for empty data it is the
// one call made.
bool fits_in_pieces(const std::string& data, std::size_t limit, std::size_t piece) {
  GzipFit fit(limit);
  for (std::size_t at = 0; at < data.size(); at += piece)
    if (!fit.add(std::string_view(data).substr(at, piece))) return false;
  return fit.finish();
}

TEST(Gzip, TheChecksCountExactlyTheBytesGzipGives) {
  struct Case {
    const char* name;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"one byte", "x"},
      {"compressible, many blocks", track_like(20000)},
      {"incompressible", noise(300000)},
      {"both", track_like(3000) + noise(70000) + track_like(3000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t length = gzip_length(c.data);
    EXPECT_EQ(gzip_bytes(c.data).size(), length);
    EXPECT_TRUE(gzip_fits(c.data, length));
    EXPECT_FALSE(gzip_fits(c.data, length - 1));
    // Piece size must not change the answer, at the exact length or one byte below.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{16384}, std::size_t{4093},
                              std::size_t{777}, std::size_t{1}}) {
      // One call per byte is kept to the two tiny cases.
      if (piece == 1 && c.data.size() > 100000) continue;
      SCOPED_TRACE(piece);
      EXPECT_TRUE(fits_in_pieces(c.data, length, piece));
      EXPECT_FALSE(fits_in_pieces(c.data, length - 1, piece));
    }
    // The bound without compressing never claims too much.
    EXPECT_FALSE(GzipFit(length - 1).surely_fits(c.data.size()));
  }
}

// surely_fits() sees a length and no data, so its yes has to hold for data that does not compress.
// 1000 bytes to spare is enough here; with 2000 bytes more data it is not.
TEST(Gzip, ABoundThatHoldsAnyDataOfTheLength) {
  const std::string data = noise(100000);
  const std::size_t length = gzip_length(data);
  GzipFit fit(length + 1000);
  EXPECT_TRUE(fit.surely_fits(data.size()));
  EXPECT_FALSE(fit.surely_fits(data.size() + 2000));
}

TEST(Gzip, AStoppedCheckSaysNo) {
  const std::string data = track_like(20000);
  const std::size_t length = gzip_length(data);
  std::atomic<bool> stop{true};
  // The data would fit, but a raised stop flag still gives no.
  EXPECT_FALSE(gzip_fits(data, length, &stop));
  stop = false;
  EXPECT_TRUE(gzip_fits(data, length, &stop));
  // Past its limit a check adds nothing more.
  GzipFit fit(100);
  EXPECT_FALSE(fit.add(noise(100000)));
  // Even one more byte is refused: once over the limit, the check stays so.
  EXPECT_FALSE(fit.add("x"));
  EXPECT_FALSE(fit.finish());
}

}  // namespace
}  // namespace acars::crewcentre::test
