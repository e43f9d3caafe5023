#pragma once
// The controller's module tables and the records its parts share with the front ends.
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
#include "acars/flight/controller/event_queue.hpp"
#include "acars/flight/controller/open_url.hpp"
#include "acars/flight/controller/removal.hpp"
#include "acars/flight/controller/services.hpp"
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
// How long shutdown waits for the flight worker.
inline constexpr double kCloseWaitS = 10;
// Two sightings of the aircraft this close count as the same simulator session.
inline constexpr double kSameSimNm = 2.0;
// Source kind (a kSimNames code) to the name shown to the pilot; the kind itself when unknown.
std::string source_name(std::string_view simulator_code);

// The booking's `aircraft_aliases`: its pairs of two, at most kMaxAliases.
std::vector<AircraftAlias> aliases_of(const Json& booking);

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
