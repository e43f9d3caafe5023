// Feeds outside bytes to the SimConnect record decoder as a drain of records (each led
// by a 16-bit little-endian length), then hands the messages to a data block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/sim/simconnect_block.hpp"

namespace {

using namespace acars::sim;

// Plays back decoded messages; every call succeeds.
class Replay final : public SimConnectLink {
 public:
  std::vector<LinkMessage> waiting;
  std::uint32_t packet = 1;
  std::uint32_t add(std::uint32_t, const std::string&, const std::string&, std::uint32_t) override {
    return packet++;
  }
  void clear(std::uint32_t) override {}
  void request(std::uint32_t, std::uint32_t) override {}
  std::vector<LinkMessage> messages() override { return std::exchange(waiting, {}); }
  void close() override {}
  bool offers(LinkOp) const override { return true; }
  void subscribe(std::uint32_t, const std::string&) override {}
  void listen(std::uint32_t, const std::string&, std::uint32_t) override {}
  void send_event(std::uint32_t, const std::string&, double) override {}
  void enumerate_inputs(std::uint32_t) override {}
  std::uint32_t get_input(std::uint32_t, std::uint64_t) override { return packet++; }
  std::uint32_t subscribe_input(std::uint64_t) override { return packet++; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> rest(data, size);
  std::vector<LinkMessage> messages;
  while (rest.size() >= 2) {
    const std::size_t n = std::min<std::size_t>(rest[0] | (rest[1] << 8), rest.size() - 2);
    const auto record = rest.subspan(2, n);
    rest = rest.subspan(2 + n);
    const auto message = decode_record(record);
    if (message) {
      if (auto* page = std::get_if<InputsMessage>(&*message)) {
        if (page->descriptors.size() > (record.size() - 28) / kDescriptorBytes) __builtin_trap();
      }
      if (auto* d = std::get_if<DataMessage>(&*message)) {
        if (d->payload.size() != record.size() - kHeader) __builtin_trap();
      }
    }
    if (!drain_record(messages, record)) break;
  }
  auto link = std::make_shared<Replay>();
  auto clock = std::make_shared<acars::FakeClock>();
  BlockOptions options;
  options.clock = clock;
  options.lvars = {"A32NX_LT"};
  Block block(link, options);
  block.watch_inputs({"AIRLINER_LT_TAXI", "LT_NAV"});
  link->waiting = std::move(messages);
  try {
    block.pump();
    clock->advance(20);
    block.pump();
  } catch (const acars::ConnectionFailure&) {
    // A quit closes the block.
  }
  if (!block.closed()) {
    (void)block.get("G_FORCE");
    (void)block.lvar_values();
    (void)block.inputs_read();
    (void)block.input_events();
    (void)block.take_heard();
  }
  return 0;
}
