// Decoding the records of SimConnect's dispatch queue. The bytes come from another
// process, so every length and count is checked against the bytes present.
#include <cmath>

#include "acars/common/bytes.hpp"
#include "acars/common/text.hpp"
#include "acars/sim/simconnect_block.hpp"

namespace acars::sim {

namespace {

using ByteView = std::span<const std::uint8_t>;

// A finite float; anything else counts as not reported.
std::optional<double> f64(ByteView b, std::size_t at) {
  const double value = get_le<double>(b, at);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The 64-byte name field: up to the first NUL, ASCII with U+FFFD for high bytes, trimmed.
std::string descriptor_name(ByteView b) {
  std::string name;
  for (std::uint8_t c : b.first(64)) {
    if (c == 0) break;
    if (c > 127) {
      name += "\xEF\xBF\xBD";
    } else {
      name += static_cast<char>(c);
    }
  }
  return std::string(strip(name));
}

// The record's kind is a 32-bit number at byte 8, so a record needs 12 bytes before it can be told
// apart.
constexpr std::size_t kKindAt = 8;
// The last fixed field of an enumeration page starts at byte 24 and takes four bytes, so the
// descriptors begin at 28.
constexpr std::size_t kDescriptorsAt = 28;

}  // namespace

std::optional<LinkMessage> input_message(std::uint32_t kind, ByteView record) {
  const std::size_t n = record.size();
  if (kind == kRecvEnumerateInputEvents) {
    if (n < kDescriptorsAt) return std::nullopt;
    InputsMessage page;
    page.request_id = get_le<std::uint32_t>(record, 12);
    // The record's claimed count is capped by the whole descriptors that fit. A 28-byte record
    // gives zero whatever it claims, and a cut-off last descriptor is dropped. The length check
    // above keeps the subtraction from wrapping.
    const std::size_t count = std::min<std::size_t>(get_le<std::uint32_t>(record, 16),
                                                    (n - kDescriptorsAt) / kDescriptorBytes);
    page.page = get_le<std::uint32_t>(record, 20);
    page.pages = get_le<std::uint32_t>(record, 24);
    // Reserving comes after the cap, so a huge claimed count can't cause a huge allocation.
    page.descriptors.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const ByteView d = record.subspan(kDescriptorsAt + i * kDescriptorBytes, kDescriptorBytes);
      page.descriptors.push_back(
          {descriptor_name(d), get_le<std::uint64_t>(d, 64), get_le<std::uint32_t>(d, 72)});
    }
    return page;
  }
  if (kind == kRecvGetInputEvent) {
    if (n < 20) return std::nullopt;
    InputMessage value;
    value.request_id = get_le<std::uint32_t>(record, 12);
    value.type = get_le<std::uint32_t>(record, 16);
    // The eight value bytes end at 28. A value of another type, or a record cut short before that,
    // still gives a message, only without a number.
    if (value.type == kInputDouble && n >= 28) value.value = f64(record, 20);
    return value;
  }
  if (kind == kRecvSubscribeInputEvent) {
    if (n < 24) return std::nullopt;
    InputMessage value;
    // This record carries the event's 64-bit hash where the reply above has a 32-bit request id,
    // so the type and value sit four bytes later.
    value.hash = get_le<std::uint64_t>(record, 12);
    value.type = get_le<std::uint32_t>(record, 20);
    if (value.type == kInputDouble && n >= 32) value.value = f64(record, 24);
    return value;
  }
  return std::nullopt;
}

std::optional<LinkMessage> decode_record(ByteView record) {
  const std::size_t n = record.size();
  if (n < kKindAt + 4) return std::nullopt;
  const std::uint32_t kind = get_le<std::uint32_t>(record, kKindAt);
  switch (kind) {
    case kRecvException:
      if (n < 20) return std::nullopt;
      return ExceptionMessage{get_le<std::uint32_t>(record, 16)};
    case kRecvQuit:
      return QuitMessage{};
    case kRecvEvent:
      if (n < 24) return std::nullopt;
      return EventMessage{get_le<std::uint32_t>(record, 16), get_le<std::uint32_t>(record, 20)};
    case kRecvSimobjectData: {
      // A record that ends with its header has no payload to hand on and is dropped.
      if (n <= kHeader) return std::nullopt;
      DataMessage data;
      data.request_id = get_le<std::uint32_t>(record, 12);
      data.items = get_le<std::uint32_t>(record, 36);
      data.payload.assign(record.begin() + kHeader, record.end());
      return data;
    }
    default:
      // Kinds unknown to both functions end as nullopt here, which drain_record skips.
      return input_message(kind, record);
  }
}

// Returns false only for a quit message, which is still queued first so the reader sees it. A
// record that can't be decoded returns true, so one bad record doesn't end the draining.
bool drain_record(std::vector<LinkMessage>& out, ByteView record) {
  auto message = decode_record(record);
  if (!message) return true;
  const bool quit = std::holds_alternative<QuitMessage>(*message);
  out.push_back(std::move(*message));
  return !quit;
}

}  // namespace acars::sim
