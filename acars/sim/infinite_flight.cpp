#include "acars/sim/infinite_flight.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "acars/common/bytes.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/sim/xplane_udp.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::sim {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kNotAnAnswer = "Not an answer from Infinite Flight";
constexpr std::string_view kClosed = "Infinite Flight closed the connection";

// A whole number from a text in decimal digits: blanks around it and a sign allowed.
std::optional<std::int64_t> whole_text(std::string_view text) {
  std::string_view t = strip(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

SteadyClock::time_point deadline_after(double seconds) {
  return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(std::max(0.0, seconds)));
}

[[noreturn]] void throw_socket(const boost::system::error_code& ec) {
  throw SystemFailure(ec.message(), ec.value());
}

[[noreturn]] void throw_timeout() { throw SystemFailure("timed out", ETIMEDOUT); }

// A TCP stream whose every operation is bounded by the time-out.
class TcpStream final : public Stream {
 public:
  TcpStream(const std::string& address, std::uint16_t port, double timeout_s)
      : sock_(io_), timeout_s_(timeout_s) {
    boost::system::error_code ec;
    std::vector<tcp::endpoint> endpoints;
    auto ip = asio::ip::make_address(address, ec);
    if (!ec) {
      endpoints.emplace_back(ip, port);
    } else {
      tcp::resolver resolver(io_);
      auto found = resolver.resolve(address, std::to_string(port), ec);
      if (ec) throw_socket(ec);
      for (const auto& entry : found) endpoints.push_back(entry.endpoint());
    }
    boost::system::error_code result = asio::error::would_block;
    asio::async_connect(
        sock_, endpoints,
        [&](const boost::system::error_code& e, const tcp::endpoint&) { result = e; });
    run(result);
    if (result) throw_socket(result);
    sock_.set_option(tcp::no_delay(true), ec);
  }
  ~TcpStream() override { close(); }

  void write(std::span<const std::uint8_t> bytes) override {
    boost::system::error_code result = asio::error::would_block;
    asio::async_write(sock_, asio::buffer(bytes.data(), bytes.size()),
                      [&](const boost::system::error_code& e, std::size_t) { result = e; });
    run(result);
    if (result) throw_socket(result);
  }

  void read_exact(std::span<std::uint8_t> out) override {
    boost::system::error_code result = asio::error::would_block;
    asio::async_read(sock_, asio::buffer(out.data(), out.size()),
                     [&](const boost::system::error_code& e, std::size_t) { result = e; });
    run(result);
    if (result == asio::error::eof) throw ConnectionFailure(std::string(kClosed));
    if (result) throw_socket(result);
  }

  void close() noexcept override {
    boost::system::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
  }

 private:
  // Runs the pending operation until it completes or the time-out passes (then it is cancelled
  // and the time-out thrown).
  void run(const boost::system::error_code& result) {
    io_.restart();
    io_.run_until(deadline_after(timeout_s_));
    if (result != asio::error::would_block) return;
    boost::system::error_code ec;
    sock_.cancel(ec);
    io_.restart();
    io_.run();
    close();
    throw_timeout();
  }

  asio::io_context io_;
  tcp::socket sock_;
  double timeout_s_;
};

// The manifest lacks one of the position states.
class PositionMissing final : public ConnectionFailure {
 public:
  using ConnectionFailure::ConnectionFailure;
};

}  // namespace

// ---- values ----

std::optional<double> state_number(const StateValue& value) noexcept {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
  if (const double* d = std::get_if<double>(&value)) return *d;
  return std::nullopt;
}

bool state_truth(const StateValue& value) noexcept {
  if (const std::string* s = std::get_if<std::string>(&value)) return !s->empty();
  return *state_number(value) != 0.0;
}

std::string decode_string(std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) return {};
  const std::int64_t length = std::max<std::int32_t>(0, get_le<std::int32_t>(payload, 0));
  if (length > static_cast<std::int64_t>(payload.size() - 4) || length > kMaxData) {
    throw ConnectionFailure(std::string(kNotAnAnswer));
  }
  std::string_view raw(reinterpret_cast<const char*>(payload.data() + 4),
                       static_cast<std::size_t>(length));
  return utf8_replace_invalid(raw);
}

std::optional<StateValue> decode_value(StateType type, std::span<const std::uint8_t> payload) {
  switch (type) {
    case StateType::kBoolean:
      if (payload.empty()) return std::nullopt;
      return StateValue(payload[0] != 0);
    case StateType::kInt32:
      if (payload.size() < 4) return std::nullopt;
      return StateValue(static_cast<std::int64_t>(get_le<std::int32_t>(payload, 0)));
    case StateType::kFloat32: {
      if (payload.size() < 4) return std::nullopt;
      const double v = get_le<float>(payload, 0);
      if (!std::isfinite(v)) return std::nullopt;
      return StateValue(v);
    }
    case StateType::kFloat64: {
      if (payload.size() < 8) return std::nullopt;
      const double v = get_le<double>(payload, 0);
      if (!std::isfinite(v)) return std::nullopt;
      return StateValue(v);
    }
    case StateType::kString:
      return StateValue(decode_string(payload));
    case StateType::kInt64:
      if (payload.size() < 8) return std::nullopt;
      return StateValue(get_le<std::int64_t>(payload, 0));
  }
  return std::nullopt;
}

Manifest parse_manifest(std::span<const std::uint8_t> payload) {
  Manifest m;
  const std::string text = decode_string(payload);
  for (const std::string& line : split(text, "\n")) {
    const auto first = line.find(',');
    if (first == std::string::npos) continue;
    const auto second = line.find(',', first + 1);
    if (second == std::string::npos) continue;
    auto id = whole_text(std::string_view(line).substr(0, first));
    auto type = whole_text(std::string_view(line).substr(first + 1, second - first - 1));
    // An id beyond 32 bits could never be asked for.
    if (!id || !type || *id < INT32_MIN || *id > INT32_MAX || *type < 0 || *type > 5) continue;
    const auto sid = static_cast<std::int32_t>(*id);
    m.types[sid] = static_cast<StateType>(*type);
    m.ids[std::string(strip(std::string_view(line).substr(second + 1)))] = sid;
  }
  return m;
}

AnswerHead parse_answer_head(std::span<const std::uint8_t> bytes) {
  AnswerHead head{get_le<std::int32_t>(bytes, 0), get_le<std::int32_t>(bytes, 4)};
  if (head.length < 0 || head.length > kMaxData) throw ConnectionFailure(std::string(kNotAnAnswer));
  return head;
}

std::vector<std::uint8_t> state_request(std::int32_t id) {
  const auto u = static_cast<std::uint32_t>(id);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
          static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24), 0};
}

// ---- discovery ----

std::vector<std::string> parse_discovery(std::span<const std::uint8_t> datagram) {
  std::vector<std::string> out;
  Json data;
  try {
    data = parse_json(
        std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
  } catch (const BadValue&) {
    return out;
  }
  if (!data.is_object()) return out;
  auto list = data.find("Addresses");
  if (list == data.end() || !list->is_array()) return out;
  for (const Json& entry : *list) {
    // Only a text can be an address written with dots.
    if (!entry.is_string()) continue;
    const std::string& text = entry.get_ref<const std::string&>();
    if (std::count(text.begin(), text.end(), '.') != 3) continue;
    boost::system::error_code ec;
    asio::ip::make_address_v4(text, ec);
    if (!ec) out.push_back(text);
  }
  return out;
}

std::optional<std::string> choose_address(const std::string& sender,
                                          std::span<const std::uint8_t> datagram) {
  auto listed = parse_discovery(datagram);
  if (listed.empty()) return std::nullopt;
  if (std::find(listed.begin(), listed.end(), sender) != listed.end()) return sender;
  return listed.front();
}

std::optional<std::string> find_infinite_flight(double timeout_s, std::uint16_t port) noexcept {
  const auto deadline = deadline_after(timeout_s);
  try {
    asio::io_context io;
    udp::socket sock(io);
    boost::system::error_code ec;
    if (!bind_shared_udp(sock, port)) return std::nullopt;
    std::array<std::uint8_t, kDiscoveryReadMax> buf{};
    while (SteadyClock::now() < deadline) {
      udp::endpoint from;
      boost::system::error_code rec = asio::error::would_block;
      std::size_t got = 0;
      sock.async_receive_from(asio::buffer(buf), from,
                              [&](const boost::system::error_code& e, std::size_t n) {
                                rec = e;
                                got = n;
                              });
      io.restart();
      io.run_until(deadline);
      if (rec == asio::error::would_block) {
        sock.cancel(ec);
        io.restart();
        io.run();
        return std::nullopt;
      }
      if (rec && rec != asio::error::message_size) return std::nullopt;
      auto chosen = choose_address(from.address().to_string(),
                                   std::span(buf.data(), std::min(got, buf.size())));
      if (chosen) return chosen;
    }
    return std::nullopt;
  } catch (...) {
    // Asio and allocation failures find nothing, like any other socket error.
    return std::nullopt;
  }
}

// ---- the connection ----

std::unique_ptr<Stream> open_tcp_stream(const std::string& address, std::uint16_t port,
                                        double timeout_s) {
  return std::make_unique<TcpStream>(address, port, timeout_s);
}

Connection::Connection(const std::string& address, std::uint16_t port, double timeout_s)
    : sock_(open_tcp_stream(address, port, timeout_s)) {}

Connection::Connection(std::unique_ptr<Stream> stream, double timeout_s)
    : sock_(std::move(stream)), timeout_s_(timeout_s) {
  if (!sock_) throw BadValue("a connection needs a stream");
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  if (sock_) sock_->close();
}

AnswerHead Connection::read_answer(std::vector<std::uint8_t>& payload) {
  std::array<std::uint8_t, 8> head_bytes{};
  sock_->read_exact(head_bytes);
  const AnswerHead head = parse_answer_head(head_bytes);
  payload.resize(static_cast<std::size_t>(head.length));
  if (head.length > 0) sock_->read_exact(payload);
  return head;
}

std::map<std::string, std::int32_t> Connection::manifest() {
  const auto deadline = deadline_after(timeout_s_);
  sock_->write(state_request(kManifestId));
  std::vector<std::uint8_t> payload;
  // A device that keeps answering other ids must not hold the read (and a tick) for ever.
  for (int skipped = 0; read_answer(payload).id != kManifestId; ++skipped) {
    if (skipped >= kManifestSkipMax) throw ConnectionFailure(std::string(kNotAnAnswer));
    if (SteadyClock::now() >= deadline) throw_timeout();
  }
  Manifest m = parse_manifest(payload);
  types_ = std::move(m.types);
  ids_ = m.ids;
  return std::move(m.ids);
}

std::map<std::int32_t, StateValue> Connection::values(const std::vector<std::int32_t>& ids) {
  std::vector<std::int32_t> asked;
  for (std::int32_t id : ids) {
    if (types_.contains(id) && std::find(asked.begin(), asked.end(), id) == asked.end())
      asked.push_back(id);
  }
  std::map<std::int32_t, StateValue> out;
  if (asked.empty()) return out;
  std::vector<std::uint8_t> requests;
  requests.reserve(asked.size() * 5);
  for (std::int32_t id : asked) {
    auto r = state_request(id);
    requests.insert(requests.end(), r.begin(), r.end());
  }
  const auto deadline = deadline_after(timeout_s_);
  sock_->write(requests);

  std::set<std::int32_t> waiting(asked.begin(), asked.end());
  std::vector<std::uint8_t> payload;
  for (std::size_t n = 0; n < 2 * asked.size() && !waiting.empty(); ++n) {
    // Answers that trickle in, each within the receive time-out, still end the exchange.
    if (n > 0 && SteadyClock::now() >= deadline) throw_timeout();
    const AnswerHead head = read_answer(payload);
    if (!waiting.contains(head.id)) continue;
    waiting.erase(head.id);
    if (auto v = decode_value(types_.at(head.id), payload)) out[head.id] = std::move(*v);
  }
  return out;
}

// ---- the source ----

std::pair<std::string, std::string> engine_paths(int n) {
  const std::string base = "aircraft/0/systems/engines/" + std::to_string(n);
  return {base + "/n1", base + "/state"};
}

bool engine_running(std::optional<double> n1, std::optional<bool> state) noexcept {
  if (n1) return *n1 > 15 || (*n1 > 0.15 && *n1 <= 1.5);
  return state.value_or(false);
}

double detail::distance_ft(double lat1, double lon1, double lat2, double lon2) noexcept {
  return tracking::distance_nm(lat1, lon1, lat2, lon2) * kFtPerNm;
}

namespace detail {

Unit::Unit(std::string name, std::vector<double> factors, double least, int needed)
    : name_(std::move(name)),
      factors_(std::move(factors)),
      factor_(factors_.at(0)),
      least_(least),
      needed_(needed),
      votes_(factors_.size(), 0) {}

void Unit::check(std::optional<double> raw, std::optional<double> measured) {
  if (settled_ || !raw || *raw == 0 || !measured || std::fabs(*measured) < least_) return;
  std::size_t best = 0;
  double best_off = std::fabs(std::fabs(*raw * factors_[0]) - std::fabs(*measured));
  for (std::size_t i = 1; i < factors_.size(); ++i) {
    const double off = std::fabs(std::fabs(*raw * factors_[i]) - std::fabs(*measured));
    if (off < best_off) {
      best = i;
      best_off = off;
    }
  }
  if (++votes_[best] < needed_) return;
  factor_ = factors_[best];
  settled_ = true;
  std::string counts;
  for (std::size_t i = 0; i < factors_.size(); ++i) {
    counts += (i ? ", " : "") + float_repr(factors_[i]) + ": " + std::to_string(votes_[i]);
  }
  spdlog::info("Infinite Flight {} unit: x{} (votes {{{}}})", name_, float_repr(factor_), counts);
}

std::optional<double> Unit::apply(std::optional<double> raw) const noexcept {
  if (!raw) return std::nullopt;
  return *raw * factor_;
}

}  // namespace detail

InfiniteFlightSource::InfiniteFlightSource(std::optional<std::string> address,
                                           InfiniteFlightOptions options)
    : options_(std::move(options)),
      vs_unit_("vertical speed", {kMsToFpm, 1.0, 60.0}, 300),
      gs_unit_("ground speed", {kKtPerMs, 1.0}, 60) {
  if (!options_.clock) options_.clock = SystemClock::shared();
  if (!address)
    address = find_infinite_flight(options_.discovery_timeout_s, options_.discovery_port);
  if (!address)
    throw ConnectionFailure(
        "Infinite Flight wasn't found on the network. Turn on Infinite Flight Connect.");
  host_ = *address;
  connect();
}

void InfiniteFlightSource::connect() {
  std::unique_ptr<Stream> stream =
      options_.opener ? options_.opener(host_, options_.api_port, options_.timeout_s)
                      : open_tcp_stream(host_, options_.api_port, options_.timeout_s);
  conn_ = std::make_unique<Connection>(std::move(stream), options_.timeout_s);
  try {
    load();
  } catch (...) {
    conn_.reset();
    throw;
  }
}

void InfiniteFlightSource::load() {
  const auto offered = conn_->manifest();
  std::map<std::string, std::int32_t, std::less<>> ids;
  for (const auto& row : kStates) {
    for (std::string_view path : {row.first, row.second}) {
      if (path.empty()) continue;
      auto it = offered.find(std::string(path));
      if (it == offered.end()) continue;
      ids.emplace(row.key, it->second);
      break;
    }
  }
  decltype(engines_) engines;
  for (int n = 0; n < kMaxEngines; ++n) {
    auto [n1_path, state_path] = engine_paths(n);
    auto find = [&](const std::string& path) -> std::optional<std::int32_t> {
      auto it = offered.find(path);
      if (it == offered.end()) return std::nullopt;
      return it->second;
    };
    auto pair = std::make_pair(find(n1_path), find(state_path));
    if (pair.first || pair.second) engines.push_back(pair);
  }
  std::vector<std::string> missing;
  for (const char* key : {"lat", "lon", "alt", "ground"}) {
    if (!ids.contains(key)) missing.emplace_back(key);
  }
  if (!missing.empty())
    throw PositionMissing("Infinite Flight didn't offer the position: " + join(missing, ", "));
  ids_ = std::move(ids);
  engines_ = std::move(engines);

  std::vector<std::string> have, lack;
  for (const auto& row : kStates) (ids_.contains(row.key) ? have : lack).emplace_back(row.key);
  std::sort(have.begin(), have.end());
  std::sort(lack.begin(), lack.end());
  spdlog::info("Infinite Flight states read: {}; engines: {}; not offered: {}", join(have, ", "),
               engines_.size(), lack.empty() ? std::string("none") : join(lack, ", "));
}

void InfiniteFlightSource::reconnect() {
  if (conn_) conn_->close();
  conn_.reset();
  retry_at_.reset();
  try {
    connect();
  } catch (const PositionMissing&) {
    // A device that answers without the position is asked again only after a while.
    retry_at_ = options_.clock->monotonic() + kIfReconnectEveryS;
  } catch (const SystemFailure&) {
    // The next read tries again.
  }
}

void InfiniteFlightSource::close() {
  closed_ = true;
  if (conn_) conn_->close();
  conn_.reset();
}

void InfiniteFlightSource::calibrate(double now, double lat, double lon, double alt, bool on_ground,
                                     std::optional<double> raw_vs, std::optional<double> raw_gs) {
  const std::optional<Point> prev = last_point_;
  last_point_ = Point{now, lat, lon, alt};
  if (!prev) return;
  const double dt = now - prev->t;
  if (dt < 0.5 || dt > 10) return;
  const double minutes = dt / 60;
  if (!on_ground) vs_unit_.check(raw_vs, (alt - prev->alt) / minutes);
  gs_unit_.check(raw_gs,
                 detail::distance_ft(prev->lat, prev->lon, lat, lon) / kFtPerNm / (dt / 3600));
}

std::optional<Snapshot> InfiniteFlightSource::read() {
  if (closed_) return std::nullopt;
  const double now = options_.clock->monotonic();
  if (!conn_) {
    if (retry_at_ && now < *retry_at_) return std::nullopt;
    reconnect();
    return std::nullopt;
  }
  const bool names_due = !last_names_ || now - *last_names_ >= kNamesEvery;
  std::vector<std::int32_t> asked;
  for (const auto& row : kStates) {
    if (!names_due && (row.key == "name" || row.key == "livery")) continue;
    if (auto it = ids_.find(row.key); it != ids_.end()) asked.push_back(it->second);
  }
  for (const auto& [n1, state] : engines_) {
    if (n1) asked.push_back(*n1);
    if (state) asked.push_back(*state);
  }
  std::map<std::int32_t, StateValue> got;
  try {
    got = conn_->values(asked);
  } catch (const SystemFailure&) {
    reconnect();
    return std::nullopt;
  }
  auto value = [&](std::optional<std::int32_t> id) -> const StateValue* {
    if (!id) return nullptr;
    auto it = got.find(*id);
    return it == got.end() ? nullptr : &it->second;
  };
  auto id_of = [&](std::string_view key) -> std::optional<std::int32_t> {
    auto it = ids_.find(key);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  };
  auto num_id = [&](std::optional<std::int32_t> id) -> std::optional<double> {
    const StateValue* v = value(id);
    return v ? state_number(*v) : std::nullopt;
  };
  auto num = [&](std::string_view key) { return num_id(id_of(key)); };
  auto truth = [&](std::string_view key) -> std::optional<bool> {
    const StateValue* v = value(id_of(key));
    if (!v) return std::nullopt;
    return state_truth(*v);
  };
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const StateValue* v = value(id_of(key));
    const std::string* s = v ? std::get_if<std::string>(v) : nullptr;
    auto t = s ? detail::text(std::optional<std::string>(*s)) : std::nullopt;
    if (t) *t = utf8_cut(*t, kTitleChars);
    return t;
  };

  const auto lat = num("lat"), lon = num("lon"), alt = num("alt");
  if (!lat || !lon || !alt) return std::nullopt;
  if (names_due) {
    last_names_ = now;
    if (auto t = text("name")) title_ = std::move(t);
    if (auto l = text("livery")) livery_ = std::move(l);
  }
  const bool on_ground = truth("ground").value_or(false);
  const auto raw_vs = num("vs"), raw_gs = num("gs");
  calibrate(now, *lat, *lon, *alt, on_ground, raw_vs, raw_gs);

  Snapshot s;
  s.t = now;
  s.lat = *lat;
  s.lon = *lon;
  s.altitude_ft = *alt;
  s.groundspeed_kt = needed("ground speed", gs_unit_.apply(raw_gs));
  const auto hdg = num("hdg");
  s.heading = needed("heading", hdg ? std::optional(compass(degrees(*hdg))) : std::nullopt);
  if (auto mag = num("hdg_mag")) s.heading_mag = compass(degrees(*mag));
  s.vs_fpm = on_ground ? 0.0 : needed("vertical speed", vs_unit_.apply(raw_vs));
  s.vs_unsure = !vs_unit_.settled();
  s.on_ground = on_ground;
  // The device offers no fuel state: not reported, which the sample hygiene lets pass.
  s.fuel_kg = std::numeric_limits<double>::quiet_NaN();
  if (!engines_.empty()) {
    std::vector<bool> running;
    for (const auto& [n1, state] : engines_) {
      const StateValue* st = value(state);
      running.push_back(
          engine_running(num_id(n1), st ? std::optional<bool>(state_truth(*st)) : std::nullopt));
    }
    s.engines_running = std::find(running.begin(), running.end(), true) != running.end();
    s.engines = std::move(running);
  } else {
    s.engines_running = true;
  }
  s.parking_brake = num("brake").value_or(0) >= 0.5;
  if (auto p = num("pitch")) s.pitch_deg = degrees(*p);
  if (auto b = num("bank")) s.bank_deg = degrees(*b);
  s.ias_kt = gs_unit_.apply(num("ias"));
  s.gear_down = truth("gear");
  const auto flaps = num("flaps"), flaps_max = num("flaps_max");
  if (flaps && flaps_max && *flaps_max != 0) s.flaps = std::clamp(*flaps / *flaps_max, 0.0, 1.0);
  if (flaps) s.flaps_index = to_int64_checked(*flaps);
  if (flaps_max && *flaps_max != 0) s.flaps_positions = to_int64_checked(*flaps_max);
  if (auto sp = num("spoilers")) s.spoilers = std::clamp(*sp, 0.0, 1.0);
  s.paused = truth("paused");
  s.agl_ft = num("agl");
  if (title_ && livery_) {
    s.aircraft_title = utf8_cut(*title_ + " " + *livery_, kTitleChars);
  } else if (title_ || livery_) {
    s.aircraft_title = title_ ? *title_ : *livery_;
  }
  return s;
}

double InfiniteFlightSource::needed(std::string_view reading, std::optional<double> value) {
  if (value) {
    answered_.emplace(reading);
    return *value;
  }
  // A reading missing for a moment is carried over from the last sample by the sample hygiene;
  // one the device has never given counts as 0, or no sample would ever be usable.
  if (answered_.contains(reading)) return std::numeric_limits<double>::quiet_NaN();
  if (told_.emplace(reading).second) {
    const std::string line =
        "Infinite Flight doesn't send the " + std::string(reading) + "; it counts as 0.";
    if (options_.tell) {
      options_.tell(line);
    } else {
      spdlog::warn("{}", line);
    }
  }
  return 0.0;
}

std::shared_ptr<Source> open_infinite_flight(std::optional<std::string> address,
                                             InfiniteFlightOptions options) noexcept {
  try {
    return std::make_shared<InfiniteFlightSource>(std::move(address), std::move(options));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace acars::sim
