#pragma once
// Working fields of the event narration; the tracker holds one as `narration_`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/aircraft_types.hpp"
#include "acars/tracking/narration_tables.hpp"
#include "acars/tracking/saved_order.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// A narrated value: a switch's flag, or a mode value or squawk code.
struct SwitchValue {
  // Whether it is an on/off value (`on`) rather than a text (`text`).
  bool is_flag = true;
  bool on = false;
  std::string text;
  friend bool operator==(const SwitchValue&, const SwitchValue&) = default;
};

// One debounced switch, state, mode or squawk.
struct SwitchSlot {
  // A baseline exists (the first value was seen).
  bool seen = false;
  // The value last narrated: the steady state the rule checks read.
  SwitchValue logged;
  // The value waiting to hold for kSwitchSteadyS.
  SwitchValue pending;
  // Sample time at which `pending` began. A sample time like block_off: a resume must
  // move it onto the new clock (shift_times), or a pending change logs at the wrong time.
  double since = 0;
  // Where the aircraft was when `pending` began: "on the ground" or "at FL350".
  std::string where;
  friend bool operator==(const SwitchSlot&, const SwitchSlot&) = default;
};

// Slots of `_switches`: kSwitchNames, then kStateNames, then the two mode readings and the squawk.
inline constexpr std::size_t kStateSlot0 = kSwitchNames.size();
inline constexpr std::size_t kTransponderModeSlot = kStateSlot0 + kStateNames.size();
inline constexpr std::size_t kSeatbeltsModeSlot = kTransponderModeSlot + 1;
inline constexpr std::size_t kSquawkSlot = kSeatbeltsModeSlot + 1;
inline constexpr std::size_t kSwitchSlots = kSquawkSlot + 1;
static_assert(kSwitchSlots == 33);

// The sample field a slot follows ("beacon", ..., "transponder_mode", "seatbelts_mode", "squawk").
std::string_view switch_slot_field(std::size_t slot) noexcept;
// The slot of a field; kSwitchSlots when the narration does not follow it.
std::size_t switch_slot_of(std::string_view field) noexcept;

// A flap lever's names: the sample's own list, or a table lever. Views what it was made
// from; valid while that sample (or the table) lives.
class LeverView {
 public:
  LeverView() = default;
  explicit LeverView(const std::vector<std::string>* own) : own_(own) {}
  explicit LeverView(Lever table) : table_(table) {}
  std::size_t size() const noexcept { return own_ ? own_->size() : table_.size(); }
  bool empty() const noexcept { return size() == 0; }
  std::string_view operator[](std::size_t i) const noexcept {
    return own_ ? std::string_view((*own_)[i]) : table_[i];
  }
  // Whether the names came with the sample.
  bool own() const noexcept { return own_ != nullptr; }
  // The lever index `ratio` stands at (within 0.03 of a detent), or nothing.
  std::optional<int> index_of(std::optional<double> ratio) const;
  bool airbus_six() const noexcept;

 private:
  const std::vector<std::string>* own_ = nullptr;
  Lever table_;
};

class NarrationPart {
 public:
  // The slot of a followed field, or nullptr.
  const SwitchSlot* switch_state(std::string_view field) const noexcept;
  // The steady (last narrated) value of an on/off switch or state; empty before its baseline.
  std::optional<bool> steady_switch(std::string_view field) const noexcept;
  // Moves the pending `since` times onto a new sample clock.
  void shift_times(double shift_s) noexcept;

  // ---- steps of feed
  // Flap lever names and the aircraft type in use (before the phase chain); remembers the
  // names for `sample_lever`.
  void flap_names(TrackerCore& core, const Snapshot& s);
  // Narration of changes, top-of-descent confirmation, speed limit, impact and take-off roll
  // watchers. `last` still holds the previous sample.
  void step(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s);

  // Narrates a phase change from `before` to the current phase.
  void narrate_phase_change(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s);
  // Notes the flap setting for a moment (takeoff, landing, parked).
  void note_flaps(TrackerCore& core, std::string_view moment, const Snapshot& s);
  // The lever's names for this sample: its own list, else the type's; refreshes the type in
  // use and stores the names found in `flaps_names`. Empty when no names are known.
  LeverView lever_names(TrackerCore& core, const Snapshot& s);
  // lever_names again for the sample flap_names was last given: what it found then while the
  // type in use is still the same (a second call would find the same and change nothing).
  LeverView sample_lever(TrackerCore& core, const Snapshot& s);

  // A take-off that did not last: its flaps are forgotten.
  void forget_flaps(std::string_view moment);

  // ---- read by the other parts, the tracker and the tests
  // Moment (takeoff, landing, parked) to the flap index and to the lever's label.
  const SavedMap<std::int64_t>& flaps_at() const noexcept { return flaps_at_; }
  const SavedMap<std::string>& flaps_labels() const noexcept { return flaps_labels_; }
  bool settled() const noexcept { return settled_; }
  const std::array<SwitchSlot, kSwitchSlots>& switches() const noexcept { return switches_; }
  const std::optional<double>& flaps_reported() const noexcept { return flaps_reported_; }
  const std::optional<std::string>& flap_label_reported() const noexcept {
    return flap_label_reported_;
  }
  const std::optional<double>& spoilers_reported() const noexcept { return spoilers_reported_; }
  bool final_logged() const noexcept { return final_logged_; }
  bool brake_set_seen() const noexcept { return brake_set_seen_; }

 private:
  friend struct StateTable;
  friend class FlightTracker;
  friend struct TrackerProbe;
  friend void to_json(Json& j, const NarrationPart& w);
  friend void from_json(const Json& j, NarrationPart& w);
  // The narration of one sample (tracker_narration.cpp).
  struct Narrator;

  // The aircraft's state has been narrated ("Aircraft ready").
  bool settled_ = false;
  // Field name to [logged, pending, since, where], one slot per followed field.
  std::array<SwitchSlot, kSwitchSlots> switches_{};
  // The flap lever position last narrated.
  std::optional<double> flaps_reported_;
  // The flap label last narrated; "" while an Airbus 1 or 1+F setting still moves.
  std::optional<std::string> flap_label_reported_;
  // The spoiler handle position last narrated while deployed.
  std::optional<double> spoilers_reported_;
  // A speed-limit breach below 10,000 ft is in progress.
  bool overspeed_ = false;
  // Final approach narrated for this approach; top of climb narrated in this flight.
  bool final_logged_ = false, toc_logged_ = false;
  // The parking brake was seen being set.
  bool brake_set_seen_ = false;
  // Saved as `flaps_at` and `flaps_labels`.
  SavedMap<std::int64_t> flaps_at_;
  SavedMap<std::string> flaps_labels_;

  // Not saved: the last title handed to guess_type, so a title is guessed once.
  std::string guessed_title_;
  bool guess_tried_ = false;
  // Not saved: what flap_names found for its sample, and the type in use it left.
  struct SampleLever {
    const Snapshot* sample = nullptr;
    std::optional<std::string> icao;
    LeverView names;
  };
  SampleLever sample_lever_;
};

// The saved form: {_settled, _switches: {field: [logged, pending, since, where]}, _flaps_reported,
// _flap_label_reported, _spoilers_reported, _overspeed, _final_logged, _toc_logged,
// _brake_set_seen}.
void to_json(Json& j, const NarrationPart& w);
// Takes what it can from a saved form; keys missing or of the wrong type keep their value.
void from_json(const Json& j, NarrationPart& w);

// Flap lever helpers of the narration, also read by the placard check.
// The lever stands where no named detent (and no simulator detent) explains it.
bool lever_unclear(const TrackerCore& core, const Snapshot& s);
// The lever's label now ("1+F", "UP", ...); "" when unclear or unknown.
std::string flap_label(const TrackerCore& core, const Snapshot& s);

}  // namespace acars::tracking
