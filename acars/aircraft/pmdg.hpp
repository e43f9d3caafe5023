#pragma once
// PMDG data: the 737 and 777 publish their cockpit state in a SimConnect client-data area once
// their options file switches the broadcast on. The family of a title, the options files and
// their switch, the decoding of a block, and the feed that keeps the newest block on a thread
// of its own and is compared with the samples and decoded into switch values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::aircraft {

// One aircraft's data broadcast.
class Feed {
 public:
  virtual ~Feed() = default;
  // The aircraft family of the model: "737", "777", or empty when none is known.
  virtual std::string family() const = 0;
  // Counts, per reported switch, whether the feed agrees with the sample.
  virtual void compare(const tracking::Snapshot& sample) = 0;
  // The switch values decoded from the last data block; an empty map before any data.
  virtual Json applied() const = 0;
  // The `pmdg` record: `aircraft`, `updates`, `turned_on`, `last`, `compared`, `error`.
  virtual Json report() const = 0;
  // Stops the feed's thread, waiting at most 1 s.
  virtual void close() = 0;
};

// A feed that never receives data: no family, no switch values, nothing compared.
class NoFeed final : public Feed {
 public:
  explicit NoFeed(std::string title) : title_(std::move(title)) {}
  std::string family() const override { return {}; }
  void compare(const tracking::Snapshot&) override {}
  Json applied() const override { return Json::object(); }
  // {"aircraft": title, "updates": 0, "turned_on": false, "last": null, "compared": {}}.
  Json report() const override;
  void close() override {}

 private:
  std::string title_;
};

namespace pmdg {

// One family's data area and files; the area names and identifiers are PMDG's own.
struct Model {
  std::string_view family;
  std::string_view area;
  std::uint32_t area_id;
  std::uint32_t definition_id;
  // Bytes of a data block.
  std::size_t size;
  // The start of its simulator packages' folder names (any case).
  std::string_view packages;
  // Its options files, in the order they are looked for.
  std::span<const std::string_view> options;
};

inline constexpr std::array<std::string_view, 2> kOptions737{"737_Options.ini",
                                                             "737NG3_Options.ini"};
inline constexpr std::array<std::string_view, 1> kOptions777{"777_Options.ini"};
inline constexpr Model k737{"737", "PMDG_NG3_Data",    0x4E473331, 0x4E473332,
                            916,   "pmdg-aircraft-73", kOptions737};
inline constexpr Model k777{"777", "PMDG_777X_Data",   0x504D4447, 0x504D4448,
                            684,   "pmdg-aircraft-77", kOptions777};

// The request identifier of the feed's data request: "NORV".
inline constexpr std::uint32_t kRequestId = 0x4E4F5256;
inline constexpr std::string_view kClientName = "Norvane ACARS PMDG";
inline constexpr double kPeriodS = 0.25;
// The 737's APU exhaust temperature at which it counts as running.
inline constexpr double kApuEgt = 300;
inline constexpr std::array<std::string_view, 7> kFlaps777{"UP", "1", "5", "15", "20", "25", "30"};
// The backup beside an options file is its name followed by this.
inline constexpr std::string_view kBackup = ".norvane-backup";
// The switch in an options file's SDK section.
inline constexpr std::string_view kBroadcastKey = "EnableDataBroadcast";

// The decoded values that replace the sample's readings, per family.
inline constexpr std::array<std::string_view, 14> kApply737{
    "beacon",         "strobes",        "autobrake",      "seatbelts",      "nav_lights",
    "no_smoking",     "pitot_heat",     "apu_running",    "logo_lights",    "taxi_lights",
    "landing_lights", "seatbelts_mode", "spoilers_armed", "windshield_heat"};
inline constexpr std::array<std::string_view, 16> kApply777{
    "flaps",          "beacon",         "strobes",         "anti_ice",
    "autobrake",      "nav_lights",     "no_smoking",      "flaps_index",
    "flaps_names",    "taxi_lights",    "transponder",     "parking_brake",
    "landing_lights", "spoilers_armed", "flaps_positions", "windshield_heat"};
// The keys compared with the simulator's own readings and reported, in this order.
inline constexpr std::array<std::string_view, 12> kReported{
    "beacon",    "strobes",       "nav_lights",     "landing_lights", "taxi_lights", "transponder",
    "gear_down", "parking_brake", "spoilers_armed", "flaps_index",    "pitot_heat",  "apu_running"};

// The model of a family word; nullptr for another word.
const Model* model_of(std::string_view family) noexcept;
// The keys of the model's APPLY set.
std::span<const std::string_view> apply_keys(const Model& model) noexcept;

// "737", "777" or nothing for an aircraft title.
std::optional<std::string> family(std::optional<std::string_view> title);

// ---------------------------------------------------------------- decoding

// One decoded value: a switch, a number, a position word or the flap names.
using Value = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;
// A value in its record form.
Json to_json(const Value& value);

// The decoded values of one block, keyed by sample field name, in the table's order.
class Decoded {
 public:
  bool empty() const noexcept { return values_.empty(); }
  const std::vector<std::pair<std::string_view, Value>>& values() const noexcept { return values_; }
  // The value of `key`; nullptr when the block gave none.
  const Value* find(std::string_view key) const noexcept;
  // The values as a record, all of them or those whose keys are in `keys` (in `keys`' order).
  Json json() const;
  Json json(std::span<const std::string_view> keys) const;
  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

 private:
  std::vector<std::pair<std::string_view, Value>> values_;
};

// The values of a block; empty when it is shorter than the model's size (only the first
// `size` bytes are read).
Decoded decode(const Model& model, std::span<const std::uint8_t> block);

// ---------------------------------------------------------------- options files

// An environment variable; nothing when unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
// The process's own environment.
Environment process_environment();

// The folders where the simulator keeps installed packages' work folders, in order; a missing
// LOCALAPPDATA or APPDATA drops its two.
std::vector<std::filesystem::path> package_roots(const Environment& env);
// Whether any package of the family exists under a package root.
bool installed(const Model& model, const Environment& env);
// The existing options files of the family: root by root, packages sorted by name.
std::vector<std::filesystem::path> options_files(const Model& model, const Environment& env);

// The options text with the broadcast switched on, or nothing when it is on already. Keeps the
// text's line breaks (CR LF when it holds one).
std::optional<std::string> turn_on(std::string_view text);

// What `enable` did: the files switched on and a problem text per file it could not switch.
struct Enabled {
  int turned_on = 0;
  std::vector<std::string> problems;
};
// Switches the broadcast on in every options file of the family. A file is changed only when
// it needs it: the bytes as read go to the backup beside it unless one exists (made
// exclusively, so only the first change makes it), the new text (with a byte-order mark kept)
// is written through the atomic writer and read back; a file that does not read back switched
// on, or fails on the way, is left with its original bytes.
Enabled enable(const Model& model, const Environment& env);

// ---------------------------------------------------------------- the link

// The connection a feed takes its blocks through.
class Link {
 public:
  virtual ~Link() = default;
  // The payloads of every waiting data message, oldest first; ConnectionFailure "MSFS closed"
  // once the simulator quit.
  virtual std::vector<std::vector<std::uint8_t>> poll() = 0;
  // Ends the connection; a second call does nothing.
  virtual void close() = 0;
};
using LinkMaker = std::function<std::unique_ptr<Link>(const Model& model)>;

// The SimConnect calls of a link, below which the simulator's client library sits.
class ClientData {
 public:
  virtual ~ClientData() = default;
  // Opens the connection under `client_name` with no window, user event or event handle and
  // configuration index 0; the library's result (0 when it opened). May throw the library
  // loader's failure.
  virtual long open(const std::string& client_name) = 0;
  virtual void map_area(const std::string& area, std::uint32_t area_id) = 0;
  // One block at `offset` of `size` bytes, epsilon 0, datum identifier 0.
  virtual void add_block(std::uint32_t definition_id, std::uint32_t offset, std::uint32_t size) = 0;
  // Origin, interval and limit 0.
  virtual void request(std::uint32_t area_id, std::uint32_t request_id, std::uint32_t definition_id,
                       std::uint32_t period, std::uint32_t flags) = 0;
  // The next waiting dispatch record; nothing when none waits.
  virtual std::optional<std::vector<std::uint8_t>> next() = 0;
  virtual void close() = 0;
};

// Dispatch record kinds and the data request's settings.
inline constexpr std::uint32_t kRecordQuit = 3;
inline constexpr std::uint32_t kRecordClientData = 16;
inline constexpr std::size_t kRecordHeader = 40;
inline constexpr std::uint32_t kPeriodOnSet = 3;
inline constexpr std::uint32_t kFlagChanged = 1;

// The feed's link over SimConnect calls: opens, maps the model's area, defines one block of
// its size and asks for it each time it changes. ConnectionFailure "MSFS isn't running" when
// the connection does not open; any failure closes the calls again.
class ClientDataLink final : public Link {
 public:
  ClientDataLink(std::unique_ptr<ClientData> calls, const Model& model);
  ~ClientDataLink() override;
  ClientDataLink(const ClientDataLink&) = delete;
  ClientDataLink& operator=(const ClientDataLink&) = delete;
  std::vector<std::vector<std::uint8_t>> poll() override;
  void close() override;

 private:
  std::unique_ptr<ClientData> calls_;
  bool closed_ = false;
};

// Links over the calls `make` gives (each link its own).
LinkMaker client_data_links(std::function<std::unique_ptr<ClientData>()> make);

// ---------------------------------------------------------------- the feed

// One line for the pilot's log.
using LogLine = std::function<void(const std::string& line)>;

// The feed of one model: its thread ("pmdg-feed") makes the link, takes every full block as
// the newest and looks again every `period_s` until closed or until the link fails (then no
// block is current). A short block is named in the error and ignored. The flight loop's
// thread alone calls the members; they read the thread's block as one whole.
class DataFeed final : public Feed {
 public:
  // Starts the thread at once; BadValue for an empty maker.
  DataFeed(const Model& model, LinkMaker make_link, double period_s = kPeriodS);
  ~DataFeed() override;
  DataFeed(const DataFeed&) = delete;
  DataFeed& operator=(const DataFeed&) = delete;

  std::string family() const override { return std::string(model_.family); }
  const Model& model() const noexcept { return model_; }
  // Every decoded value of the newest block; empty without one.
  Decoded overrides() const;
  Json applied() const override;
  void compare(const tracking::Snapshot& sample) override;
  Json report() const override;
  void close() override;

  // The blocks received.
  std::int64_t updates() const;
  // Empty while fine.
  std::string error() const;
  // Sets the error unless the thread has set one, which always stands.
  void set_error(std::string error);
  int turned_on() const noexcept { return turned_on_; }
  void set_turned_on(int files) noexcept { turned_on_ = files; }

 private:
  struct State;
  struct Counts {
    std::int64_t agree = 0;
    std::int64_t differ = 0;
  };
  Model model_;
  std::shared_ptr<State> st_;
  int turned_on_ = 0;
  std::vector<std::pair<std::string, Counts>> compared_;
};

// The feed for the title's family, or nothing: no family; a title without "PMDG" and no
// package of the family installed. Switches the options files on first (logging what it
// changed) and keeps their problems as the feed's error. The maker is required.
std::shared_ptr<DataFeed> start(std::string_view title, const LogLine& log, const Environment& env,
                                const LinkMaker& make_link);

}  // namespace pmdg

}  // namespace acars::aircraft
