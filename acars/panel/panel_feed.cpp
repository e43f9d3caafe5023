#include "acars/panel/panel_feed.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <variant>

#include "acars/base/app.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/panel/local_http.hpp"
#include "acars/panel/stream_overlay.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::panel {

namespace {

bool tick_key_ok(std::string_view key) {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 32) return false;
  const std::string_view name = key.substr(0, colon);
  const std::string_view number = key.substr(colon + 1);
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }) &&
         number.size() <= 3 && digits_only(number);
}

}  // namespace

std::optional<Tick> parse_tick(std::string_view body) {
  if (!utf8_valid(body)) return std::nullopt;
  Json v;
  try {
    v = parse_json(body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!v.is_object()) return std::nullopt;
  const Json& id = member(v, "booking_id");
  const Json& ticked = member(v, "ticked");
  const Json& keys = member(v, "keys");
  const auto booking = int_value(id);
  if (!booking || !ticked.is_boolean() || !keys.is_array() || keys.empty() ||
      keys.size() > kTickKeysMax)
    return std::nullopt;
  Tick tick{*booking, {}, ticked.get<bool>()};
  for (const Json& k : keys) {
    if (!k.is_string() || !tick_key_ok(k.get_ref<const std::string&>())) return std::nullopt;
    tick.keys.push_back(k.get<std::string>());
  }
  return tick;
}

std::variant<long long, int> tick_length(const Request& req) {
  const auto header = req.header("content-length");
  if (!header) return 411;
  std::string_view text = strip(*header);
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (!digits_only(text)) return 411;
  if (negative) {
    if (text.find_first_not_of('0') == std::string_view::npos) return 0LL;
    return 413;
  }
  const auto first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return 0LL;
  text.remove_prefix(first);
  if (text.size() > 6) return 413;
  const long long n = std::stoll(std::string(text));
  if (n > kTickMaxBytes) return 413;
  return n;
}

bool efb_origin_ok(std::string_view origin) {
  const std::string o = ascii_lower(strip(origin));
  return o.empty() || o.starts_with("coui://");
}

Json language() {
  Json out = Json::object();
  if (base::current() == "en") return out;
  out["dir"] = base::rtl() ? "rtl" : "ltr";
  Json labels = Json::object();
  for (std::string_view text : kPanelTexts) labels[std::string(text)] = base::t(text);
  out["labels"] = std::move(labels);
  return out;
}

Json idle(bool signed_in) { return Json{{"state", signed_in ? "idle" : "signed out"}}; }

namespace {

std::string text_at(const Json* record, std::string_view key, std::size_t most) {
  if (record == nullptr) return {};
  return utf8_cut(plain_text(member(*record, key), {.texts_and_numbers = true}), most);
}

std::string icao_of(const Json* booking, std::string_view side) {
  if (booking == nullptr) return {};
  const Json& airport = member(*booking, side);
  return airport.is_object() ? text_at(&airport, "icao", 4) : std::string();
}

}  // namespace

Json state(const tracking::Booking* booking, const tracking::FlightTracker& tracker,
           const tracking::Snapshot* sample) {
  const Json* record = booking ? &booking->json() : nullptr;
  Json out = Json::object();
  out["state"] = "flying";
  out["acars"] = std::string(base::kAppVersion);
  out["flight"] = text_at(record, "flight_number", 12);
  out["departure"] = icao_of(record, "departure");
  out["arrival"] = icao_of(record, "arrival");
  out["phase"] = std::string(tracking::phase_text(tracker.phase()));
  Json block = nullptr;
  if (tracker.block_off() && sample)
    if (auto s = round_to_int64(sample->t - *tracker.block_off()))
      block = std::max<std::int64_t>(0, *s);
  out["block_seconds"] = block;
  std::int64_t checks = 0;
  for (const auto& [code, count] : tracker.checks().entries())
    if (count > 0) checks += count;
  out["checks"] = checks;
  std::vector<tracking::FlightEvent> remarks;
  for (const auto& e : tracker.events_from(0))
    if (e.kind == "check" || e.kind == "warning") remarks.push_back(e);
  if (remarks.size() > 5) remarks.erase(remarks.begin(), remarks.end() - 5);
  Json list = Json::array();
  for (const auto& e : remarks)
    list.push_back(Json{{"at", e.at.size() >= 16 ? e.at.substr(11, 5) : std::string()},
                        {"kind", e.kind},
                        {"text", utf8_cut(e.text, 140)}});
  out["remarks"] = std::move(list);
  if (tracker.landing_rate_fpm())
    if (auto r = round_to_int64(*tracker.landing_rate_fpm())) out["landing_fpm"] = *r;
  if (sample) {
    if (auto a = round_to_int64(sample->altitude_ft)) out["altitude_ft"] = *a;
    if (auto fl = tracker.flight_level(*sample)) out["flight_level"] = *fl;
    if (auto g = round_to_int64(sample->groundspeed_kt)) out["groundspeed_kt"] = *g;
  }
  return out;
}

// ---------------------------------------------------------------- the server

// What request threads share with the feed; they hold a share, so it outlives the feed.
struct PanelFeed::Core {
  mutable std::mutex mu;
  std::string status = R"({"state":"signed out"})";
  std::function<bool()> overlay;
  std::shared_ptr<EfbBridge> efb;
  std::string hotkey;
  std::shared_ptr<std::atomic<bool>> hidden;
  std::atomic<int> port{0};

  std::string status_text() const {
    std::lock_guard lock(mu);
    return status;
  }
  std::shared_ptr<EfbBridge> bridge() const {
    std::lock_guard lock(mu);
    return efb;
  }
  bool overlay_on() const {
    std::function<bool()> on;
    {
      std::lock_guard lock(mu);
      on = overlay;
    }
    return on && on();
  }
  // `hidden` and `hotkey` while the panel is hidden.
  void add_hidden(Json& members) const {
    if (!hidden->load()) return;
    members["hidden"] = true;
    std::lock_guard lock(mu);
    members["hotkey"] = hotkey;
  }
  Json view() const {
    auto efb = bridge();
    if (!efb) return Json{{"state", "signed out"}};
    try {
      return efb->view();
    } catch (const std::exception&) {
      return Json{{"state", "offline"}};
    }
  }
  Json tick(const Tick& t) const {
    auto efb = bridge();
    if (!efb) return Json{{"state", "signed out"}};
    try {
      return efb->tick(t.booking_id, t.keys, t.ticked);
    } catch (const std::exception&) {
      return Json{{"state", "offline"}};
    }
  }
};

namespace {

const std::string kJsonType = "application/json";

std::string compact(const Json& v) { return to_text(v, {.compact = true}); }

// An object's text with more members after its own.
std::string with_members(const std::string& object_text, const Json& members) {
  if (members.empty() || object_text.size() < 2 || object_text.front() != '{') return object_text;
  const std::string more = compact(members);
  std::string out = object_text.substr(0, object_text.size() - 1);
  if (out.size() > 1) out += ',';
  out += more.substr(1);
  return out;
}

Json merged(Json record, const Json& members) {
  if (!record.is_object()) return record;
  for (const auto& [k, v] : members.items()) record[k] = v;
  return record;
}

// A panel route's answer: JSON, never cached, and readable by the origin that asked.
Answer panel_answer(const Request& req, int status, std::string body) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", kJsonType}, {"Cache-Control", "no-store"}};
  const std::string origin(strip(req.header("origin").value_or("")));
  if (!origin.empty()) {
    a.headers.emplace_back("Access-Control-Allow-Origin", origin);
    a.headers.emplace_back("Vary", "Origin");
  }
  a.body = std::move(body);
  return a;
}

bool panel_caller_ok(const Request& req) {
  return host_ok(req.header("host").value_or("")) &&
         efb_origin_ok(req.header("origin").value_or(""));
}

bool overlay_path(std::string_view path) {
  return std::find(overlay::kPaths.begin(), overlay::kPaths.end(), path) != overlay::kPaths.end();
}

Answer tick_answer(const PanelFeed::Core& core, const Request& req, int fd, std::string& rest,
                   std::chrono::steady_clock::time_point deadline) {
  const auto length = tick_length(req);
  if (const int* refused = std::get_if<int>(&length)) return error_answer(*refused);
  const auto size = static_cast<std::size_t>(std::get<long long>(length));
  if (!read_exactly(fd, rest, size, deadline)) return error_answer(408);
  const auto tick = parse_tick(rest);
  if (!tick) return panel_answer(req, 400, compact(Json{{"error", "Not a tick."}}));
  return panel_answer(req, 200, compact(merged(core.tick(*tick), language())));
}

Answer route(const PanelFeed::Core& core, const Request& req, int fd, std::string& rest,
             std::chrono::steady_clock::time_point deadline) {
  const std::string path = req.path();
  const std::string& method = req.method;
  const bool known = method == "GET" || method == "POST" || method == "OPTIONS";
  if (!known) return error_answer(501);
  if (method == "GET" && overlay_path(path))
    return overlay::answer(req, path, core.overlay_on(), core.status_text(), core.hidden->load(),
                           core.port);
  const bool panel_route = (method == "GET" && (path == "/status" || path == "/efb")) ||
                           (method != "GET" && path == "/tick");
  if (!panel_route) return error_answer(404);
  if (!panel_caller_ok(req)) return error_answer(403);
  if (method == "OPTIONS") {
    if (!req.header("origin")) return error_answer(403);
    Answer a = panel_answer(req, 204, {});
    a.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST");
    a.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    a.headers.emplace_back("Access-Control-Max-Age", "600");
    return a;
  }
  if (method == "POST") return tick_answer(core, req, fd, rest, deadline);
  Json members = language();
  if (path == "/status") {
    core.add_hidden(members);
    return panel_answer(req, 200, with_members(core.status_text(), members));
  }
  core.add_hidden(members);
  return panel_answer(req, 200, compact(merged(core.view(), members)));
}

void serve(const std::shared_ptr<PanelFeed::Core>& core, Arrival arrival) {
  const UniqueFd& conn = arrival.conn;
  set_timeouts(conn.get(), kSocketTimeoutS);
  Answer answer;
  if (arrival.request) {
    answer = route(*core, *arrival.request, conn.get(), arrival.rest, arrival.deadline);
  } else if (arrival.too_big) {
    answer = error_answer(431);
  } else {
    answer = error_answer(400);
  }
  write_all(conn.get(), answer_bytes(answer));
  ::shutdown(conn.get(), SHUT_WR);
}

std::string os_error_text(const std::string& what, int code) {
  const SystemFailure e(system_text(what, code), code);
  return utf8_cut(std::string(e.kind()) + ": " + e.what(), 120);
}

}  // namespace

PanelFeed::PanelFeed(int port, const std::string& host, ServerLimits limits)
    : core_(std::make_shared<Core>()) {
  core_->hidden = hidden_flag();
  in_addr parsed{};
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
    error_ = utf8_cut("SystemFailure: not an address to bind: " + host + ":" + std::to_string(port),
                      120);
    return;
  }
  // A fixed port is known to clients before the listener answers.
  core_->port = port;
  auto opened = LocalListener::open(
      host, port, "panel-feed", "panel-request",
      [core = core_](Arrival arrival) { serve(core, std::move(arrival)); }, limits);
  if (auto* failure = std::get_if<LocalListener::Failure>(&opened)) {
    error_ = os_error_text(failure->call, failure->code);
    return;
  }
  listener_ = std::move(std::get<std::unique_ptr<LocalListener>>(opened));
  core_->port = listener_->port();
  port_ = listener_->port();
}

PanelFeed::~PanelFeed() { close(); }

void PanelFeed::set_overlay(std::function<bool()> overlay) {
  std::lock_guard lock(core_->mu);
  core_->overlay = std::move(overlay);
}

void PanelFeed::set_efb(std::shared_ptr<EfbBridge> efb) {
  std::lock_guard lock(core_->mu);
  core_->efb = std::move(efb);
}

void PanelFeed::set_hotkey_label(std::string label) {
  std::lock_guard lock(core_->mu);
  core_->hotkey = std::move(label);
}

std::string PanelFeed::hotkey_label() const {
  std::lock_guard lock(core_->mu);
  return core_->hotkey;
}

void PanelFeed::update(Json status) {
  std::string text = compact(status);
  std::lock_guard lock(core_->mu);
  core_->status = std::move(text);
}

void PanelFeed::close() {
  std::lock_guard lock(server_mu_);
  if (!listener_) return;
  listener_->close();
  listener_.reset();
  port_.reset();
}

std::string PanelFeed::error() const {
  std::lock_guard lock(server_mu_);
  return error_;
}

std::optional<int> PanelFeed::port() const {
  std::lock_guard lock(server_mu_);
  return port_;
}

std::string PanelFeed::status_text() const { return core_->status_text(); }

Json PanelFeed::efb_view() const { return core_->view(); }

Json PanelFeed::efb_tick(std::int64_t booking_id, const std::vector<std::string>& keys,
                         bool ticked) const {
  return core_->tick(Tick{booking_id, keys, ticked});
}

// ---------------------------------------------------------------- the do-nothing feed

void NoFeed::set_hotkey_label(std::string label) {
  std::lock_guard lock(mu_);
  hotkey_ = std::move(label);
}

std::string NoFeed::hotkey_label() const {
  std::lock_guard lock(mu_);
  return hotkey_;
}

void NoFeed::update(Json status) {
  std::lock_guard lock(mu_);
  status_ = std::move(status);
}

Json NoFeed::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

}  // namespace acars::panel
