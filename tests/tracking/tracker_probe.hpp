/*
 * Gives part tests direct hold of a FlightTracker's state, core and parts, and lets them run one
 * part step with the tracker as the only context. TrackerProbe reaches the members, state_of,
 * core_of and parts_of shorten the way to it, and the wrappers further down pass core and parts on
 * to the step under test. What the accessors return refers into the tracker, so a write through it
 * changes that tracker, which must outlive it. A wrapper runs its step without a feed, so a test
 * first sets whatever phase, last sample or mark the step reads.
 */
#pragma once
// Test-only access to a tracker's private state, for the set-ups of part tests that no sample
// sequence or saved state reaches (a phase held still while one part is driven, a context for
// a recorder fed by hand). Production code never defines TrackerProbe.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// The member reads stay inside this struct's functions because C++ grants access to private
// members by friendship, and a free function or a test's lambda would not share it.
struct TrackerProbe {
  // The fields the part rigs set by hand, by reference.
  struct GroundFields {
    bool& missed;
    bool& left_ground;
  };
  struct TrackFields {
    std::optional<double>& track_t;
  };
  struct StatsFields {
    std::optional<BurnSegment>& burn;
    std::vector<EngineEvent>& engine_events;
    std::optional<EngineStart>& engines_at_start;
    FlightFacts& facts;
  };
  struct NarrationFields {
    SavedMap<std::int64_t>& flaps_at;
    SavedMap<std::string>& flaps_labels;
  };

  struct ChecksFields {
    std::array<bool, kCheckCount>& tripped;
    std::optional<double>& fuel_low;
    std::optional<std::pair<double, double>>& ground_rise;
    std::optional<std::pair<double, double>>& taxi_window;
    bool& taxi_in_judged;
    std::optional<double>& sim_rate_memory;
  };

  // A write through this reference sets the bare field: assigning phase logs no event and sets no
  // mark.
  static TrackerState& state(FlightTracker& tr) noexcept { return tr.st_; }
  // What the parts' steps take: the core and the other parts.
  static TrackerCore& core(FlightTracker& tr) noexcept { return tr; }
  // The flight record's readers that only tests call.
  static const TrackerCore& core(const FlightTracker& tr) noexcept { return tr; }
  static Parts& parts(FlightTracker& tr) noexcept { return tr.parts_; }
  // The two fields() overloads are told apart by the part's type, so a part that stands alone,
  // outside a tracker, can be opened too.
  static StatsFields fields(StatsPart& w) noexcept {
    return {w.burn_, w.engine_events_, w.engines_at_start_, w.facts_};
  }
  // Returns the optional itself, not the record in it, so a test can also clear it or put a new
  // record in.
  static std::optional<AircraftRecord>& aircraft(FlightTracker& tr) noexcept {
    return tr.parts_.watchers.aircraft_;
  }
  static NarrationFields narration(FlightTracker& tr) noexcept {
    return {tr.parts_.narration.flaps_at_, tr.parts_.narration.flaps_labels_};
  }
  static ChecksFields fields(ChecksPart& w) noexcept {
    // Filled by position: the order must follow ChecksFields. fuel_low and sim_rate_memory share a
    // type, as do ground_rise and taxi_window, so a swapped pair would still compile and bind the
    // wrong fields.
    return {w.tripped_,     w.fuel_low_,       w.ground_rise_,
            w.taxi_window_, w.taxi_in_judged_, w.sim_rate_memory_};
  }
  static GroundFields ground(FlightTracker& tr) noexcept {
    // Both members are bool, so here too only the order keeps missed and left_ground apart.
    return {tr.parts_.ground.missed_, tr.parts_.ground.left_ground_};
  }
  static TrackFields track(FlightTracker& tr) noexcept { return {tr.parts_.track.track_t_}; }
  static StatsFields stats(FlightTracker& tr) noexcept { return fields(tr.parts_.stats); }
  // A reference to the pointer, so a test can replace or reset the tracker's watch as well as
  // change the object it points to.
  static std::shared_ptr<ArrivalWatch>& watch(FlightTracker& tr) noexcept {
    return tr.parts_.watch;
  }
  static bool& waiting_for_finish(FlightTracker& tr) noexcept {
    return tr.parts_.ground.waiting_for_finish_;
  }
};

inline TrackerState& state_of(FlightTracker& tr) noexcept { return TrackerProbe::state(tr); }
inline TrackerCore& core_of(FlightTracker& tr) noexcept { return TrackerProbe::core(tr); }
inline const TrackerCore& core_of(const FlightTracker& tr) noexcept {
  return TrackerProbe::core(tr);
}
inline Parts& parts_of(FlightTracker& tr) noexcept { return TrackerProbe::parts(tr); }

// The parts' functions driven on a whole tracker, as the part tests call them.
inline bool measurable(FlightTracker& tr, Check code, bool has_value) {
  // core_of is needed for more than the type: with tr itself as the argument this wrapper would be
  // the best match again and call itself without end.
  return measurable(core_of(tr), code, has_value);
}
inline void trip(FlightTracker& tr, Check code, const Said& text) { trip(core_of(tr), code, text); }
template <class MakeText>
bool edge(FlightTracker& tr, Check code, bool has_value, bool active, MakeText&& make_text) {
  // make_text is handed on uncalled, keeping its value category, so whether a text gets built is
  // left to the core's edge.
  return edge(core_of(tr), parts_of(tr).rules, code, has_value, active,
              std::forward<MakeText>(make_text));
}
// Goes through the tracker's own const accessor, since parts_of takes a mutable tracker and this
// reader should work on a const one.
inline std::optional<std::int64_t> check_count(const FlightTracker& tr, Check code) {
  return tr.checks().count(code);
}
inline void refuel_at_lift_off(FlightTracker& tr) {
  parts_of(tr).rules.refuel_at_lift_off(core_of(tr));
}
inline void touchdown_tail_strike_check(FlightTracker& tr, const Snapshot& s) {
  parts_of(tr).rules.touchdown_tail_strike_check(core_of(tr), s);
}
inline void touchdown_checks(FlightTracker& tr, const Snapshot& figures) {
  parts_of(tr).rules.touchdown_checks(core_of(tr), figures);
}
inline void note_touchdown(FlightTracker& tr, const Snapshot& s, bool missed) {
  parts_of(tr).landing.note_touchdown(core_of(tr), parts_of(tr), s, missed);
}
inline void log_missed_landing(FlightTracker& tr) { log_missed_landing(core_of(tr)); }
inline void relabel_touchdown(FlightTracker& tr, std::string_view from, std::string_view to) {
  relabel_touchdown(core_of(tr), from, to);
}
inline void note_bounce(FlightTracker& tr, const Snapshot& s, double vs_fpm,
                        const Snapshot& figures) {
  note_bounce(core_of(tr), s, vs_fpm, figures);
}
inline void sim_touchdown_rate(FlightTracker& tr, const Snapshot& s, bool after) {
  parts_of(tr).landing.sim_touchdown_rate(core_of(tr), parts_of(tr), s, after);
}
inline bool sim_touchdown_figures(FlightTracker& tr, const Snapshot& s) {
  return parts_of(tr).landing.sim_touchdown_figures(core_of(tr), parts_of(tr), s);
}
inline std::optional<double> gate_height(FlightTracker& tr, const Snapshot& s) {
  return gate_height(core_of(tr), s);
}
inline std::int64_t reported_landing_rate(FlightTracker& tr) {
  return reported_landing_rate(core_of(tr));
}
inline std::string reported_landing_source(FlightTracker& tr) {
  return reported_landing_source(core_of(tr));
}
inline void note_impact(FlightTracker& tr, const Snapshot& s, const Snapshot* prev) {
  parts_of(tr).watchers.note_impact(core_of(tr), s, prev);
}
inline void note_roll(FlightTracker& tr, const Snapshot& s, const Snapshot* prev) {
  parts_of(tr).watchers.note_roll(core_of(tr), s, prev);
}
inline std::optional<double> roll_start_fuel(const FlightTracker& tr) {
  return tr.watchers_work().roll_start_fuel();
}
// A title is enough to fill the aircraft record and log its "Aircraft: " line; a title of 200
// characters is kept as 128.
inline void note_aircraft(FlightTracker& tr, const Snapshot& s) {
  parts_of(tr).watchers.note_aircraft(core_of(tr), parts_of(tr), s);
}

}  // namespace acars::tracking
