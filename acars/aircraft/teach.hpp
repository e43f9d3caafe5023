#pragma once
// Teaching an aircraft beside a flight: whether teaching may open, the offer after a filed
// flight, the texts of a switch and the flap lever, the proposals that wait for a later
// sending, kept progress, the hidden readers of the aircraft's own variables and the teaching
// session that feeds a wizard from its own simulator connection.
//
// Locks: a session's lock comes before the module lock that guards `teach_pending` and
// `teach_progress`; a posting thread takes the two one after the other, never together.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/aircraft/profiles.hpp"
#include "acars/aircraft/wizard.hpp"
#include "acars/aircraft/xplane_learning.hpp"
#include "acars/base/settings.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/crew_centre.hpp"

namespace acars::aircraft {

// The most proposals kept for later, and kept teaching states; a kept state is used this long.
inline constexpr std::size_t kMaxPending = 5;
inline constexpr std::size_t kMaxProgress = 10;
inline constexpr int kProgressDays = 7;
// Crew-centre answers after which a proposal is kept for later.
inline constexpr std::array<int, 2> kRetryStatuses = {409, 429};

// What teaching uses of the program.
struct TeachKit {
  // The controller's settings (nothing in them while signed out).
  std::shared_ptr<base::SettingsStore> settings;
  // A new crew-centre client for each use; throws while signed out.
  std::function<std::unique_ptr<crewcentre::CrewCentre>()> api;
  // The wall clock of the offer memory and kept progress.
  std::shared_ptr<Clock> clock;
  // Whether the controller's worker tracks a flight.
  std::function<bool()> tracking;
};

// ---------------------------------------------------------------- shared functions

// Why teaching cannot open now, or nothing.
std::optional<std::string> blocked(const TeachKit& kit, std::string_view sim_kind);
// Whether to offer teaching after a filed flight; asks the crew centre for its profiles.
bool offer_due(const TeachKit& kit, std::string_view title,
               std::optional<std::string_view> sim = std::nullopt);
// The same after a filed flight, on a thread of the window's: a failure counts as not due.
bool offer_due_after_flight(const TeachKit& kit, std::string_view title,
                            const std::optional<std::string>& sim) noexcept;
// The offer memory: not before 30 days (after "not now"), 120 days (after a sent proposal).
void remember_later(const TeachKit& kit, std::string_view title);
void remember_sent(const TeachKit& kit, std::string_view title);
std::string offer_text(std::string_view title);
// The built-in profile of the title, or nothing without a title.
std::optional<AircraftProfile> built_in(std::string_view title, std::string_view icao,
                                        std::string_view sim, bool input_events);
// The text shown for a switch.
std::string switch_text(Wizard& wizard, const Snapshot* sample, FieldId key);
// The label before its first bracket, trimmed; the whole label when that is empty.
std::string short_label(std::string_view label);
std::string lever_text(const Wizard& wizard, const Snapshot* sample);
std::string recorded_text(const Wizard& wizard);
std::string flap_note(const Wizard* wizard);

// Keeps a proposal for later: one per title, the newest 5.
void keep_pending(const TeachKit& kit, const Json& proposal);
// Posts the kept proposals on a daemon thread when there are settings, a loaded booking and
// kept proposals; nothing while an earlier posting still runs. True when it started one.
bool send_pending(const TeachKit& kit, bool booking_loaded);
// The posting itself, on the caller's thread.
void post_pending(const TeachKit& kit);

// Keeps the wizard's state (one per title and simulator, the newest 10).
void save_progress(const TeachKit& kit, const Wizard& wizard);
// Takes back the newest kept state of at most 7 days that the wizard accepts.
bool load_progress(const TeachKit& kit, Wizard& wizard);
// Forgets every kept state of the title.
void forget_progress(const TeachKit& kit, std::string_view title);

// ---------------------------------------------------------------- hidden readers

// A reader of the aircraft's own variables for a teaching session.
class HiddenReader {
 public:
  virtual ~HiddenReader() = default;
  // Variable name to its latest value; empty while nothing is read.
  virtual AddonValues values() = 0;
  virtual std::string phase() const = 0;
  virtual void set_phase(std::string_view phase) = 0;
  // Empty when fine; a reader with a discovery behind it counts the discovery's error too.
  virtual std::string error() const = 0;
  virtual void close() = 0;
  // The simulator the reader asks ("msfs" for input events), or empty.
  virtual std::string sim() const { return {}; }
  // The watched names when the reader watches a list of them.
  virtual std::optional<std::vector<std::string>> names() const { return std::nullopt; }
};

// Add-on variables a simulator connection reads by name.
class VariableSource {
 public:
  virtual ~VariableSource() = default;
  // Watches the names (the whole list); throws on failure.
  virtual void watch_lvars(const std::vector<std::string>& names) = 0;
  // The latest value of every watched name that has answered; throws on failure.
  virtual AddonValues addon_values() = 0;
};

// A hidden reader over a source that reads variables by name (X-Plane datarefs, or MSFS input
// events presented as variables).
class Teaching final : public HiddenReader {
 public:
  static constexpr std::size_t kMaxNames = 64;
  Teaching(std::shared_ptr<VariableSource> source, std::vector<std::string> names,
           std::shared_ptr<NameListing> listing = nullptr, std::string sim = "xplane");
  AddonValues values() override;
  std::string phase() const override { return phase_; }
  void set_phase(std::string_view phase) override { phase_ = phase; }
  std::string error() const override { return error_; }
  // The session closes the source.
  void close() override {}
  std::string sim() const override { return sim_; }
  std::optional<std::vector<std::string>> names() const override { return names_; }

 private:
  void watch();
  std::shared_ptr<VariableSource> source_;
  std::vector<std::string> names_;
  std::shared_ptr<NameListing> listing_;
  std::string sim_;
  std::string phase_ = "teach";
  std::string error_;
};

// A MobiFlight runner joined with an input-event reader: the runner's phase and error, the
// runner's values overlaid by the input events'.
class TeachingBoth final : public HiddenReader {
 public:
  TeachingBoth(std::shared_ptr<HiddenReader> runner, std::shared_ptr<HiddenReader> inputs);
  AddonValues values() override;
  std::string phase() const override { return runner_->phase(); }
  void set_phase(std::string_view phase) override { runner_->set_phase(phase); }
  std::string error() const override { return runner_->error(); }
  void close() override;

 private:
  std::shared_ptr<HiddenReader> runner_;
  std::shared_ptr<HiddenReader> inputs_;
};

// What choosing a hidden reader needs of the simulator connection and the program's readers.
class HiddenChannels {
 public:
  virtual ~HiddenChannels() = default;
  // The crew centre's learning list for this source, or nothing for a source without one.
  virtual std::optional<Json> learning_list(crewcentre::CrewCentre& api) = 0;
  // The names of the list whose words all occur in the title, in the dataref form.
  virtual std::vector<std::string> names_for(const Json& list, std::string_view title) = 0;
  // The X-Plane source's address when it is this computer.
  virtual std::optional<std::string> local_host() = 0;
  // The connection's variables by name; nullptr when it reads none.
  virtual std::shared_ptr<VariableSource> variables() = 0;
  // A listing of the X-Plane add-on's datarefs at the host.
  virtual std::shared_ptr<NameListing> xplane_listing(const std::string& host) = 0;
  // The MSFS SimConnect source's input events as variables, with their listing; both null for
  // any other source. Throws when they cannot be set up.
  virtual std::pair<std::shared_ptr<VariableSource>, std::shared_ptr<NameListing>>
  input_events() = 0;
  // Whether MobiFlight discovery serves this source.
  virtual bool discovers() = 0;
  // A MobiFlight runner for the title (client "NorvaneTeach"); throws when it cannot start.
  virtual std::shared_ptr<HiddenReader> mobiflight(std::string_view title) = 0;
};

// The hidden reader for the source and title, or nothing.
std::shared_ptr<HiddenReader> start_hidden(HiddenChannels& channels, std::string_view title,
                                           crewcentre::CrewCentre* api);
// The line about the hidden reader.
std::string hidden_text(HiddenReader* reader, const Wizard* wizard);

// ---------------------------------------------------------------- the session

// The simulator connection of a teaching session.
class TeachSource {
 public:
  virtual ~TeachSource() = default;
  // One sample, or nothing this time; throws with a message for the pilot.
  virtual std::optional<Snapshot> read() = 0;
  virtual void close() = 0;
  // The simulator codes of matching and of proposals.
  virtual std::string sim_code() = 0;
  virtual std::string profile_sim() = 0;
  // The MSFS SimConnect source, which reads input events.
  virtual bool input_events() = 0;
  virtual bool xplane() = 0;
  // What choosing a hidden reader needs; nullptr when this source offers none.
  virtual HiddenChannels* channels() { return nullptr; }
};

// One switch of the session's record.
struct TeachRow {
  std::string name;
  std::string label;
  std::string hint;
  std::string state;
  friend bool operator==(const TeachRow&, const TeachRow&) = default;
};
struct TeachSwitch {
  std::string name;
  std::string label;
  std::string state;
  std::optional<std::string> found;
  friend bool operator==(const TeachSwitch&, const TeachSwitch&) = default;
};
struct TeachChip {
  std::string label;
  bool done = false;
  friend bool operator==(const TeachChip&, const TeachChip&) = default;
};

// What the teaching page shows.
struct TeachState {
  std::string aircraft;
  std::string lever;
  bool ready = false;
  std::string tip;
  std::vector<TeachRow> rows;
  std::vector<TeachChip> chips;
  bool flaps_known = false;
  std::string flap_note;
  int known = 0;
  int done = 0;
  int total = 0;
  std::string recorded;
  std::vector<TeachSwitch> switches;
  std::string hidden;
  bool can_send = false;
  bool sending = false;
  std::string result;
};
// The page's record.
Json to_json(const TeachState& state);

// One teaching session: its own simulator connection read on a thread, a wizard for the first
// aircraft seen, kept progress, and the proposal sent by itself once everything is taught or
// when the session closes with news unsent. Made shared, since its threads hold shares of it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // Opens the source for the simulator choice; throws with a message for the pilot.
  using Opener = std::function<std::shared_ptr<TeachSource>(const std::string& kind)>;
  static std::shared_ptr<Session> make(TeachKit kit, std::string kind, Opener open);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the reader and the profile fetch.
  void start();
  // Takes one sample (the reader calls it).
  void feed(const Snapshot& sample);
  std::optional<std::string> record_flap(std::string_view label);
  std::optional<std::string> find(FieldId key);
  void not_shown(FieldId key);
  void undo_not_shown(FieldId key);
  // Checks the proposal and posts it on a thread; a problem text, or nothing.
  std::optional<std::string> send();
  TeachState snapshot();
  // Sends unsent news, then ends the reader (which closes the source) and closes the reader.
  void close();

 private:
  Session(TeachKit kit, std::string kind, Opener open);
  std::optional<std::string> send(bool at_close);
  void read_loop();
  void fetch_profiles();
  void refresh_texts();

  TeachKit kit_;
  std::string kind_;
  Opener open_;
  std::shared_ptr<StopFlag> stop_ = std::make_shared<StopFlag>();

  std::mutex lock_;
  std::shared_ptr<TeachSource> source_;
  std::unique_ptr<Wizard> wizard_;
  std::string message_;
  std::string lever_;
  std::vector<std::string> switches_;
  bool sending_ = false;
  std::string result_;
  std::optional<Snapshot> sample_;
  std::shared_ptr<HiddenReader> hidden_;
  std::optional<std::vector<AircraftProfile>> known_profiles_;
  bool sent_news_ = false;
  Json saved_;
  bool nothing_to_teach_ = false;
};

}  // namespace acars::aircraft
