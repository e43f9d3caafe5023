/*
 * Turns flight samples and their named moments into instructions to play, cancel, hold or release
 * cabin announcements. For each sample, update() first settles whether playback is blocked, then
 * lets moments and altitude crossings queue cues through trigger() or end them through event(),
 * and finally release() hands out what is due. A cue waits in `pending` and moves to the tracker's
 * played list once it is released, expires or is skipped, and that list keeps it from coming
 * twice. Samples must arrive in time order, since due times and deadlines are compared with the
 * sample's own clock.
 */
#include "acars/cabin/cues.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "acars/common/text.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::cabin {

using tracking::Phase;

namespace {

std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < kCues.size(); ++i)
    if (kCues[i].cue == name) return i;
  // The table size means not found; release() also uses it to sort unknown names last.
  return kCues.size();
}

// One index serves both tables because the header asserts at compile time that they have the same
// order.
const CueRule* rule_of(std::string_view name) {
  std::size_t i = index_of(name);
  return i < kCaptions.size() ? &kCaptions[i] : nullptr;
}

bool has(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool in_phase(Phase p, std::initializer_list<Phase> set) {
  return std::find(set.begin(), set.end(), p) != set.end();
}

constexpr std::string_view kGoAround = "go_around";

}  // namespace

std::string_view cue_action_text(CueAction action) noexcept {
  switch (action) {
    case CueAction::kPlay:
      return "play";
    case CueAction::kCancel:
      return "cancel";
    case CueAction::kHold:
      return "hold";
    case CueAction::kRelease:
      return "release";
  }
  return "";
}

std::string caption_of(std::string_view name) {
  if (const CueRule* r = rule_of(name)) return std::string(r->caption);
  std::string words = ascii_lower(name);
  std::replace(words.begin(), words.end(), '_', ' ');
  if (!words.empty()) words[0] = ascii_upper(words.substr(0, 1))[0];
  return words;
}

std::vector<std::string> backfill(tracking::Phase phase) {
  std::vector<std::string> out;
  for (const auto& c : kCues)
    if (c.phase && *c.phase < phase) out.emplace_back(c.cue);
  return out;
}

CueTracker::CueTracker(tracking::FlightTracker& tracker, const std::optional<CueDelays>& delays)
    : tracker(tracker) {
  // Values outside the range are dropped, not clamped, so such a cue falls back to no delay.
  if (delays)
    for (const auto& [name, seconds] : *delays)
      if (seconds >= 0 && seconds <= 600) this->delays.emplace(name, seconds);
  // Fills the list now, so that cues of phases already flown count as played before the first
  // sample.
  played_list();
  fresh = !tracker.last().has_value();
  // A flight resumed after block-off must not raise the block-off event again.
  block_off_seen = tracker.block_off().has_value();
}

std::vector<std::string>& CueTracker::played_list() {
  // A tracker restored without a list, or joined after the scheduler was made, counts the
  // cues of the phases already flown.
  return tracker.played_cues(backfill);
}

const std::vector<std::string>& CueTracker::played() const {
  static const std::vector<std::string> kNone;
  return tracker.cues_played() ? *tracker.cues_played() : kNone;
}

bool CueTracker::done_already(std::string_view name) {
  const auto& list = played_list();
  // The go-around may come twice, counting both played and waiting ones; the other cues come once.
  if (name == kGoAround) {
    auto n = std::count(list.begin(), list.end(), name) +
             std::count_if(pending.begin(), pending.end(),
                           [&](const Pending& p) { return p.name == name; });
    return n >= kMaxGoArounds;
  }
  return has(list, name) || std::any_of(pending.begin(), pending.end(),
                                        [&](const Pending& p) { return p.name == name; });
}

void CueTracker::trigger(std::string_view name, double now) {
  if (done_already(name)) return;
  if (skipping) {
    // Under time acceleration the cue is used up without a sound, so it can't come late when the
    // rate drops.
    played_list().emplace_back(name);
    return;
  }
  auto d = delays.find(name);
  double due = now + (d == delays.end() ? 0.0 : d->second);
  std::optional<double> deadline;
  // The deadline runs from the due time, not from the trigger: pushback triggered at 1,000 s with
  // a 30 s delay is due at 1,030 and lapses after 1,150.
  if (const CueRule* r = rule_of(name); r && r->ttl_s) deadline = due + *r->ttl_s;
  // Cues dropped here are not marked as played, so a later moment can still trigger them.
  if (name == kGoAround)
    std::erase_if(pending, [](const Pending& p) { return p.name != kGoAround; });
  pending.push_back({std::string(name), due, deadline});
}

void CueTracker::late(std::string_view name, double now) {
  for (Pending& p : pending)
    if (p.name == name) p.deadline = now + kLateTtl;
}

void CueTracker::event(CueEvent what, double now, std::vector<Cue>& out) {
  for (const CueRule& r : kCaptions) {
    if (r.until != what) continue;
    // A cue still waiting just vanishes, without a cancel; only one already handed out needs the
    // front end told, because it may be queued or playing there.
    std::erase_if(pending, [&](const Pending& p) { return p.name == r.cue; });
    if (has(played_list(), r.cue)) {
      Cue c;
      c.action = CueAction::kCancel;
      c.name = std::string(r.cue);
      c.stop = r.stopped_at_until;
      out.push_back(std::move(c));
    }
  }
  if (what == CueEvent::kParked) late("arrival", now);
  if (what == CueEvent::kTaxiOut) late("doors_closed", now);
}

// Each direction must be armed on the far side of a 300 ft band before it can fire, so level
// flight wobbling around 10,000 ft triggers nothing new. A climb seen at 9,600 ft arms, and 10,050
// ft at +1,500 fpm then fires after_takeoff; 10,400 ft arms the descent, and 9,950 ft at -800 fpm
// fires descent_10k.
void CueTracker::crossings(const tracking::Snapshot& s) {
  const Phase ph = tracker.phase();
  if (s.on_ground || !in_phase(ph, {Phase::kTakeoff, Phase::kClimb, Phase::kCruise, Phase::kDescent,
                                    Phase::kApproach}))
    return;
  if (s.altitude_ft < kTenKFt - kHysteresisFt) climb_armed = true;
  if (s.altitude_ft > kTenKFt + kHysteresisFt) descent_armed = true;
  if (climb_armed && s.altitude_ft >= kTenKFt && s.vs_fpm > -kHysteresisFt &&
      in_phase(ph, {Phase::kTakeoff, Phase::kClimb, Phase::kCruise})) {
    climb_armed = false;
    trigger("after_takeoff", s.t);
  }
  if (descent_armed && s.altitude_ft <= kTenKFt && s.vs_fpm < kHysteresisFt &&
      in_phase(ph, {Phase::kCruise, Phase::kDescent, Phase::kApproach})) {
    descent_armed = false;
    trigger("descent_10k", s.t);
  }
}

void CueTracker::release(double now, bool flushing, std::vector<Cue>& out) {
  auto& list = played_list();
  std::erase_if(pending, [&](const Pending& p) {
    // An expired cue counts as played, which keeps a repeated moment from bringing it back.
    if (!p.deadline || !(*p.deadline < now)) return false;
    list.push_back(p.name);
    return true;
  });
  while (!pending.empty()) {
    auto key = [](const Pending& p) {
      // The go-around sorts first, then the earliest due time, then table order, which puts
      // doors_closed before pushback when both are due together.
      return std::make_tuple(p.name != kGoAround, p.due, index_of(p.name));
    };
    auto next =
        std::min_element(pending.begin(), pending.end(),
                         [&](const Pending& a, const Pending& b) { return key(a) < key(b); });
    if (next->due > now) return;
    const bool go_around = next->name == kGoAround;
    // Ordinary cues keep 10 s between releases. The go-around ignores the gap but restarts it for
    // those behind it.
    if (!go_around && !flushing && last_release && now - *last_release < kMinGapS) return;
    Pending p = std::move(*next);
    pending.erase(next);
    list.push_back(p.name);
    last_release = now;
    Cue c;
    c.action = CueAction::kPlay;
    c.name = p.name;
    // Hands over the time left until the deadline, at least 1 s: a deadline of 1,150 at 1,040 s
    // gives 110.
    c.ttl_s = std::max(1.0, p.deadline ? *p.deadline - now : kDefaultTtl);
    c.interrupt = go_around;
    out.push_back(std::move(c));
    if (!go_around && !flushing) return;
  }
}

std::vector<Cue> CueTracker::update(const tracking::Snapshot& s,
                                    const std::vector<std::string>& moments) {
  std::vector<Cue> out;
  const double now = s.t;

  // Blocking.
  const bool is_frozen = !s.paused && previous && !s.on_ground && !previous->on_ground &&
                         s.lat == previous->lat && s.lon == previous->lon &&
                         s.altitude_ft == previous->altitude_ft;
  frozen = is_frozen ? frozen + 1 : 0;
  previous = s;
  skipping = s.sim_rate && *s.sim_rate > 1.01;
  const bool blocked =
      s.paused.value_or(false) || s.slew.value_or(false) || frozen >= kFrozenSamples || skipping;
  // Hold and release are sent on a change only, not with every blocked sample.
  if (blocked != held) {
    held = blocked;
    Cue c;
    c.action = blocked ? CueAction::kHold : CueAction::kRelease;
    out.push_back(std::move(c));
  }

  // Announcements missed under time acceleration are never played later.
  if (skipping) {
    auto& list = played_list();
    for (const Pending& p : pending) list.push_back(p.name);
    pending.clear();
  }

  // A new flight at the gate starts with boarding.
  if (fresh && !first_handled && s.ready != false) {
    first_handled = true;
    if (s.on_ground && s.groundspeed_kt < 1 && !tracker.block_off() && !has(moments, "boarding"))
      trigger("boarding", now);
  }

  // Moments.
  for (const std::string& m : moments) {
    if (m == "boarding") {
      trigger("boarding", now);
    } else if (m == "engines_started") {
      if (s.on_ground && !tracker.block_off()) trigger("doors_closed", now);
    } else if (m == "pushback") {
      trigger("doors_closed", now);
      trigger("pushback", now);
    } else if (m == "taxi_out") {
      trigger("doors_closed", now);
      // Must follow the doors_closed trigger: the event gives the waiting cue its 60 s deadline,
      // and a cue queued afterwards would miss it.
      event(CueEvent::kTaxiOut, now, out);
      trigger("safety", now);
    } else if (m == "takeoff_roll") {
      event(CueEvent::kTakeoffRoll, now, out);
      trigger("takeoff_seats", now);
    } else if (m == "liftoff") {
      event(CueEvent::kTakeoffRoll, now, out);
      trigger("takeoff_seats", now);
      late("takeoff_seats", now);
    } else if (m == "top_of_climb") {
      // A cruise below 10,000 ft never makes the climb crossing, so the cue is triggered here.
      if (s.altitude_ft < kTenKFt) trigger("after_takeoff", now);
      trigger("cruise", now);
    } else if (m == "top_of_descent") {
      event(CueEvent::kTopOfDescent, now, out);
      trigger("top_of_descent", now);
      if (s.altitude_ft < kTenKFt) trigger("descent_10k", now);
    } else if (m == "approach") {
      event(CueEvent::kApproach, now, out);
      seats_armed = true;
    } else if (m == "go_around") {
      seats_armed = false;
      trigger("go_around", now);
    } else if (m == "touchdown") {
      seats_armed = false;
      event(CueEvent::kTouchdown, now, out);
    } else if (m == "vacated") {
      trigger("arrival", now);
    } else if (m == "parked") {
      event(CueEvent::kParked, now, out);
      trigger("gate", now);
    }
  }

  // Block-off.
  if (!block_off_seen && tracker.block_off()) {
    block_off_seen = true;
    event(CueEvent::kBlockOff, now, out);
  }

  // The 10,000 ft crossings.
  crossings(s);

  // Seats for landing.
  if (seats_armed && !s.on_ground &&
      (!s.agl_ft || *s.agl_ft <= kSeatsLandingAglFt || s.gear_down == true)) {
    seats_armed = false;
    trigger("approach", now);
  }

  // Release; at the gate every due cue goes at once.
  if (!blocked) release(now, tracker.done(), out);
  return out;
}

}  // namespace acars::cabin
