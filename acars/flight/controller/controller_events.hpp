#pragma once
// The controller's events: one record per kind, the variant the queue carries, the names of
// the kinds (for logs only), a JSON form of each record for the web page, and the visitor a
// front end handles them with.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "acars/base/settings.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/pilot.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/sim/kind.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::flight {

// Takes one translated log line.
using LogFn = std::function<void(const std::string&)>;

// What the departure probe saw of the aircraft (`title`, `icao`, `near`; the controller adds
// `booking_id` and `at` for pre_seen).
using AircraftSeen = Json;

namespace event {

// ---- the board, the log and the services
// What a log line tells, where a front end may show it in another way.
enum class LogKind {
  kSaid,
  // The flight loop's line of a filed PIREP; `done` carries the same answer.
  kFiled,
};
// A translated line for the pilot, with the time it was said: a drain held up by a message
// box still shows when it happened.
struct Log {
  std::string text;
  std::chrono::system_clock::time_point at = std::chrono::system_clock::now();
  LogKind kind = LogKind::kSaid;
};
// The crew centre moved to `address`.
struct Moved {
  std::string address;
};
// The cabin's packs changed.
struct SoundStatus {};
// The voice's arrival-weather note.
struct WeatherNote {
  std::string text;
};

// ---- sign-in, account and reports
struct SignedIn {
  // The new settings record: the address and the key, which the JSON form never carries.
  base::AppSettings record;
};
// The crew centre asks the password sign-in for the two-step code.
struct NeedCode {};
struct SignInFailed {
  std::string text;
};
// The crew centre's answer that starts a browser sign-in.
struct BrowserWaiting {
  std::string device_code;           // polled with; never shown, never in the JSON form
  std::string user_code;             // shown to the pilot
  std::string verify_url;            // opened in the browser
  std::optional<double> interval;    // seconds between polls, as given
  std::optional<double> expires_in;  // seconds, as given
};
struct BrowserFailed {
  std::string text;
};
// The problem description was sent (no problem text) or not.
struct ProblemSent {
  std::optional<std::string> problem;
};

// ---- loading, bookings and questions
// What one sending of the outbox achieved.
struct Outbox {
  crewcentre::FlushReport report;
};
struct Loaded {
  crewcentre::Pilot pilot;
  std::optional<tracking::Booking> booking;
  std::optional<Json> saved;                  // the resumable flight to offer
  std::optional<std::vector<Json>> bookings;  // nothing when the crew centre has no list
};
// The crew centre refused the saved sign-in.
struct SignedOut {
  std::string text;
};
// The crew centre wants a newer version: its error body.
struct Outdated {
  Json body;
};
// The refresh failed.
struct Error {
  std::string text;
};
// The version entries of what's new in this version.
struct WhatsNew {
  Json versions;
};
struct QuestionAnswered {
  std::int64_t id = 0;  // the PIREP's
};
struct QuestionFailed {
  std::int64_t id = 0;
  std::string text;
};

// ---- simulator opening, probing and automatic start
struct SimFound {
  sim::SimKind kind = sim::SimKind::kAuto;
  std::optional<std::string> name;  // the display name of the simulator found
};
struct DepartureSeen {
  sim::SimKind kind = sim::SimKind::kAuto;
  tracking::BookingId booking_id;
  bool at_gate = false;
  std::optional<AircraftSeen> seen;
};

// ---- the flight worker and live state
// The name of the simulator the worker connected to.
struct SimConnected {
  std::string name;
};
// Whether the crew centre took the last position report.
struct Report {
  bool accepted = false;
  std::string detail;
};
// The arrival was announced; the arrival airport's ICAO code or empty.
struct Arrived {
  std::string icao;
};
// The sample, the tracker's phase, the landing rate once one was measured, and the number of
// points in the track.
struct Live {
  tracking::Snapshot sample;
  tracking::Phase phase = tracking::Phase::kPreflight;
  std::optional<double> landing_rate_fpm;
  std::size_t points = 0;
  // The level to show, and the load factors measured (the window never reads the tracker).
  std::optional<std::int64_t> flight_level;
  std::optional<double> landing_g;
  std::optional<double> max_g, min_g;
};
// The final events of a flight: exactly one of these ends each worker.
struct Done {
  std::optional<Json> result;  // the crew centre's answer to the filed PIREP
};
struct Queued {
  std::string text;
};
struct QueuedSignedOut {
  std::string text;
};
struct QueuedBlocked {
  std::string text;
};
struct Failed {
  std::string text;
};

// ---- connected flights and dispatch messages
struct Message {
  Json message;
};
struct MessageSent {
  std::string text;
};
struct MessageFailed {
  std::string text;
};
// The bookings that may follow the finished flight.
struct ConnectedFound {
  std::vector<Json> bookings;
};
// None came for the airport within the wait.
struct ConnectedNone {
  std::string icao;
};

// ---- updates and the EFB window
// The channel the check ran for, the build to offer (nothing when none) and the sequence map
// the check raised while it read the signed lists.
struct UpdateAnswer {
  std::string channel;
  std::optional<crewcentre::updater::BuildInfo> build;
  crewcentre::updater::SeqMap seq;
};
// The end of a check by hand: a problem text, or nothing.
struct UpdateChecked {
  std::optional<std::string> problem;
};
// The Store page to offer.
struct StoreOffer {
  std::string page;
};
struct UpdateProgress {
  std::int64_t received = 0;
  // 0: not known.
  std::int64_t total = 0;
};
struct UpdateReady {};
struct UpdateFailed {
  std::string text;
};
// The newer version in the Store (nothing when none), the sequence map, and whether the pilot
// asked.
struct StoreUpdate {
  std::optional<std::string> version;
  crewcentre::updater::SeqMap seq;
  bool by_hand = false;
};
// The EFB window started (empty), or the address to open in the browser instead.
struct EfbStarted {
  std::string fallback;
};

}  // namespace event

// One event of the queue. A new kind is a record above, an alternative here and its name
// in kEventKinds.
using ControllerEvent =
    std::variant<event::Log, event::Moved, event::SoundStatus, event::WeatherNote, event::SignedIn,
                 event::NeedCode, event::SignInFailed, event::BrowserWaiting, event::BrowserFailed,
                 event::ProblemSent, event::Outbox, event::Loaded, event::SignedOut,
                 event::Outdated, event::Error, event::WhatsNew, event::QuestionAnswered,
                 event::QuestionFailed, event::SimFound, event::DepartureSeen, event::SimConnected,
                 event::Report, event::Arrived, event::Live, event::Done, event::Queued,
                 event::QueuedSignedOut, event::QueuedBlocked, event::Failed, event::Message,
                 event::MessageSent, event::MessageFailed, event::ConnectedFound,
                 event::ConnectedNone, event::UpdateAnswer, event::UpdateChecked, event::StoreOffer,
                 event::UpdateProgress, event::UpdateReady, event::UpdateFailed, event::StoreUpdate,
                 event::EfbStarted>;

// The kinds' names in the variant's order, for logs and the JSON form only: code tells kinds
// apart by their records.
inline constexpr std::array<std::string_view, std::variant_size_v<ControllerEvent>> kEventKinds{
    "log",
    "moved",
    "sound_status",
    "weather_note",
    "signed_in",
    "need_code",
    "sign_in_failed",
    "browser_waiting",
    "browser_failed",
    "problem_sent",
    "outbox",
    "loaded",
    "signed_out",
    "outdated",
    "error",
    "whats_new",
    "question_answered",
    "question_failed",
    "sim_found",
    "departure_seen",
    "sim_connected",
    "report",
    "arrived",
    "live",
    "done",
    "queued",
    "queued_signed_out",
    "queued_blocked",
    "failed",
    "message",
    "message_sent",
    "message_failed",
    "connected_found",
    "connected_none",
    "update_answer",
    "update_checked",
    "store_offer",
    "update_progress",
    "update_ready",
    "update_failed",
    "store_update",
    "efb_started",
};

namespace detail {
template <class E, class V>
struct EventIndex;
template <class E, class... Es>
struct EventIndex<E, std::variant<Es...>> {
  // A trait's value goes by the standard library's name for it.
  static constexpr std::size_t value = [] {  // NOLINT(readability-identifier-naming)
    constexpr std::array<bool, sizeof...(Es)> kSame{std::is_same_v<E, Es>...};
    for (std::size_t i = 0; i < kSame.size(); ++i)
      if (kSame[i]) return i;
    return kSame.size();
  }();
};
}  // namespace detail

// The place of record E among the kinds; a type that is no event does not compile.
template <class E>
inline constexpr std::size_t kEventIndex = detail::EventIndex<E, ControllerEvent>::value;
template <class E>
concept EventRecord = kEventIndex<E> < std::variant_size_v<ControllerEvent>;

// The name of an event's kind, for logs.
inline std::string_view kind_name(const ControllerEvent& e) { return kEventKinds[e.index()]; }
template <EventRecord E>
constexpr std::string_view kind_name() {
  return kEventKinds[kEventIndex<E>];
}

// The record as the web page gets it: {"kind": name, ...its fields}. No form carries the
// sign-in key, a token or a browser sign-in's device code.
Json page_json(const ControllerEvent& e);

// A set of handlers, one per record type they take.
template <class... F>
struct Handlers : F... {
  using F::operator()...;
};
template <class... F>
Handlers(F...) -> Handlers<F...>;

// Calls the handler of `handlers` that takes the event's record; an event none takes is
// skipped. Gives whether one was called.
template <class H>
bool visit_event(const ControllerEvent& e, H&& handlers) {
  return std::visit(
      [&](const auto& record) {
        using R = std::remove_cvref_t<decltype(record)>;
        if constexpr (std::is_invocable_v<H&, const R&>) {
          handlers(record);
          return true;
        } else {
          return false;
        }
      },
      e);
}

}  // namespace acars::flight
