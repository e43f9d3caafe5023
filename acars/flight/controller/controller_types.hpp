#pragma once
// The controller's module tables, its event queue and the services the composition root hands
// to its set-up.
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
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/flight/controller/controller_events.hpp"
#include "acars/flight/controller/open_url.hpp"
#include "acars/flight/controller/removal.hpp"
#include "acars/flight/controller/status.hpp"
#include "acars/flight/loop/cockpit_seam.hpp"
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
struct SimChoice {
  sim::SimKind kind;
  std::string_view label;  // English; the front ends show it through t
};

// The simulator choice of both front ends.
inline constexpr std::array<SimChoice, 6> kSims{{
    {sim::SimKind::kAuto, "Detect automatically"},
    {sim::SimKind::kFsuipc, "MSFS / Prepar3D through FSUIPC"},
    {sim::SimKind::kMsfs, "MSFS 2020 / 2024 (SimConnect)"},
    {sim::SimKind::kXplane, "X-Plane 11 / 12 (direct)"},
    {sim::SimKind::kInfinite, "Infinite Flight (same Wi-Fi)"},
    {sim::SimKind::kDemo, "Demo flight (no simulator)"},
}};
// Choices offered on Windows only.
inline constexpr std::array<sim::SimKind, 2> kWindowsOnly{sim::SimKind::kFsuipc,
                                                          sim::SimKind::kMsfs};
// The update channels the front ends offer.
inline constexpr std::array<Choice, 2> kChannels{{
    {"stable", "Stable (the normal version)"},
    {"beta", "Beta (new features first; may have rough edges)"},
}};
// How long shutdown waits for the flight worker.
inline constexpr double kCloseWaitS = 10;
// Two sightings of the aircraft this close count as the same simulator session.
inline constexpr double kSameSimNm = 2.0;
// Source kind (a kSimNames code) to the name shown to the pilot; the kind itself when unknown.
std::string source_name(std::string_view simulator_code);

// ---------------------------------------------------------------- events

// Unbounded, first in first out; putting never blocks, any thread may put, only the front
// end takes.
class EventQueue {
 public:
  // Called after each put, on the putting thread: a window wakes its own thread with it. It
  // must not block nor take the queue.
  void on_put(std::function<void()> wake);
  void put(ControllerEvent event);
  // The oldest event, or nothing when empty.
  std::optional<ControllerEvent> take();
  // Waits up to `seconds` for an event; nothing when none came.
  std::optional<ControllerEvent> take_for(double seconds);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ControllerEvent> items_;
  std::shared_ptr<const std::function<void()>> wake_;
};

// ---------------------------------------------------------------- services

// The booking's `aircraft_aliases`: its pairs of two, at most kMaxAliases.
std::vector<AircraftAlias> aliases_of(const Json& booking);

// Gives a copy of the current settings record (nothing while signed out).
using SettingsGetter = std::function<std::optional<base::AppSettings>()>;
// Saves the current settings record.
using SettingsSave = std::function<void()>;
using LogFn = std::function<void(const std::string&)>;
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
  std::function<std::shared_ptr<panel::EfbBridge>(panel::ClientSource, panel::BookingSource)>
      make_efb;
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

  // Takes a flight worker that shutdown left running past the close wait; empty: the thread is
  // detached. A test joins it once it has ended.
  std::function<void(std::thread)> left_worker;

  // The longest a sign-out's revocation waits on the network. A test that needs the revocation
  // done on a loaded machine gives it longer.
  double revoke_wait_s = 3;
};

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

// ---- loading, bookings and questions (controller_loading.cpp)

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
  std::int64_t id = 0;   // the booking's
  std::string captain;   // at most 80 characters
  std::string flight;    // at most 16
  std::string dep, arr;  // at most 4 each
  friend bool operator==(const CockpitInvite&, const CockpitInvite&) = default;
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

// ---- simulator opening, probing and automatic start (simulators.cpp)

// How the controller reaches each simulator. Each opener throws (or gives nullptr) when its
// simulator is not there; the defaults open the real ones of this build.
struct SimOpeners {
  // MSFS, FSUIPC and X-Plane without a host, the Windows flag and the beacon; detection uses
  // the same.
  sim::DetectOpeners detect;
  // A connected Infinite Flight source and the device's address; `tell` takes what the source
  // has to tell the pilot while it is read.
  std::function<std::pair<std::shared_ptr<sim::Source>, std::string>(const LogFn& tell)> infinite;
  // Whether an open FSUIPC source may be XPUIPC in front of an X-Plane on the network.
  std::function<bool(sim::Source& fsuipc)> xplane_behind;
  // Waits between the reads of a first sample.
  std::function<void(double seconds)> sleep;
};
// The openers of this build.
SimOpeners default_sim_openers();
// An opening of a source for a kind and a booking, as Simulators::open_source does it.
using OpenHook = std::function<std::shared_ptr<sim::Source>(
    sim::SimKind kind, const tracking::Booking& booking, const LogFn& log)>;

// The SIMS rows offered on `platform` ("win32" offers them all).
std::vector<SimChoice> sims_for(std::string_view platform);
// Whether tracking may start by itself: on the ground within kStartRadiusNm of the departure,
// engines off unless the booking's start checks allow them.
bool at_departure(const std::optional<tracking::Snapshot>& sample,
                  const tracking::Booking& booking);
// The record behind pre_seen (`title`, `icao`, `near`), or nothing without a sample.
std::optional<AircraftSeen> aircraft_seen(const std::optional<tracking::Snapshot>& sample,
                                          const tracking::Booking& booking);

// ---- sign-in, account, reports and removal
// The text for a browser sign-in that the crew centre refused to start (translated).
std::string browser_start_failed(const ApiError& error);

namespace detail {
// "ACARS on " and the network name `host` ("this computer" when empty), cut to 80 characters.
std::string device_name(std::string_view host);
// The same for this computer.
std::string device_name();
}  // namespace detail

}  // namespace acars::flight
