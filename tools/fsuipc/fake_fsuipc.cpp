/*
 * Plays the far side of the FSUIPC message exchange in memory. A link copies a request block in,
 * ring() has the shared state parse it and run its records against the offset image, and the link
 * then copies the altered block out. L-var requests are noticed during that run and answered at
 * once or some blocks later. The fake package puts a UIPC client on top of such a link and counts
 * its use. ring() holds the state's mutex for the whole message, while the state's own methods
 * take no lock.
 */
#include "tools/fsuipc/fake_fsuipc.hpp"

#include <cstring>

namespace acars::sim::fake {

namespace {

// memcpy because records need not be aligned; the caller makes sure four bytes are there.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

template <class T>
void store(std::array<std::uint8_t, 65536>& image, int offset, T v) {
  // A value that would cross the end of the image is dropped whole: a double fits at 65528 but not
  // at 65529.
  if (offset < 0 || offset + static_cast<int>(sizeof(T)) > 65536) return;
  std::memcpy(image.data() + offset, &v, sizeof(T));
}

// The reads and writes of `block` with read headers of `header` bytes, when the records
// chain up to an end record that closes the block exactly.
struct Parsed {
  struct Item {
    bool write;
    std::uint32_t offset;
    std::uint32_t size;
    // Index in the block where the record's payload begins, not an image offset.
    std::size_t data;
  };
  std::vector<Item> items;
};

// Walks record by record; write headers are always 12 bytes, only read headers vary. With `header`
// 16, a 4-byte read takes 20 bytes and the end record 4, so the block must be 24 long. A block
// that runs out before an end record, even an empty one, gives nothing.
std::optional<Parsed> parse(const std::vector<std::uint8_t>& b, int header) {
  Parsed out;
  std::size_t at = 0;
  while (at + 4 <= b.size()) {
    const std::uint32_t id = u32_at(b, at);
    if (id == kEnd) {
      if (at + 4 != b.size()) return std::nullopt;
      return out;
    }
    if (id != kRead && id != kWrite) return std::nullopt;
    if (at + 12 > b.size()) return std::nullopt;
    const std::uint32_t offset = u32_at(b, at + 4);
    const std::uint32_t size = u32_at(b, at + 8);
    const std::size_t data = at + (id == kRead ? static_cast<std::size_t>(header) : 12);
    // The first test keeps the unsigned subtraction from wrapping, and the 64-bit sum does the
    // same for an offset near the top of 32 bits.
    if (data > b.size() || size > b.size() - data ||
        offset + static_cast<std::uint64_t>(size) > 65536)
      return std::nullopt;
    if (id == kRead) {
      // The padding of a read header is zero.
      for (std::size_t i = at + 12; i < data; ++i)
        if (b[i] != 0) return std::nullopt;
    }
    out.items.push_back({id == kWrite, offset, size, data});
    at = data + size;
  }
  return std::nullopt;
}

}  // namespace

void FakeFsuipcState::set(int offset, char kind, double value) {
  switch (kind) {
    case 'f':
      return store(image, offset, value);
    case 'F':
      return store(image, offset, static_cast<float>(value));
    default:
      // Integer kinds lose the fraction: 2.9 is stored as 2.
      return set_int(offset, kind, static_cast<std::int64_t>(value));
  }
}

// The letter sets the width: 1, 2 or 4 bytes, and 8 for a letter not listed. Signed and unsigned
// kinds share a case because the cast keeps the low bits: -1 as 'h' stores 0xFFFF.
void FakeFsuipcState::set_int(int offset, char kind, std::int64_t value) {
  switch (kind) {
    case 'b':
    case 'c':
      return store(image, offset, static_cast<std::uint8_t>(value));
    case 'h':
    case 'H':
      return store(image, offset, static_cast<std::uint16_t>(value));
    case 'd':
    case 'u':
      return store(image, offset, static_cast<std::uint32_t>(value));
    case 'f':
      return store(image, offset, static_cast<double>(value));
    case 'F':
      return store(image, offset, static_cast<float>(value));
    default:
      return store(image, offset, value);
  }
}

void FakeFsuipcState::set_bytes(int offset, const std::string& bytes) {
  if (offset < 0 || offset + bytes.size() > image.size()) return;
  std::memcpy(image.data() + offset, bytes.data(), bytes.size());
}

// The range is not checked here, so the caller must keep it inside the image.
std::vector<std::uint8_t> FakeFsuipcState::bytes(int offset, int size) const {
  return {image.begin() + offset, image.begin() + offset + size};
}

void FakeFsuipcState::set_lvar(std::string_view name, double value,
                               std::optional<int> after_blocks) {
  // Replaces an earlier entry of that name, but an answer already queued keeps the value it was
  // queued with.
  lvars[std::string(name)] = Lvar{value, after_blocks};
}

void FakeFsuipcState::deliver_due() {
  for (auto it = due_.begin(); it != due_.end();) {
    if (it->at_block <= blocks) {
      set(it->slot, 'f', it->value);
      it = due_.erase(it);
    } else {
      ++it;
    }
  }
}

void FakeFsuipcState::answer_lvar() {
  std::uint32_t word;
  std::memcpy(&word, image.data() + 0x0D6C, 4);
  const auto* field = reinterpret_cast<const char*>(image.data() + 0x0D70);
  // The name may fill all 40 bytes without a terminating zero, so the length is bounded.
  std::string text(field, strnlen(field, 40));
  const std::string name = text.starts_with(':') ? text.substr(1) : text;
  // Logged before the checks below, so requests that get no answer are listed too.
  lvar_requests.push_back({word, name});
  if ((word >> 16) != 0) return;
  const auto it = lvars.find(name);
  if (it == lvars.end() || !it->second.after_blocks) return;
  // The low half of the word is the slot, so 0x00001234 asks for format 0 at 0x1234. `blocks`
  // already counts the asking block: if that was the 5th and the delay is 2, the value is due at
  // 7, so blocks 6 and 7 miss it and block 8 can read it.
  due_.push_back(
      {static_cast<int>(word & 0xFFFF), it->second.value, blocks + *it->second.after_blocks});
  deliver_due();
}

bool FakeFsuipcState::process(std::vector<std::uint8_t>& block) {
  // Runs first so that its changes show in this block. Under ring() the mutex is already held, so
  // the hook must not lock `mu` again.
  if (before) before(*this);
  deliver_due();
  // Both version words are rewritten for each block, so whatever a client wrote over them does not
  // last.
  if (mark) set_int(0x3308, 'u', (static_cast<std::int64_t>(kFade) << 16) | fs_version);
  set_int(0x3304, 'u', version);
  // The set is ordered, so the smaller header is tried first and the first that parses wins.
  // Records take effect only after the whole block has parsed.
  for (const int header : headers) {
    auto parsed = parse(block, header);
    if (!parsed) continue;
    bool asked = false;
    std::vector<Item> seen;
    for (const auto& item : parsed->items) {
      if (item.write) {
        std::memcpy(image.data() + item.offset, block.data() + item.data, item.size);
        // Only noted here and answered after the loop, so the request word may come later in the
        // same block than the name.
        asked = asked || (item.offset == 0x0D70 && item.size == 40);
      } else {
        std::memcpy(block.data() + item.data, image.data() + item.offset, item.size);
      }
      if (record) {
        // Taken after the copy, so a read's entry holds the bytes it gave back.
        const auto* at = block.data() + item.data;
        seen.push_back({item.write, static_cast<int>(item.offset), {at, at + item.size}});
      }
    }
    if (record) exchanges.push_back(std::move(seen));
    ++blocks;
    if (asked) answer_lvar();
    last_header = header;
    last_block = block;
    return true;
  }
  return false;
}

Attempt FakeTransport::ring() {
  auto& s = *state_;
  const std::lock_guard lock(s.mu);
  ++s.rings;
  if (s.mode == FakeFsuipcState::kTimeOut) return {std::nullopt, kErrorTimeout};
  if (s.mode == FakeFsuipcState::kFail) return {std::nullopt, s.error};
  // Each of these tries uses up one and reports no result with error 0, unlike the timeout mode's
  // kErrorTimeout. They come before a refusal as well.
  if (s.time_outs > 0) {
    --s.time_outs;
    return {std::nullopt, 0};
  }
  if (s.mode == FakeFsuipcState::kRefuse) return {s.refusal, 0};
  // An unparsable block still counts as answered, but with result 0.
  if (!s.process(view_)) return {std::int64_t{0}, 0};
  return {kSuccess, 0};
}

void FakeTransport::take(std::span<std::uint8_t> into) {
  // Copies the shorter of the two lengths; process() changed `view_` in place, so read results are
  // in it.
  std::memcpy(into.data(), view_.data(), std::min(into.size(), view_.size()));
}

std::function<std::unique_ptr<Transport>()> links_to(const std::shared_ptr<FakeFsuipcState>& state,
                                                     const std::shared_ptr<Clock>& clock) {
  // The captured pointers make every link from this opener share one state and keep it alive.
  return [state, clock]() -> std::unique_ptr<Transport> {
    return std::make_unique<FakeTransport>(state, clock);
  };
}

FakePackage::FakePackage(std::shared_ptr<FakePackageState> state)
    : state_(std::move(state)), inner_([this]() -> std::unique_ptr<Transport> {
        // Throwing here leaves the constructor before `opens` is raised, so only successful opens
        // count. The lambda may use `state_` because it is declared before `inner_`.
        if (state_->fail_open) throw UIPCError("the package could not open");
        ++state_->opens;
        return std::make_unique<FakeTransport>(state_->fsuipc);
      }()) {}

std::unique_ptr<Prepared> FakePackage::prepare_data(const Request& request, bool for_reading) {
  return inner_.prepare_data(request, for_reading);
}

std::vector<Value> FakePackage::read(const Request& request) { return inner_.read(request); }

void FakePackage::write(const std::vector<Put>& puts) {
  // Counted before the call, so a write that throws is included.
  ++state_->writes;
  inner_.write(puts);
}

void FakePackage::close() {
  // Repeated calls count as one close.
  if (closed_) return;
  closed_ = true;
  ++state_->closes;
  inner_.close();
}

std::function<std::unique_ptr<FsuipcClient>()> package_of(
    const std::shared_ptr<FakePackageState>& state) {
  return
      [state]() -> std::unique_ptr<FsuipcClient> { return std::make_unique<FakePackage>(state); };
}

}  // namespace acars::sim::fake
