/*
 * Checks put_le and get_le, which append a number to a byte list and read one back at a given
 * offset, low byte first. The write test compares exact bytes, so the layout itself is fixed; the
 * read test packs several types into one list and takes each back by its offset.
 */
#include "acars/common/bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace acars {
namespace {

using ByteList = std::vector<std::uint8_t>;

TEST(LittleEndian, WritesEachTypeLowByteFirst) {
  ByteList out;
  put_le<std::uint32_t>(out, 0x12345678u);
  EXPECT_EQ(out, (ByteList{0x78, 0x56, 0x34, 0x12}));
  out.clear();
  put_le<std::int16_t>(out, -2);
  EXPECT_EQ(out, (ByteList{0xFE, 0xFF}));
  out.clear();
  put_le(out, 1.0f);
  EXPECT_EQ(out, (ByteList{0x00, 0x00, 0x80, 0x3F}));
  out.clear();
  put_le(out, -2.5);
  EXPECT_EQ(out, (ByteList{0, 0, 0, 0, 0, 0, 0x04, 0xC0}));
  out.clear();
  put_le<std::uint64_t>(out, 0x0102030405060708ull);
  EXPECT_EQ(out, (ByteList{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(LittleEndian, ReadsAtAnOffsetWhatWasWritten) {
  ByteList buf{0xAA};
  put_le<std::int32_t>(buf, -123456);
  put_le(buf, 3.25);
  put_le<std::uint16_t>(buf, 49000);
  put_le<std::int8_t>(buf, -1);
  // Offsets are running sums of the widths: one leading byte, then 4, 8 and 2, give 1, 5, 13 and
  // 15.
  EXPECT_EQ(get_le<std::int32_t>(buf, 1), -123456);
  EXPECT_EQ(get_le<double>(buf, 5), 3.25);
  EXPECT_EQ(get_le<std::uint16_t>(buf, 13), 49000);
  EXPECT_EQ(get_le<std::int8_t>(buf, 15), -1);
  EXPECT_EQ(get_le<std::uint8_t>(buf, 0), 0xAA);
  // The top bit of every byte survives the widening.
  const ByteList high{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80};
  EXPECT_EQ(get_le<std::uint64_t>(high, 0), 0x80FFFFFFFFFFFFFFull);
  EXPECT_EQ(get_le<std::uint32_t>(high, 4), 0x80FFFFFFu);
}

}  // namespace
}  // namespace acars
