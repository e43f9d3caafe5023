/*
 * Carries one booked flight from the wait at the gate through tracking to the filed PIREP, on the
 * caller's thread. `run` calls `set_up` once and then `tick` until it gives kOver, which leads to
 * `end`, or kStopped, which does not. A tick reads a snapshot from `src_`, screens it, feeds
 * `tracker_` and passes one TickState through the steps for cues, pauses, voice, add-ons, logs,
 * saves and reports. `start_tracking` builds the parts those steps use, so the pointers to them
 * are null before it. `close_all` shuts them down once, whether from `end` or from the destructor.
 */
#include "acars/flight/loop/flight_loop.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "acars/base/app.hpp"
#include "acars/base/config.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/flightlog.hpp"
#include "acars/crewcentre/sender.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/loop/flight_saver.hpp"
#include "acars/flight/loop/gate_hold.hpp"
#include "acars/flight/loop/pirep_filing.hpp"
#include "acars/flight/loop/server_clock.hpp"
#include "acars/flight/loop/source_wrappers.hpp"
#include "acars/flight/loop/tod_pause.hpp"
#include "acars/tracking/readings.hpp"
#include "acars/tracking/tracker_state.hpp"

namespace acars::flight {

namespace {

// An unset flag counts as no; calling an empty std::function would throw.
bool ask(const Flag& flag) { return flag && flag(); }

// The crew centre's and the simulator's texts reach the terminal as plain text.
Log stdout_log() {
  return [](const std::string& text) {
    const std::string line = plain_line(text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, so that text shows at once when standard output is a buffered pipe.
    std::fflush(stdout);
  };
}

// The smaller angle in degrees between two directions.
double angle_between(double a, double b) {
  // Takes the short way round the circle: 350 and 10 are 340 apart, which gives 20.
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180 ? 360 - d : d;
}

}  // namespace

// ---------------------------------------------------------------- set-up

FlightLoop::FlightLoop(std::shared_ptr<crewcentre::CrewCentre> client, tracking::Booking booking,
                       std::shared_ptr<sim::Source> source, RunHooks hooks)
    : client_(std::move(client)),
      booking_(std::move(booking)),
      source_(std::move(source)),
      hooks_(std::move(hooks)) {
  // Later code dereferences both pointers without looking, so a missing one ends the construction
  // here.
  if (!client_) throw BadValue("the flight loop needs a crew-centre client");
  if (!source_) throw BadValue("the flight loop needs a source");

  // No clock and a SystemClock both count as real time. With another clock `background_` defaults
  // to false, which keeps the work on the caller's thread unless the hook says otherwise.
  const bool system_clock =
      !hooks_.clock || dynamic_cast<SystemClock*>(hooks_.clock.get()) != nullptr;
  clock_ = hooks_.clock ? hooks_.clock : SystemClock::shared();
  background_ = hooks_.background.value_or(system_clock);
  store_ = hooks_.store ? hooks_.store
                        : std::make_shared<crewcentre::Store>(base::user_folder(), clock_);
  // The default wait holds its own reference to the clock, not to the loop.
  sleep_ = hooks_.sleep ? hooks_.sleep : Sleep([clock = clock_](double s) { clock->sleep(s); });
  log_ = hooks_.pilot.log ? hooks_.pilot.log : stdout_log();
  should_stop_ = [f = hooks_.flags.should_stop] { return ask(f); };
  // Empty when the booking names no departure or no ICAO code; it is used just for the pilot's
  // messages.
  dep_icao_ = booking_.departure() ? booking_.departure()->icao.value_or("") : std::string();
  flight_ = crewcentre::flight_name(booking_);
}

// Ends a flight that was stopped or that failed. After `end` has closed the parts, or before
// tracking started, this does nothing. An exception leaving a destructor would end the program, so
// it is swallowed.
FlightLoop::~FlightLoop() {
  try {
    close_all(false);
  } catch (...) {
  }
}

// The tracker starts on this computer's wall time; outside the demo `start_tracking` then gives it
// the wall clock of `server_clock_`.
std::shared_ptr<FlightTracker> FlightLoop::new_tracker() const {
  auto t = std::make_shared<FlightTracker>([clock = clock_] { return clock->wall(); });
  if (booking_.has_approach_rules()) t->use_approach_rules(booking_.approach_rules());
  t->use_booking(booking_);
  return t;
}

// A co-pilot's flight is never kept, whatever the flag says.
bool FlightLoop::keep_now() const { return ask(hooks_.flags.keep_on_stop) && hooks_.record; }

bool FlightLoop::set_up() {
  const double poll = hooks_.poll_interval;
  // Told before the flight, not found out at the gate.
  if (hooks_.record) {
    // A folder that cannot be written is told to the pilot but does not prevent the flight.
    if (auto problem = store_->write_problem()) {
      log_("Your user folder " + store_->base().string() + " cannot be written (" + *problem +
           "). This flight cannot be saved on this computer: it cannot carry on after a restart, "
           "and a PIREP the crew centre cannot take is printed here for you to file by hand.");
    }
  }
  src_ = source_;
  // For the demo `profiled_` stays null, and the add-on parts are given that null pointer.
  if (source_->simulator_code() != "demo") {
    profiled_ = std::make_shared<ProfiledSource>(source_, detail::profiles(client_.get()),
                                                 hooks_.parts.kit);
    src_ = profiled_;
  }

  if (hooks_.resume) {
    tracker_ = hooks_.resume;
    // Monotonic readings mean nothing after a restart, so the wall and monotonic time of this
    // moment go in together to place the saved positions on this run's clock.
    backlog_ = saved_backlog(store_->load_flight(), booking_, store_->wallclock().wall(),
                             clock_->monotonic());
    std::string line = "Resuming flight " + flight_ + " (" +
                       std::string(tracking::phase_text(tracker_->phase())) + ").";
    if (!backlog_.empty())
      line += " " + std::to_string(backlog_.size()) +
              " unsent positions go to the crew centre once it can be reached.";
    log_(line);
    // A flight that was already done when saved needs no aircraft in place, so it skips the wait.
    if (!tracker_->done() &&
        !wait_near_last_position(*src_, *tracker_, sleep_, log_, should_stop_, poll)) {
      // The member `stopped()` cannot be used yet: it needs `sender_` and `tee_`, which
      // `start_tracking` makes. The loaded backlog is handed back instead, so a kept flight does
      // not lose its unsent positions.
      detail::stopped(
          *store_, booking_, client_.get(), *tracker_, keep_now(), log_,
          detail::wall_backlog(backlog_, store_->wallclock().wall(), clock_->monotonic()));
      return false;
    }
  } else if (!hooks_.record) {
    // A co-pilot can join at any point. In the air or at the arrival the tracker is moved on to
    // match the sample; elsewhere on the ground it starts as a new flight.
    auto joined = wait_to_join(*src_, booking_, sleep_, log_, should_stop_, poll);
    if (!joined) {
      log_("Tracking stopped. Your booking is still open.");
      return false;
    }
    tracker_ = new_tracker();
    if (!joined->on_ground) {
      tracker_->join_in_flight(*joined);
      log_("Joined " + flight_ + " in flight (" +
           std::string(tracking::phase_text(tracker_->phase())) + ").");
    } else if (at_arrival(*joined, booking_)) {
      tracker_->join_on_arrival(*joined);
      log_("Joined " + flight_ + " after landing (" +
           std::string(tracking::phase_text(tracker_->phase())) + ").");
    }
  } else {
    if (!wait_at_departure(*src_, booking_, sleep_, log_, should_stop_, poll)) {
      log_("Tracking stopped. Your booking is still open.");
      return false;
    }
    log_("Aircraft is at " + dep_icao_ + ". Tracking your flight.");
    tracker_ = new_tracker();
  }
  start_tracking();
  return true;
}

// The parts of a flight that is tracked: the flight log, the crew centre's clock, the
// add-on parts, the sender, the cabin and the gate hold.
void FlightLoop::start_tracking() {
  tracker_->set_manual_finish(hooks_.manual_finish);

  std::optional<std::string> support;
  try {
    auto filer = crewcentre::filer_for(*client_);
    support = store_->support_public(filer.get());
  } catch (const std::exception&) {
    // A flight log without the support key is still a flight log.
  }
  flight_log_ = std::make_shared<crewcentre::FlightLog>(crewcentre::FlightLog::folder(*store_),
                                                        booking_, clock_, store_->seal_key(),
                                                        support, std::string(base::kAppVersion));
  flight_log_->start(booking_, hooks_.resume != nullptr);
  // Lines for the pilot now go to the flight log as well; what `set_up` wrote through `log_`
  // before this is not in it.
  tee_ = detail::also_to(log_, flight_log_);

  if (src_->simulator_code() == "demo") {
    // The demo has no server clock either: `server_clock_` stays null, which `tick` checks before
    // renewing it.
    tracker_->set_jump_check(false);
  } else {
    server_clock_ = std::make_unique<ServerClock>(client_, clock_, background_);
    // Synchronised once before the tracker takes its time from it.
    server_clock_->sync();
    tracker_->set_wallclock(server_clock_->wallclock());
  }

  addons_ = std::make_unique<AddonParts>(client_.get(), *src_, profiled_.get(), hooks_.parts, tee_);
  datacheck_ = DataCheck(client_.get(), *src_, background_, clock_, hooks_.parts.open_fsuipc);

  if (hooks_.record) {
    crewcentre::SenderOptions options;
    // Carries on from what the tracker has noted as sent, which a resumed flight brings with it.
    // `unsent`, `steps` and `close_all` write the sender's progress back.
    options.events_sent = tracker_->events_sent();
    options.backlog = backlog_;
    options.clock = clock_;
    options.log = tee_;
    options.on_report = hooks_.pilot.on_report;
    options.on_message = hooks_.pilot.on_message;
    options.background = background_;
    tracking::BookingId booking_id = booking_.id();
    sender_ = std::make_unique<SenderReports>(std::make_shared<crewcentre::PositionSender>(
        client_, booking_id, tracker_, std::move(options)));
    saver_ = std::make_unique<FlightSaver>(store_, booking_, background_);
  } else {
    // A co-pilot gets a sender too, so the steps can call `sender_` without a null check. `saver_`
    // does stay null, so its uses are guarded.
    sender_ = std::make_unique<detail::NoReports>(tracker_->events_sent());
  }

  // Events already in a resumed or joined tracker are not shown again.
  shown_ = tracker_->event_count();

  if (hooks_.pilot.on_cue)
    cues_ = hooks_.parts.cues
                ? hooks_.parts.cues(*tracker_, hooks_.pilot.cue_delays)
                : std::make_unique<cabin::CueTracker>(*tracker_, hooks_.pilot.cue_delays);
  // A copy, which `speak` can drop after a failure without changing the hooks.
  voice_ = hooks_.pilot.on_voice;

  // The last argument is false for a co-pilot and for a flight that was resumed already done.
  hold_ = std::make_unique<GateHold>(
      client_, booking_, clock_, tee_, [f = hooks_.flags.file_now] { return ask(f); },
      hooks_.record && !tracker_->done());
  // Set last: if something above throws, `close_all` must not touch parts that are still null.
  started_ = true;
}

// ---------------------------------------------------------------- stopping

Json FlightLoop::unsent() {
  // Brings the tracker's note of sent events up to date as a side effect. The positions get wall
  // times, so that a later run can read them back through `saved_backlog`.
  tracker_->note_events_sent(sender_->events_sent());
  return detail::wall_backlog(sender_->saved_backlog(), store_->wallclock().wall(),
                              clock_->monotonic());
}

FlightLoop::Tick FlightLoop::stopped() {
  // A save still being written would otherwise land after this one, or after the clear.
  if (saver_) saver_->finish();
  detail::stopped(*store_, booking_, client_.get(), *tracker_, keep_now(), tee_, unsent());
  return Tick::kStopped;
}

// The end steps that always run; a normal end passes the open add-on parts on to completion.
void FlightLoop::close_all(bool normal) {
  // Lets the destructor run after `end` without closing twice.
  if (closed_ || !started_) return;
  // Set before the work, so that a step that throws is not run again from the destructor.
  closed_ = true;
  // On disk before the filing clears the saved flight, or before a failure ends the loop.
  if (saver_) saver_->finish();
  // A normal end gives the sender time for what is left, any other end gives none. A failure here
  // must not keep the flight from being filed.
  try {
    sender_->close(normal ? 5 : 0);
  } catch (...) {
  }
  // Read after the close, since the sender may still have delivered events during it.
  tracker_->note_events_sent(sender_->events_sent());
  datacheck_.close();
  if (!normal) addons_->close();
}

// ---------------------------------------------------------------- the ticks

FlightLoop::Tick FlightLoop::tick() {
  const double poll = hooks_.poll_interval;
  // A parked flight goes on ticking while the gate hold waits.
  if (tracker_->done() && !hold_->waiting()) return Tick::kOver;
  tracker_->set_gate_hold(hold_->active());

  // At the gate a stop with the keep flag ends the hold and leads to filing; anywhere else, or
  // without that flag, the flight is saved or dropped by `stopped`.
  if (ask(hooks_.flags.should_stop)) {
    if (tracker_->done() && keep_now()) {
      hold_->stop();
      return Tick::kOver;
    }
    return stopped();
  }

  // Between ticks, outside the tracker's lock: the tracker's clock never waits on the network.
  if (server_clock_) server_clock_->renew();

  std::optional<Snapshot> got = src_->read();
  // Without data a finished flight has nothing more to wait for and goes to filing; an unfinished
  // one waits for the simulator to return.
  if (!got) {
    if (tracker_->done()) {
      hold_->stop();
      return Tick::kOver;
    }
    // No sample will reach `feed` in this tick, so a tracker that waits for Finish is asked to
    // park on what it already has.
    if (ask(hooks_.flags.finish_requested) && tracker_->waiting_for_finish()) {
      tracker_->request_finish();
      if (tracker_->finish_parked()) return Tick::kOver;
    }
    // Set by the first empty read alone, so the gap is measured from the start of the outage.
    if (std::isnan(no_data_since_)) no_data_since_ = clock_->monotonic();
    sleep_(poll);
    return Tick::kMore;
  }

  // A refused sample does not end an outage. With data lost at 100 s, an unusable sample at 104
  // and a good one at 106, the gap is 6 seconds.
  std::optional<Snapshot> sample = tracking::usable(std::move(got), tracker_->last());
  if (!sample || glitch(*sample)) {
    sleep_(poll);
    return Tick::kMore;
  }
  const Snapshot& s = *sample;

  if (!std::isnan(no_data_since_)) {
    double gap = clock_->monotonic() - no_data_since_;
    tracker_->sim_gap(gap);
    // Cleared before the branch below, which leaves the tick early; otherwise the same gap would
    // be counted again in the next one.
    no_data_since_ = std::numeric_limits<double>::quiet_NaN();
    if (came_back_elsewhere(*tracker_, s, gap)) {
      tracker_->hold_after_gap(gap);
      tee_(
          "The simulator came back somewhere else. Load your aircraft where the flight was and "
          "tracking carries "
          "on.");
      if (!wait_near_last_position(*src_, *tracker_, sleep_, tee_, should_stop_, poll))
        return stopped();
      // The sample from the wrong place is not fed; the next tick reads a fresh one.
      return Tick::kMore;
    }
  }

  bool away = src_->simulator_code() != "demo" && away_from_departure(*tracker_, s, booking_);
  if (away && !told_away_)
    tee_(
        base::t("You're not at {icao}. Load the flight there, on the ground, and tracking "
                "starts by itself.",
                {{"icao", dep_icao_}}));
  // Follows the current state, so the message comes once for each time the aircraft is found away,
  // not in every tick.
  told_away_ = away;
  // Told before `feed`, so that it already holds for this sample.
  tracker_->set_hold_block_off(away);

  // Also before `feed`, so that this sample can already complete the finish.
  if (ask(hooks_.flags.finish_requested) && !tracker_->done()) tracker_->request_finish();

  std::optional<tracking::Phase> changed = tracker_->feed(s);
  // `sample` in the TickState is a reference to this function's local, so no step may keep it
  // beyond the tick. The phase word is read after `feed` and is thus the new phase.
  TickState t{s, changed, std::string(tracking::phase_text(tracker_->phase())), {}, false};
  steps(t);
  return Tick::kMore;
}

// The steps of a tick with a sample, after the tracker took it. A new per-tick step is a
// member taking the TickState, called here in its place.
void FlightLoop::steps(TickState& t) {
  tell_finish(t);
  // Taken once after the feed and shared, because the cues, the cross-check and the voice all need
  // the same moments.
  t.moments = tracker_->take_moments();
  play_cues(t);
  // Comes before `pause_from_phone`, which reads this mark. An unknown online state counts as not
  // online, and the mark is not taken back here.
  if (sender_->online().value_or(false)) tracker_->set_online_seen(true);
  pause_at_top_of_descent(t);
  pause_from_phone(t);
  datacheck_.sample(t.sample, t.word, t.moments);
  speak(t);
  addons_->tick(t.sample, t.changed.has_value(), t.word, tracker_->switches_checked_soon());
  if (hooks_.pilot.on_update) hooks_.pilot.on_update(t.sample, *tracker_);
  flight_log_->position(t.sample, t.word);
  // Follows the steps above, so events they add to the tracker are shown in the same tick.
  show_events(t);
  // Must follow the cues and both pauses, which ask for an immediate save through `cue_played`.
  save(t);
  report(t);
  tracker_->note_events_sent(sender_->events_sent());
  rest();
}

void FlightLoop::tell_finish(TickState&) {
  // Acts on a change in either direction but speaks just when the wait begins, so a wait that ends
  // and begins again is told again.
  if (tracker_->waiting_for_finish() != told_to_finish_) {
    told_to_finish_ = tracker_->waiting_for_finish();
    if (told_to_finish_)
      tee_(base::t("Parked. Set the parking brake or press Finish flight to send your PIREP."));
  }
}

void FlightLoop::play_cues(TickState& t) {
  if (!cues_) return;
  try {
    // A failure in the cues or in the front end's handler ends the cabin sounds, while the
    // tracking goes on.
    for (const cabin::Cue& cue : cues_->update(t.sample, t.moments)) {
      hooks_.pilot.on_cue(cue, *tracker_);
      // Other cue actions do not force a save.
      if (cue.action == cabin::CueAction::kPlay) t.cue_played = true;
    }
  } catch (const std::exception& e) {
    tee_("Cabin sounds stopped for this flight (" + error_kind(e) + ").");
    cues_.reset();
  }
}

void FlightLoop::pause_at_top_of_descent(TickState& t) {
  const Snapshot& s = t.sample;
  // The flags are asked first, so `due` is not consulted for a co-pilot or while the pilot has the
  // pause switched off.
  if (hooks_.record && ask(hooks_.flags.tod_pause) && tod_pause::due(*tracker_, s, booking_)) {
    if (tod_pause::pause(*src_))
      tee_(base::t("Paused at top of descent. Unpause when you're ready."));
    // Set even when the simulator did not take the pause, so the state is saved in both cases.
    t.cue_played = true;
  }
}

void FlightLoop::pause_from_phone(TickState& t) {
  // The crew centre answers 0 while no pause was asked.
  std::optional<std::int64_t> asked = sender_->pause_asked();
  if (asked == 0) asked.reset();
  // The sender can give the same request tick after tick, so it is acted on by its number: 7 is
  // handled once and then ignored until, say, 8 arrives.
  if (hooks_.record && asked && asked != tracker_->phone_pause_id()) {
    tracker_->set_phone_pause_id(asked);
    t.cue_played = true;
    // The request is used up whichever branch runs. The pause itself needs the pilot's permission,
    // an offline booking and a flight that has not been seen online.
    if (!ask(hooks_.flags.phone_pause))
      tee_(base::t("Your phone asked to pause the simulator. Tick it in Settings to allow it."));
    else if (tod_pause::offline(booking_) && !tracker_->online_seen() && tod_pause::pause(*src_))
      tee_(base::t("Paused from your phone."));
  }
}

void FlightLoop::speak(TickState& t) {
  // Taken before the check for a voice, so that alerts do not gather in the tracker when nobody
  // speaks them.
  std::vector<std::string> alerts = tracker_->take_alerts();
  if (!voice_) return;
  try {
    voice_(t.sample, t.moments, alerts, *tracker_);
  } catch (const std::exception& e) {
    tee_("The voice stopped for this flight (" + error_kind(e) + ").");
    voice_ = nullptr;
  }
}

void FlightLoop::show_events(TickState&) {
  for (const tracking::FlightEvent& e : tracker_->events_from(shown_)) tee_(e.text);
  // Moves the mark past what was just shown, so the next tick starts with newer events.
  shown_ = tracker_->event_count();
}

// Every kSaveInterval and on a phase change (at most once per two intervals while sampling
// fast), and at once after a cue or a pause.
void FlightLoop::save(TickState& t) {
  double now = clock_->monotonic();
  // Stays set until a save is made, so a phase change during fast sampling is not forgotten while
  // the save is put off. `last_saved_` starts at minus infinity, which makes the first tick due.
  save_due_ = save_due_ || t.changed.has_value() || now - last_saved_ >= kSaveInterval;
  // A cue or pause passes both waits. A due save goes ahead at normal sampling, but during fast
  // sampling it waits until two intervals have passed since the last one.
  if (hooks_.record && (t.cue_played || (save_due_ && (!tracker_->wants_fast_samples() ||
                                                       now - last_saved_ >= 2 * kSaveInterval)))) {
    // Only the copy is taken here: the record and its text are made off the loop's thread.
    saver_->save(tracking::StateTable::take(*tracker_), client_->base_url(), unsent());
    // The clock is read again because without a background thread the save is written right here
    // and takes time.
    last_saved_ = clock_->monotonic();
    save_due_ = false;
  }
}

void FlightLoop::report(TickState& t) {
  const Snapshot& s = t.sample;
  // Updated for every sample, not just for those that are reported.
  std::optional<double> track = ground_track_.update(s);
  const bool paused = s.paused.value_or(false);
  const double now = clock_->monotonic();
  // Compared with the track last reported, not with the previous sample, so a slow turn adds up:
  // 350 sent and 10 now make 20 degrees to hold against kTurnReportDeg.
  const bool turned = tracking::kAirborne.contains(tracker_->phase()) && track && sent_track_ &&
                      angle_between(*track, *sent_track_) >= kTurnReportDeg;
  // A turn or a change of pause is reported early, but not within kReportMinS of the last report.
  // A phase change does not wait for that.
  const bool soon = now - last_sent_ >= kReportMinS && (turned || paused != sent_paused_);
  if (now - last_sent_ >= hooks_.position_interval || t.changed || soon) {
    sender_->offer(detail::report(s, t.word, track));
    last_sent_ = clock_->monotonic();
    // A report without a track leaves the older one as the base for the next turn.
    if (track) sent_track_ = track;
    sent_paused_ = paused;
  }
}

void FlightLoop::rest() {
  const double poll = hooks_.poll_interval;
  // Fast sampling can shorten the wait but not lengthen a poll interval that is already shorter. A
  // finished flight without an active hold does not sleep, so the next tick follows at once.
  if (!tracker_->done())
    sleep_(tracker_->wants_fast_samples() ? std::min(poll, tracking::kFastSampleS) : poll);
  else if (hold_->active())
    sleep_(poll);
}

// ---------------------------------------------------------------- the end

std::optional<Json> FlightLoop::end() {
  // A tick can end the flight after it passed an active hold to the tracker, so the mark is
  // cleared before the completion.
  tracker_->set_gate_hold(false);
  close_all(true);

  if (!hooks_.record) {
    // `close_all(true)` left the add-on parts open for the completion, which a co-pilot does not
    // reach.
    addons_->close();
    datacheck_.close();
    tee_(
        "At the gate. The captain's ACARS files the PIREP; your copy goes on your record with it.");
    flight_log_->close();
    return std::nullopt;
  }

  CompletionParts parts = addons_->completion(hooks_.pilot.notes);
  // The cross-check was closed above, so its result no longer changes.
  parts.datacheck = datacheck_.result();
  Json pirep = complete_pirep(*tracker_, *src_, parts, tee_);

  FilingHooks filing;
  filing.log = tee_;
  // Left empty without an `on_filed` hook; the filed line then goes through `filing.log`, which
  // also writes to the flight log.
  if (hooks_.pilot.on_filed) filing.filed = detail::also_to(hooks_.pilot.on_filed, flight_log_);
  // Shares ownership of the flight log, so it can be closed from within the filing.
  filing.close_log = [flight_log = flight_log_] { flight_log->close(); };
  // A plain pointer: the front end must keep the flag alive until the filing returns.
  filing.stop = hooks_.flags.filing_stop;
  filing.should_stop = [f = hooks_.flags.should_stop] { return ask(f); };
  return file_flight(*store_, *client_, booking_, std::move(pirep), filing);
}

// ---------------------------------------------------------------- run

std::optional<Json> run(std::shared_ptr<crewcentre::CrewCentre> client,
                        const tracking::Booking& booking, std::shared_ptr<sim::Source> source,
                        RunHooks hooks) {
  // A local, so each way out of this function, exceptions included, runs the destructor that
  // closes what is still open.
  FlightLoop loop(std::move(client), booking, std::move(source), std::move(hooks));
  if (!loop.set_up()) return std::nullopt;
  for (;;) {
    // The `break` for kMore leaves just the switch, and the loop ticks again.
    switch (loop.tick()) {
      case FlightLoop::Tick::kMore:
        break;
      case FlightLoop::Tick::kOver:
        return loop.end();
      case FlightLoop::Tick::kStopped:
        return std::nullopt;
    }
  }
}

}  // namespace acars::flight
