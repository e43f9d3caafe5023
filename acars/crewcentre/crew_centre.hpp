#pragma once
// The crew-centre client: one request core (headers, gzip bodies, time-outs,
// redirects, server moves, error mapping) and one operation per endpoint
// (api_endpoints.cpp), over the transport's one redirect driver (transport);
// the downloads (downloads.cpp), the address rules (url.hpp) and the PIREP
// budget (pirep_budget.hpp) beside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/crewcentre/errors.hpp"
#include "acars/crewcentre/pilot.hpp"
#include "acars/crewcentre/pirep_budget.hpp"
#include "acars/crewcentre/url.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::crewcentre {

// "Norvane-ACARS/" + the program's version is the User-Agent of every request.
inline constexpr std::string_view kUserAgentPrefix = "Norvane-ACARS/";
// Request bodies longer than this many bytes go gzip-compressed.
inline constexpr std::size_t kGzipFrom = 32000;
// Ceiling of every download.
inline constexpr std::int64_t kDownloadMaxBytes = 536870912;
// Redirect hops followed for an outside link.
inline constexpr int kExternalMaxRedirects = 5;
// Seconds, time-out of outside downloads.
inline constexpr double kExternalTimeout = 60;
// Bytes read and written at a time by both downloads.
inline constexpr std::size_t kDownloadChunk = 65536;
// Redirect hops followed for crew-centre requests and downloads.
inline constexpr int kCrewMaxRedirects = 5;
// Largest answer body read from the crew centre; a larger one is refused unread.
inline constexpr std::size_t kAnswerMaxBytes = std::size_t{32} << 20;
// Deepest nesting of an answer body.
inline constexpr int kAnswerMaxDepth = 64;
// File name of the PEM CA bundle shipped beside the program.
inline constexpr std::string_view kCaBundleName = "ca-bundle.pem";

// TLS settings shared by every request: peer and host verification always on,
// the system trust store, plus the certificates of a PEM bundle when it loads.
class Tls {
 public:
  // The system store plus the bundle at `bundle`; an unreadable or empty bundle
  // gives the system store alone.
  static std::shared_ptr<const Tls> with_bundle(const std::filesystem::path& bundle);
  // The system store alone.
  static std::shared_ptr<const Tls> system_only();
  // Whether the extra bundle was loaded.
  bool has_bundle() const noexcept { return !blob_.empty(); }
  // The combined PEM (system store first), empty without a bundle.
  const std::string& pem() const noexcept { return blob_; }
  // Puts these settings on a libcurl easy handle (CURL*, typed void* to keep curl out of callers).
  void apply(void* curl_handle) const;

 private:
  std::string blob_;
};

// The process-wide TLS settings: the system store plus the bundle beside the
// running program (kCaBundleName); loaded once.
std::shared_ptr<const Tls> TLS();

// One request as it leaves, for tests that check time-outs.
struct RequestTrace {
  std::string method;
  std::string url;
  double timeout_s = 0;
};

// Who is asking: what the application base supplies to every client.
struct ClientIdentity {
  // kAppVersion, sent as "Norvane-ACARS/" + version.
  std::string version;
  // The machine fingerprint; a throw or an empty text leaves the header out.
  std::function<std::string()> machine;
  // TLS settings; null means TLS().
  std::shared_ptr<const Tls> tls;
  // Test only: libcurl CONNECT_TO entries ("HOST:PORT:CONNECT-HOST:CONNECT-PORT")
  // that send a host name to a loopback port.
  std::vector<std::string> connect_to;
  // Test only: called before every request leaves.
  std::function<void(const RequestTrace&)> trace;

  // The User-Agent text.
  std::string user_agent() const { return std::string(kUserAgentPrefix) + version; }
  // The fingerprint, or empty when it cannot be had.
  std::string machine_id() const noexcept;
};

// Receives the new base address after a server move.
using OnMove = std::function<void(const std::string& new_base_url)>;
// Receives (bytes so far, announced total or 0) after every downloaded chunk.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
// Extra request headers (name, value); only If-None-Match is used.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The crew-centre client. Built for one use; safe to share between the threads
// of one flight (the base address and former addresses sit behind its lock).
// Every operation may throw ApiError / Blocked (a refusal or an unusable answer)
// or ConnectionFailure (network failure, time-out, TLS failure) unless it says otherwise.
class CrewCentre {
 public:
  // Strips trailing slashes from `base_url` and the white space around `api_key`; `timeout_s`
  // bounds the connection and every wait for data.
  CrewCentre(std::string base_url, std::string api_key, ClientIdentity identity,
             double timeout_s = 15, OnMove on_move = {});
  CrewCentre(const CrewCentre&) = delete;
  CrewCentre& operator=(const CrewCentre&) = delete;

  // The current base address (a server move changes it).
  std::string base_url() const;
  // Former base addresses that still count as this server.
  std::set<std::string> old_urls() const;
  // Adds a former base address (trailing slashes stripped).
  void add_old_url(std::string_view url);
  // The bearer token; empty for sign-in requests.
  const std::string& api_key() const noexcept { return api_key_; }
  // Seconds allowed for each wait of a request.
  double timeout() const noexcept { return timeout_; }
  const ClientIdentity& identity() const noexcept { return identity_; }
  // True when `address` without trailing slashes is the base address or a former one (exact text).
  bool same_server(std::string_view address) const;

  // Writes the crew-centre file at `path` into `dest`, streamed in `chunk`-byte pieces,
  // at most `max_bytes` (clamped to 0..kDownloadMaxBytes). ApiError 400 for a path off the
  // crew centre, 413 when too large, 502 when cut short or broken.
  void download(std::string_view path, std::ostream& dest, const Progress& progress = {},
                std::size_t chunk = kDownloadChunk,
                std::optional<std::int64_t> max_bytes = std::nullopt);

  // --- sign-in (class operations: each gives a new client holding the token) ---
  // POST auth/token. An error whose text holds "two_step_required" asks for the code.
  static std::unique_ptr<CrewCentre> sign_in(std::string_view base_url, std::string_view email,
                                             std::string_view password, std::string_view code,
                                             std::string_view device,
                                             const ClientIdentity& identity);
  // POST auth/scan with a one-time code.
  static std::unique_ptr<CrewCentre> sign_in_with_code(std::string_view base_url,
                                                       std::string_view code,
                                                       std::string_view device,
                                                       const ClientIdentity& identity);
  // POST auth/device: the BrowserSignIn record.
  static Json start_browser_sign_in(std::string_view base_url, std::string_view device,
                                    const ClientIdentity& identity);
  // POST auth/device/token: a client once allowed; null while the pilot has not allowed it (428).
  static std::unique_ptr<CrewCentre> finish_browser_sign_in(std::string_view base_url,
                                                            std::string_view device_code,
                                                            const ClientIdentity& identity);
  // DELETE auth/token; never throws for ApiError or network errors.
  void sign_out();

  // --- pilot, bookings and flight ---
  // GET me: PilotInfo.
  Pilot me();
  // GET bookings/current?copilot=1[&booking_id=N]; nothing on 404.
  std::optional<Json> current_booking(const tracking::BookingId& booking_id = {});
  // GET bookings?copilot=1: the maps of `bookings`; nothing on 404, 405 or without a list.
  std::optional<Json> bookings();
  // GET live[?airline=slug] (If-None-Match with `tag`): AirlineLiveMap, {"unchanged": true} on 304;
  // nothing on 404, 405 or an answer that is not a map.
  std::optional<Json> live_map(std::string_view airline = {}, std::string_view tag = {});
  // GET bookings/{id}/arrival-weather; nothing on 404, 405 or not a map.
  std::optional<Json> arrival_weather(const tracking::BookingId& booking_id);
  // POST bookings/{id}/position?resend=1 (time-out at most 8 s): the position answer.
  Json send_position(const tracking::BookingId& booking_id, const Json& position);
  // POST bookings/{id}/positions?resend=1 {positions} (time-out at most 15 s).
  Json send_positions(const tracking::BookingId& booking_id, const Json& positions);
  // POST bookings/{id}/pirep with pirep_within_budget(pirep) (time-out at least 60 s).
  // `sent`, when given, receives the exact copy sent (before the send, so also on failure).
  // ApiError 502 when the answer carries no whole-number `id`.
  Json file_pirep(const tracking::BookingId& booking_id, const Json& pirep, Json* sent = nullptr);
  // GET time: the crew centre's clock (unix seconds); MissingKey without `now`.
  double server_time();
  // POST bookings/{id}/messages {text}.
  void send_message(const tracking::BookingId& booking_id, std::string_view text);
  // GET bookings/{id}/messages: the `messages` list (empty when not a list); nothing on 404/405
  // unless the message is "Booking not found", which is raised.
  std::optional<Json> messages(const tracking::BookingId& booking_id);
  // POST bookings/{id}/gate-fault {}: the `fault`, nothing when absent or on 404.
  std::optional<Json> gate_fault(const tracking::BookingId& booking_id);
  // POST bookings/{id}/system-fault {}: as gate_fault.
  std::optional<Json> system_fault(const tracking::BookingId& booking_id);

  // --- PIREP questions ---
  // GET pireps/questions: the maps of `questions`; nothing on 404, 405 or without a list.
  std::optional<Json> pirep_questions();
  // POST pireps/{id}/answer {text}.
  Json answer_question(const Json& pirep_id, std::string_view text);
  // POST pireps/{id}/was-on {code}.
  Json switch_was_on(const Json& pirep_id, std::string_view code);

  // --- shared cockpit ---
  Json cockpit_ticket(const tracking::BookingId& booking_id);
  Json cockpit_watch(const tracking::BookingId& booking_id);
  Json cockpit_code(const tracking::BookingId& booking_id);
  // GET cockpit/pilots?booking_id=N&q=...(first 60 characters): `pilots` or an empty list.
  Json cockpit_pilots(const tracking::BookingId& booking_id, std::string_view q = {});
  Json cockpit_invite(const tracking::BookingId& booking_id, const Json& pilot_id);
  void cockpit_invite_cancel(const tracking::BookingId& booking_id);
  // GET cockpit/invites: `invites` or an empty list.
  Json cockpit_invites();
  void cockpit_answer(const tracking::BookingId& booking_id, bool accept);
  // POST cockpit/join {code: first 80 characters}.
  Json cockpit_join(std::string_view code);

  // --- EFB ---
  // POST efb/app-link {}: base_url + `path`; ApiError 502 unless `path` starts with "/efb/app?".
  std::string efb_app_link();
  // GET efb/current[?booking_id=N]: EfbSnapshot; nothing on 404, 405.
  std::optional<Json> efb_current(const tracking::BookingId& booking_id = {});
  // GET efb/checklist[?booking_id=N]: EfbChecklist; nothing on 404, 405.
  std::optional<Json> efb_checklist(const tracking::BookingId& booking_id = {});
  // POST efb/checklist/tick {booking_id, keys, ticked}; nothing on 404, 405, 409.
  std::optional<Json> efb_tick(const tracking::BookingId& booking_id, const Json& keys,
                               bool ticked);

  // --- program services ---
  // GET acars/changes?since&upto&lang: the `versions` maps with an `items` list; 404 gives [].
  Json changes(std::string_view since, std::string_view upto, std::string_view lang = {});
  // GET acars/latest[?channel=beta|dev]: the build list.
  Json latest(std::string_view channel = "stable");
  // The build list's `builds`, or an empty map.
  Json latest_builds(std::string_view channel = "stable");
  // GET acars/profiles: `profiles` or an empty list.
  Json aircraft_profiles();
  // POST acars/profiles.
  Json submit_profile(const Json& profile);
  // GET acars/support-key; nothing on 404 or an empty answer.
  std::optional<Json> support_key();
  // GET acars/lvar-probes: `probes`, or [] (also for any ApiError).
  Json lvar_probes();
  // As lvar_probes: `xplane`.
  Json xplane_learning();
  // As lvar_probes: `fsuipc`.
  Json fsuipc_learning();
  // True unless `addon_reading` is exactly false; errors pass up.
  bool addon_reading();
  // True only when `datacheck` is exactly true; errors pass up.
  bool data_check();
  // POST acars/crash.
  void send_error_report(const Json& report);
  // POST acars/problem (time-out 20 s).
  void report_problem(const Json& report);

 private:
  // The request core: the decoded JSON answer (an empty answer gives an empty map).
  // `path` starts with "/" and may carry a query.
  Json request(std::string_view method, std::string_view path,
               const std::optional<Json>& body = std::nullopt,
               std::optional<double> timeout_s = std::nullopt, const Headers& headers = {});
  // request(), or nothing when the crew centre answers with one of `statuses`.
  std::optional<Json> request_unless(std::initializer_list<int> statuses, std::string_view method,
                                     std::string_view path,
                                     const std::optional<Json>& body = std::nullopt,
                                     std::optional<double> timeout_s = std::nullopt,
                                     const Headers& headers = {});
  // POST `path` {}: the answer's `fault`, nothing when absent or on 404.
  std::optional<Json> fault(const std::string& path);
  // List `key` of the L-var probe answer; any ApiError gives an empty list.
  Json probe_list(std::string_view key);

  struct Encoded {
    std::string bytes;
    bool gzip = false;
    bool present = false;
  };
  Json send(std::string_view method, std::string_view path, const Encoded& body, double timeout_s,
            const Headers& headers);
  // Applies an X-Norvane-Address announcement; `asked_base` is the base the request used.
  void follow_move(const std::string& announced, const std::string& landed_url,
                   const std::string& asked_base);
  double clamp_at_most(double limit) const { return timeout_ < limit ? timeout_ : limit; }
  double clamp_at_least(double floor) const { return timeout_ > floor ? timeout_ : floor; }

  mutable std::mutex mu_;
  std::string base_url_;
  std::set<std::string> old_urls_;
  std::string api_key_;
  double timeout_;
  OnMove on_move_;
  ClientIdentity identity_;
};

// The API key as pasted, without the white space around it; BadValue when a control
// character is left inside it (such a key cannot travel in a request header).
std::string checked_api_key(std::string_view key);

// The module-level form of CrewCentre::same_server.
bool same_server(const CrewCentre& api, std::string_view url);

// Writes exactly `max_bytes` (clamped to 0..kDownloadMaxBytes) from an outside https link into
// `dest`, without credentials, following at most 5 checked redirects. ApiError 400 bad link,
// 413 larger, 502 ended early or broken, 508 too many redirects; WebPageNotFile for a web page.
void download_external(std::string_view url, std::ostream& dest, std::int64_t max_bytes,
                       const ClientIdentity& identity, std::size_t chunk = kDownloadChunk,
                       double timeout_s = kExternalTimeout);

// An id placed in a path or body: a whole number as is, an integral real or a decimal text
// converted; BadValue for anything else (booleans and fractions included).
std::int64_t whole_id(const Json& id);
std::int64_t whole_id(const tracking::BookingId& id);

}  // namespace acars::crewcentre
