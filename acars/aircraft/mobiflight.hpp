#pragma once
// Discovery through the MobiFlight module: the runner that converses with the module on a
// thread of its own during a flight and reports what it listed and saw change, and the name
// tests that pick an aircraft's variables worth watching (the X-Plane listing uses them too).
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"

namespace acars::aircraft {

// ---------------------------------------------------------------- name tests

// The longest variable name ever watched.
inline constexpr std::size_t kMaxNameChars = 120;

// Switch-like words, case-insensitive, anywhere in a name.
inline constexpr std::string_view kWatch =
    "LIGHT|LT_|_LT|LAND|BEACON|BCN|STROBE|NAV|LOGO|TAXI|TURNOFF|RWY|WING|XPDR|TRANSPONDER|TCAS|"
    "SQUAWK|FLAP|SLAT|GEAR|SPOIL|SPEEDBRAKE|SPD_BRK|BRAKE|PARK|ENG|START|IGN|FUEL_PUMP|APU|"
    "SEATBELT|SEAT_BELT|PITOT|PROBE|ANTI_?ICE|ANTIICE|RADAR|WXR|_WR_|WX_|PWS|WINDSHEAR|"
    "(^|_)ATC(_|$)|(^|_)SIGNS(_|$)|AUTO_?PILOT|AP_?ENG|AP_?CMD|(^|_)AP_?[12](_|$)|ATHR|A_THR|"
    "AUTO_?THR";
// Further systems worth watching.
inline constexpr std::string_view kShownWatch =
    "PACK|BLEED|DOOR(?!_?LATCH)|BARO|ALTIM|QNH|(^|_)STD(_|$)|SMOK|PU?MP|AUTO_?BRK";
// Never a switch.
inline constexpr std::string_view kNoise =
    "ANIM|TIMER|_POS(ITION)?_?X|_POS_?Y|_POS_?Z|LIGHTING_POTENTIOMETER|BRIGHTNESS|KNOB_ANIM|BLINK|"
    "VOLUME|SOUND|FX_|^SOFLY_|_GENERIC_ATC_|^FSDT_GSX_|^P42_|CAMERA|(^|_)CAM_|HEARTBEAT|"
    "INTERACTIVE_RENDER|FLASHLIGHT|HEAD_?TRACK|EYEPOINT";
// Noise unless a switch word is present too.
inline constexpr std::string_view kSoftNoise =
    R"((^|_)(TIME|TEMP|FLASH|FLASHING|DIM|INTENSITY)(_|$|\d))";
// The words of the switches a profile covers.
inline constexpr std::string_view kSwitchWords =
    "BEACON|BCN|STROBE|LAND|LDG|NAV_|_NAV|LOGO|TAXI|TURNOFF|RWY_?TURN|PITOT|PROBE_?HEAT|SEAT_?BELT|"
    "XPDR|TRANSPONDER|SQUAWK|PARK|GEAR";

// Whether kWatch, kShownWatch and kSwitchWords find their words in `name` (any case).
bool watch_word(std::string_view name);
bool shown_watch_word(std::string_view name);
bool switch_word(std::string_view name);
// Never a switch: kNoise matches, or kSoftNoise does and kSwitchWords does not.
bool noise(std::string_view name);
// A watch or shown-watch word, no noise, and at most kMaxNameChars characters.
bool worth_watching(std::string_view name);

// Flap and slat words, for the teaching order.
inline constexpr std::string_view kFlapWords = "FLAP|SLAT";

// The first `kMaxDropped` listed names that look like switches (kWatch, at most kMaxNameChars
// characters) but are noise, in list order.
std::vector<std::string> dropped(const std::vector<std::string>& listed);
// The flight's choice, in subscription order: the extra names (empty ones and repeats left
// out) that are listed, or all of them when `can_tell` is false or nothing is listed; then the
// listed names worth watching, kWatch matches before the others; at most kMaxWatch.
std::vector<std::string> for_flight(const std::vector<std::string>& listed,
                                    const std::vector<std::string>& extra = {},
                                    bool can_tell = true);
// The teaching choice: listed names that are not noise and at most kMaxNameChars long, flap
// words first, then switch words, then kWatch words, list order within; at most kMaxTeach.
std::vector<std::string> for_teaching(const std::vector<std::string>& listed, bool can_tell = true);

// One family of aircraft whose L-var names are known by a word of the title.
struct KnownNames {
  std::string_view word;
  std::span<const std::string_view> names;
};
inline constexpr std::array<std::string_view, 23> kFenixNames{"S_OH_EXT_LT_BEACON",
                                                              "S_OH_EXT_LT_STROBE",
                                                              "S_OH_EXT_LT_NAV_LOGO",
                                                              "S_OH_EXT_LT_LANDING_L",
                                                              "S_OH_EXT_LT_LANDING_R",
                                                              "S_OH_EXT_LT_LANDING_BOTH",
                                                              "S_OH_EXT_LT_NOSE",
                                                              "S_OH_EXT_LT_RWY_TURNOFF",
                                                              "S_OH_EXT_LT_WING",
                                                              "S_OH_SIGNS",
                                                              "S_OH_SIGNS_SMOKING",
                                                              "S_PED_ATC_MODE",
                                                              "S_OH_PROBE_HEAT",
                                                              "S_MIP_PARKING_BRAKE",
                                                              "S_OH_PNEUMATIC_ENG1_ANTI_ICE",
                                                              "S_OH_PNEUMATIC_WING_ANTI_ICE",
                                                              "S_MIP_AUTOBRAKE_LO",
                                                              "S_FC_FLAPS",
                                                              "A_FC_SPEEDBRAKE",
                                                              "S_FC_SPEEDBRAKE",
                                                              "S_OH_ELEC_APU_MASTER",
                                                              "S_OH_ELEC_APU_START",
                                                              "S_FCU_AP1"};
inline constexpr std::array<KnownNames, 1> kKnown{{{"fenix", kFenixNames}}};

// The known names of every kKnown row whose word occurs in the title (lower-cased, runs of
// white space made one blank).
std::vector<std::string> known_names(std::string_view title);
// Community folders, asked for only when a title's package is not known yet.
using PackageFolders = std::function<std::vector<std::filesystem::path>()>;
// known_names, then the package's names worth watching that are at most kMaxNameChars long and
// not noise; repeats left out, order kept.
std::vector<std::string> package_names(std::string_view title, const PackageFolders& folders);

// ---------------------------------------------------------------- the module's protocol

inline constexpr std::string_view kClient = "NorvaneACARS";
inline constexpr std::string_view kTeachClient = "NorvaneTeach";
// The SimConnect client name of the discovery's connection.
inline constexpr std::string_view kLinkClient = "Norvane ACARS discovery";
// Bytes of every command and response area.
inline constexpr std::size_t kString = 256;
// Most variables watched in a flight (and by a learning), and when teaching.
inline constexpr std::size_t kMaxWatch = 64;
inline constexpr std::size_t kMaxTeach = 256;
inline constexpr std::size_t kAddBatch = 16;
inline constexpr double kAddPauseS = 0.1;
// A list of at least this many names is cut off.
inline constexpr std::size_t kListCap = 1000;
inline constexpr std::size_t kMaxChanged = 80;
// Most [phase, value] entries one variable keeps.
inline constexpr std::size_t kMaxSteps = 8;
inline constexpr std::size_t kMaxDropped = 20;
// Replies are waited for this long; the list four times as long.
inline constexpr double kReplyWaitS = 5;
inline constexpr double kPollS = 0.05;
// A runner whose phase was not set for longer ends.
inline constexpr double kQuietS = 300;
inline constexpr double kRunnerPeriodS = 1.0;
inline constexpr double kFinishWaitS = 3;

// The client-data areas; each number is its client-data, definition and request identifier.
inline constexpr std::uint32_t kAreaCommand = 0;
inline constexpr std::uint32_t kAreaResponse = 1;
inline constexpr std::uint32_t kAreaClientCommand = 2;
inline constexpr std::uint32_t kAreaClientResponse = 3;
inline constexpr std::uint32_t kAreaValues = 4;
inline constexpr std::string_view kCommandArea = "MobiFlight.Command";
inline constexpr std::string_view kResponseArea = "MobiFlight.Response";
// SimConnect's "unused" datum identifier, and its request periods: each time the area is set,
// once a second.
inline constexpr std::uint32_t kUnusedDatum = 0xFFFFFFFF;
inline constexpr std::uint32_t kPeriodOnSet = 3;
inline constexpr std::uint32_t kPeriodSecond = 4;
// Dispatch records: the kind at byte 8, a client-data record's request at 12, its data from 40.
inline constexpr std::uint32_t kRecordQuit = 3;
inline constexpr std::uint32_t kRecordClientData = 16;
inline constexpr std::size_t kRecordMin = 16;
inline constexpr std::size_t kRecordData = 40;

// The 256 bytes of a command: the text in Latin-1 (other characters '?'), cut to 255 bytes,
// zero-padded.
std::array<std::uint8_t, kString> command(std::string_view text);
// A response's text: the bytes before the first zero byte, from Latin-1, trimmed.
std::string text(std::span<const std::uint8_t> bytes);

// One payload that arrived on an area.
struct AreaData {
  std::uint32_t area = 0;
  std::vector<std::uint8_t> bytes;
};

// The discovery's SimConnect connection.
class ModuleLink {
 public:
  virtual ~ModuleLink() = default;
  // Maps the client's command area and its subscribed response area.
  virtual void open_client(const std::string& client) = 0;
  // Maps and subscribes the L-var values area of 4 x `count` bytes (nothing for 0).
  virtual void watch(std::size_t count) = 0;
  virtual void send(std::uint32_t area, std::span<const std::uint8_t> bytes) = 0;
  // Every payload waiting on the five areas; ConnectionFailure "MSFS closed" once it quit.
  virtual std::vector<AreaData> poll() = 0;
  // Ends the connection; a second call does nothing.
  virtual void close() = 0;
};
using ModuleLinkMaker = std::function<std::unique_ptr<ModuleLink>()>;

// The SimConnect calls below the link, where the simulator's client library sits.
class ModuleCalls {
 public:
  virtual ~ModuleCalls() = default;
  // Opens under `client_name` (no window, user event or event handle, configuration 0); the
  // library's result, 0 when it opened. May throw the library loader's failure.
  virtual long open(const std::string& client_name) = 0;
  virtual void map_area(const std::string& area, std::uint32_t area_id) = 0;
  // One block at `offset` of `size` bytes, epsilon 0.
  virtual void add_block(std::uint32_t definition_id, std::uint32_t offset, std::uint32_t size,
                         std::uint32_t datum) = 0;
  // Flags, origin, interval and limit 0.
  virtual void request(std::uint32_t area_id, std::uint32_t request_id, std::uint32_t definition_id,
                       std::uint32_t period) = 0;
  // Sets the area's data (flags and reserved 0).
  virtual void set_data(std::uint32_t area_id, std::uint32_t definition_id,
                        std::span<const std::uint8_t> bytes) = 0;
  // The next waiting dispatch record; nothing when none waits.
  virtual std::optional<std::vector<std::uint8_t>> next() = 0;
  virtual void close() = 0;
};

// The link over SimConnect calls: opens as kLinkClient and maps the module's command and
// response areas; ConnectionFailure "MSFS isn't running" when the connection does not open.
// A dispatch record counts only when it holds at least 16 bytes and its size field fits it.
class SimconnectLink final : public ModuleLink {
 public:
  explicit SimconnectLink(std::unique_ptr<ModuleCalls> calls);
  ~SimconnectLink() override;
  SimconnectLink(const SimconnectLink&) = delete;
  SimconnectLink& operator=(const SimconnectLink&) = delete;
  void open_client(const std::string& client) override;
  void watch(std::size_t count) override;
  void send(std::uint32_t area, std::span<const std::uint8_t> bytes) override;
  std::vector<AreaData> poll() override;
  void close() override;

 private:
  void map(const std::string& name, std::uint32_t area, std::uint32_t size,
           std::optional<std::uint32_t> period);
  std::unique_ptr<ModuleCalls> calls_;
  std::string client_;
  bool closed_ = false;
};
// Links over the calls `make` gives, each its own.
ModuleLinkMaker simconnect_links(std::function<std::unique_ptr<ModuleCalls>()> make);

// ---------------------------------------------------------------- the discovery

// Picks the names to watch from the candidates; `can_tell` is false when absence from the list
// says nothing.
using Chooser = std::function<std::vector<std::string>(const std::vector<std::string>& candidates,
                                                       bool can_tell)>;
// Further names for a title.
using MoreNames = std::function<std::vector<std::string>(std::string_view title)>;

// The process-wide lists the module gave per title.
class ListCache {
 public:
  // The one every runner of the process shares.
  static std::shared_ptr<ListCache> process();
  std::optional<std::vector<std::string>> find(const std::string& title) const;
  void keep(const std::string& title, std::vector<std::string> names);
  void clear();

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::string>, std::less<>> lists_;
};

struct DiscoveryOptions {
  std::shared_ptr<Clock> clock = SystemClock::shared();
  double wait_s = kReplyWaitS;
  // Whether the flight has ended.
  std::function<bool()> stopped;
  // Empty: for_flight with `extra`.
  Chooser choose;
  std::string client = std::string(kClient);
  std::string title;
  std::vector<std::string> extra;
  MoreNames more;
  std::shared_ptr<ListCache> cache = ListCache::process();
};

// One conversation with the module over one link. `start` and `update` run on one thread; the
// readers (values, report, the flags) may be called from any other, under the discovery's lock.
class Discovery {
 public:
  Discovery(std::unique_ptr<ModuleLink> link, DiscoveryOptions options);
  ~Discovery();
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // Registers, lists, chooses and subscribes; an error is kept in `error` and leaves it not
  // ready.
  void start();
  // Takes the phase (when not empty) and, once ready, the values that came.
  void update(std::string_view phase);
  // The `discovery` record for `title`.
  Json report(std::string_view title) const;
  // Clears the subscriptions when registered and closes the link, ignoring failures.
  void close();

  bool ready() const;
  bool registered() const;
  std::string error() const;
  std::vector<std::string> listed() const;
  // Whether the module listed anything, and whether it listed `name`.
  bool has_list() const;
  bool lists(std::string_view name) const;
  bool watches(std::string_view name) const;
  std::vector<std::string> watched() const;
  std::vector<std::string> scanned() const;
  AddonValues values() const;

 private:
  struct State;
  void fail(const std::exception& e);
  std::vector<std::string> await(std::uint32_t area, std::string_view answer, double wait_s);
  void take(const AreaData& data);
  void send(std::uint32_t area, std::string_view command);
  std::unique_ptr<ModuleLink> link_;
  DiscoveryOptions opt_;
  std::unique_ptr<State> st_;
};

// ---------------------------------------------------------------- the runners

// One aircraft's conversation with the MobiFlight module.
class Runner {
 public:
  virtual ~Runner() = default;
  // Takes the current phase word and marks the runner as heard.
  virtual void phase(std::string_view phase_word) = 0;
  // The latest add-on variable values.
  virtual AddonValues values() const = 0;
  // Stops the runner (waiting at most 3 s) and gives the `discovery` record.
  virtual Json finish() = 0;
  // Only asks the runner to stop.
  virtual void close() = 0;
  // The runner's own error (the link's, "not started"); empty while fine.
  virtual std::string error() const { return {}; }
  // Its discovery, once the thread has a link.
  virtual std::shared_ptr<const Discovery> discovery() const { return nullptr; }
};

struct RunnerOptions {
  // Makes the link on the runner's thread; empty leaves the runner "not started".
  ModuleLinkMaker make_link;
  std::shared_ptr<Clock> clock = SystemClock::shared();
  double period_s = kRunnerPeriodS;
  double wait_s = kReplyWaitS;
  std::vector<std::string> extra;
  // Empty: for_flight with `extra`.
  Chooser choose;
  std::string client = std::string(kClient);
  // Names for a cut-off list; empty: known_names.
  MoreNames more;
  std::shared_ptr<ListCache> cache = ListCache::process();
};

// A runner over the module: its thread ("mobiflight") makes the link and the discovery, starts
// it and updates it every period until stopped, quiet for kQuietS, or no longer ready. The
// thread shares what it uses, so finishing never frees what it still reads.
class ModuleRunner final : public Runner {
 public:
  ModuleRunner(std::string title, RunnerOptions options);
  ~ModuleRunner() override;
  ModuleRunner(const ModuleRunner&) = delete;
  ModuleRunner& operator=(const ModuleRunner&) = delete;

  void phase(std::string_view phase_word) override;
  std::string phase() const;
  AddonValues values() const override;
  // Stops and waits up to `wait_s` for the thread.
  Json finish() override { return finish(kFinishWaitS); }
  Json finish(double wait_s);
  void close() override;
  std::string error() const override;
  std::shared_ptr<const Discovery> discovery() const override;
  // Whether the thread has ended.
  bool ended() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// A runner that never starts (no module to talk to): no values, and a `discovery` record
// with nothing listed and the error kNoRunnerError.
class NoRunner final : public Runner {
 public:
  static constexpr std::string_view kNoRunnerError = "MobiFlight is not available";
  explicit NoRunner(std::string title) : title_(std::move(title)) {}
  void phase(std::string_view) override {}
  AddonValues values() const override { return {}; }
  // {"aircraft": title, "listed": 0, "watched": 0, "changed": {}, "error": kNoRunnerError}.
  Json finish() override;
  void close() override {}

 private:
  std::string title_;
};

}  // namespace acars::aircraft
