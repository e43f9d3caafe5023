#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "acars/sim/simconnect_block.hpp"

namespace acars::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A record of `size` zero bytes with `kind` at byte 8.
Bytes record(std::uint32_t kind, std::size_t size) {
  Bytes b(size, 0);
  for (int i = 0; i < 4 && 8 + i < static_cast<int>(size); ++i)
    b[8 + i] = static_cast<std::uint8_t>(kind >> (8 * i));
  return b;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putf(Bytes& b, std::size_t at, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put64(b, at, bits);
}

std::vector<LinkMessage> drain(const std::vector<Bytes>& records) {
  std::vector<LinkMessage> out;
  for (const auto& r : records) {
    if (!drain_record(out, r)) break;
  }
  return out;
}

TEST(SimconnectRecords, EachKindAtItsMinimumLengthAndOneByteShort) {
  Bytes exception = record(kRecvException, 20);
  put32(exception, 16, 4242);
  Bytes event = record(kRecvEvent, 24);
  put32(event, 16, 41);
  put32(event, 20, 0xFFFFFFFFu);
  Bytes data = record(kRecvSimobjectData, 41);
  put32(data, 12, 1);
  put32(data, 36, 118);
  data[40] = 0xAB;
  Bytes get = record(kRecvGetInputEvent, 20);
  put32(get, 12, 1003);
  Bytes sub = record(kRecvSubscribeInputEvent, 24);
  put64(sub, 12, 0x1122334455667788ull);
  Bytes list = record(kRecvEnumerateInputEvents, 28);
  put32(list, 12, 3);
  put32(list, 20, 1);
  put32(list, 24, 2);

  struct Case {
    const char* what;
    Bytes bytes;
    LinkMessage message;
  };
  const std::vector<Case> cases = {
      {"exception", exception, ExceptionMessage{4242}},
      {"event", event, EventMessage{41, 0xFFFFFFFFu}},
      {"data", data, DataMessage{1, {0xAB}, 118}},
      {"input by request", get, InputMessage{1003u, std::nullopt, 0, std::nullopt}},
      {"input by hash", sub, InputMessage{std::nullopt, 0x1122334455667788ull, 0, std::nullopt}},
      {"listing page", list, InputsMessage{3, 1, 2, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto message = decode_record(c.bytes);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, c.message);
    Bytes shorter(c.bytes.begin(), c.bytes.end() - 1);
    EXPECT_EQ(decode_record(shorter), std::nullopt) << "one byte short is skipped";
  }
  EXPECT_EQ(decode_record(record(kRecvSimobjectData, 40)), std::nullopt);
  EXPECT_EQ(decode_record(record(99, 64)), std::nullopt);
  EXPECT_EQ(decode_record(Bytes(11, 0)), std::nullopt);
  EXPECT_EQ(decode_record(record(kRecvQuit, 12)), LinkMessage(QuitMessage{}));
}

TEST(SimconnectRecords, InputValuesNeedTheDoubleTypeTheBytesAndAFiniteNumber) {
  Bytes get = record(kRecvGetInputEvent, 28);
  put32(get, 12, 1003);
  putf(get, 20, 0.75);
  EXPECT_EQ(decode_record(get), LinkMessage(InputMessage{1003u, std::nullopt, 0, 0.75}));
  Bytes sub = record(kRecvSubscribeInputEvent, 32);
  put64(sub, 12, 0x1122334455667788ull);
  putf(sub, 24, -2.5);
  EXPECT_EQ(decode_record(sub),
            LinkMessage(InputMessage{std::nullopt, 0x1122334455667788ull, 0, -2.5}));

  Bytes typed = record(kRecvGetInputEvent, 28);
  put32(typed, 16, 1);
  putf(typed, 20, 3.0);
  EXPECT_EQ(decode_record(typed), LinkMessage(InputMessage{0u, std::nullopt, 1, std::nullopt}));

  Bytes short_value = record(kRecvGetInputEvent, 27);
  EXPECT_EQ(decode_record(short_value),
            LinkMessage(InputMessage{0u, std::nullopt, 0, std::nullopt}));

  Bytes nan = record(kRecvSubscribeInputEvent, 32);
  putf(nan, 24, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(decode_record(nan), LinkMessage(InputMessage{std::nullopt, 0ull, 0, std::nullopt}));

  EXPECT_EQ(input_message(kRecvEvent, record(kRecvEvent, 64)), std::nullopt);
  EXPECT_EQ(input_message(kRecvGetInputEvent, Bytes(19, 0)), std::nullopt);
}

TEST(SimconnectRecords, AQuitEndsTheDrain) {
  Bytes event = record(kRecvEvent, 24);
  put32(event, 16, 1);
  auto out =
      drain({event, record(kRecvEvent, 10), record(kRecvQuit, 12), event, record(kRecvQuit, 12)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], LinkMessage(EventMessage{1, 0}));
  EXPECT_EQ(out[1], LinkMessage(QuitMessage{}));
}

TEST(SimconnectRecords, DescriptorCountIsCappedByTheBytesAndNamesAreCleaned) {
  Bytes page = record(kRecvEnumerateInputEvents, 28 + 3 * kDescriptorBytes + 40);
  put32(page, 12, kInputsListId);
  put32(page, 16, 10);
  put32(page, 24, 1);
  auto descriptor = [&](std::size_t i, const std::string& name, std::uint64_t hash,
                        std::uint32_t type) {
    const std::size_t at = 28 + i * kDescriptorBytes;
    std::memcpy(page.data() + at, name.data(), std::min<std::size_t>(name.size(), 64));
    put64(page, at + 64, hash);
    put32(page, at + 72, type);
  };
  descriptor(0, "  AIRLINER_LT_TAXI  ", 7, 0);
  descriptor(1, std::string("LT\xC3\x9F") + '\0' + "junk", 8, 2);
  descriptor(2, std::string(64, ' '), 9, 0);
  auto message = decode_record(page);
  ASSERT_TRUE(message);
  const auto& inputs = std::get<InputsMessage>(*message);
  ASSERT_EQ(inputs.descriptors.size(), 3u);
  EXPECT_EQ(inputs.descriptors[0], (InputDescriptor{"AIRLINER_LT_TAXI", 7, 0}));
  EXPECT_EQ(inputs.descriptors[1], (InputDescriptor{"LT\xEF\xBF\xBD\xEF\xBF\xBD", 8, 2}));
  EXPECT_EQ(inputs.descriptors[2].name, "");

  // A 64-byte name without a NUL ends at the field's end.
  Bytes full = record(kRecvEnumerateInputEvents, 28 + kDescriptorBytes);
  put32(full, 16, 1);
  std::memset(full.data() + 28, 'A', 64);
  put64(full, 28 + 64, 0x4141);
  auto one = std::get<InputsMessage>(*decode_record(full));
  ASSERT_EQ(one.descriptors.size(), 1u);
  EXPECT_EQ(one.descriptors[0].name, std::string(64, 'A'));
  EXPECT_EQ(one.descriptors[0].hash, 0x4141u);
}

}  // namespace
}  // namespace acars::sim
