#pragma once
// Learning an add-on aircraft's switches from the variables that change during a flight: the
// candidate names the crew centre lists for a title, a local X-Plane's switch-like datarefs and
// joystick axes through its web API (on the thread "xplane-listing"), MSFS input events, the
// watcher that records each variable's changes per phase, and the joining of two reports.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/aircraft/mobiflight.hpp"
#include "acars/common/json.hpp"

namespace acars::aircraft {

// A learning watches at most kMaxWatch variables and keeps kMaxSteps entries per variable, as
// the MobiFlight discovery does (mobiflight.hpp).
// X-Plane's local web API.
inline constexpr std::uint16_t kWebPort = 8086;
inline constexpr double kWebTimeoutS = 60;
// The most names one listing gives.
inline constexpr std::size_t kMaxListed = 40;
// At most this many array datarefs are opened, each for at most its first elements.
inline constexpr std::size_t kMaxArrays = 12;
inline constexpr std::size_t kMaxElements = 16;
// Host names that count as this computer.
inline constexpr std::array<std::string_view, 3> kLocal{"127.0.0.1", "localhost", "::1"};
inline constexpr std::string_view kAxesDataref = "sim/joystick/joystick_axis_assignments";
// The longest aircraft title a report keeps.
inline constexpr std::size_t kTitleChars = 128;
// The longest error text a report keeps.
inline constexpr std::size_t kErrorChars = 120;

// Name patterns, any case, anywhere in a name.
inline constexpr std::string_view kSwitchy =
    R"((?:sw|switch|toggle|knob|_pos|lever|selector)(?:\b|_|\[|$))";
// Input events to put first and last.
inline constexpr std::string_view kInputFirst =
    "LIGHT|(^|_)LT_|BEACON|STROBE|NAV_?LOGO|NAVLIGHT|LOGO|TAXI|TURNOFF|PROBE|PITOT_HEAT|"
    "WINDOW_HEAT|ANTI_ICE|SEAT_?BELT|SIGNS|XPDR|TRANSPONDER|PARK|(^|_)FLAPS?(_|$)|SPD_BRK|"
    "SPEED_?BRAKE|SPOILER|APU";
inline constexpr std::string_view kInputLast =
    R"(COVER|GUARD|HATCH|DOOR|STRUT|AXLE|INHIBIT|(^|_)RMP_|NAV_PANEL|NAVIGATION_VHF|EFIS|)"
    R"(RWY_COND|_TEST(_|$)|XPDR_\d|_CLR$|_IDENT$|DOME|FLOOD|MAP_LIGHT|CHART_LIGHT|BACKGROUND|)"
    R"(ANNUNCIATION|CKPT_LT|PEDAL_LT|(^|_)INT_|_DU_|COMPASS)";

// X-Plane's joystick axis assignment numbers and the kind each counts as.
struct AxisKind {
  int number;
  std::string_view kind;
};
inline constexpr std::array<AxisKind, 37> kAxisKinds{{
    {1, "pitch"},      {2, "roll"},      {3, "yaw"},       {4, "throttle"},  {6, "toe_brakes"},
    {7, "toe_brakes"}, {8, "prop"},      {9, "mixture"},   {11, "flaps"},    {14, "speedbrakes"},
    {16, "reverse"},   {17, "trim"},     {18, "trim"},     {19, "trim"},     {20, "throttle"},
    {21, "throttle"},  {22, "throttle"}, {23, "throttle"}, {24, "prop"},     {25, "prop"},
    {26, "prop"},      {27, "prop"},     {28, "mixture"},  {29, "mixture"},  {30, "mixture"},
    {31, "mixture"},   {32, "reverse"},  {33, "reverse"},  {34, "reverse"},  {35, "reverse"},
    {36, "gear"},      {37, "tiller"},   {38, "throttle"}, {53, "throttle"}, {54, "throttle"},
    {55, "throttle"},  {56, "throttle"},
}};
// The kind of an axis assignment number; nothing for a number without one.
std::optional<std::string_view> axis_kind(std::int64_t number) noexcept;

// ---------------------------------------------------------------- candidate names

// Whether a variable name fits a simulator's name form.
using NameRule = std::function<bool(std::string_view name)>;

// Up to kMaxWatch names, in list order, from the entries of the crew centre's candidate list
// (each {"words": [...], "names": [...]}) whose words all occur in the title, as plain text
// in any case; only names `good` accepts whole (empty: the dataref form). Anything that is
// not such a list gives none.
std::vector<std::string> names_for(const Json& candidates, std::string_view title,
                                   const NameRule& good = {});

// Whether a dataref is worth listing: not X-Plane's own ("sim/"), a watch word, no noise once
// every "anim" is taken out, and at most 120 characters.
bool switch_like(std::string_view name);

// ---------------------------------------------------------------- X-Plane's web API

// One request of X-Plane's web API: the path after "/api/v2/" to the answer's `data`. Throws
// on any failure (no answer, a time-out, a status other than 200, an answer without `data`).
using WebGetter = std::function<Json(const std::string& path)>;

// The getter over plain HTTP to 127.0.0.1 at `port`, each request bounded by `timeout_s`.
WebGetter web_getter(std::uint16_t port = kWebPort, double timeout_s = kWebTimeoutS);

// Whether `host` is one of kLocal.
bool local_host(std::string_view host) noexcept;
// `host` when it is local, else nothing: only an X-Plane on this computer is asked.
std::optional<std::string> host_of(std::optional<std::string_view> host);

// Up to kMaxListed switch-like dataref names of the X-Plane at `host` (nothing unless it is
// local), array elements as "name[i]"; every failure gives what was gathered before it, or
// nothing when the list itself failed. An empty getter is web_getter().
std::vector<std::string> listed(std::string_view host = "127.0.0.1", const WebGetter& get = {});
// The sorted axis kinds assigned in the X-Plane at `host`; nothing on any failure.
std::vector<std::string> axes(std::string_view host = "127.0.0.1", const WebGetter& get = {});

// ---------------------------------------------------------------- listings

// Names found for a learning to watch, and the joystick axes found beside them.
class NameListing {
 public:
  virtual ~NameListing() = default;
  // The listed names; nothing while the listing is not done.
  virtual std::optional<std::vector<std::string>> names() = 0;
  // The axis kinds, sorted; complete once names() gives names.
  virtual std::vector<std::string> axes() = 0;
};

// The listing of a local X-Plane on the daemon thread "xplane-listing": first the axes, then
// the names, which are published last so that whoever sees them also sees the axes. Without a
// host the names are empty at once and no thread starts. Safe to read from any thread; the
// thread outlives the listing when a request is still under way and then asks nothing more.
class Listing final : public NameListing {
 public:
  using Lister = std::function<std::vector<std::string>(std::string_view host)>;
  // Empty functions are `listed` and `axes` with the web getter.
  explicit Listing(std::optional<std::string> host, Lister lister = {}, Lister axes_reader = {});
  ~Listing() override;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  std::optional<std::vector<std::string>> names() override;
  std::vector<std::string> axes() override;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// ---------------------------------------------------------------- sources

// What a learning reads its variables through; the flight loop hands in its simulator
// source's add-on operations. Used on one thread.
class LearningSource {
 public:
  virtual ~LearningSource() = default;
  // Watches `names` beside those watched already; may throw.
  virtual void watch_lvars(const std::vector<std::string>& names) = 0;
  // The latest value of every watched name that answered; may throw.
  virtual std::map<std::string, double> addon_values() = 0;
  // The watched names that have answered, with their values (for X-Plane and FSUIPC those
  // non-zero at least once); may throw.
  virtual std::map<std::string, double> lvar_values() = 0;
  // The watched names in subscription order; nothing when the source keeps no such list.
  virtual std::optional<std::vector<std::string>> addon() = 0;
};

// The simulator's input events (MSFS) as one source offers them. Used on one thread.
class InputEventSource {
 public:
  virtual ~InputEventSource() = default;
  // Asks for the listing; may throw.
  virtual void list_input_events() = 0;
  // The listed "IE:" names; nothing while no listing is complete. May throw.
  virtual std::optional<std::vector<std::string>> input_events() = 0;
  // Adds names to those read; gives the names that will be read. May throw.
  virtual std::vector<std::string> learn_inputs(const std::vector<std::string>& names) = 0;
  // The latest value of every name read. May throw.
  virtual std::map<std::string, double> addon_values() = 0;
};

// The input events worth watching, asked for at construction: up to kMaxListed "IE:" names in
// their order of interest, fixed once the source's listing is complete. No axes.
class InputListing final : public NameListing {
 public:
  explicit InputListing(std::shared_ptr<InputEventSource> source);
  std::optional<std::vector<std::string>> names() override;
  std::vector<std::string> axes() override { return {}; }

 private:
  std::shared_ptr<InputEventSource> source_;
  std::optional<std::vector<std::string>> names_;
};

// The input events as add-on variables: the names the source took are the watched ones.
class InputLearning final : public LearningSource {
 public:
  explicit InputLearning(std::shared_ptr<InputEventSource> source);
  // Passes the names to learn_inputs and keeps those it took; a failure passes on.
  void watch_lvars(const std::vector<std::string>& names) override;
  // The source's values of the kept names.
  std::map<std::string, double> addon_values() override;
  std::map<std::string, double> lvar_values() override { return addon_values(); }
  // The kept names.
  std::optional<std::vector<std::string>> addon() override { return learned_; }
  const std::vector<std::string>& learned() const noexcept { return learned_; }

 private:
  std::shared_ptr<InputEventSource> source_;
  std::vector<std::string> learned_;
};

// ---------------------------------------------------------------- learning

// One learning over a flight (X-Plane datarefs, FSUIPC offsets or MSFS input events).
class Learning {
 public:
  virtual ~Learning() = default;
  // The names being watched (at most 64).
  virtual std::vector<std::string> watched() const = 0;
  // The `discovery` record: aircraft, sim, listed, watched, changed[, input_events, ...].
  virtual Json finish() = 0;
};

// The learning of one aircraft: subscribes its names at once, takes a listing's names once it
// is done, and records each watched variable's first value and its changes per phase. Has no
// connection of its own; used on the flight loop's thread.
class VariableLearning final : public Learning {
 public:
  // `sim` is "xplane", "fsuipc" or "msfs". A failing subscription is kept as the error.
  VariableLearning(std::shared_ptr<LearningSource> source, std::string title,
                   const std::vector<std::string>& names,
                   std::shared_ptr<NameListing> listing = nullptr, std::string sim = "xplane");

  // Takes the phase word (an empty one keeps the last), the listing once it is done, and the
  // source's values; a failing read skips the update.
  void update(std::string_view phase = {});
  std::vector<std::string> watched() const override { return watched_; }
  Json finish() override;

  const std::string& title() const noexcept { return title_; }
  const std::string& error() const noexcept { return error_; }
  // The names the listing added.
  std::size_t listed() const noexcept { return listed_; }
  // The latest value of each name that answered, rounded to 3 decimals.
  const std::map<std::string, double>& values() const noexcept { return values_; }

 private:
  // A recorded value with the phase it came in.
  struct Step {
    std::string phase;
    double value = 0;
  };
  void take_listing();

  std::shared_ptr<LearningSource> source_;
  std::string title_;
  std::string sim_;
  std::vector<std::string> watched_;
  std::string phase_ = "start";
  std::map<std::string, double> values_;
  std::map<std::string, std::string> first_;
  std::map<std::string, std::vector<Step>> steps_;
  std::string error_;
  std::shared_ptr<NameListing> listing_;
  std::size_t listed_ = 0;
  std::vector<std::string> axes_;
};

// The discovery record with the input-event record joined in: both `changed` maps, `listed`
// and `watched` added up, `input_events` taken from the second. Odd parts count as empty.
Json merged(const Json& discovery, const Json& input_events);

}  // namespace acars::aircraft
