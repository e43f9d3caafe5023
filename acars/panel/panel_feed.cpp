#include "acars/panel/panel_feed.hpp"

#include <algorithm>

#include "acars/base/app.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::panel {

Json idle(bool signed_in) { return Json{{"state", signed_in ? "idle" : "signed out"}}; }

namespace {

std::string text_at(const Json* record, std::string_view key, std::size_t most) {
  if (record == nullptr) return {};
  const Json& v = member(*record, key);
  if (v.is_string()) return utf8_cut(v.get<std::string>(), most);
  if (v.is_number()) return utf8_cut(dumps(v), most);
  return {};
}

std::string icao_of(const Json* booking, std::string_view side) {
  if (booking == nullptr) return {};
  const Json& airport = member(*booking, side);
  return airport.is_object() ? text_at(&airport, "icao", 4) : std::string();
}

}  // namespace

Json state(const tracking::Booking* booking, const tracking::FlightTracker& tracker, const tracking::Snapshot* sample) {
  const Json* record = booking ? &booking->json() : nullptr;
  Json out = Json::object();
  out["state"] = "flying";
  out["acars"] = std::string(base::APP_VERSION);
  out["flight"] = text_at(record, "flight_number", 12);
  out["departure"] = icao_of(record, "departure");
  out["arrival"] = icao_of(record, "arrival");
  out["phase"] = std::string(tracking::phase_text(tracker.phase()));
  Json block = nullptr;
  if (tracker.block_off() && sample)
    if (auto s = round_to_int64(sample->t - *tracker.block_off())) block = std::max<std::int64_t>(0, *s);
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
