// Decoding the records of SimConnect's dispatch queue. The bytes come from another
// process, so every length and count is checked against the bytes present.
#include <cmath>
#include <cstring>

#include "acars/common/text.hpp"
#include "acars/sim/simconnect_block.hpp"

namespace acars::sim {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t u32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint64_t u64(Bytes b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}

// A finite float; anything else counts as not reported.
std::optional<double> f64(Bytes b, std::size_t at) {
  const std::uint64_t bits = u64(b, at);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The 64-byte name field: up to the first NUL, ASCII with U+FFFD for high bytes, trimmed.
std::string descriptor_name(Bytes b) {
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

constexpr std::size_t KIND_AT = 8;
constexpr std::size_t DESCRIPTORS_AT = 28;

}  // namespace

std::optional<LinkMessage> input_message(std::uint32_t kind, Bytes record) {
  const std::size_t n = record.size();
  if (kind == RECV_ENUMERATE_INPUT_EVENTS) {
    if (n < DESCRIPTORS_AT) return std::nullopt;
    InputsMessage page;
    page.request_id = u32(record, 12);
    const std::size_t count = std::min<std::size_t>(u32(record, 16), (n - DESCRIPTORS_AT) / DESCRIPTOR_BYTES);
    page.page = u32(record, 20);
    page.pages = u32(record, 24);
    page.descriptors.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Bytes d = record.subspan(DESCRIPTORS_AT + i * DESCRIPTOR_BYTES, DESCRIPTOR_BYTES);
      page.descriptors.push_back({descriptor_name(d), u64(d, 64), u32(d, 72)});
    }
    return page;
  }
  if (kind == RECV_GET_INPUT_EVENT) {
    if (n < 20) return std::nullopt;
    InputMessage value;
    value.request_id = u32(record, 12);
    value.type = u32(record, 16);
    if (value.type == INPUT_DOUBLE && n >= 28) value.value = f64(record, 20);
    return value;
  }
  if (kind == RECV_SUBSCRIBE_INPUT_EVENT) {
    if (n < 24) return std::nullopt;
    InputMessage value;
    value.hash = u64(record, 12);
    value.type = u32(record, 20);
    if (value.type == INPUT_DOUBLE && n >= 32) value.value = f64(record, 24);
    return value;
  }
  return std::nullopt;
}

std::optional<LinkMessage> decode_record(Bytes record) {
  const std::size_t n = record.size();
  if (n < KIND_AT + 4) return std::nullopt;
  const std::uint32_t kind = u32(record, KIND_AT);
  switch (kind) {
    case RECV_EXCEPTION:
      if (n < 20) return std::nullopt;
      return ExceptionMessage{u32(record, 16)};
    case RECV_QUIT:
      return QuitMessage{};
    case RECV_EVENT:
      if (n < 24) return std::nullopt;
      return EventMessage{u32(record, 16), u32(record, 20)};
    case RECV_SIMOBJECT_DATA: {
      if (n <= HEADER) return std::nullopt;
      DataMessage data;
      data.request_id = u32(record, 12);
      data.items = u32(record, 36);
      data.payload.assign(record.begin() + HEADER, record.end());
      return data;
    }
    default:
      return input_message(kind, record);
  }
}

bool drain_record(std::vector<LinkMessage>& out, Bytes record) {
  auto message = decode_record(record);
  if (!message) return true;
  const bool quit = std::holds_alternative<QuitMessage>(*message);
  out.push_back(std::move(*message));
  return !quit;
}

}  // namespace acars::sim
