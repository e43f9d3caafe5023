#pragma once
// The controller's module tables, the data of its event kinds and the services the
// composition root hands to its set-up.
#include <any>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <vector>

#include "acars/base/config.hpp"
#include "acars/base/reports.hpp"
#include "acars/base/settings.hpp"
#include "acars/cabin/soundpack.hpp"
#include "acars/cabin/voice.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/api.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/flight/cockpit.hpp"
#include "acars/flight/removal.hpp"
#include "acars/flight/status.hpp"
#include "acars/panel/discord_status.hpp"
#include "acars/panel/efb_window.hpp"
#include "acars/panel/hotkey.hpp"
#include "acars/panel/panel_feed.hpp"
#include "acars/sim/detect.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::flight {

// ---------------------------------------------------------------- module tables

struct Choice {
  std::string_view value;
  std::string_view label;  // English; the front ends show it through t
};

// The simulator choice of both front ends.
inline constexpr std::array<Choice, 6> SIMS{{
    {"auto", "Detect automatically"},
    {"fsuipc", "MSFS / Prepar3D through FSUIPC"},
    {"msfs", "MSFS 2020 / 2024 (SimConnect)"},
    {"xplane", "X-Plane 11 / 12 (direct)"},
    {"infinite", "Infinite Flight (same Wi-Fi)"},
    {"demo", "Demo flight (no simulator)"},
}};
// Choices offered on Windows only.
inline constexpr std::array<std::string_view, 2> WINDOWS_ONLY{"fsuipc", "msfs"};
// The update channels the front ends offer.
inline constexpr std::array<Choice, 2> CHANNELS{{
    {"stable", "Stable (the normal version)"},
    {"beta", "Beta (new features first; may have rough edges)"},
}};
// How long shutdown waits for the flight worker.
inline constexpr double CLOSE_WAIT_SECONDS = 10;
// The tracker's airborne phases as their text values.
extern const std::vector<std::string> AIRBORNE_PHASES;
// Two sightings of the aircraft this close count as the same simulator session.
inline constexpr double SAME_SIM_NM = 2.0;
// Source kind (a SIM_NAMES code) to the name shown to the pilot; the kind itself when unknown.
std::string source_name(std::string_view simulator_code);

// ---------------------------------------------------------------- events

// One event of the queue: a kind and its one data value (nothing, a text, or a record of
// the kind's own type, see EventData below).
struct ControllerEvent {
  std::string kind;
  std::any data;
};

// The data of the `report` kind: whether the crew centre took the last position report.
struct ReportData {
  bool accepted = false;
  std::string detail;
};

// Unbounded, first in first out; putting never blocks, any thread may put, only the front
// end takes.
class EventQueue {
 public:
  void put(std::string kind, std::any data = {});
  // The oldest event, or nothing when empty.
  std::optional<ControllerEvent> take();
  // Waits up to `seconds` for an event; nothing when none came.
  std::optional<ControllerEvent> take_for(double seconds);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ControllerEvent> items_;
};

// A handler of one kind: called on the front end's thread with the event's data.
using Handler = std::function<void(const std::any& data)>;

// ---------------------------------------------------------------- services

// Gives a copy of the current settings record (nothing while signed out).
using SettingsGetter = std::function<std::optional<base::AppSettings>()>;
// Saves the current settings record.
using SettingsSave = std::function<void()>;
using LogFn = std::function<void(const std::string&)>;
// Opens an address or a folder with the system's opener; throws OSError when it cannot start.
using Opener = std::function<void(const std::string& target)>;

// The system's opener: the desktop's own program, started with an argument vector, never a shell.
void system_open(const std::string& target);

// What the composition root (or a test) hands to setup. Every factory may be left empty;
// the controller then uses the form of this build (the panel server, the presence and the
// cabin sounds serve nothing until they are built).
struct ControllerServices {
  // The user folder in use, and its settings files.
  std::filesystem::path folder;
  std::shared_ptr<base::SettingsFiles> files;
  std::shared_ptr<Clock> clock;
  // The running version, as confirm_installed and the crew centre see it.
  std::string version;
  crewcentre::ClientIdentity identity;
  Opener opener;
  // The outbox; made on `folder` when empty.
  std::shared_ptr<crewcentre::Store> store;
  std::function<std::shared_ptr<panel::Feed>()> make_feed;
  std::function<std::shared_ptr<panel::EfbBridge>(panel::ClientSource, panel::BookingSource)> make_efb;
  std::shared_ptr<panel::HotkeyRegistrar> hotkey_registrar;
  std::function<std::shared_ptr<cabin::Cabin>(SettingsGetter, LogFn, SettingsSave)> make_cabin;
  std::function<std::shared_ptr<cabin::Voice>(SettingsGetter, SettingsSave, LogFn)> make_voice;
  std::function<std::shared_ptr<panel::DiscordStatus>(SettingsGetter, SettingsSave)> make_discord;

  // ---- updates and the EFB window (controller_updates.cpp)
  // The running copy as the updater sees it; nothing: this process's own.
  std::optional<crewcentre::updater::RunningCopy> running_copy;
  // The publisher keys that sign the build lists; empty: the built-in ones.
  std::vector<std::string> manifest_keys;
  // The EFB window process; empty: this build's (the program's own executable).
  std::shared_ptr<panel::EfbWindow> efb_window;
};

// ---- events of updates and the EFB window (controller_updates.cpp)

// The data of `update_answer`: the channel the check ran for, the build to offer (nothing
// when none) and the sequence map the check raised while it read the signed lists.
struct UpdateAnswer {
  std::string channel;
  std::optional<crewcentre::updater::BuildInfo> build;
  crewcentre::updater::SeqMap seq;
};

// The data of `store_update`: the newer version in the Store (nothing when none), the
// sequence map, and whether the pilot asked.
struct StoreUpdate {
  std::optional<std::string> version;
  crewcentre::updater::SeqMap seq;
  bool by_hand = false;
};

// The data of `update_progress`.
struct UpdateProgress {
  std::int64_t received = 0;
  // 0: not known.
  std::int64_t total = 0;
};

// The data of `update_checked` is std::optional<std::string> (a problem text, or nothing);
// `store_offer` (the Store page), `update_failed` and `efb_started` carry a std::string;
// `update_ready` carries nothing.

// What a front end does with an update answer: nothing when it is stale; else offer the
// build, or withdraw a shown offer when there is none.
struct AnswerTaken {
  bool stale = false;
  std::optional<crewcentre::updater::BuildInfo> build;
};

// An update offer: its text and its button's label.
struct OfferText {
  std::string text;
  std::string button;
};

// ---- events of loading, bookings and questions (controller_loading.cpp)

// One open question of the crew centre about a filed PIREP.
struct PirepQuestion {
  std::int64_t id = 0;  // the PIREP's
  std::string flight;
  std::string airline;
  std::string route;  // departure and arrival joined by " → ", each only when present
  std::string question;
  bool blocks = false;  // the PIREP waits for the answer
  std::string url;
  friend bool operator==(const PirepQuestion&, const PirepQuestion&) = default;
};
// One pending shared-cockpit invitation.
struct CockpitInvite {
  std::int64_t id = 0;  // the booking's
  std::string captain;  // at most 80 characters
  std::string flight;   // at most 16
  std::string dep, arr;  // at most 4 each
  friend bool operator==(const CockpitInvite&, const CockpitInvite&) = default;
};
// The data of `loaded`.
struct LoadedData {
  Json pilot;
  std::optional<tracking::Booking> booking;
  std::optional<Json> saved;  // the resumable flight to offer
  std::optional<std::vector<Json>> bookings;  // nothing when the crew centre has no list
};
// The data of `question_failed`.
struct QuestionFailed {
  std::int64_t id = 0;
  std::string text;
};
// The outbox texts of the window.
struct OutboxLines {
  std::vector<std::string> lines;
  bool needs_attention = false;
};
// The title and body of the what's-new note.
struct WhatsNewText {
  std::string title;
  std::string body;
};
// Kinds: `outbox` FlushReport, `loaded` LoadedData, `signed_out` and `error` text, `outdated`
// the error body (Json), `whats_new` the list of version entries (Json), `question_answered` the
// PIREP id (std::int64_t), `question_failed` QuestionFailed.

// The bookings the picker shows: those with a whole-number id, only when there are two or more.
std::vector<Json> usable_bookings(const std::optional<std::vector<Json>>& bookings);
// The picker's label of one booking.
std::string booking_label(const Json& booking);
// The text for one refused PIREP of a FlushReport.
std::string refused_text(const crewcentre::OutboxEntry& entry);
namespace detail {
// The version before `version`: its all-digit parts, the last lowered by one when above 0.
std::string previous(std::string_view version);
}  // namespace detail

// ---- events of simulator opening, probing and automatic start (controller_sim.cpp)

// The data of `sim_found`.
struct SimFound {
  std::string kind;
  std::optional<std::string> name;  // the display name of the simulator found
};
// What the departure probe saw of the aircraft (`title`, `icao`, `near`; the controller adds
// `booking_id` and `at` for pre_seen).
using AircraftSeen = Json;
// The data of `departure_seen`.
struct DepartureSeen {
  std::string kind;
  Json booking_id;
  bool at_gate = false;
  std::optional<AircraftSeen> seen;
};

// How the controller reaches each simulator. Each opener throws (or gives nullptr) when its
// simulator is not there; the defaults open the real ones of this build.
struct SimOpeners {
  // MSFS, FSUIPC and X-Plane without a host, the Windows flag and the beacon; detection uses
  // the same.
  sim::DetectOpeners detect;
  // A connected Infinite Flight source and the device's address.
  std::function<std::pair<std::shared_ptr<sim::Source>, std::string>()> infinite;
  // Whether an open FSUIPC source may be XPUIPC in front of an X-Plane on the network.
  std::function<bool(sim::Source& fsuipc)> xplane_behind;
  // Waits between the reads of a first sample.
  std::function<void(double seconds)> sleep;
};
// The openers of this build.
SimOpeners default_sim_openers();

// The SIMS rows offered on `platform` ("win32" offers them all).
std::vector<Choice> sims_for(std::string_view platform);
// Whether tracking may start by itself: on the ground within START_RADIUS_NM of the departure,
// engines off unless the booking's start checks allow them.
bool at_departure(const std::optional<tracking::Snapshot>& sample, const tracking::Booking& booking);
// The record behind pre_seen (`title`, `icao`, `near`), or nothing without a sample.
std::optional<AircraftSeen> aircraft_seen(const std::optional<tracking::Snapshot>& sample,
                                          const tracking::Booking& booking);

// ---- events of sign-in, account, reports and removal
// The data of `browser_waiting`: the crew centre's answer that starts a browser sign-in.
struct BrowserSignIn {
  std::string device_code;  // polled with
  std::string user_code;    // shown to the pilot
  std::string verify_url;   // opened in the browser
  std::optional<double> interval;    // seconds between polls, as given
  std::optional<double> expires_in;  // seconds, as given
};
// The text for a browser sign-in that the crew centre refused to start (translated).
std::string browser_start_failed(const ApiError& error);

namespace detail {
// "ACARS on " and the network name `host` ("this computer" when empty), cut to 80 characters.
std::string device_name(std::string_view host);
// The same for this computer.
std::string device_name();
}  // namespace detail
// ---- events of the flight worker and live state
// The data of the `live` kind: the sample, the tracker's phase as its text value, the landing
// rate once one was measured, and the number of points in the track. `sim_connected`,
// `arrived`, `queued`, `queued_signed_out`, `queued_blocked` and `failed` carry a std::string;
// `done` a std::optional<Json>.
struct LiveUpdate {
  tracking::Snapshot sample;
  std::string phase;
  std::optional<double> landing_rate_fpm;
  std::size_t points = 0;
};

// ---- events of connected flights and dispatch messages
// `connected_found` carries a std::vector<Json> of bookings; `connected_none`,
// `message_sent` and `message_failed` a std::string; `message` the Json message.

}  // namespace acars::flight
