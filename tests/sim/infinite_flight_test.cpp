// The Connect API decoders, discovery parsing, unit learning and the source's mapping and
// reconnection rules, over an in-memory device.
#include "acars/sim/infinite_flight.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/tracking/readings.hpp"

namespace acars::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes le32(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
          static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes str_payload(std::string_view s) {
  return le32(static_cast<std::int32_t>(s.size())) + text_bytes(s);
}
Bytes f32(float v) { return le32(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(v))); }
Bytes f64(double v) {
  auto u = std::bit_cast<std::uint64_t>(v);
  return le32(static_cast<std::int32_t>(u)) + le32(static_cast<std::int32_t>(u >> 32));
}
Bytes answer(std::int32_t id, const Bytes& payload) {
  return le32(id) + le32(static_cast<std::int32_t>(payload.size())) + payload;
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ConnectionFailure& e) {
    return e.what();
  }
  return "";
}

// ---------------------------------------------------------------- decoders

TEST(InfiniteFlightDecode, ValuesByType) {
  struct Case {
    const char* name;
    StateType type;
    Bytes payload;
    std::optional<StateValue> want;
  };
  const float nan32 = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"bool true", StateType::kBoolean, {2}, StateValue(true)},
      {"bool false", StateType::kBoolean, {0}, StateValue(false)},
      {"bool empty", StateType::kBoolean, {}, std::nullopt},
      {"int32", StateType::kInt32, le32(-7), StateValue(std::int64_t{-7})},
      {"int32 short", StateType::kInt32, {1, 2, 3}, std::nullopt},
      {"float32", StateType::kFloat32, f32(1.5f), StateValue(1.5)},
      {"float32 nan", StateType::kFloat32, f32(nan32), std::nullopt},
      {"float64 with more bytes", StateType::kFloat64, f64(50.25) + Bytes{9, 9}, StateValue(50.25)},
      {"float64 short", StateType::kFloat64, f32(1.0f), std::nullopt},
      {"float64 infinite", StateType::kFloat64, f64(INFINITY), std::nullopt},
      {"int64", StateType::kInt64, le32(5) + le32(1), StateValue(std::int64_t{(1LL << 32) + 5})},
      {"string", StateType::kString, str_payload("A320"), StateValue(std::string("A320"))},
      {"string short payload", StateType::kString, {3, 0}, StateValue(std::string())},
      {"string negative length", StateType::kString, le32(-4) + text_bytes("abcd"),
       StateValue(std::string())},
      {"string bad utf-8", StateType::kString, le32(2) + Bytes{'a', 0xFF},
       StateValue(std::string("a\xEF\xBF\xBD"))},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_value(c.type, c.payload), c.want) << c.name;
}

TEST(InfiniteFlightDecode, LengthsBeyondTheBytesOrTheLimitAreNotAnswers) {
  EXPECT_EQ(error_of([] { decode_string(le32(5) + text_bytes("abcd")); }),
            "Not an answer from Infinite Flight");
  EXPECT_EQ(decode_string(le32(4) + text_bytes("abcd")), "abcd");

  struct Case {
    std::int32_t length;
    bool ok;
  };
  for (const Case c :
       {Case{kMaxData, true}, Case{kMaxData + 1, false}, Case{-1, false}, Case{0, true}}) {
    const Bytes head = le32(9) + le32(c.length);
    const std::string err = error_of([&] { EXPECT_EQ(parse_answer_head(head).length, c.length); });
    EXPECT_EQ(err, c.ok ? "" : "Not an answer from Infinite Flight") << c.length;
  }
}

TEST(InfiniteFlightDecode, ManifestLines) {
  const std::string text =
      "1,3,aircraft/0/latitude\n"
      "2,6,aircraft/0/odd_type\n"
      "3,4, aircraft/0/name \r\n"
      "4,2\n"
      "x,2,aircraft/0/bad_id\n"
      "5,2,aircraft/0/path,with,commas\n"
      " +6 , 0 ,aircraft/0/is_on_ground\n"
      "7,2,aircraft/0/latitude\n"
      "99999999999,2,aircraft/0/too_big\n";
  const Manifest m = parse_manifest(str_payload(text));
  const std::map<std::string, std::int32_t> want_ids{{"aircraft/0/latitude", 7},
                                                     {"aircraft/0/name", 3},
                                                     {"aircraft/0/path,with,commas", 5},
                                                     {"aircraft/0/is_on_ground", 6}};
  EXPECT_EQ(m.ids, want_ids);
  const std::map<std::int32_t, StateType> want_types{{1, StateType::kFloat64},
                                                     {3, StateType::kString},
                                                     {5, StateType::kFloat32},
                                                     {6, StateType::kBoolean},
                                                     {7, StateType::kFloat32}};
  EXPECT_EQ(m.types, want_types);
  EXPECT_TRUE(parse_manifest(Bytes{1, 0}).ids.empty());
  EXPECT_EQ(error_of([] { parse_manifest(le32(100) + text_bytes("1,2,a")); }),
            "Not an answer from Infinite Flight");
}

TEST(InfiniteFlightDiscovery, Addresses) {
  struct Case {
    const char* datagram;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {R"({"Addresses": ["fe80::1", "192.168.1.20", "10.0.0.7"], "Port": 10112})",
       {"192.168.1.20", "10.0.0.7"}},
      {R"({"Addresses": ["1.2.3", "1.2.3.4.5", "256.1.1.1", 12, null, "8.8.8.8"]})", {"8.8.8.8"}},
      {R"({"Addresses": "10.0.0.1"})", {}},
      {R"({"Port": 10112})", {}},
      {R"(["10.0.0.1"])", {}},
      {R"({"Addresses": ["10.0.0.1")", {}},
      {"{\"Addresses\": [\"10.0.0.1\"], \"n\": \"\xC3\"}", {}},
  };
  for (const auto& c : cases) {
    std::string_view d = c.datagram;
    EXPECT_EQ(parse_discovery(std::span(reinterpret_cast<const std::uint8_t*>(d.data()), d.size())),
              c.want)
        << c.datagram;
  }
  const std::string list = R"({"Addresses": ["fe80::1", "192.168.1.20", "192.168.1.30"]})";
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(list.data()), list.size());
  EXPECT_EQ(choose_address("192.168.1.30", bytes), "192.168.1.30");
  EXPECT_EQ(choose_address("192.168.1.99", bytes), "192.168.1.20");
  EXPECT_EQ(choose_address("192.168.1.30", std::span<const std::uint8_t>()), std::nullopt);
}

// ---------------------------------------------------------------- an in-memory device

// What the device offers and answers; shared by every stream it opens.
struct Device {
  struct State {
    std::string path;
    StateType type;
    Bytes payload;  // empty: an answer of length 0
  };
  std::map<std::int32_t, State> states;
  bool offer_position = true;
  // Answers sent before the real ones in the next exchange.
  Bytes extra;
  // Ids that are not answered.
  std::set<std::int32_t> silent;
  // Every request received, in order.
  std::vector<std::int32_t> requests;
  int connections = 0;
  bool refuse = false;

  void set(std::int32_t id, const std::string& path, StateType type, Bytes payload) {
    states[id] = State{path, type, std::move(payload)};
  }
  void set(const std::string& path, Bytes payload) {
    for (auto& [id, s] : states)
      if (s.path == path) s.payload = std::move(payload);
  }
  void remove(const std::string& path) {
    std::erase_if(states, [&](const auto& kv) { return kv.second.path == path; });
  }
  std::int32_t id_of(const std::string& path) const {
    for (const auto& [id, s] : states)
      if (s.path == path) return id;
    return -99;
  }
  std::string manifest() const {
    std::string out;
    for (const auto& [id, s] : states) {
      if (!offer_position && s.path == "aircraft/0/latitude") continue;
      out +=
          std::to_string(id) + "," + std::to_string(static_cast<int>(s.type)) + "," + s.path + "\n";
    }
    return out;
  }
};

// A stream to the device: answers every request at once; an empty buffer reads as a time-out.
class DeviceStream final : public Stream {
 public:
  explicit DeviceStream(std::shared_ptr<Device> d) : d_(std::move(d)) {}
  void write(std::span<const std::uint8_t> bytes) override {
    if (closed_) throw SystemFailure("closed");
    if (!d_->extra.empty()) {
      out_.insert(out_.end(), d_->extra.begin(), d_->extra.end());
      d_->extra.clear();
    }
    for (std::size_t at = 0; at + 5 <= bytes.size(); at += 5) {
      std::int32_t id;
      std::memcpy(&id, bytes.data() + at, 4);
      d_->requests.push_back(id);
      Bytes a;
      if (id == kManifestId) {
        a = answer(id, str_payload(d_->manifest()));
      } else if (d_->states.contains(id) && !d_->silent.contains(id)) {
        a = answer(id, d_->states[id].payload);
      }
      out_.insert(out_.end(), a.begin(), a.end());
    }
  }
  void read_exact(std::span<std::uint8_t> out) override {
    if (closed_ || out_.size() < out.size()) throw SystemFailure("timed out", ETIMEDOUT);
    std::copy_n(out_.begin(), out.size(), out.begin());
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out.size()));
  }
  void close() noexcept override { closed_ = true; }

 private:
  std::shared_ptr<Device> d_;
  std::deque<std::uint8_t> out_;
  bool closed_ = false;
};

constexpr double kPi = 3.14159265358979323846;

std::shared_ptr<Device> full_device() {
  auto d = std::make_shared<Device>();
  int id = 10;
  auto add = [&](const std::string& path, StateType t, Bytes p) {
    d->set(id++, path, t, std::move(p));
  };
  add("aircraft/0/latitude", StateType::kFloat64, f64(50.0));
  add("aircraft/0/longitude", StateType::kFloat64, f64(8.5));
  add("aircraft/0/altitude_msl", StateType::kFloat32, f32(5000));
  add("aircraft/0/altitude_agl", StateType::kFloat32, f32(4600));
  add("aircraft/0/groundspeed", StateType::kFloat32, f32(100));
  add("aircraft/0/indicated_airspeed", StateType::kFloat32, f32(80));
  add("aircraft/0/vertical_speed", StateType::kFloat32, f32(5));
  add("aircraft/0/heading_true", StateType::kFloat32, f32(static_cast<float>(-10 * kPi / 180)));
  add("aircraft/0/heading_magnetic", StateType::kFloat32, f32(static_cast<float>(370 * kPi / 180)));
  add("aircraft/0/is_on_ground", StateType::kBoolean, {0});
  add("aircraft/0/pitch", StateType::kFloat32, f32(static_cast<float>(5 * kPi / 180)));
  add("aircraft/0/bank", StateType::kFloat32, f32(static_cast<float>(-20 * kPi / 180)));
  add("aircraft/0/systems/landing_gear/lever_state", StateType::kInt32, le32(1));
  add("aircraft/0/systems/flaps/state", StateType::kInt32, le32(2));
  add("aircraft/0/systems/flaps/max_state", StateType::kInt32, le32(4));
  add("aircraft/0/systems/parking_brake/state", StateType::kFloat32, f32(0.2f));
  add("aircraft/0/systems/spoilers/state", StateType::kFloat32, f32(1.4f));
  add("simulator/is_paused", StateType::kBoolean, {0});
  add("aircraft/0/name", StateType::kString, str_payload(" Airbus A320 "));
  add("aircraft/0/livery", StateType::kString, str_payload("Norvane"));
  add("aircraft/0/systems/engines/0/n1", StateType::kFloat32, f32(0.9f));
  add("aircraft/0/systems/engines/1/state", StateType::kBoolean, {1});
  add("aircraft/0/systems/engines/2/n1", StateType::kFloat32, f32(10));
  add("aircraft/0/systems/engines/2/state", StateType::kBoolean, {1});
  return d;
}

struct Fixture {
  std::shared_ptr<Device> device = full_device();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(100.0);
  std::vector<std::string> told;

  InfiniteFlightOptions options() {
    InfiniteFlightOptions o;
    o.clock = clock;
    o.tell = [this](const std::string& line) { told.push_back(line); };
    o.opener = [d = device](const std::string& host, std::uint16_t port,
                            double) -> std::unique_ptr<Stream> {
      EXPECT_EQ(host, "192.168.1.20");
      EXPECT_EQ(port, kApiPort);
      if (d->refuse) throw SystemFailure("Connection refused", ECONNREFUSED);
      ++d->connections;
      return std::make_unique<DeviceStream>(d);
    };
    return o;
  }
  InfiniteFlightSource open() {
    return InfiniteFlightSource(std::string("192.168.1.20"), options());
  }
};

TEST(InfiniteFlightConnection, ValuesAskOnlyTypedIdsOnceAndStopWhenAnswered) {
  auto d = full_device();
  Connection c(std::make_unique<DeviceStream>(d));
  c.manifest();
  // Nothing typed: nothing is sent.
  d->requests.clear();
  EXPECT_TRUE(c.values({500, 501}).empty());
  EXPECT_TRUE(d->requests.empty());
  // Repeats and unknown ids are dropped; the short answer counts as answered, so no time-out.
  d->set("aircraft/0/altitude_msl", {1, 2});
  auto got = c.values({10, 500, 12, 10});
  EXPECT_EQ(d->requests, (std::vector<std::int32_t>{10, 12}));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(got.at(10), StateValue(50.0));
}

TEST(InfiniteFlightConnection, UnaskedAnswersCountTowardTheLimit) {
  auto d = full_device();
  Connection c(std::make_unique<DeviceStream>(d));
  c.manifest();
  // Two asked, four foreign answers first: the read ends after four answers with nothing.
  for (int i = 0; i < 4; ++i) d->extra = d->extra + answer(900 + i, f32(1));
  EXPECT_TRUE(c.values({10, 11}).empty());
  // One foreign answer leaves room for both real ones.
  Connection c2(std::make_unique<DeviceStream>(d));
  c2.manifest();
  d->extra = answer(901, f32(1));
  EXPECT_EQ(c2.values({10, 11}).size(), 2u);
}

TEST(InfiniteFlightConnection, ManifestSkipsOtherAnswersAndAMissingAnswerTimesOut) {
  auto d = full_device();
  d->extra = answer(10, f64(1)) + answer(11, f64(2));
  Connection c(std::make_unique<DeviceStream>(d));
  EXPECT_EQ(c.manifest().at("aircraft/0/name"), d->id_of("aircraft/0/name"));
  d->silent.insert(11);
  EXPECT_THROW(c.values({10, 11}), SystemFailure);
}

TEST(InfiniteFlightConnection, ManifestSkipsOnlySoManyOtherAnswers) {
  for (int others : {kManifestSkipMax, kManifestSkipMax + 1}) {
    auto d = full_device();
    for (int i = 0; i < others; ++i) d->extra = d->extra + answer(900, f32(1));
    Connection c(std::make_unique<DeviceStream>(d));
    if (others <= kManifestSkipMax) {
      EXPECT_EQ(c.manifest().size(), d->states.size()) << others;
    } else {
      EXPECT_EQ(error_of([&] { c.manifest(); }), "Not an answer from Infinite Flight") << others;
    }
  }
}

// A device that answers the manifest request with `offered` states (none: never), and
// otherwise only with answers for an id nobody asked, one every `gap_ms`, 600 in all (then
// it goes quiet, which reads as a time-out).
class TricklingStream final : public Stream {
 public:
  TricklingStream(std::optional<int> offered, int gap_ms) : gap_ms_(gap_ms) {
    if (!offered) return;
    std::string manifest;
    for (int id = 0; id < *offered; ++id)
      manifest += std::to_string(id) + ",2,state/" + std::to_string(id) + "\n";
    manifest_ = answer(kManifestId, str_payload(manifest));
  }
  void write(std::span<const std::uint8_t> bytes) override {
    std::int32_t id;
    std::memcpy(&id, bytes.data(), 4);
    if (id == kManifestId) out_.insert(out_.end(), manifest_.begin(), manifest_.end());
  }
  void read_exact(std::span<std::uint8_t> out) override {
    if (out_.empty()) {
      if (answers >= 600) throw SystemFailure("timed out", ETIMEDOUT);
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms_));
      const Bytes other = answer(5000, f32(1));
      out_.insert(out_.end(), other.begin(), other.end());
      ++answers;
    }
    std::copy_n(out_.begin(), out.size(), out.begin());
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out.size()));
  }
  void close() noexcept override {}
  int answers = 0;

 private:
  int gap_ms_;
  Bytes manifest_;
  std::deque<std::uint8_t> out_;
};

TEST(InfiniteFlightConnection, AnExchangeEndsAfterItsTimeOutWhateverTheAnswersLeft) {
  struct Case {
    const char* what;
    bool manifest_first;
  };
  for (const Case c : {Case{"manifest", false}, Case{"values", true}}) {
    auto stream = std::make_unique<TricklingStream>(
        c.manifest_first ? std::optional<int>(400) : std::nullopt, 5);
    TricklingStream& seen = *stream;
    Connection conn(std::move(stream), 0.2);
    std::vector<std::int32_t> ids;
    for (std::int32_t id = 0; id < 400; ++id) ids.push_back(id);
    if (c.manifest_first) conn.manifest();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.manifest_first ? (void)conn.values(ids) : (void)conn.manifest(), SystemFailure)
        << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.what;
    EXPECT_LT(seen.answers, 200) << c.what;
  }
}

// ---------------------------------------------------------------- units

TEST(InfiniteFlightUnit, SettlesAfterFiveVotesAndLogsIt) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto before = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("t", sink));
  detail::Unit u("ground speed", {kKtPerMs, 1.0}, 60);
  // Below the least measured value, raw 0 or missing: no vote.
  u.check(100, 59);
  u.check(0, 200);
  u.check(std::nullopt, 200);
  u.check(100, std::nullopt);
  EXPECT_EQ(u.votes(), (std::vector<int>{0, 0}));
  for (int i = 0; i < 4; ++i) u.check(100, 101);  // knots
  u.check(100, 194);                              // one vote for m/s
  EXPECT_FALSE(u.settled());
  EXPECT_EQ(u.apply(100), 100 * kKtPerMs);
  u.check(-100, -99);
  ASSERT_TRUE(u.settled());
  EXPECT_EQ(u.factor(), 1.0);
  u.check(100, 194);
  EXPECT_EQ(u.votes(), (std::vector<int>{1, 5}));
  EXPECT_EQ(u.apply(std::nullopt), std::nullopt);
  auto lines = sink->last_formatted();
  spdlog::set_default_logger(before);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Infinite Flight ground speed unit: x1.0 (votes {1.94384: 1, 1.0: 5})"),
            std::string::npos)
      << lines[0];
}

TEST(InfiniteFlightUnit, TieGoesToTheEarlierCandidate) {
  detail::Unit u("vertical speed", {2.0, 4.0}, 1);
  for (int i = 0; i < 5; ++i) u.check(1, 3);
  EXPECT_EQ(u.factor(), 2.0);
}

// ---------------------------------------------------------------- the source

TEST(InfiniteFlightSource, MapsTheStates) {
  Fixture f;
  auto src = f.open();
  EXPECT_EQ(src.simulator_code(), "infinite");
  EXPECT_EQ(src.host(), "192.168.1.20");
  EXPECT_TRUE(src.capabilities().empty());
  auto s = src.read();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->t, 100.0);
  EXPECT_EQ(s->lat, 50.0);
  EXPECT_EQ(s->lon, 8.5);
  EXPECT_EQ(s->altitude_ft, 5000);
  EXPECT_EQ(s->agl_ft, 4600);
  EXPECT_DOUBLE_EQ(s->groundspeed_kt, 100 * kKtPerMs);
  EXPECT_DOUBLE_EQ(*s->ias_kt, 80 * kKtPerMs);
  EXPECT_NEAR(s->vs_fpm, 5 * kMsToFpm, 1e-9);
  EXPECT_TRUE(s->vs_unsure);
  EXPECT_NEAR(s->heading, 350, 1e-4);
  EXPECT_NEAR(*s->heading_mag, 10, 1e-4);
  EXPECT_FALSE(s->on_ground);
  EXPECT_TRUE(std::isnan(s->fuel_kg));
  EXPECT_NEAR(*s->pitch_deg, 5, 1e-5);
  EXPECT_NEAR(*s->bank_deg, -20, 1e-5);
  EXPECT_EQ(s->gear_down, true);
  EXPECT_EQ(s->flaps, 0.5);
  EXPECT_EQ(s->flaps_index, 2);
  EXPECT_EQ(s->flaps_positions, 4);
  EXPECT_EQ(s->parking_brake, false);
  EXPECT_EQ(s->spoilers, 1.0);
  EXPECT_EQ(s->paused, false);
  EXPECT_EQ(s->aircraft_title, "Airbus A320 Norvane");
  // Engine 1 by its N1 fraction, engine 2 by its state, engine 3 at 10 % N1 is off.
  EXPECT_EQ(s->engines, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(s->engines_running);
  EXPECT_EQ(src.engine_ids().size(), 3u);
}

TEST(InfiniteFlightSource, MissingReadingsAreNotReported) {
  Fixture f;
  for (const char* path :
       {"aircraft/0/altitude_agl", "aircraft/0/indicated_airspeed", "aircraft/0/pitch",
        "aircraft/0/bank", "aircraft/0/systems/landing_gear/lever_state",
        "aircraft/0/systems/flaps/state", "aircraft/0/systems/spoilers/state",
        "simulator/is_paused", "aircraft/0/systems/parking_brake/state", "aircraft/0/heading_true",
        "aircraft/0/heading_magnetic", "aircraft/0/livery"}) {
    f.device->remove(path);
  }
  std::erase_if(f.device->states,
                [](const auto& kv) { return kv.second.path.find("engines") != std::string::npos; });
  // Offered but answered with nothing decodable.
  f.device->set("aircraft/0/groundspeed", {});
  f.device->set("aircraft/0/vertical_speed", {1});
  f.device->set("aircraft/0/systems/flaps/max_state", le32(0));
  auto src = f.open();
  auto s = src.read();
  ASSERT_TRUE(s);
  // Readings never given count as 0, so the samples stay usable.
  EXPECT_EQ(s->groundspeed_kt, 0.0);
  EXPECT_EQ(s->heading, 0.0);
  EXPECT_EQ(s->vs_fpm, 0.0);
  for (auto opt :
       {s->agl_ft, s->ias_kt, s->pitch_deg, s->bank_deg, s->flaps, s->spoilers, s->heading_mag}) {
    EXPECT_FALSE(opt);
  }
  EXPECT_FALSE(s->gear_down);
  EXPECT_FALSE(s->paused);
  EXPECT_FALSE(s->flaps_index);
  EXPECT_FALSE(s->flaps_positions);
  EXPECT_FALSE(s->parking_brake);
  EXPECT_EQ(s->aircraft_title, "Airbus A320");
  EXPECT_FALSE(s->engines);
  EXPECT_TRUE(s->engines_running);

  // On the ground the vertical speed is 0 whatever the device says.
  f.device->set("aircraft/0/is_on_ground", {1});
  EXPECT_EQ(src.read()->vs_fpm, 0.0);
}

TEST(InfiniteFlightSource, ADeviceWithoutSpeedOrHeadingIsTrackedAndThePilotToldOnce) {
  Fixture f;
  for (const char* path : {"aircraft/0/groundspeed", "aircraft/0/heading_true",
                           "aircraft/0/heading_magnetic", "aircraft/0/vertical_speed"}) {
    f.device->remove(path);
  }
  auto src = f.open();
  std::optional<Snapshot> last;
  for (int i = 0; i < 3; ++i) {
    f.clock->advance(1);
    auto s = tracking::usable(src.read(), last);
    ASSERT_TRUE(s) << "read " << i;
    EXPECT_EQ(s->groundspeed_kt, 0.0);
    EXPECT_EQ(s->heading, 0.0);
    EXPECT_EQ(s->vs_fpm, 0.0);
    last = s;
  }
  EXPECT_EQ(f.told, (std::vector<std::string>{
                        "Infinite Flight doesn't send the ground speed; it counts as 0.",
                        "Infinite Flight doesn't send the heading; it counts as 0.",
                        "Infinite Flight doesn't send the vertical speed; it counts as 0."}));
}

TEST(InfiniteFlightSource, AReadingMissingForOneReadIsCarriedOverNotZero) {
  Fixture f;
  auto src = f.open();
  auto first = tracking::usable(src.read(), std::nullopt);
  ASSERT_TRUE(first);
  f.device->set("aircraft/0/groundspeed", {});
  f.device->set("aircraft/0/heading_true", {});
  f.clock->advance(1);
  auto raw = src.read();
  ASSERT_TRUE(raw);
  EXPECT_TRUE(std::isnan(raw->groundspeed_kt));
  auto s = tracking::usable(raw, first);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->groundspeed_kt, first->groundspeed_kt);
  EXPECT_EQ(s->heading, first->heading);
  EXPECT_TRUE(f.told.empty());
}

TEST(InfiniteFlightSource, NameAndLiveryAreCutLikeEveryTitle) {
  struct Case {
    std::string name, livery;
    std::size_t title_chars;
  };
  for (const Case& c : {Case{std::string(300, 'n'), "", kTitleChars},
                        Case{std::string(100, 'n'), std::string(100, 'l'), kTitleChars},
                        Case{"Airbus A320", std::string(5000, 'l'), kTitleChars},
                        Case{"Airbus A320", "Norvane", 19}}) {
    Fixture f;
    f.device->set("aircraft/0/name", str_payload(c.name));
    f.device->set("aircraft/0/livery", str_payload(c.livery));
    auto s = f.open().read();
    ASSERT_TRUE(s && s->aircraft_title);
    EXPECT_EQ(s->aircraft_title->size(), c.title_chars) << c.name.size() << "+" << c.livery.size();
    EXPECT_EQ(s->aircraft_title->substr(0, 5), c.name.substr(0, 5));
  }
}

TEST(InfiniteFlightSource, FlapsWithoutAMaximumAndEngineN1Forms) {
  Fixture f;
  f.device->set("aircraft/0/systems/flaps/max_state", le32(0));
  auto s = f.open().read();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->flaps);
  EXPECT_FALSE(s->flaps_positions);
  EXPECT_EQ(s->flaps_index, 2);

  struct Case {
    std::optional<double> n1;
    std::optional<bool> state;
    bool want;
  };
  for (const Case c : {Case{0.9, false, true}, Case{0.1, true, false}, Case{20, false, true},
                       Case{10, true, false}, Case{1.6, false, false},
                       Case{std::nullopt, true, true}, Case{std::nullopt, std::nullopt, false}}) {
    EXPECT_EQ(engine_running(c.n1, c.state), c.want) << c.n1.value_or(-1);
  }
}

TEST(InfiniteFlightSource, WithoutThePositionItRefusesToOpen) {
  Fixture f;
  f.device->remove("aircraft/0/latitude");
  f.device->remove("aircraft/0/is_on_ground");
  EXPECT_EQ(error_of([&] { f.open(); }), "Infinite Flight didn't offer the position: lat, ground");
  EXPECT_EQ(open_infinite_flight(std::string("192.168.1.20"), f.options()), nullptr);
  f.device->refuse = true;
  EXPECT_THROW(f.open(), SystemFailure);
}

TEST(InfiniteFlightSource, NotFoundOnTheNetwork) {
  InfiniteFlightOptions o;
  o.discovery_timeout_s = 0.2;
  o.discovery_port = 0;  // nobody announces there
  EXPECT_EQ(error_of([&] { InfiniteFlightSource src(std::nullopt, o); }),
            "Infinite Flight wasn't found on the network. Turn on Infinite Flight Connect.");
  EXPECT_EQ(open_infinite_flight(std::nullopt, o), nullptr);
}

TEST(InfiniteFlightSource, NamesAreAskedEveryTenSeconds) {
  Fixture f;
  auto src = f.open();
  const std::int32_t name = f.device->id_of("aircraft/0/name");
  std::vector<int> asked;
  for (double dt : {0.0, 5.0, 4.9, 0.1, 9.0, 1.0}) {
    f.clock->advance(dt);
    f.device->requests.clear();
    ASSERT_TRUE(src.read());
    asked.push_back(
        static_cast<int>(std::count(f.device->requests.begin(), f.device->requests.end(), name)));
  }
  EXPECT_EQ(asked, (std::vector<int>{1, 0, 0, 1, 0, 1}));
  // A blank name keeps the title read before.
  f.device->set("aircraft/0/name", str_payload("  "));
  f.clock->advance(10);
  EXPECT_EQ(src.read()->aircraft_title, "Airbus A320 Norvane");
}

TEST(InfiniteFlightSource, MissingAnswerReconnects) {
  Fixture f;
  auto src = f.open();
  f.device->silent.insert(f.device->id_of("aircraft/0/bank"));
  EXPECT_FALSE(src.read());
  EXPECT_EQ(f.device->connections, 2);
  f.device->silent.clear();
  EXPECT_TRUE(src.read());
  // A refused reconnection is tried again on the next read.
  f.device->silent.insert(f.device->id_of("aircraft/0/bank"));
  f.device->refuse = true;
  EXPECT_FALSE(src.read());
  f.device->refuse = false;
  EXPECT_FALSE(src.read());
  EXPECT_EQ(f.device->connections, 3);
  f.device->silent.clear();
  EXPECT_TRUE(src.read());
}

TEST(InfiniteFlightSource, ReconnectWithoutThePositionIsRetriedEveryFiveSeconds) {
  Fixture f;
  auto src = f.open();
  f.device->silent.insert(f.device->id_of("aircraft/0/bank"));
  f.device->offer_position = false;
  EXPECT_FALSE(src.read());
  EXPECT_EQ(f.device->connections, 2);
  f.device->silent.clear();
  f.device->offer_position = true;
  f.clock->advance(4.9);
  EXPECT_FALSE(src.read());
  EXPECT_EQ(f.device->connections, 2);
  f.clock->advance(0.1);
  EXPECT_FALSE(src.read());  // the read that reconnects gives nothing
  EXPECT_EQ(f.device->connections, 3);
  EXPECT_TRUE(src.read());
}

TEST(InfiniteFlightSource, OverlongStringFailsTheAnswerAndReconnects) {
  Fixture f;
  auto src = f.open();
  f.device->set("aircraft/0/name", le32(1000) + text_bytes("short"));
  EXPECT_FALSE(src.read());
  EXPECT_EQ(f.device->connections, 2);
}

TEST(InfiniteFlightSource, CloseEndsIt) {
  Fixture f;
  auto src = f.open();
  src.close();
  EXPECT_FALSE(src.read());
  EXPECT_EQ(f.device->connections, 1);
}

}  // namespace
}  // namespace acars::sim
