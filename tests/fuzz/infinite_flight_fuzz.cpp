// Feeds outside bytes to the Connect API decoders: as a stream of answers (the manifest, then
// one exchange for every state it offers), as a single payload of each type, and as an
// announcement.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"
#include "acars/sim/infinite_flight.hpp"

namespace {

// The device's side of the connection: the fuzz bytes, then the end of the stream.
class BytesStream final : public acars::sim::Stream {
 public:
  explicit BytesStream(std::span<const std::uint8_t> data) : data_(data) {}
  void write(std::span<const std::uint8_t>) override {}
  void read_exact(std::span<std::uint8_t> out) override {
    if (data_.size() - at_ < out.size())
      throw acars::ConnectionFailure("Infinite Flight closed the connection");
    std::memcpy(out.data(), data_.data() + at_, out.size());
    at_ += out.size();
  }
  void close() noexcept override {}

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace acars::sim;
  std::span<const std::uint8_t> bytes(data, size);
  try {
    Connection c(std::make_unique<BytesStream>(bytes));
    const auto ids = c.manifest();
    std::vector<std::int32_t> asked;
    for (const auto& [path, id] : ids) {
      if (!acars::utf8_valid(path)) __builtin_trap();
      asked.push_back(id);
    }
    const auto got = c.values(asked);
    for (const auto& [id, value] : got) {
      if (std::find(asked.begin(), asked.end(), id) == asked.end()) __builtin_trap();
      if (auto n = state_number(value); n && !std::isfinite(*n)) __builtin_trap();
    }
  } catch (const acars::SystemFailure&) {
    // Short streams and bad lengths end the exchange; nothing else may escape.
  }
  for (int t = 0; t <= 5; ++t) {
    try {
      auto v = decode_value(static_cast<StateType>(t), bytes);
      if (v && std::holds_alternative<std::string>(*v) &&
          !acars::utf8_valid(std::get<std::string>(*v)))
        __builtin_trap();
    } catch (const acars::ConnectionFailure&) {
    }
  }
  for (const auto& address : parse_discovery(bytes)) {
    if (std::count(address.begin(), address.end(), '.') != 3) __builtin_trap();
  }
  return 0;
}
