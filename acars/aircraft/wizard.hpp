#pragma once
// Teaching an aircraft that has no complete profile: from the simulator's samples and the
// aircraft's own variables the wizard works out which switch readings work, where the flap
// lever stops and which variable carries a switch, and builds the proposal the crew centre
// reviews. Also the offer memory: when teaching may be offered again for a title.
// The wizard has no lock: its user serialises every call.
#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::aircraft {

// Seconds of sample time from the first sample in which changes mark what changes by itself.
inline constexpr double kLearnS = 3;
// A switch or variable that changes this often within this many seconds changes by itself.
inline constexpr std::size_t kBlinkChanges = 6;
inline constexpr double kBlinkS = 10;
// A search for a switch's variable gives up after this long.
inline constexpr double kFindS = 60;
// A variable that answered a search took at most this many values in at most this many changes,
inline constexpr std::size_t kFindMaxValues = 3;
inline constexpr std::size_t kFindMaxSteps = 6;
// and moved at least this far from its start.
inline constexpr double kFindMinStep = 0.05;
// A flap variable changes at most this often per recorded position.
inline constexpr std::size_t kFlapMaxChangesPerPosition = 20;
// Variables so named (any case) never count as blinking.
inline constexpr std::string_view kFlapName = "FLAP|SLAT";
// The flap lever rests this long before a position is recorded.
inline constexpr double kFlapsSettleS = 2;
// Days until teaching is offered again after "not now" and after a proposal was sent.
inline constexpr int kOfferLaterDays = 30;
inline constexpr int kOfferDoneDays = 120;
// The most titles the offer memory keeps.
inline constexpr std::size_t kMaxOffers = 200;

// A pattern (any case) that tells which reading a variable's name points to.
struct LvarHint {
  FieldId key;
  std::string_view pattern;
};
inline constexpr std::array<LvarHint, 28> kLvarHints = {{
    {FieldId::beacon, "BEACON|BCN"},
    {FieldId::strobes, "STROBE|STRB"},
    {FieldId::landing_lights, "LAND|LDG|LL_"},
    {FieldId::nav_lights, "NAV|LOGO"},
    {FieldId::taxi_lights, "TAXI|NOSE"},
    {FieldId::pitot_heat, "PITOT|PROBE"},
    {FieldId::seatbelts, "SEAT|BELT|SB_"},
    {FieldId::transponder, "XPDR|TRANSPONDER|ATC|TCAS|SQUAWK"},
    {FieldId::parking_brake, "PARK|BRAKE|BRK|PB_"},
    {FieldId::spoilers_armed, "SPOIL|SPLR|SPD_?BRK|SPEED_?BRAKE"},
    {FieldId::gear_down, "GEAR|LDG_?GR"},
    {FieldId::ap_on, "AUTO_?PILOT|(^|[_/])AP_?[12]?([_/]|$)|AP_?ENG|AP_?CMD|CMD_?[ABLRC]([_/]|$)"},
    {FieldId::at_on, "ATHR|A_THR|AUTO_?THR|(^|[_/])A_?T([_/]|$)|AT_?ARM|AT_?ENG"},
    {FieldId::apu_running, "APU"},
    {FieldId::logo_lights, "LOGO"},
    {FieldId::wing_lights, "WING_?(LT|LIGHT|LGT|LAMP)|(LT|LIGHT)S?_?WING"},
    {FieldId::turnoff_lights, "TURN_?OFF|RWY_?TURN|RUNWAY_?TURN|RWY_?TO"},
    {FieldId::eng_anti_ice, R"(ENG_?\d?_?ANTI_?ICE)"},
    {FieldId::wing_anti_ice, "WING_?ANTI_?ICE"},
    {FieldId::autobrake_on, "AUTO_?BRA?KE?S?|AUTO_?BRK"},
    {FieldId::apu_bleed, "APU_?BLEED|BLEED_?APU"},
    {FieldId::packs, "PACK"},
    {FieldId::fuel_pumps, "FUEL_?PU?MP|PU?MP_?FUEL"},
    {FieldId::doors_open, "DOOR"},
    {FieldId::eng_start, R"(ENG_?\d?_?(START|MODE|IGN))"},
    {FieldId::altimeter_std, "BARO|ALTIM|QNH|(^|_)STD(_|$)"},
    {FieldId::tcas_on, "TCAS|TA_?RA"},
    {FieldId::no_smoking, "SMOK|NO_?SMK"},
}};

// The state of one switch as the pilot sees it.
enum class RowState : std::uint8_t {
  kKnown = 1,  // an existing profile covers it
  kSeen,       // it works, or a variable was found for it
  kNoisy,      // its simulator reading changes by itself
  kSkip,       // marked "doesn't show"
  kNone,       // the simulator does not report it
  kMove,       // the pilot still has to move it
};
// "known", "seen", "noisy", "skip", "none" or "move".
std::string_view row_word(RowState state) noexcept;

// Why a search cannot start.
enum class FindProblem : std::uint8_t {
  kNoVariables = 1,  // no variable value came in yet
  kLearning,         // the learning phase runs
};

// One recording of the flap lever.
struct Detent {
  double at = 0.0;
  std::string label;
  // The values of the variables that do not change by themselves at that moment.
  AddonValues lvars;
  std::optional<std::int64_t> index;
  std::optional<double> te;
  friend bool operator==(const Detent&, const Detent&) = default;
};

// A lever name of the type and whether it is recorded.
struct FlapChip {
  std::string name;
  bool recorded = false;
  friend bool operator==(const FlapChip&, const FlapChip&) = default;
};

struct Progress {
  int done = 0;
  int total = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};

// The teaching state of one aircraft.
class Wizard {
 public:
  // What `profile` (the aircraft's profile so far, or nothing) covers is known and never taught.
  Wizard(std::string title, std::string icao, std::string sim, const AircraftProfile* profile);

  // Adds what a later profile covers to the known readings.
  void set_known(const AircraftProfile* profile);
  // True until 3 s of sample time have passed since the first sample.
  bool learning() const;
  // Whole seconds left of the learning phase.
  int learning_left() const;
  // Takes one simulator sample.
  void feed(const Snapshot& sample);
  // Takes the latest add-on variable values at sample time `t`.
  void feed_lvars(const AddonValues& values, double t);
  // Records the lever's position under `label`; the refusal's text, or nothing.
  std::optional<std::string> record_flap(std::string_view label);
  // Two recordings share a ratio and no flap variable tells them apart.
  bool flaps_unclear() const;
  // The variable that tells the recorded positions apart.
  std::optional<FlapVariable> flap_lvar() const;
  // Whether positions are recorded by themselves for `sample` (the latest when null).
  bool auto_flaps(const Snapshot* sample = nullptr) const;
  // The type's lever names with whether each is recorded; empty unless automatic.
  std::vector<FlapChip> flap_chips() const;
  // The state of one switch; a simulator reading seen working is marked working here.
  RowState row(FieldId key);
  Progress progress();
  // Something new worth sending that passes `clean`.
  bool news();
  // The simulator's reading was seen on and off and does not change by itself.
  bool switch_works(FieldId key) const;
  // Marks a switch working or "doesn't show"; nothing for a known switch, nor working for a
  // noisy one.
  void mark(FieldId key, bool works);
  // Withdraws a "doesn't show" mark.
  void unmark(FieldId key);
  // Starts the pilot's search for a switch's variable; nothing also for a key that is not a
  // switch or is known.
  std::optional<FindProblem> find(FieldId key, double t);
  // The reading being searched for.
  std::optional<FieldId> finding() const;
  // The reading a variable's name hints at (never one that is only shown).
  static std::optional<FieldId> hinted_switch(std::string_view name);
  // The state worth keeping between sessions: title, sim, switches, lvars, flaps, detents.
  Json saved() const;
  // Takes a kept state back; false for anything that is not this aircraft's record.
  bool restore(const Json& record);
  // The proposal (a ProfileSubmission) as it goes to the crew centre.
  Json submission() const;

  const std::string& title() const noexcept { return title_; }
  const std::string& icao() const noexcept { return icao_; }
  const std::string& sim() const noexcept { return sim_; }
  bool known(FieldId key) const { return known_.contains(key); }
  bool flaps_known() const noexcept { return flaps_known_; }
  const std::optional<Snapshot>& last() const noexcept { return last_; }
  const std::map<FieldId, bool>& marks() const noexcept { return switches_; }
  const std::map<FieldId, VariableEntry>& found() const noexcept { return lvars_; }
  bool not_found(FieldId key) const { return not_found_.contains(key); }
  bool noisy(FieldId key) const { return noisy_.contains(key); }
  const AddonValues& lvar_values() const noexcept { return lvar_values_; }
  bool lvar_noisy(const std::string& name) const { return lvar_noisy_.contains(name); }
  const std::vector<FlapPosition>& flaps() const noexcept { return flaps_; }
  const std::vector<Detent>& detents() const noexcept { return detents_; }

 private:
  struct Search {
    FieldId key{};
    AddonValues start;
    double t = 0.0;
    std::map<std::string, std::vector<double>> trails;
    bool automatic = false;
  };

  bool in_learning(double t) const;
  AddonValues steady_values() const;
  void add_detent(std::string label);
  void auto_record();
  void make_noisy(const std::string& name);
  bool used_by_other(const std::string& name, std::optional<FieldId> but) const;
  void check_search(double t);

  std::string title_;
  std::string icao_;
  std::string sim_;
  std::set<FieldId> known_;
  bool flaps_known_ = false;
  std::vector<std::string> lever_names_;
  std::optional<Snapshot> last_;
  std::optional<double> first_t_;
  std::optional<double> moved_at_;
  std::map<FieldId, bool> switches_;
  std::set<FieldId> noisy_;
  std::map<FieldId, std::deque<double>> change_times_;
  std::map<FieldId, std::set<bool>> seen_;
  std::vector<FlapPosition> flaps_;
  std::vector<Detent> detents_;
  std::map<FieldId, VariableEntry> lvars_;
  AddonValues lvar_values_;
  std::map<std::string, std::size_t, std::less<>> lvar_changes_;
  std::map<std::string, std::deque<double>, std::less<>> lvar_times_;
  std::set<std::string, std::less<>> lvar_noisy_;
  std::set<FieldId> not_found_;
  std::optional<Search> search_;
};

// ---------------------------------------------------------------- offer memory

// Title key to the wall time (s) from which teaching may be offered again.
using OfferMemory = std::map<std::string, double>;
// True when the title's key is not empty and `now_s` is at or past its stored time.
bool offer_due(const OfferMemory& memory, std::string_view title, double now_s);
// Stores now + days for the title's key, then drops the earliest entries beyond 200.
void remember_offer(OfferMemory& memory, std::string_view title, double now_s, int days);

}  // namespace acars::aircraft
