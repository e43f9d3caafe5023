// One operation per crew-centre endpoint, on top of the request core.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "acars/common/text.hpp"
#include "acars/common/url.hpp"
#include "acars/crewcentre/crew_centre.hpp"

namespace acars::crewcentre {
namespace {

const char kApi[] = "/api/v1/";

std::string api(std::string_view tail) { return std::string(kApi) + std::string(tail); }

// An id as it stands in a path or query.
std::string path_id(const Json& id) { return std::to_string(whole_id(id)); }
std::string path_id(const tracking::BookingId& id) { return std::to_string(whole_id(id)); }

bool status_in(const ApiError& e, std::initializer_list<int> statuses) {
  for (int s : statuses)
    if (e.status() == s) return true;
  return false;
}

// The first `n` code points of UTF-8 text (an invalid byte counts as one).
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    auto u = static_cast<unsigned char>(s[i]);
    std::size_t len = u < 0x80         ? 1
                      : (u >> 5) == 6  ? 2
                      : (u >> 4) == 14 ? 3
                      : (u >> 3) == 30 ? 4
                                       : 1;
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    i += len;
    ++count;
  }
  return std::string(s.substr(0, i));
}

// The maps of list `key` of `answer`; nullopt when it is not a list.
std::optional<Json> maps_of(const Json& answer, std::string_view key) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find(std::string(key));
  if (it == answer.end() || !it->is_array()) return std::nullopt;
  Json out = Json::array();
  for (const auto& e : *it)
    if (e.is_object()) out.push_back(e);
  return out;
}

// List `key` of `answer`, or an empty list.
Json list_or_empty(const Json& answer, std::string_view key) {
  if (answer.is_object()) {
    auto it = answer.find(std::string(key));
    if (it != answer.end() && it->is_array()) return *it;
  }
  return Json::array();
}

std::string booking_query(const tracking::BookingId& booking_id) {
  if (booking_id.none()) return {};
  return "?booking_id=" + path_id(booking_id);
}

std::unique_ptr<CrewCentre> with_token(std::string_view base_url, const Json& answer,
                                       const ClientIdentity& identity) {
  if (!answer.is_object() || !answer.contains("token") || !answer["token"].is_string() ||
      answer["token"].get<std::string>().empty())
    throw ApiError(
        502, "The answer wasn't from the crew centre (no token). Check your internet connection.");
  return std::make_unique<CrewCentre>(std::string(base_url), answer["token"].get<std::string>(),
                                      identity);
}

std::string device_or_default(std::string_view device) {
  return device.empty() ? "ACARS" : std::string(device);
}

}  // namespace

std::int64_t whole_id(const Json& id) {
  if (auto whole = tracking::whole_id_of(id)) return *whole;
  throw BadValue("the id isn't a whole number");
}

std::int64_t whole_id(const tracking::BookingId& id) {
  if (auto whole = id.whole()) return *whole;
  throw BadValue("the id isn't a whole number");
}

std::optional<Json> CrewCentre::request_unless(std::initializer_list<int> statuses,
                                               std::string_view method, std::string_view path,
                                               const std::optional<Json>& body,
                                               std::optional<double> timeout_s,
                                               const Headers& headers) {
  try {
    return request(method, path, body, timeout_s, headers);
  } catch (const ApiError& e) {
    if (status_in(e, statuses)) return std::nullopt;
    throw;
  }
}

// ---------------------------------------------------------------- sign-in

std::unique_ptr<CrewCentre> CrewCentre::sign_in(std::string_view base_url, std::string_view email,
                                                std::string_view password, std::string_view code,
                                                std::string_view device,
                                                const ClientIdentity& identity) {
  CrewCentre anon(std::string(base_url), "", identity);
  Json body = {{"email", email},
               {"password", password},
               {"code", code},
               {"device", device_or_default(device)},
               {"machine", identity.machine_id()}};
  Json answer = anon.request("POST", api("auth/token"), body);
  return with_token(anon.base_url(), answer, identity);
}

std::unique_ptr<CrewCentre> CrewCentre::sign_in_with_code(std::string_view base_url,
                                                          std::string_view code,
                                                          std::string_view device,
                                                          const ClientIdentity& identity) {
  CrewCentre anon(std::string(base_url), "", identity);
  Json body = {
      {"code", code}, {"device", device_or_default(device)}, {"machine", identity.machine_id()}};
  Json answer = anon.request("POST", api("auth/scan"), body);
  return with_token(anon.base_url(), answer, identity);
}

Json CrewCentre::start_browser_sign_in(std::string_view base_url, std::string_view device,
                                       const ClientIdentity& identity) {
  CrewCentre anon(std::string(base_url), "", identity);
  return anon.request("POST", api("auth/device"), Json{{"device", device_or_default(device)}});
}

std::unique_ptr<CrewCentre> CrewCentre::finish_browser_sign_in(std::string_view base_url,
                                                               std::string_view device_code,
                                                               const ClientIdentity& identity) {
  CrewCentre anon(std::string(base_url), "", identity);
  Json body = {{"device_code", device_code}, {"machine", identity.machine_id()}};
  Json answer;
  try {
    answer = anon.request("POST", api("auth/device/token"), body);
  } catch (const ApiError& e) {
    if (e.status() == 428) return nullptr;
    throw;
  }
  return with_token(anon.base_url(), answer, identity);
}

void CrewCentre::sign_out() {
  try {
    request("DELETE", api("auth/token"));
  } catch (const ApiError&) {
  } catch (const SystemFailure&) {
  }
}

// ---------------------------------------------------------------- pilot, bookings, flight

Pilot CrewCentre::me() { return Pilot(request("GET", api("me"))); }

std::optional<Json> CrewCentre::current_booking(const tracking::BookingId& booking_id) {
  std::string path = api("bookings/current?copilot=1");
  if (!booking_id.none()) path += "&booking_id=" + path_id(booking_id);
  return request_unless({404}, "GET", path);
}

std::optional<Json> CrewCentre::bookings() {
  std::optional<Json> answer = request_unless({404, 405}, "GET", api("bookings?copilot=1"));
  if (!answer) return std::nullopt;
  return maps_of(*answer, "bookings");
}

std::optional<Json> CrewCentre::live_map(std::string_view airline, std::string_view tag) {
  std::string path = api("live");
  if (!airline.empty()) path += "?airline=" + percent_encode(airline, "");
  Headers headers;
  if (!tag.empty()) headers.emplace_back("If-None-Match", std::string(tag));
  Json answer;
  try {
    answer = request("GET", path, std::nullopt, 15.0, headers);
  } catch (const ApiError& e) {
    if (e.status() == 304) return Json{{"unchanged", true}};
    if (status_in(e, {404, 405})) return std::nullopt;
    throw;
  }
  if (!answer.is_object()) return std::nullopt;
  return answer;
}

std::optional<Json> CrewCentre::arrival_weather(const tracking::BookingId& booking_id) {
  std::string path = api("bookings/" + path_id(booking_id) + "/arrival-weather");
  std::optional<Json> answer = request_unless({404, 405}, "GET", path, std::nullopt, 15.0);
  if (!answer || !answer->is_object()) return std::nullopt;
  return answer;
}

Json CrewCentre::send_position(const tracking::BookingId& booking_id, const Json& position) {
  return request("POST", api("bookings/" + path_id(booking_id) + "/position?resend=1"), position,
                 clamp_at_most(8));
}

Json CrewCentre::send_positions(const tracking::BookingId& booking_id, const Json& positions) {
  return request("POST", api("bookings/" + path_id(booking_id) + "/positions?resend=1"),
                 Json{{"positions", positions}}, clamp_at_most(15));
}

Json CrewCentre::file_pirep(const tracking::BookingId& booking_id, const Json& pirep, Json* sent) {
  std::string path = api("bookings/" + path_id(booking_id) + "/pirep");
  Json body = pirep_within_budget(pirep);
  if (sent) *sent = body;
  Json answer = request("POST", path, body, clamp_at_least(60));
  if (!answer.is_object() || !answer.contains("id") || !is_int(answer["id"]))
    throw ApiError(502,
                   "The answer wasn't from the crew centre (no PIREP number). Check your internet "
                   "connection.");
  return answer;
}

double CrewCentre::server_time() {
  Json answer = request("GET", api("time"), std::nullopt, 10.0);
  if (!answer.is_object() || !answer.contains("now")) throw MissingKey("now");
  const Json& now = answer["now"];
  if (!is_number(now)) throw WrongType("the crew centre's time isn't a number");
  return now.get<double>();
}

void CrewCentre::send_message(const tracking::BookingId& booking_id, std::string_view text) {
  request("POST", api("bookings/" + path_id(booking_id) + "/messages"), Json{{"text", text}});
}

std::optional<Json> CrewCentre::messages(const tracking::BookingId& booking_id) {
  Json answer;
  try {
    answer =
        request("GET", api("bookings/" + path_id(booking_id) + "/messages"), std::nullopt, 10.0);
  } catch (const ApiError& e) {
    if (status_in(e, {404, 405}) && std::string(e.what()) != "Booking not found")
      return std::nullopt;
    throw;
  }
  return list_or_empty(answer, "messages");
}

std::optional<Json> CrewCentre::fault(const std::string& path) {
  std::optional<Json> answer = request_unless({404}, "POST", path, Json::object(), 10.0);
  if (!answer || !answer->is_object()) return std::nullopt;
  auto it = answer->find("fault");
  if (it == answer->end() || it->is_null()) return std::nullopt;
  return *it;
}

std::optional<Json> CrewCentre::gate_fault(const tracking::BookingId& booking_id) {
  return fault(api("bookings/" + path_id(booking_id) + "/gate-fault"));
}

std::optional<Json> CrewCentre::system_fault(const tracking::BookingId& booking_id) {
  return fault(api("bookings/" + path_id(booking_id) + "/system-fault"));
}

// ---------------------------------------------------------------- PIREP questions

std::optional<Json> CrewCentre::pirep_questions() {
  std::optional<Json> answer =
      request_unless({404, 405}, "GET", api("pireps/questions"), std::nullopt, 10.0);
  if (!answer) return std::nullopt;
  return maps_of(*answer, "questions");
}

Json CrewCentre::answer_question(const Json& pirep_id, std::string_view text) {
  return request("POST", api("pireps/" + path_id(pirep_id) + "/answer"), Json{{"text", text}},
                 15.0);
}

Json CrewCentre::switch_was_on(const Json& pirep_id, std::string_view code) {
  return request("POST", api("pireps/" + path_id(pirep_id) + "/was-on"), Json{{"code", code}},
                 15.0);
}

// ---------------------------------------------------------------- shared cockpit

Json CrewCentre::cockpit_ticket(const tracking::BookingId& booking_id) {
  return request("POST", api("cockpit/ticket"), Json{{"booking_id", whole_id(booking_id)}}, 10.0);
}

Json CrewCentre::cockpit_watch(const tracking::BookingId& booking_id) {
  return request("POST", api("cockpit/watch"), Json{{"booking_id", whole_id(booking_id)}}, 10.0);
}

Json CrewCentre::cockpit_code(const tracking::BookingId& booking_id) {
  return request("POST", api("cockpit/code"), Json{{"booking_id", whole_id(booking_id)}}, 10.0);
}

Json CrewCentre::cockpit_pilots(const tracking::BookingId& booking_id, std::string_view q) {
  std::string path = api("cockpit/pilots?booking_id=" + path_id(booking_id) +
                         "&q=" + percent_encode(first_chars(q, 60), "/"));
  return list_or_empty(request("GET", path, std::nullopt, 10.0), "pilots");
}

Json CrewCentre::cockpit_invite(const tracking::BookingId& booking_id, const Json& pilot_id) {
  return request("POST", api("cockpit/invite"),
                 Json{{"booking_id", whole_id(booking_id)}, {"pilot_id", whole_id(pilot_id)}},
                 10.0);
}

void CrewCentre::cockpit_invite_cancel(const tracking::BookingId& booking_id) {
  request("POST", api("cockpit/invite/cancel"), Json{{"booking_id", whole_id(booking_id)}}, 10.0);
}

Json CrewCentre::cockpit_invites() {
  return list_or_empty(request("GET", api("cockpit/invites"), std::nullopt, 10.0), "invites");
}

void CrewCentre::cockpit_answer(const tracking::BookingId& booking_id, bool accept) {
  request("POST", api("cockpit/answer"),
          Json{{"booking_id", whole_id(booking_id)}, {"accept", accept}}, 10.0);
}

Json CrewCentre::cockpit_join(std::string_view code) {
  return request("POST", api("cockpit/join"), Json{{"code", first_chars(code, 80)}}, 10.0);
}

// ---------------------------------------------------------------- EFB

std::string CrewCentre::efb_app_link() {
  Json answer = request("POST", api("efb/app-link"), Json::object(), 10.0);
  std::string path = answer.is_object() ? get_string(answer, "path", "") : std::string{};
  if (path.rfind("/efb/app?", 0) != 0)
    throw ApiError(502, "The crew centre didn't give an EFB address.");
  return base_url() + path;
}

std::optional<Json> CrewCentre::efb_current(const tracking::BookingId& booking_id) {
  return request_unless({404, 405}, "GET", api("efb/current" + booking_query(booking_id)),
                        std::nullopt, 10.0);
}

std::optional<Json> CrewCentre::efb_checklist(const tracking::BookingId& booking_id) {
  return request_unless({404, 405}, "GET", api("efb/checklist" + booking_query(booking_id)),
                        std::nullopt, 10.0);
}

std::optional<Json> CrewCentre::efb_tick(const tracking::BookingId& booking_id, const Json& keys,
                                         bool ticked) {
  Json body = {{"booking_id", whole_id(booking_id)}, {"keys", keys}, {"ticked", ticked}};
  return request_unless({404, 405, 409}, "POST", api("efb/checklist/tick"), body, 10.0);
}

// ---------------------------------------------------------------- program services

Json CrewCentre::changes(std::string_view since, std::string_view upto, std::string_view lang) {
  std::string path =
      api("acars/changes?since=" + percent_encode(since, "", true) +
          "&upto=" + percent_encode(upto, "", true) + "&lang=" + percent_encode(lang, "", true));
  std::optional<Json> answer = request_unless({404}, "GET", path, std::nullopt, 10.0);
  if (!answer) return Json::array();
  Json out = Json::array();
  for (const auto& v : list_or_empty(*answer, "versions"))
    if (v.is_object() && v.contains("items") && v["items"].is_array()) out.push_back(v);
  return out;
}

Json CrewCentre::latest(std::string_view channel) {
  std::string path = api("acars/latest");
  if (channel == "beta" || channel == "dev") path += "?channel=" + std::string(channel);
  return request("GET", path, std::nullopt, 15.0);
}

Json CrewCentre::latest_builds(std::string_view channel) {
  Json answer = latest(channel);
  if (answer.is_object() && answer.contains("builds") && answer["builds"].is_object())
    return answer["builds"];
  return Json::object();
}

Json CrewCentre::aircraft_profiles() {
  return list_or_empty(request("GET", api("acars/profiles"), std::nullopt, 10.0), "profiles");
}

Json CrewCentre::submit_profile(const Json& profile) {
  return request("POST", api("acars/profiles"), profile, 15.0);
}

std::optional<Json> CrewCentre::support_key() {
  std::optional<Json> answer =
      request_unless({404}, "GET", api("acars/support-key"), std::nullopt, 10.0);
  if (!answer || answer->empty()) return std::nullopt;
  return answer;
}

Json CrewCentre::probe_list(std::string_view key) {
  try {
    return list_or_empty(request("GET", api("acars/lvar-probes"), std::nullopt, 10.0), key);
  } catch (const ApiError&) {
    return Json::array();
  }
}

Json CrewCentre::lvar_probes() { return probe_list("probes"); }

Json CrewCentre::xplane_learning() { return probe_list("xplane"); }

Json CrewCentre::fsuipc_learning() { return probe_list("fsuipc"); }

bool CrewCentre::addon_reading() {
  Json answer = request("GET", api("acars/lvar-probes"), std::nullopt, 10.0);
  return !(answer.is_object() && answer.contains("addon_reading") &&
           answer["addon_reading"].is_boolean() && !answer["addon_reading"].get<bool>());
}

bool CrewCentre::data_check() {
  Json answer = request("GET", api("acars/lvar-probes"), std::nullopt, 10.0);
  return answer.is_object() && answer.contains("datacheck") && answer["datacheck"].is_boolean() &&
         answer["datacheck"].get<bool>();
}

void CrewCentre::send_error_report(const Json& report) {
  request("POST", api("acars/crash"), report, 10.0);
}

void CrewCentre::report_problem(const Json& report) {
  request("POST", api("acars/problem"), report, 20.0);
}

}  // namespace acars::crewcentre
