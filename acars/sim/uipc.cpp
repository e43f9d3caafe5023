/*
 * Reads and writes FSUIPC offsets by packing records into one byte block, sending it through a
 * Transport and picking the values out of the block that comes back. build_block notes in a Layout
 * where each read value will lie; UIPC::run then sends the block and hands the answer to decode.
 * The handshake has to come first, because it finds the read header size that later blocks are
 * built with. connect opens this client, the package or both, and Health carries the figures from
 * one connection to the next. Once switch_to_package has been called, connect opens the package
 * alone.
 */
#include "acars/sim/uipc.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "acars/common/bytes.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"

namespace acars::sim {

namespace {

// A number in hexadecimal, its sign in front: "0x1f", "-0x1".
std::string hex_text(long long v) {
  char buf[32];
  if (v < 0) {
    // Adding 1 before negating keeps the most negative value from overflowing; the 1 is put back
    // in unsigned arithmetic. For v = -1 this gives -(0) + 1 = 1, so "-0x1".
    std::snprintf(buf, sizeof buf, "-0x%llx", static_cast<unsigned long long>(-(v + 1)) + 1);
  } else {
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  }
  return buf;
}

std::string kind_text(const Kind& kind) {
  if (const int* n = std::get_if<int>(&kind)) return std::to_string(*n);
  return std::string(1, std::get<char>(kind));
}

// A whole number of a value for an integer field; BadValue for raw bytes, fractions or a
// number out of the field's range.
template <class T>
T whole_for(const Value& value, char letter) {
  // Builds the exception without throwing it, so the integer and floating-point branches share one
  // message.
  auto out_of_range = [&] {
    return BadValue("value out of range for '" + std::string(1, letter) + "'");
  };
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    if (!std::in_range<T>(*i)) throw out_of_range();
    return static_cast<T>(*i);
  }
  if (const auto* u = std::get_if<std::uint64_t>(&value)) {
    if (!std::in_range<T>(*u)) throw out_of_range();
    return static_cast<T>(*u);
  }
  if (const auto* d = std::get_if<double>(&value)) {
    // NaN and infinities have to be refused before the cast below, which is undefined for a value
    // the target type can't hold.
    if (!std::isfinite(*d) || std::trunc(*d) != *d)
      throw BadValue("a whole number is needed for '" + std::string(1, letter) + "'");
    // The upper test is "not below max + 1" because the largest 64-bit values can't be held
    // exactly in a double: for 'l' the limit is 2^63 itself. For 'b', 255.0 passes and 256.0 is
    // refused.
    if (*d < static_cast<double>(std::numeric_limits<T>::min()) ||
        *d >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0)
      throw out_of_range();
    return static_cast<T>(*d);
  }
  throw BadValue("a number is needed for '" + std::string(1, letter) + "'");
}

// Appends one value to the block in the form its kind asks for. Raw kinds take only a string and
// letter kinds only a number; a mismatch throws BadValue, so the caller's half-built block is
// dropped and nothing is sent.
void encode(std::vector<std::uint8_t>& out, const Kind& kind, int size, const Value& value) {
  if (std::holds_alternative<int>(kind)) {
    const auto* bytes = std::get_if<std::string>(&value);
    if (!bytes) throw BadValue("bytes are needed for a field of " + std::to_string(size));
    if (bytes->size() > static_cast<std::size_t>(size))
      throw BadValue(std::to_string(bytes->size()) + " bytes don't fit in " + std::to_string(size));
    // The field keeps its full size whatever the value's length, with zeros after the bytes: "ABC"
    // in a field of 8 becomes three bytes and five zeros. A value that fills the field exactly has
    // no closing NUL.
    const std::size_t at = out.size();
    out.resize(at + size, 0);
    std::memcpy(out.data() + at, bytes->data(), bytes->size());
    return;
  }
  const char letter = std::get<char>(kind);
  switch (letter) {
    case 'b':
      return put_le(out, whole_for<std::uint8_t>(value, letter));
    case 'c':
      return put_le(out, whole_for<std::int8_t>(value, letter));
    case 'h':
      return put_le(out, whole_for<std::int16_t>(value, letter));
    case 'H':
      return put_le(out, whole_for<std::uint16_t>(value, letter));
    case 'd':
      return put_le(out, whole_for<std::int32_t>(value, letter));
    case 'u':
      return put_le(out, whole_for<std::uint32_t>(value, letter));
    case 'l':
      return put_le(out, whole_for<std::int64_t>(value, letter));
    case 'L':
      return put_le(out, whole_for<std::uint64_t>(value, letter));
    case 'f':
    case 'F': {
      // number() would turn a string into NaN, so strings are refused here before a NaN could be
      // written to the simulator.
      if (std::holds_alternative<std::string>(value))
        throw BadValue("a number is needed for '" + std::string(1, letter) + "'");
      const double v = number(value);
      // Lower-case 'f' is the 8-byte double and 'F' the 4-byte float, which rounds the value to
      // float precision.
      if (letter == 'f') return put_le(out, v);
      return put_le(out, static_cast<float>(v));
    }
    default:
      break;
  }
  throw BadValue("unknown type '" + std::string(1, letter) + "'");
}

// Turns the bytes at p into a Value. It checks neither the bounds nor the letter: the caller must
// know that `size` bytes are there, and build_block has already refused unknown letters through
// field_size.
Value decode_one(const Kind& kind, const std::uint8_t* p, int size) {
  const std::span<const std::uint8_t> field(p, static_cast<std::size_t>(size));
  if (const int* n = std::get_if<int>(&kind)) {
    std::string bytes(reinterpret_cast<const char*>(p), static_cast<std::size_t>(size));
    // A negative size cuts at the first NUL, so "ABC" followed by five zeros under kind -8 gives
    // "ABC". Without a NUL, find gives npos and min keeps the whole field.
    if (*n < 0) bytes.resize(std::min(bytes.size(), bytes.find('\0')));
    return bytes;
  }
  switch (std::get<char>(kind)) {
    case 'b':
      return std::int64_t{get_le<std::uint8_t>(field, 0)};
    case 'c':
      return std::int64_t{get_le<std::int8_t>(field, 0)};
    case 'h':
      return std::int64_t{get_le<std::int16_t>(field, 0)};
    case 'H':
      return std::int64_t{get_le<std::uint16_t>(field, 0)};
    case 'd':
      return std::int64_t{get_le<std::int32_t>(field, 0)};
    case 'u':
      return std::int64_t{get_le<std::uint32_t>(field, 0)};
    case 'l':
      return get_le<std::int64_t>(field, 0);
    // Of the integer letters only 'L' gives std::uint64_t, as its upper half doesn't fit in a
    // signed 64-bit number. The smaller unsigned types widen to std::int64_t, which is the
    // alternative the handshake asks for after reading 'u' fields.
    case 'L':
      return get_le<std::uint64_t>(field, 0);
    case 'f':
      return get_le<double>(field, 0);
    // Only 'F' is left here; the float is widened so that both floating-point types arrive as
    // double.
    default:
      return static_cast<double>(get_le<float>(field, 0));
  }
}

// An empty value is what marks a record as a read for build_block.
std::vector<Record> reads_of(const Request& request) {
  std::vector<Record> records;
  records.reserve(request.size());
  for (const auto& f : request) records.push_back({f.offset, f.kind, std::nullopt});
  return records;
}

std::vector<Record> writes_of(const std::vector<Put>& puts) {
  std::vector<Record> records;
  records.reserve(puts.size());
  for (const auto& p : puts) records.push_back({p.offset, p.kind, p.value});
  return records;
}

// The kind and message of a failure, as the health record keeps it.
std::string failure_text(const std::exception& e) {
  const auto* err = dynamic_cast<const Error*>(&e);
  return std::string(err ? err->kind() : "Error") + ": " + e.what();
}

// A prepared request of the own client: the block is built once, only the answer changes.
class UipcPrepared final : public Prepared {
 public:
  // The members are initialised in the order they are declared, and layout_ is built from records_
  // and header_, so it has to stay after them. A bad offset or type throws here, before the first
  // read.
  UipcPrepared(UIPC& ipc, const Request& request, int header)
      : ipc_(ipc),
        records_(reads_of(request)),
        header_(header),
        layout_(build_block(records_, header)) {}

  std::vector<Value> read() override { return ipc_.run(layout_); }

  // A write record has a different shape from a read record, so the stored layout can't be reused
  // and a new block is built each time. Too few values throw before anything is sent; surplus
  // values are ignored.
  void write(const std::vector<Value>& values) override {
    std::vector<Record> puts = records_;
    for (std::size_t i = 0; i < puts.size(); ++i) {
      if (i >= values.size())
        throw BadValue("a value is missing for offset " + hex_text(puts[i].offset));
      puts[i].value = values[i];
    }
    ipc_.run(build_block(puts, header_));
  }

 private:
  UIPC& ipc_;
  std::vector<Record> records_;
  int header_;
  Layout layout_;
};

}  // namespace

// ---- the request block ----

int field_size(const Kind& kind) {
  if (const int* n = std::get_if<int>(&kind)) {
    // The range is checked before std::abs, so abs never meets the most negative int, whose
    // positive counterpart doesn't exist.
    if (*n == 0 || *n > kMaxSize || *n < -kMaxSize)
      throw BadValue("bad string size " + kind_text(kind));
    return std::abs(*n);
  }
  const char letter = std::get<char>(kind);
  for (const auto& [l, size] : kFormats) {
    if (l == letter) return size;
  }
  throw BadValue("unknown type '" + std::string(1, letter) + "'");
}

// Lays the records end to end and closes them with kEnd. A write is 12 header bytes and then its
// value; a read is `header` bytes and then zeroed room for the answer. With a header of 16, one
// 'u' read puts its slot at 16, ends at 20, and kEnd makes the block 24 bytes long.
Layout build_block(std::span<const Record> records, int header) {
  Layout out;
  auto& b = out.block;
  for (const auto& r : records) {
    if (r.offset < 0 || r.offset > 0xFFFF) throw BadValue("bad offset " + hex_text(r.offset));
    const int size = field_size(r.kind);
    const std::size_t start = b.size();
    put_le<std::uint32_t>(b, r.value ? kWrite : kRead);
    put_le<std::uint32_t>(b, static_cast<std::uint32_t>(r.offset));
    put_le<std::uint32_t>(b, static_cast<std::uint32_t>(size));
    if (r.value) {
      encode(b, r.kind, size, *r.value);
    } else {
      // The first 12 bytes are already written, so this pads with zeros up to the header size
      // being used. The slot is noted after the padding, as its position must point at the value
      // and not at the header.
      b.resize(start + static_cast<std::size_t>(header), 0);
      out.reads.push_back({b.size(), size, r.kind});
      b.resize(b.size() + static_cast<std::size_t>(size), 0);
    }
    // Checked as it grows, so a long request never builds more than one block's worth.
    if (b.size() + 4 > kBlock) throw BadValue("too much data for one exchange with FSUIPC");
  }
  put_le<std::uint32_t>(b, kEnd);
  return out;
}

// Relies on the answer having the same layout as the block sent, so that each slot's position
// still holds. Writes have no slot, so a block of writes only gives an empty list.
std::vector<Value> decode(std::span<const std::uint8_t> answer, const Layout& layout) {
  std::vector<Value> values;
  values.reserve(layout.reads.size());
  for (const auto& slot : layout.reads) {
    if (slot.at + static_cast<std::size_t>(slot.size) > answer.size())
      throw UIPCError("FSUIPC's answer was cut short");
    values.push_back(decode_one(slot.kind, answer.data() + slot.at, slot.size));
  }
  return values;
}

double number(const Value& value) noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*u);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  return std::numeric_limits<double>::quiet_NaN();
}

// ---- the transport ----

std::int64_t deliver(const std::function<Attempt()>& send_once, int tries,
                     const std::function<void(double)>& wait) {
  // The pause also follows the last failed try, so three time-outs wait 0.3 s in all on top of the
  // tries themselves. With zero tries nothing is sent and the time-out error is thrown.
  for (int i = 0; i < tries; ++i) {
    const Attempt a = send_once();
    if (a.result) return *a.result;
    if (a.error != 0 && a.error != kErrorTimeout)
      throw UIPCError("FSUIPC stopped answering (error " + std::to_string(a.error) + ")");
    wait(kRetryPauseS);
  }
  throw UIPCError("FSUIPC didn't answer in time");
}

Transport::Transport(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : SystemClock::shared()) {}

// The order matters: the block must be in shared memory before the message goes out, and the
// answer is copied only after success because it comes back in the same memory.
std::vector<std::uint8_t> Transport::send(std::span<const std::uint8_t> block) {
  if (closed_) throw UIPCError("the connection to FSUIPC is closed");
  put(block);
  const std::int64_t result =
      deliver([this] { return ring(); }, tries_, [this](double s) { clock_->sleep(s); });
  // Refused is a type of its own so that the handshake can tell a rejected block, where another
  // header size may work, from a link that doesn't answer.
  if (result != kSuccess)
    throw Refused("FSUIPC refused the requests (answer " + std::to_string(result) + ")");
  std::vector<std::uint8_t> answer(block.size());
  take(answer);
  return answer;
}

void Transport::close() noexcept {
  if (closed_) return;
  // Set before release, so a second close returns early and the link's resources are freed only
  // once.
  closed_ = true;
  release();
}

std::string next_mapping_name(std::uint32_t pid) {
  // One counter serves the whole process, and the atomic step gives two threads different numbers.
  // For process id 0x1234 the first name ends in "1234:100", as 256 is 0x100.
  static std::atomic<std::uint32_t> counter{256};
  const std::uint32_t n = counter.fetch_add(1);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%X:%X", static_cast<unsigned>(pid), static_cast<unsigned>(n));
  return std::string(kMappingPrefix) + buf;
}

std::string create_mapping(std::uint32_t pid,
                           const std::function<Creation(const std::string& name)>& create) {
  for (int i = 0; i < kMappingNames; ++i) {
    std::string name = next_mapping_name(pid);
    const Creation made = create(name);
    // A name that already exists falls through to the next turn, which takes a new number; a real
    // creation failure ends the loop at once.
    if (made.outcome == Creation::kMade) return name;
    if (made.outcome == Creation::kFailed)
      throw UIPCError("couldn't create the shared block for FSUIPC (error " +
                      std::to_string(made.error) + ")");
  }
  throw UIPCError("couldn't create the shared block for FSUIPC");
}

std::unique_ptr<Transport> open_windows_link() { throw UIPCError("FSUIPC runs on Windows only"); }

// ---- the client ----

std::string version_text(std::uint32_t version) {
  if (version == 0) return "";
  char hi[16];
  // The high half holds decimal digits written as hexadecimal, so printing it with %x gives back
  // the readable number. 0x70220005 gives "7022", then "7.022", and build 5 adds 'e'.
  std::snprintf(hi, sizeof hi, "%x", static_cast<unsigned>(version >> 16));
  const std::string digits(hi);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    char all[16];
    std::snprintf(all, sizeof all, "0x%x", static_cast<unsigned>(version));
    return all;
  }
  const int d = std::stoi(digits);
  const unsigned build = version & 0xFFFF;
  char text[32];
  std::snprintf(text, sizeof text, "%d.%03d", d / 1000, d % 1000);
  std::string out(text);
  // Builds 1 to 26 map to 'a' to 'z'; build 0 or a larger one adds no letter.
  if (build >= 1 && build <= 26) out += static_cast<char>('a' + build - 1);
  return out;
}

UIPC::UIPC() : UIPC(open_windows_link()) {}

UIPC::UIPC(std::unique_ptr<Transport> link) : link_(std::move(link)) {
  if (!link_) throw BadValue("an FSUIPC client needs a link");
  try {
    handshake();
  } catch (...) {
    // The destructor doesn't run for an object whose constructor throws, so the link has to be
    // closed here before the failure passes on.
    close();
    throw;
  }
}

UIPC::~UIPC() { close(); }

// Tries each header size by reading the version and mark offsets, and keeps the first size whose
// answer carries the kFade mark. Only Refused or a missing mark leads to the next size; a link
// that doesn't answer ends the handshake at once.
void UIPC::handshake() {
  const int tries = link_->tries();
  link_->set_tries(std::min(tries, kHandshakeTries));
  // Puts the usual number of tries back on every way out, including exceptions, so the shorter
  // limit applies to the handshake alone.
  struct Restore {
    Transport& link;
    int tries;
    ~Restore() { link.set_tries(tries); }
  } restore{*link_, tries};

  const Request marks{{0x3304, 'u'}, {0x3308, 'u'}};
  std::vector<std::string> notes;
  for (const int header : kHeaders) {
    // Has to be set before read, which builds its block with header_.
    header_ = header;
    std::vector<Value> got;
    try {
      got = read(marks);
    } catch (const Refused& e) {
      notes.push_back(std::to_string(header) + ": " + e.what());
      continue;
    }
    const auto mark = static_cast<std::uint32_t>(std::get<std::int64_t>(got[1]));
    // The high half must be the mark and the low half is the simulator's number: 0xFADE000D passes
    // the test and gives 13.
    if ((mark >> 16) == kFade) {
      version_ = static_cast<std::uint32_t>(std::get<std::int64_t>(got[0]));
      fs_version_ = static_cast<int>(mark & 0xFFFF);
      return;
    }
    notes.push_back(std::to_string(header) + ": no FSUIPC mark");
  }
  header_ = 0;
  throw UIPCError("FSUIPC didn't understand the requests (" + join(notes, "; ") + ")");
}

std::vector<Value> UIPC::run(const Layout& layout) {
  const auto answer = link_->send(layout.block);
  return decode(answer, layout);
}

std::unique_ptr<Prepared> UIPC::prepare_data(const Request& request, bool /*for_reading*/) {
  // Before a header size is known header_ is 0, and the first candidate is used instead. The
  // prepared request keeps the size it gets here.
  return std::make_unique<UipcPrepared>(*this, request, header_ ? header_ : kHeaders[0]);
}

std::vector<Value> UIPC::read(const Request& request) {
  const auto records = reads_of(request);
  return run(build_block(records, header_ ? header_ : kHeaders[0]));
}

void UIPC::write(const std::vector<Put>& puts) {
  const auto records = writes_of(puts);
  run(build_block(records, header_ ? header_ : kHeaders[0]));
}

// Works like run but hands back the bytes untouched: numbers aren't decoded and text isn't cut at
// a NUL, even for a negative size. Write records add nothing to the result.
std::vector<std::string> UIPC::exchange(const std::vector<Record>& records) {
  const Layout layout = build_block(records, header_ ? header_ : kHeaders[0]);
  const auto answer = link_->send(layout.block);
  std::vector<std::string> out;
  out.reserve(layout.reads.size());
  for (const auto& slot : layout.reads) {
    if (slot.at + static_cast<std::size_t>(slot.size) > answer.size())
      throw UIPCError("FSUIPC's answer was cut short");
    out.emplace_back(reinterpret_cast<const char*>(answer.data() + slot.at),
                     static_cast<std::size_t>(slot.size));
  }
  return out;
}

void UIPC::close() {
  if (link_) link_->close();
}

// ---- comparing ----

namespace {

bool is_exact(std::string_view name) {
  return std::find(kExact.begin(), kExact.end(), name) != kExact.end();
}

std::optional<double> tolerance_of(std::string_view name) {
  for (const auto& [n, raw] : kTolerances) {
    if (n == name) return raw;
  }
  return std::nullopt;
}

// Throws for a string, so callers have to rule strings out first.
long double wide(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<long double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<long double>(*u);
  return static_cast<long double>(std::get<double>(v));
}

bool equal_numbers(const Value& a, const Value& b) {
  // Integers of either sign are compared exactly; anything with a float as long doubles.
  const auto* ai = std::get_if<std::int64_t>(&a);
  const auto* bi = std::get_if<std::int64_t>(&b);
  const auto* au = std::get_if<std::uint64_t>(&a);
  const auto* bu = std::get_if<std::uint64_t>(&b);
  if (ai && bi) return *ai == *bi;
  if (au && bu) return *au == *bu;
  // A plain == would convert the signed side to unsigned and make -1 equal to the largest 64-bit
  // number; cmp_equal compares the true values.
  if (ai && bu) return std::cmp_equal(*ai, *bu);
  if (au && bi) return std::cmp_equal(*au, *bi);
  return wide(a) == wide(b);
}

// What follows the first NUL in a fixed-size text field is padding or leftovers, so it must not
// count as a difference. The view is valid only as long as `s` lives.
std::string_view before_nul(const std::string& s) {
  return std::string_view(s).substr(0, s.find('\0'));
}

}  // namespace

// Tests from strict to loose: text up to its NUL, then exact equality, then the offset's own
// tolerance, and last a relative margin. Names in kExact stop after the equality test.
bool same(std::string_view name, const Value& a, const Value& b) {
  const auto* sa = std::get_if<std::string>(&a);
  const auto* sb = std::get_if<std::string>(&b);
  if (sa && sb) return before_nul(*sa) == before_nul(*sb);
  if (!sa && !sb) {
    if (equal_numbers(a, b)) return true;
    const auto* da = std::get_if<double>(&a);
    const auto* db = std::get_if<double>(&b);
    // NaN doesn't equal itself, so two links that both give NaN would otherwise count as
    // differing. A NaN on one side only fails the comparisons below and counts as a difference.
    if (da && db && std::isnan(*da) && std::isnan(*db)) return true;
  }
  if (is_exact(name)) return false;
  // Text against a number can't agree, and wide would throw on the text.
  if (sa || sb) return false;
  long double diff = std::fabs(wide(a) - wide(b));
  if (name == "heading" || name == "bank") {
    constexpr long double kCircle = 4294967296.0L;
    // A full circle is 2^32 raw units, so readings on either side of zero are close. For 10 and
    // 4294967290 the plain difference is 4294967280, and the shorter way round is 16, well within
    // one degree.
    diff = std::fmod(diff, kCircle);
    diff = std::min(diff, kCircle - diff);
  }
  if (auto tol = tolerance_of(name)) return diff <= *tol;
  const long double larger = std::max(std::fabs(wide(a)), std::fabs(wide(b)));
  // The fixed 2 leaves room for small values, where two per cent is almost nothing: 0 and 2 agree,
  // 0 and 3 don't. For 1000 and 1021 the limit is 20.42 + 2, so a difference of 21 still agrees.
  return diff <= 0.02L * larger + 2;
}

// ---- health ----

void Health::opened(std::string_view transport, const UIPC* own, const std::exception* failure) {
  // The first opening isn't a reconnect, so this test has to come before opens_ goes up.
  if (opens_ > 0) ++reconnects_;
  ++opens_;
  transport_ = std::string(transport);
  // Without an own client, the version and header from an earlier direct opening stay in the
  // report.
  if (own) {
    fsuipc_ = own->version_text();
    header_ = own->header();
  }
  if (failure) direct_error_ = utf8_cut(failure_text(*failure), 120);
}

void Health::took(double seconds) {
  const double ms = seconds * 1000;
  ++reads_;
  total_ms_ += ms;
  max_ms_ = std::max(max_ms_, ms);
}

bool Health::compare(std::span<const std::string_view> names, std::span<const Value> own,
                     std::span<const Value> backup) {
  ++compared_;
  // Only positions present in all three lists are compared, so lists of unequal length can't be
  // read past their end.
  const std::size_t n = std::min({names.size(), own.size(), backup.size()});
  // Only differing names are carried over, so one agreeing comparison drops a name and its count
  // starts again. Differing three times in a row gives 1, 2, 3 and returns true; differ, agree,
  // differ ends at 1. fields_ keeps the running totals instead.
  std::map<std::string, std::int64_t, std::less<>> next;
  for (std::size_t i = 0; i < n; ++i) {
    if (same(names[i], own[i], backup[i])) continue;
    auto before = streak_.find(names[i]);
    next[std::string(names[i])] = (before == streak_.end() ? 0 : before->second) + 1;
    ++fields_[std::string(names[i])];
  }
  // Counts comparisons with at least one difference, not the number of differing names.
  if (!next.empty()) ++mismatched_;
  streak_ = std::move(next);
  return std::any_of(streak_.begin(), streak_.end(),
                     [](const auto& kv) { return kv.second >= kSwitchAfter; });
}

void Health::switch_to_package() {
  // connect looks at this flag on later openings and then leaves the own client out.
  switched_ = true;
  transport_ = "package";
}

Json Health::report() const {
  Json r = Json::object();
  if (!transport_.empty()) r["transport"] = transport_;
  if (!fsuipc_.empty()) r["fsuipc"] = fsuipc_;
  if (header_ != 0) r["header"] = header_;
  if (!direct_error_.empty()) r["direct_error"] = direct_error_;
  r["reads"] = reads_;
  r["failures"] = failures_;
  r["reconnects"] = reconnects_;
  // Guards the average against division by zero; without reads both timing entries are left out.
  if (reads_ > 0) {
    r["avg_ms"] = round_half_even(total_ms_ / static_cast<double>(reads_), 2);
    r["max_ms"] = round_half_even(max_ms_, 1);
  }
  r["compared"] = compared_;
  r["mismatched"] = mismatched_;
  if (!fields_.empty()) {
    std::vector<std::pair<std::string, std::int64_t>> top(fields_.begin(), fields_.end());
    // The map hands over names in alphabetical order and a stable sort keeps that order among
    // equal counts, so which twelve names survive the cut doesn't vary between runs.
    std::stable_sort(top.begin(), top.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (top.size() > 12) top.resize(12);
    Json fields = Json::object();
    for (const auto& [name, count] : top) fields[name] = count;
    r["fields"] = fields;
  }
  r["backup_errors"] = backup_errors_;
  r["switched"] = switched_;
  return r;
}

// ---- connecting ----

Connected connect(Health& health, const Connector& via) {
  // After a switch there is no backup, since a second link would have nothing to be compared with.
  // An exception from opening the package passes straight to the caller here.
  if (health.switched()) {
    if (!via.package) throw UIPCError("the FSUIPC client package is not available");
    Connected only{via.package(), nullptr};
    if (!only.client) throw UIPCError("the FSUIPC client package is not available");
    health.opened("package");
    return only;
  }
  std::unique_ptr<UIPC> own;
  try {
    own = std::make_unique<UIPC>(via.link ? via.link() : open_windows_link());
  } catch (const std::exception& direct) {
    // The own client's failure is what the pilot sees when the package does not help.
    const std::exception_ptr own_failure = dynamic_cast<const UIPCError*>(&direct)
                                               ? std::current_exception()
                                               : std::make_exception_ptr(UIPCError(direct.what()));
    // A UIPCError is rethrown as it was caught, so a Refused keeps its type; another standard
    // exception reaches the caller as a UIPCError with the same text.
    if (!via.package) std::rethrow_exception(own_failure);
    std::unique_ptr<FsuipcClient> package;
    try {
      package = via.package();
    } catch (const std::exception&) {
      package = nullptr;
    }
    if (!package) std::rethrow_exception(own_failure);
    // The failure is still alive inside this handler, and Health stores its text rather than the
    // pointer.
    health.opened("package", nullptr, &direct);
    return {std::move(package), nullptr};
  }
  health.opened("direct", own.get());
  Connected both{std::move(own), nullptr};
  if (via.package) {
    try {
      both.backup = via.package();
    } catch (const std::exception&) {
      // The backup serves only for comparison, so failing to open it leaves the direct connection
      // in use with no backup.
      both.backup = nullptr;
    }
  }
  return both;
}

}  // namespace acars::sim
