#pragma once
// One SimConnect connection's view of the user aircraft: the readings it defines, the
// messages it drains, and the decoding of the library's dispatch records. Everything here
// runs over the abstract SimConnectLink, so it needs no simulator and no library.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "acars/common/clock.hpp"

namespace acars::sim {

// ---- readings ----

struct UnitEntry {
  std::string_view reading;
  std::string_view unit;
};

// Every numeric reading in definition order with its unit, passed to the simulator exactly.
inline constexpr std::array<UnitEntry, 118> kUnitsTable{{
    {"PLANE_LATITUDE", "Degrees"},
    {"PLANE_LONGITUDE", "Degrees"},
    {"PLANE_ALTITUDE", "Feet"},
    {"GROUND_VELOCITY", "Knots"},
    {"SIM_ON_GROUND", "Bool"},
    {"GENERAL_ENG_COMBUSTION:1", "Bool"},
    {"GENERAL_ENG_COMBUSTION:2", "Bool"},
    {"GENERAL_ENG_COMBUSTION:3", "Bool"},
    {"GENERAL_ENG_COMBUSTION:4", "Bool"},
    {"NUMBER_OF_ENGINES", "Number"},
    {"PLANE_HEADING_DEGREES_TRUE", "Radians"},
    {"PLANE_HEADING_DEGREES_MAGNETIC", "Radians"},
    {"TOTAL_WEIGHT", "Pounds"},
    {"MAX_GROSS_WEIGHT", "Pounds"},
    {"VERTICAL_SPEED", "feet/minute"},
    {"FUEL_TOTAL_QUANTITY_WEIGHT", "Pounds"},
    {"BRAKE_PARKING_POSITION", "Position"},
    {"G_FORCE", "GForce"},
    {"PLANE_PITCH_DEGREES", "Radians"},
    {"PLANE_BANK_DEGREES", "Radians"},
    {"AIRSPEED_INDICATED", "Knots"},
    {"GEAR_HANDLE_POSITION", "Bool"},
    {"FLAPS_HANDLE_PERCENT", "Percent Over 100"},
    {"FLAPS_HANDLE_INDEX", "Number"},
    {"FLAPS_NUM_HANDLE_POSITIONS", "Number"},
    {"TRAILING_EDGE_FLAPS_LEFT_PERCENT", "Percent Over 100"},
    {"LIGHT_LANDING", "Bool"},
    {"LIGHT_BEACON", "Bool"},
    {"LIGHT_STROBE", "Bool"},
    {"LIGHT_NAV", "Bool"},
    {"LIGHT_TAXI", "Bool"},
    {"PLANE_ALT_ABOVE_GROUND", "Feet"},
    {"PLANE_ALT_ABOVE_GROUND_MINUS_CG", "Feet"},
    {"PLANE_TOUCHDOWN_NORMAL_VELOCITY", "Feet per second"},
    {"STALL_WARNING", "Bool"},
    {"OVERSPEED_WARNING", "Bool"},
    {"FLAP_SPEED_EXCEEDED", "Bool"},
    {"GEAR_SPEED_EXCEEDED", "Bool"},
    {"SIMULATION_RATE", "Number"},
    {"IS_SLEW_ACTIVE", "Bool"},
    {"CRASH_FLAG", "Enum"},
    {"SPOILERS_ARMED", "Bool"},
    {"SPOILERS_HANDLE_POSITION", "Percent Over 100"},
    {"UNLIMITED_FUEL", "Bool"},
    {"PITOT_HEAT", "Bool"},
    {"APU_PCT_RPM", "Percent over 100"},
    {"CABIN_SEATBELTS_ALERT_SWITCH", "Bool"},
    {"TRANSPONDER_STATE:1", "Enum"},
    {"TRANSPONDER_CODE:1", "BCO16"},
    {"PRESSURE_ALTITUDE", "Feet"},
    {"PLANE_TOUCHDOWN_PITCH_DEGREES", "Degrees"},
    {"PLANE_TOUCHDOWN_BANK_DEGREES", "Degrees"},
    {"PLANE_TOUCHDOWN_LATITUDE", "Degrees"},
    {"PLANE_TOUCHDOWN_LONGITUDE", "Degrees"},
    {"AMBIENT_WIND_DIRECTION", "Degrees"},
    {"AMBIENT_WIND_VELOCITY", "Knots"},
    {"KOHLSMAN_SETTING_MB:1", "Millibars"},
    {"KOHLSMAN_SETTING_STD:1", "Bool"},
    {"CAMERA_STATE", "Number"},
    {"IS_GEAR_RETRACTABLE", "Bool"},
    // MORE
    {"AIRSPEED_TRUE", "Knots"},
    {"AIRSPEED_MACH", "Mach"},
    {"AMBIENT_TEMPERATURE", "Celsius"},
    {"AMBIENT_VISIBILITY", "Meters"},
    {"AMBIENT_IN_CLOUD", "Bool"},
    {"AMBIENT_PRECIP_STATE", "Number"},
    {"STRUCTURAL_ICE_PCT", "Percent Over 100"},
    {"STRUCTURAL_DEICE_SWITCH", "Bool"},
    {"WINDSHIELD_DEICE_SWITCH", "Bool"},
    {"ZULU_TIME", "Seconds"},
    {"ZULU_DAY_OF_YEAR", "Number"},
    {"ZULU_YEAR", "Number"},
    {"ENG_ANTI_ICE:1", "Bool"},
    {"TURB_ENG_N1:1", "Percent"},
    {"GENERAL_ENG_EXHAUST_GAS_TEMPERATURE:1", "Celsius"},
    {"TURB_ENG_REVERSE_NOZZLE_PERCENT:1", "Percent"},
    {"ENG_ANTI_ICE:2", "Bool"},
    {"TURB_ENG_N1:2", "Percent"},
    {"GENERAL_ENG_EXHAUST_GAS_TEMPERATURE:2", "Celsius"},
    {"TURB_ENG_REVERSE_NOZZLE_PERCENT:2", "Percent"},
    {"ENG_ANTI_ICE:3", "Bool"},
    {"TURB_ENG_N1:3", "Percent"},
    {"GENERAL_ENG_EXHAUST_GAS_TEMPERATURE:3", "Celsius"},
    {"TURB_ENG_REVERSE_NOZZLE_PERCENT:3", "Percent"},
    {"ENG_ANTI_ICE:4", "Bool"},
    {"TURB_ENG_N1:4", "Percent"},
    {"GENERAL_ENG_EXHAUST_GAS_TEMPERATURE:4", "Celsius"},
    {"TURB_ENG_REVERSE_NOZZLE_PERCENT:4", "Percent"},
    {"AUTO_BRAKE_SWITCH_CB", "Number"},
    {"AUTOPILOT_MASTER", "Bool"},
    {"AUTOTHROTTLE_ACTIVE", "Bool"},
    {"AUTOPILOT_ALTITUDE_LOCK_VAR", "Feet"},
    {"AUTOPILOT_HEADING_LOCK_DIR", "Degrees"},
    {"AUTOPILOT_AIRSPEED_HOLD_VAR", "Knots"},
    {"AUTOPILOT_VERTICAL_HOLD_VAR", "Feet/minute"},
    {"CG_PERCENT", "Percent Over 100"},
    {"ELEVATOR_TRIM_PCT", "Percent Over 100"},
    {"NAV_ACTIVE_FREQUENCY:1", "MHz"},
    {"NAV_HAS_LOCALIZER:1", "Bool"},
    {"NAV_HAS_GLIDE_SLOPE:1", "Bool"},
    {"NAV_CDI:1", "Number"},
    {"NAV_GSI:1", "Number"},
    {"PRESSURIZATION_CABIN_ALTITUDE", "Feet"},
    {"PRESSURIZATION_CABIN_ALTITUDE_RATE", "Feet/minute"},
    {"EXIT_OPEN:0", "Percent Over 100"},
    {"EXIT_OPEN:1", "Percent Over 100"},
    {"EXIT_OPEN:2", "Percent Over 100"},
    {"EXIT_OPEN:3", "Percent Over 100"},
    {"LIGHT_LOGO", "Bool"},
    {"LIGHT_WING", "Bool"},
    {"LIGHT_RECOGNITION", "Bool"},
    {"LIGHT_PANEL", "Bool"},
    {"LIGHT_CABIN", "Bool"},
    {"CABIN_NO_SMOKING_ALERT_SWITCH", "Bool"},
    {"ELECTRICAL_MASTER_BATTERY", "Bool"},
    {"HYDRAULIC_PRESSURE:1", "Pound force per square inch"},
    {"COM_ACTIVE_FREQUENCY:1", "MHz"},
    {"COM_ACTIVE_FREQUENCY:2", "MHz"},
}};
inline constexpr std::size_t kCoreCount = 60;

// The numeric reading names in definition order: the core names, then MORE.
inline constexpr std::array<std::string_view, kUnitsTable.size()> kNumbers = [] {
  std::array<std::string_view, kUnitsTable.size()> names{};
  for (std::size_t i = 0; i < kUnitsTable.size(); ++i) names[i] = kUnitsTable[i].reading;
  return names;
}();
static_assert(kNumbers[kCoreCount - 1] == "IS_GEAR_RETRACTABLE" &&
              kNumbers[kCoreCount] == "AIRSPEED_TRUE");

inline constexpr std::array<std::string_view, 5> kStrings{"TITLE", "ATC_MODEL", "ATC_ID",
                                                          "ATC_TYPE", "LIVERY_NAME"};
inline constexpr std::size_t kStringBytes = 256;
inline constexpr std::string_view kLvarUnit = "number";

// ---- identifiers and limits ----

inline constexpr std::uint32_t kNumbersId = 1;
inline constexpr std::uint32_t kStringsId = 2;
inline constexpr std::uint32_t kInputsListId = 3;
inline constexpr std::uint32_t kInputsGetBase = 1000;
inline constexpr std::uint32_t kPauseEventId = 1;
inline constexpr std::string_view kPauseEvent = "Pause_EX1";
inline constexpr std::uint32_t kPauseSetId = 70;
inline constexpr std::uint32_t kArmGroup = 2;
inline constexpr std::uint32_t kHeardGroup = 3;
inline constexpr std::uint32_t kFloat64 = 4;
inline constexpr std::uint32_t kString256 = 9;
inline constexpr std::uint32_t kPeriodVisualFrame = 2;
inline constexpr std::uint32_t kPeriodSecond = 4;
inline constexpr double kStale = 3.0;
inline constexpr double kRebuildEvery = 1.0;
inline constexpr double kAskAgain = 10.0;
inline constexpr std::size_t kMaxLvars = 64;
inline constexpr std::size_t kMaxInputs = 48;
inline constexpr double kInputsAskAgain = 15.0;
inline constexpr double kInputsListAgain = 30.0;
inline constexpr int kInputsListTries = 5;
inline constexpr std::uint32_t kInputDouble = 0;
inline constexpr std::size_t kMaxHeard = 200;
inline constexpr std::string_view kPeak = "G_FORCE";

struct ArmEvent {
  std::uint32_t id;
  std::string_view event;
};
inline constexpr std::array<ArmEvent, 4> kArmEvents{{
    {30, "SPOILERS_ARM_ON"},
    {31, "SPOILERS_ARM_OFF"},
    {32, "SPOILERS_ARM_TOGGLE"},
    {33, "SPOILERS_ARM_SET"},
}};

struct HeardEvent {
  std::uint32_t id;
  std::string_view switch_name;
  std::string_view word;
  std::string_view event;
};
inline constexpr std::array<HeardEvent, 22> kHeardEvents{{
    {40, "beacon", "toggle", "TOGGLE_BEACON_LIGHTS"},
    {41, "beacon", "set", "BEACON_LIGHTS_SET"},
    {42, "landing_lights", "toggle", "LANDING_LIGHTS_TOGGLE"},
    {43, "landing_lights", "on", "LANDING_LIGHTS_ON"},
    {44, "landing_lights", "off", "LANDING_LIGHTS_OFF"},
    {45, "landing_lights", "set", "LANDING_LIGHTS_SET"},
    {46, "strobes", "toggle", "STROBES_TOGGLE"},
    {47, "strobes", "on", "STROBES_ON"},
    {48, "strobes", "off", "STROBES_OFF"},
    {49, "strobes", "set", "STROBES_SET"},
    {50, "nav_lights", "toggle", "TOGGLE_NAV_LIGHTS"},
    {51, "nav_lights", "set", "NAV_LIGHTS_SET"},
    {52, "taxi_lights", "toggle", "TOGGLE_TAXI_LIGHTS"},
    {53, "taxi_lights", "set", "TAXI_LIGHTS_SET"},
    {54, "pitot_heat", "toggle", "PITOT_HEAT_TOGGLE"},
    {55, "pitot_heat", "on", "PITOT_HEAT_ON"},
    {56, "pitot_heat", "off", "PITOT_HEAT_OFF"},
    {57, "pitot_heat", "set", "PITOT_HEAT_SET"},
    {58, "anti_ice", "toggle", "ANTI_ICE_TOGGLE"},
    {59, "anti_ice", "on", "ANTI_ICE_ON"},
    {60, "anti_ice", "off", "ANTI_ICE_OFF"},
    {61, "anti_ice", "set", "ANTI_ICE_SET"},
}};

// A simulation variable name and the unit it is asked in.
struct Unit {
  std::string variable;
  std::string unit;
  friend bool operator==(const Unit&, const Unit&) = default;
};
// A caller's extra units: reading name (or "BASE:index" for every index) to its unit.
using UnitTable = std::map<std::string, Unit, std::less<>>;

// The unit of `reading`: UNITS, else `extra`, else the "BASE:index" entry of `extra` for an
// indexed name with ":index" in its variable name replaced by the actual index; else nullopt.
std::optional<Unit> unit_of(std::string_view reading, const UnitTable& extra = {});

// ---- link messages ----

struct QuitMessage {
  friend bool operator==(const QuitMessage&, const QuitMessage&) = default;
};
struct ExceptionMessage {
  std::uint32_t send_id = 0;
  friend bool operator==(const ExceptionMessage&, const ExceptionMessage&) = default;
};
struct EventMessage {
  std::uint32_t id = 0;
  std::uint32_t data = 0;
  friend bool operator==(const EventMessage&, const EventMessage&) = default;
};
struct InputDescriptor {
  std::string name;
  std::uint64_t hash = 0;
  std::uint32_t type = 0;
  friend bool operator==(const InputDescriptor&, const InputDescriptor&) = default;
};
struct InputsMessage {
  std::uint32_t request_id = 0;
  std::uint32_t page = 0;
  std::uint32_t pages = 0;
  std::vector<InputDescriptor> descriptors;
  friend bool operator==(const InputsMessage&, const InputsMessage&) = default;
};
struct InputMessage {
  std::optional<std::uint32_t> request_id;
  std::optional<std::uint64_t> hash;
  std::uint32_t type = 0;
  std::optional<double> value;
  friend bool operator==(const InputMessage&, const InputMessage&) = default;
};
struct DataMessage {
  std::uint32_t request_id = 0;
  std::vector<std::uint8_t> payload;
  std::uint32_t items = 0;
  friend bool operator==(const DataMessage&, const DataMessage&) = default;
};
// One decoded message the link hands to the block.
using LinkMessage = std::variant<QuitMessage, ExceptionMessage, EventMessage, InputsMessage,
                                 InputMessage, DataMessage>;

// ---- the dispatch records ----

inline constexpr std::uint32_t kRecvException = 1;
inline constexpr std::uint32_t kRecvQuit = 3;
inline constexpr std::uint32_t kRecvEvent = 4;
inline constexpr std::uint32_t kRecvSimobjectData = 8;
inline constexpr std::uint32_t kRecvEnumerateInputEvents = 34;
inline constexpr std::uint32_t kRecvGetInputEvent = 35;
inline constexpr std::uint32_t kRecvSubscribeInputEvent = 36;
// Bytes before a data record's payload.
inline constexpr std::size_t kHeader = 40;
inline constexpr std::size_t kDescriptorBytes = 76;
// The datum id passed with every definition item.
inline constexpr std::uint32_t kUnused = 0xFFFFFFFFu;

// The message of an input-event record (kinds 34, 35, 36); nullopt for another kind or a
// record shorter than its kind's minimum.
std::optional<LinkMessage> input_message(std::uint32_t kind, std::span<const std::uint8_t> record);
// The message of one dispatch record; nullopt when it is skipped (too short, unknown kind).
std::optional<LinkMessage> decode_record(std::span<const std::uint8_t> record);
// Decodes `record` onto `out`; false when it was a quit, after which the drain reads no more.
bool drain_record(std::vector<LinkMessage>& out, std::span<const std::uint8_t> record);

// ---- the link ----

// The optional operations a link may lack.
enum class LinkOp : std::uint8_t {
  kSubscribe = 1,
  kListen,
  kSendEvent,
  kEnumerateInputs,
  kGetInput,
  kSubscribeInput
};

// One client connection to the simulator. Calls may throw; the required ones pass their
// failure on, the block takes the optional ones' failures as a missing feature.
class SimConnectLink {
 public:
  virtual ~SimConnectLink() = default;
  // Adds an item to a definition; gives the packet id of the call.
  virtual std::uint32_t add(std::uint32_t definition, const std::string& name,
                            const std::string& unit, std::uint32_t type) = 0;
  virtual void clear(std::uint32_t definition) = 0;
  // Asks for a definition's data at `period`; the request id is the definition id.
  virtual void request(std::uint32_t definition, std::uint32_t period) = 0;
  // The waiting messages in arrival order, without blocking.
  virtual std::vector<LinkMessage> messages() = 0;
  virtual void close() = 0;

  // Whether the link offers `op`; the operations below are called only when it does.
  virtual bool offers(LinkOp op) const = 0;
  virtual void subscribe(std::uint32_t event_id, const std::string& name);
  virtual void listen(std::uint32_t event_id, const std::string& name, std::uint32_t group);
  virtual void send_event(std::uint32_t event_id, const std::string& name, double value);
  virtual void enumerate_inputs(std::uint32_t request_id);
  virtual std::uint32_t get_input(std::uint32_t request_id, std::uint64_t hash);
  virtual std::uint32_t subscribe_input(std::uint64_t hash);
};

using LinkMaker = std::function<std::shared_ptr<SimConnectLink>()>;

// The library's own link under `client_name`. This build has no SimConnect library, so it
// fails with the loader's ConnectionFailure.
std::shared_ptr<SimConnectLink> windows_link(const std::string& client_name = "Norvane ACARS");

// ---- the block ----

struct BlockOptions {
  std::vector<std::string> numbers{kNumbers.begin(), kNumbers.end()};
  std::vector<std::string> strings{kStrings.begin(), kStrings.end()};
  UnitTable units;
  std::shared_ptr<Clock> clock = SystemClock::shared();
  double stale_s = kStale;
  std::vector<std::string> lvars;
};

struct HeardPair {
  std::string switch_name;
  std::string word;
  friend bool operator==(const HeardPair&, const HeardPair&) = default;
};

struct ListedInput {
  std::uint64_t hash = 0;
  std::uint32_t type = 0;
};
// Input events by name, with the names in the order the simulator listed them.
struct InputListing {
  std::map<std::string, ListedInput, std::less<>> entries;
  std::vector<std::string> order;
  // A repeated name takes the later entry and keeps its first place.
  void add(const std::string& name, ListedInput entry);
};

// The user aircraft as one connection sees it. Single-threaded; pump drives it.
class Block {
 public:
  // Subscribes, listens and defines through `link`; a failure of a required call passes on.
  explicit Block(std::shared_ptr<SimConnectLink> link, BlockOptions options = {});
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Drains every waiting message and runs the timers; ConnectionFailure "MSFS closed" once
  // closed or after the simulator quit.
  void pump();
  // A numeric reading; nullopt when never received, stale or refused. ConnectionFailure
  // "MSFS closed" once closed. A PEAK reading gives the largest value since the last get.
  std::optional<double> get(std::string_view reading);
  // The raw 256 bytes of a string reading, however old; nullopt before the first.
  std::optional<std::string> get_text(std::string_view name);
  // The simulator's pause state; nullopt before its first report. A pause that began and
  // ended between two calls is reported once.
  std::optional<bool> paused();
  // Asks the simulator to pause; false when the link cannot send events.
  bool pause();
  // The switch events heard since the last call, oldest first.
  std::vector<HeardPair> take_heard();

  void watch_lvars(const std::vector<std::string>& names);
  std::map<std::string, double> lvar_values() const;
  std::vector<std::string> lvars_refused() const;

  // Asks for the input-event listing; false when the link cannot list.
  bool list_inputs();
  void watch_inputs(const std::vector<std::string>& names);
  // The listed names in listing order; nullopt while no listing is complete.
  std::optional<std::vector<std::string>> input_events() const;
  std::map<std::string, double> inputs_read() const;

  void close();

  // The complete listing, or nullopt.
  const std::optional<InputListing>& inputs() const { return inputs_; }
  const std::set<std::string, std::less<>>& inputs_refused() const { return inputs_refused_; }
  bool listing() const { return listing_.has_value(); }
  std::optional<bool> arm_heard() const { return arm_heard_; }
  const std::vector<std::string>& active() const { return active_; }
  bool closed() const { return closed_; }

  // The names the simulator refused (readings and L: keys), read by the readings report.
  const std::set<std::string, std::less<>>& unknown;
  // Every numeric reading name to its unit, nullopt when unit_of found none.
  const std::map<std::string, std::optional<Unit>, std::less<>>& known;

 private:
  void build();
  void store_numbers(const DataMessage& data);
  void store_texts(const DataMessage& data);
  void on_event(const EventMessage& event);
  void on_page(const InputsMessage& page);
  void on_input(const InputMessage& input);
  void input_timers();
  bool fresh() const;
  double now() const { return clock_->monotonic(); }

  std::shared_ptr<SimConnectLink> link_;
  std::shared_ptr<Clock> clock_;
  double stale_s_;
  std::map<std::string, std::optional<Unit>, std::less<>> known_;
  std::set<std::string, std::less<>> unknown_;
  std::vector<std::string> numbers_;
  std::vector<std::string> strings_;
  std::vector<std::string> lvars_;
  // A reading's last value; `moved` marks an L-var that was ever non-zero.
  struct Reading {
    std::optional<double> value;
    bool moved = false;
  };
  // Readings by name, kept across rebuilds, so that a record stores by place, not by name.
  std::map<std::string, std::size_t, std::less<>> slot_of_;
  std::vector<Reading> readings_;
  // Each item of the numeric record (active_) as the slot it fills.
  struct Item {
    std::size_t slot;
    bool lvar;
    bool peak;
  };
  std::vector<Item> record_;
  std::size_t slot(const std::string& name);
  const Reading* stored(std::string_view name) const;
  std::map<std::string, std::string, std::less<>> texts_;
  std::map<std::string, double, std::less<>> peaks_;
  std::optional<double> at_;
  bool closed_ = false;
  std::map<std::uint32_t, std::string> definitions_;
  std::vector<std::string> active_;
  bool rebuild_ = false;
  double built_at_ = 0;

  std::optional<InputListing> inputs_;
  std::optional<InputListing> listing_;
  std::vector<std::string> inputs_wanted_;
  std::map<std::string, double, std::less<>> input_values_;
  std::set<std::string, std::less<>> inputs_refused_;
  std::deque<std::pair<std::uint32_t, std::string>> input_packets_;
  std::set<std::string, std::less<>> subscribed_;
  std::optional<double> inputs_asked_at_;
  std::optional<std::string> listing_title_;
  double listed_at_ = 0;
  int list_requests_ = 0;

  std::optional<std::uint32_t> pause_flags_;
  bool pause_seen_ = false;
  std::optional<bool> arm_heard_;
  std::vector<HeardPair> heard_;
};

// Makes a link (the library's own when `maker` is empty) and builds a block on it; when the
// block cannot be built the link is closed and the failure passes on.
std::unique_ptr<Block> open_block(const LinkMaker& maker, const std::vector<std::string>& lvars,
                                  std::shared_ptr<Clock> clock = SystemClock::shared());

}  // namespace acars::sim
