#pragma once
// A stand-in for FSUIPC on this machine: it interprets request blocks byte for byte against a
// 64 KiB offset image, as FSUIPC does behind its window message, and a stand-in for the
// FSUIPC client package. Used by the tests, the benchmark and the fuzz target.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acars/sim/uipc.hpp"

namespace acars::sim::fake {

// What the fake FSUIPC holds and how it behaves; shared by the test and its links.
struct FakeFsuipcState {
  // How the fake answers a message.
  enum Mode { kAnswer = 1, kRefuse, kTimeOut, kFail };

  std::array<std::uint8_t, 65536> image{};
  // Read header sizes it understands; a block it cannot parse with one of them is refused.
  std::set<int> headers{16, 24};
  // Whether it writes FADE into the high half of 0x3308 before every block.
  bool mark = true;
  std::uint32_t version = 0x70220005;
  std::uint16_t fs_version = 13;
  Mode mode = kAnswer;
  // The message's result when refusing, and the system error when failing.
  std::int64_t refusal = 0;
  std::uint32_t error = 5;
  // How many tries time out before it answers (with mode ANSWER).
  int time_outs = 0;

  // What happened: messages received, blocks processed, the header of the last one.
  int rings = 0;
  int blocks = 0;
  int last_header = 0;
  std::vector<std::uint8_t> last_block;
  int closes = 0;
  // Called before each block is processed (a test changes the image from here).
  std::function<void(FakeFsuipcState&)> before;

  // One record of a processed block: the bytes written, or the bytes a read gave back.
  struct Item {
    bool write = false;
    int offset = 0;
    std::vector<std::uint8_t> bytes;
  };
  // With `record` set, every processed block's records, one entry per block.
  bool record = false;
  std::vector<std::vector<Item>> exchanges;

  // The L-var responder. A block that writes the 40-byte name field at 0x0D70 (":" and the
  // name) is a request for the value of that name, in the format and result slot of the request
  // word at 0x0D6C (format 0, a 64-bit float, is the only one answered).
  struct Lvar {
    double value = 0;
    // Blocks processed after the request before the value lands in the slot: 0 puts it there
    // with the request's own block; nothing never answers.
    std::optional<int> after_blocks = 0;
  };
  // The aircraft's L-vars by name; a name not here is never answered.
  std::map<std::string, Lvar, std::less<>> lvars;
  // The requests received: the request word and the name after the colon.
  struct LvarAsked {
    std::uint32_t word = 0;
    std::string name;
  };
  std::vector<LvarAsked> lvar_requests;
  // Held by a link for each message, so links on several threads take turns as FSUIPC's
  // window does.
  std::mutex mu;
  // Sets an L-var's value, answered after `after_blocks` blocks (nothing: never).
  void set_lvar(std::string_view name, double value, std::optional<int> after_blocks = 0);

  // Writes a number at `offset` as type letter `kind` (little-endian).
  void set(int offset, char kind, double value);
  void set_int(int offset, char kind, std::int64_t value);
  // Writes raw bytes at `offset`.
  void set_bytes(int offset, const std::string& bytes);
  // Reads `size` raw bytes at `offset`.
  std::vector<std::uint8_t> bytes(int offset, int size) const;

  // Processes `block` in place as FSUIPC does; false when it does not parse.
  bool process(std::vector<std::uint8_t>& block);

 private:
  struct Due {
    int slot = 0;
    double value = 0;
    int at_block = 0;
  };
  std::vector<Due> due_;
  void answer_lvar();
  void deliver_due();
};

// A link to the fake.
class FakeTransport final : public Transport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeFsuipcState> state,
                         std::shared_ptr<Clock> clock = nullptr)
      : Transport(clock ? std::move(clock) : SystemClock::shared()), state_(std::move(state)) {}
  ~FakeTransport() override { close(); }

 protected:
  void put(std::span<const std::uint8_t> block) override {
    view_.assign(block.begin(), block.end());
  }
  Attempt ring() override;
  void take(std::span<std::uint8_t> into) override;
  void release() noexcept override { ++state_->closes; }

 private:
  std::shared_ptr<FakeFsuipcState> state_;
  std::vector<std::uint8_t> view_;
};

// The opener of links to one fake FSUIPC (Connector::link).
std::function<std::unique_ptr<Transport>()> links_to(const std::shared_ptr<FakeFsuipcState>& state,
                                                     const std::shared_ptr<Clock>& clock = nullptr);

// What the fake client package holds; `fail_open` makes opening fail.
struct FakePackageState {
  std::shared_ptr<FakeFsuipcState> fsuipc = std::make_shared<FakeFsuipcState>();
  bool fail_open = false;
  int opens = 0;
  int closes = 0;
  int writes = 0;
};

// The FSUIPC client package over its own fake FSUIPC image.
class FakePackage final : public FsuipcClient {
 public:
  explicit FakePackage(std::shared_ptr<FakePackageState> state);
  std::unique_ptr<Prepared> prepare_data(const Request& request, bool for_reading = true) override;
  std::vector<Value> read(const Request& request) override;
  void write(const std::vector<Put>& puts) override;
  void close() override;

 private:
  std::shared_ptr<FakePackageState> state_;
  UIPC inner_;
  bool closed_ = false;
};

// The opener of the fake package (Connector::package).
std::function<std::unique_ptr<FsuipcClient>()> package_of(
    const std::shared_ptr<FakePackageState>& state);

}  // namespace acars::sim::fake
