#pragma once
// The wrappers a simulator source reaches the flight loop in (the recording wrapper and the
// profile wrapper), the unwrapping to the simulator connection inside with the simulator
// codes derived from it, the PIREP's `setup` block, the recording wrapper (the file's form
// and its player are the simulator library's), and the small set-up functions that decide which
// add-on readers a flight starts. The add-on parts themselves are reached through AddonKit.
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/aircraft/addon_reads.hpp"
#include "acars/aircraft/lvars.hpp"
#include "acars/aircraft/mobiflight.hpp"
#include "acars/aircraft/pmdg.hpp"
#include "acars/aircraft/profiles.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/flight/loop/loop_support.hpp"
#include "acars/sim/detect.hpp"
#include "acars/sim/replay.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::crewcentre {
class CrewCentre;
}

namespace acars::flight {

// ---------------------------------------------------------------- simulator codes

// The simulator codes sim_code passes through (the demo source has none here).
inline constexpr std::array<std::string_view, 4> kSimCodes = {"fsuipc", "msfs", "xplane",
                                                              "infinite"};
using sim::kFsMsfs;
// Codes whose aircraft titles get the package name and the untaught-switch rule.
inline constexpr std::array<std::string_view, 2> kMsfs = {"msfs", "fsuipc"};

// The simulator and connection names written into the PIREP's `setup`.
struct Connection {
  std::string_view code;
  std::string_view sim;
  std::string_view connection;
};
inline constexpr std::array<Connection, 5> kConnections = {{
    {"msfs", "MSFS", "SimConnect"},
    {"fsuipc", "FSUIPC simulator", "FSUIPC"},
    {"xplane", "X-Plane", "X-Plane UDP"},
    {"infinite", "Infinite Flight", "Connect API"},
    {"demo", "Demo flight", "none"},
}};

// The simulator connection inside up to five wrappers; a longer chain stops after five.
sim::Source& simulator(sim::Source& source);

// The simulator version the FSUIPC link reports; 0 when unknown or not an FSUIPC source.
int fsuipc_version(sim::Source& inner);
// The code of profile rules for an inner code and FSUIPC version: one of kSimCodes, else
// empty; `fsuipc` on MSFS (kFsMsfs) becomes `msfs`.
std::string sim_code_for(std::string_view inner_code, int fs_version);
// The code of profile matching: as sim_code_for, but `fsuipc` on any other known simulator
// version becomes `p3d`.
std::string profile_sim_for(std::string_view inner_code, int fs_version);
// Both for a (wrapped) source.
std::string sim_code(sim::Source& source);
std::string profile_sim(sim::Source& source);

// What the PIREP's set-up takes of an FSUIPC link's health.
struct LinkHealth {
  std::string transport;
  Json report;
};
// The FSUIPC link's health of the inner source; nothing when it has none.
std::optional<LinkHealth> link_health(sim::Source& inner);

// ---------------------------------------------------------------- add-on parts

// The parts of aircraft profiles and add-on reading the wrappers use. An empty function is
// a part that is not there: nothing is matched, read, watched or fed, and samples pass as
// they are.
struct AddonKit {
  std::shared_ptr<const aircraft::ProfileRules> rules = std::make_shared<aircraft::StandardRules>();
  // The built-in profiles.
  std::vector<aircraft::AircraftProfile> built_in = aircraft::built_in_profiles();
  // The Community package folder of a title; empty when none.
  std::function<std::string(std::string_view title)> package_name;
  // The PMDG family of a title ("737", "777"), or nothing.
  std::function<std::optional<std::string>(std::string_view title)> pmdg_family;
  // The reader set of a profile, switched on or off.
  std::function<std::shared_ptr<aircraft::Readers>(const aircraft::AircraftProfile& profile,
                                                   bool on)>
      readers;
  // A reader over the inner source's add-on variables, for its simulator code.
  std::function<std::unique_ptr<aircraft::AddonReader>(std::string_view sim_code,
                                                       sim::Source& inner)>
      source_reader;
  // A reader over a MobiFlight runner.
  std::function<std::unique_ptr<aircraft::AddonReader>(std::shared_ptr<aircraft::Runner> runner)>
      mobiflight_reader;
  // A reader of plain L-vars through FSUIPC.
  std::function<std::unique_ptr<aircraft::AddonReader>(const std::vector<std::string>& names,
                                                       std::string_view title)>
      fsuipc_reader;
  // An L-var watcher for the probes that fit the title; nullptr when none fits.
  std::function<std::shared_ptr<aircraft::Watcher>(const Json& probes, std::string_view title)>
      watch;
  // A running PMDG feed for the title, or nullptr.
  std::function<std::shared_ptr<aircraft::Feed>(std::string_view title, const Log& log)> pmdg_start;
};

// ---------------------------------------------------------------- the profile wrapper

// Corrects every sample with the matched aircraft profile, the add-on readers and the PMDG
// feed; everything else is the wrapped source's. Used by the flight loop's thread only;
// failures of the wrapped source's read pass up unchanged.
class ProfiledSource final : public sim::SourceWrapper {
 public:
  // `profiles`: the crew centre's aircraft profiles (a list; anything else counts as none),
  // read as profiles: what is not one, and entries that fail their checks, are left out.
  ProfiledSource(std::shared_ptr<sim::Source> source, const Json& profiles, AddonKit kit = {});

  std::optional<Snapshot> read() override;

  // The wrapped source.
  sim::Source& source() const { return inner(); }
  const std::vector<aircraft::AircraftProfile>& known() const noexcept { return known_; }
  const std::optional<std::string>& title() const noexcept { return title_; }
  const std::optional<std::string>& icao() const noexcept { return icao_; }
  // The matched profile, or nothing.
  const std::optional<aircraft::AircraftProfile>& profile() const noexcept { return profile_; }
  const AddonKit& kit() const noexcept { return kit_; }

  // The PMDG feed, set by the flight loop.
  std::shared_ptr<aircraft::Feed> pmdg;
  // The add-on readers, set by read_addon.
  std::shared_ptr<aircraft::Readers> hidden;

 private:
  std::vector<aircraft::AircraftProfile> known_;
  AddonKit kit_;
  std::optional<std::string> title_;
  std::optional<std::string> icao_;
  std::optional<aircraft::AircraftProfile> profile_;
};

// The first lines of the PIREP's `setup` block for a source: acars, os, sim, connection,
// link (with a link transport) and profile (a crew-centre profile's pattern).
Json setup_info(sim::Source& source);
namespace detail {
// The same from its parts.
Json setup_block(std::string_view inner_code, const std::optional<LinkHealth>& health,
                 const std::optional<aircraft::AircraftProfile>& profile);
}  // namespace detail

// ---------------------------------------------------------------- recording and replay

// Writes every sample of the inner source to a file, one JSON line each, and gives it back
// unchanged. A file that cannot be written any more is logged once and recording stops; the
// samples keep coming.
class RecordingSource final : public sim::SourceWrapper {
 public:
  // Opens `path` for appending; throws SystemFailure when it cannot. `log` defaults to the app log.
  RecordingSource(std::shared_ptr<sim::Source> inner, const std::filesystem::path& path,
                  std::shared_ptr<Clock> clock = SystemClock::shared(), Log log = {});
  ~RecordingSource() override;

  std::optional<Snapshot> read() override;
  // Closes the file, then the inner source.
  void close() override;

  // Whether samples are still written.
  bool recording() const noexcept { return file_ != nullptr; }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  void fail(const std::string& why);

  std::filesystem::path path_;
  std::shared_ptr<Clock> clock_;
  Log log_;
  double start_;
  std::FILE* file_ = nullptr;
};

// The environment variable naming the recording file.
inline constexpr const char* kRecordEnv = "NORVANE_ACARS_RECORD";
// The source wrapped in a RecordingSource when NORVANE_ACARS_RECORD names a file (trimmed,
// a leading "~" is the home folder); else the source itself. A file that cannot be opened
// is logged and the source comes back unwrapped.
std::shared_ptr<sim::Source> maybe_record(std::shared_ptr<sim::Source> source, const Log& log = {});

// The recording file's form and its player.
using sim::load_recording;
using sim::parse_recording;
using sim::Recording;
using sim::ReplaySource;

// ---------------------------------------------------------------- add-on set-up

namespace detail {
// The crew centre's aircraft profiles (records only); an empty list without a client or on failure.
Json profiles(crewcentre::CrewCentre* client);
// The L-var probe list for FSUIPC and MSFS sources; an empty list otherwise or on failure.
Json lvar_probes(crewcentre::CrewCentre* client, sim::Source& source);
// The candidates of switch learning: X-Plane's or FSUIPC's list (empty when the client has
// none or fails); nothing for FSUIPC on MSFS and every other simulator.
std::optional<Json> xplane_learning(crewcentre::CrewCentre* client, sim::Source& source);
// MobiFlight discovery applies (Windows, MSFS or FSUIPC).
bool discovers(sim::Source& source);
// The crew centre's switch for reading add-on variables; true without a client or on failure.
bool addon_reading(crewcentre::CrewCentre* client);
// Both SimConnect and FSUIPC can be read (Windows, MSFS).
bool reads_both(sim::Source& source);
// The add-on readers of the profile wrapper's profile, also kept as its `hidden`; nothing for
// any other source or a profile without add-on variables. Failures are logged and skipped.
std::shared_ptr<aircraft::Readers> read_addon(sim::Source& source, bool on,
                                              std::shared_ptr<aircraft::Runner> runner,
                                              const Log& log);
// An L-var watcher for the probes that fit the title; nothing when none fits or on failure.
std::shared_ptr<aircraft::Watcher> watch(const AddonKit& kit, const Json& probes,
                                         std::string_view title);
// The PMDG feed for the title; nothing for other aircraft or on failure.
std::shared_ptr<aircraft::Feed> pmdg(const AddonKit& kit, std::string_view title, const Log& log);
}  // namespace detail

}  // namespace acars::flight
