// The one record the page polls: the whole state of the program and the flight, built afresh
// from the controller and the web window's own fields on every poll.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/flight/controller/controller.hpp"
#include "acars/web/page/prompts.hpp"
#include "acars/web/page/views.hpp"

namespace acars::web {

// The page state's keys, in their order.
inline constexpr std::array<std::string_view, 48> kPageStateKeys{
    "version",
    "build",
    "lang",
    "rtl",
    "weight_unit",
    "texts_version",
    "platform",
    "screen",
    "signed_in",
    "loading",
    "me",
    "status",
    "status_head",
    "pills",
    "booking",
    "booking_refused",
    "bookings",
    "questions",
    "question_sending",
    "checklist",
    "ready",
    "tracking",
    "flight",
    "airline_live",
    "chat",
    "unread",
    "last_dispatch",
    "alerts",
    "log",
    "outbox",
    "summary",
    "prompt",
    "sign",
    "update",
    "store_update",
    "settings",
    "sims",
    "sim",
    "teach",
    "cockpit",
    "clipboard",
    "efb_busy",
    "efb",
    "starting",
    "compact",
    "goto",
    "text_scale",
    "about",
};

// What the page state takes from the web window: its own fields, in the forms it keeps them.
struct WindowFields {
  const Prompts* prompts = nullptr;
  const OneShots* shots = nullptr;
  std::string platform;  // "win32", "darwin", or this system's code
  bool loading = false;
  Json sign = Json::object();  // the sign-in record
  std::vector<Json> bookings;  // offered for picking
  std::optional<std::int64_t> question_sending;
  std::optional<Json> summary;
  std::vector<Json> chat;  // kept dispatch messages, oldest first
  std::int64_t unread = 0;
  std::optional<Json> last_dispatch;  // newest kept message not the pilot's own
  std::int64_t alerts = 0;
  std::vector<std::pair<std::string, std::string>> log;  // (time, text), oldest first
  std::optional<Json> update_bar;
  std::optional<std::string> store_update;  // the Store version known, if any
  std::optional<Json> teach;                // the teaching session's state while one is open
  std::optional<Json> cockpit;              // the shared cockpit's page record
  bool efb_busy = false, efb = false, starting = false, compact = false;
  std::string text_size;  // the settings' text size, '' for none
  double text_scale = 1.0;
  std::shared_ptr<const Json> live_answer;  // the crew centre's last airline live-map answer
  LiveViews* live_views = nullptr;          // the window's kept views; none: made afresh
  // The flight in progress.
  Json live;                                       // the live values record, null before one
  std::vector<std::pair<double, double>> profile;  // (seconds since start, feet)
  std::optional<double> started_mono, started_wall;
  // Notes of the sound and voice tests ('' when none).
  std::string sound_note, voice_note;
  bool store_copy = false;
};

// The screen to show: summary, live, signin, loading, pre or none.
std::string screen(const flight::Controller& c, const WindowFields& w);

// The readiness rows of a booking: the aircraft and where it stands (from the last departure
// check, when it was made for this booking) and the flight plan.
Json readiness_rows(const flight::Controller& c, const tracking::Booking& booking);

// The pre-flight checklist; empty until the status board counts the pilot as signed in.
Json checklist(const flight::Controller& c, double now_mono);

// The page state; `now_mono` and `now_wall` are the moment it describes. The outbox's texts are
// the controller's, read again whenever the store's files change.
Json snapshot(flight::Controller& c, const WindowFields& w, double now_mono, double now_wall);

// The page state's compact JSON text, as to_text gives it for snapshot, written without copying
// the live view, the chat or the log.
std::string snapshot_text(flight::Controller& c, const WindowFields& w, double now_mono,
                          double now_wall);

}  // namespace acars::web
