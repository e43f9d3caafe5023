/*
 * Flies one booking in a single polling loop over a simulator source. The set-up resumes, joins or
 * starts a tracker, then builds the store, flight log, sender and add-on parts around it. A tick
 * reads a sample, drops it if unusable, feeds the tracker, and passes the resulting phase,
 * moments, alerts and events on to the cues, voice, log, saved flight and sender. The tracker is
 * the shared state, and the sender's count of sent events is written back to it. After the loop
 * the sender closes first, completion then reads the add-on parts while they are still open, and
 * filing comes last; a co-pilot's run ends before completion.
 */
#include "acars/flight/client.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include "acars/base/app.hpp"
#include "acars/base/config.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"
#include "acars/crewcentre/api.hpp"
#include "acars/crewcentre/flightlog.hpp"
#include "acars/crewcentre/sender.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/client_filing.hpp"
#include "acars/flight/client_sources.hpp"
#include "acars/flight/tod_pause.hpp"
#include "acars/tracking/readings.hpp"

namespace acars::flight {

namespace {

// An unset flag answers no; calling an empty std::function would throw.
bool ask(const Flag& flag) { return flag && flag(); }

// Only the project's own errors carry a kind. Any other exception is told as "Error", so its text
// does not reach the pilot's line.
std::string kind_of(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->kind();
  return "Error";
}

// Flushes after each line, so progress shows at once even when standard output is a pipe and would
// otherwise be buffered.
Log stdout_log() {
  return [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
}

// The smaller angle in degrees between two directions.
double angle_between(double a, double b) {
  // For 350 and 10 the difference is 340, which is over 180, so the result is 360 - 340 = 20.
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180 ? 360 - d : d;
}

// An empty title counts as none, so the steps that start once per title keep waiting for a real
// one.
std::optional<std::string> title_of(const Snapshot& s) {
  if (s.aircraft_title && !s.aircraft_title->empty()) return s.aircraft_title;
  return std::nullopt;
}

// Runs `fn` on scope exit unless it was already run; never lets a failure out.
class AtExit {
 public:
  explicit AtExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  // Runs whatever it was given at each scope exit; running once is up to the function itself, as
  // close_all does with its closed flag. An exception leaving a destructor during unwinding would
  // end the program, hence the catch.
  ~AtExit() {
    try {
      if (fn_) fn_();
    } catch (...) {
    }
  }
  // A copy would run the function a second time.
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  std::function<void()> fn_;
};

// Drops a failure to close, so that the parts after this one still get closed. The pointer is null
// afterwards, which makes a second call do nothing.
template <class T>
void close_quietly(std::shared_ptr<T>& part) {
  if (!part) return;
  try {
    part->close();
  } catch (...) {
  }
  part.reset();
}

}  // namespace

std::optional<Json> run(std::shared_ptr<crewcentre::CrewCentre> client, const Json& booking,
                        std::shared_ptr<sim::Source> source, RunHooks hooks) {
  if (!client) throw ValueError("the flight loop needs a crew-centre client");
  if (!source) throw ValueError("the flight loop needs a source");

  // ---- set-up
  const bool system_clock = !hooks.clock || dynamic_cast<SystemClock*>(hooks.clock.get()) != nullptr;
  std::shared_ptr<Clock> clock = hooks.clock ? hooks.clock : SystemClock::shared();
  const bool background = hooks.background.value_or(system_clock);
  std::shared_ptr<crewcentre::Store> store =
      hooks.store ? hooks.store : std::make_shared<crewcentre::Store>(base::user_folder(), clock);
  // The lambda holds its own share of the clock, so the wait stays valid wherever the function is
  // copied.
  const Sleep sleep = hooks.sleep ? hooks.sleep : Sleep([clock](double s) { clock->sleep(s); });
  const Log log = hooks.log ? hooks.log : stdout_log();
  const ShouldStop should_stop = [f = hooks.should_stop] { return ask(f); };
  const double poll = hooks.poll_interval;
  const bool record = hooks.record;
  // A booking without a well-formed departure gives an empty code here instead of a failed lookup.
  const std::string dep_icao = booking.contains("departure") && booking["departure"].is_object() &&
                                       booking["departure"].contains("icao") &&
                                       booking["departure"]["icao"].is_string()
                                   ? booking["departure"]["icao"].get<std::string>()
                                   : std::string();
  const std::string flight = crewcentre::flight_name(booking);

  // The loop reads through src. For a real simulator that is the source wrapped with the crew
  // centre's profiles; the demo is read bare, and profiled then stays null, which later steps
  // check.
  std::shared_ptr<sim::Source> src = source;
  std::shared_ptr<ProfiledSource> profiled;
  if (source->simulator_code() != "demo") {
    profiled = std::make_shared<ProfiledSource>(source, _profiles(client.get()));
    src = profiled;
  }
  sim::Source& inner = simulator(*src);
  // The code of the simulator behind the wrapper decides which add-on steps apply: input events
  // for msfs, offsets for fsuipc, datarefs otherwise.
  const std::string inner_code = inner.simulator_code();
  const AddonKit kit = profiled ? profiled->kit() : AddonKit{};

  Backlog backlog;
  std::shared_ptr<FlightTracker> tracker;
  auto new_tracker = [&] {
    auto t = std::make_shared<FlightTracker>([clock] { return clock->wall(); });
    if (booking.contains("approach_rules")) t->use_approach_rules(booking["approach_rules"]);
    t->use_booking(booking);
    return t;
  };
  // Asked at the moment of stopping, not at set-up, because the flag may change during the flight.
  // A co-pilot's flight is not kept, whatever the flag says.
  auto keep_now = [&] { return ask(hooks.keep_on_stop) && record; };

  if (hooks.resume) {
    tracker = hooks.resume;
    // Monotonic readings mean nothing in another run of the program, so both the wall and the
    // monotonic time go in here, and again into _wall_backlog when positions are saved.
    backlog = saved_backlog(store->load_flight(), booking, store->wallclock().wall(), clock->monotonic());
    std::string line = "Resuming flight " + flight + " (" + std::string(tracking::phase_text(tracker->phase)) + ").";
    if (!backlog.empty())
      line += " " + std::to_string(backlog.size()) + " unsent positions go to the crew centre once it can be reached.";
    log(line);
    // A tracker that is already done skips this wait, as only completion and filing are left for
    // it.
    if (!tracker->done() && !wait_near_last_position(*src, *tracker, sleep, log, should_stop, poll)) {
      // No sender exists yet, so the backlog just loaded is handed back for saving; without it the
      // unsent positions would be lost.
      _stopped(*store, booking, client.get(), *tracker, keep_now(), log,
               _wall_backlog(backlog, store->wallclock().wall(), clock->monotonic()));
      return std::nullopt;
    }
  } else if (!record) {
    // A co-pilot may come in at any stage. An airborne sample joins in flight, one on the ground
    // at the arrival joins after landing, and any other ground sample starts like a new flight.
    auto joined = wait_to_join(*src, booking, sleep, log, should_stop, poll);
    if (!joined) {
      log("Tracking stopped. Your booking is still open.");
      return std::nullopt;
    }
    tracker = new_tracker();
    if (!joined->on_ground) {
      tracker->join_in_flight(*joined);
      log("Joined " + flight + " in flight (" + std::string(tracking::phase_text(tracker->phase)) + ").");
    } else if (at_arrival(*joined, booking)) {
      tracker->join_on_arrival(*joined);
      log("Joined " + flight + " after landing (" + std::string(tracking::phase_text(tracker->phase)) + ").");
    }
  } else {
    // A recorded flight has to begin at the departure. A stop during this wait saves nothing,
    // since nothing has been tracked.
    if (!wait_at_departure(*src, booking, sleep, log, should_stop, poll)) {
      log("Tracking stopped. Your booking is still open.");
      return std::nullopt;
    }
    log("Aircraft is at " + dep_icao + ". Tracking your flight.");
    tracker = new_tracker();
  }

  tracker->set_manual_finish(hooks.manual_finish);
  // Follows waiting_for_finish, so the pilot is told once each time the wait begins and not in
  // every tick.
  bool told_to_finish = false;

  std::optional<std::string> support;
  try {
    auto filer = crewcentre::filer_for(*client);
    support = store->support_public(filer.get());
  } catch (const std::exception&) {
    // A flight log without the support key is still a flight log.
  }
  auto flight_log = std::make_shared<crewcentre::FlightLog>(crewcentre::FlightLog::folder(*store), booking, clock,
                                                            store->seal_key(), support,
                                                            std::string(base::APP_VERSION));
  flight_log->start(booking, hooks.resume != nullptr);
  // From here on lines go through tee instead of log, so that the flight log keeps what the pilot
  // was told.
  const Log tee = _also_to(log, flight_log);

  std::unique_ptr<ServerClock> server_clock;
  if (src->simulator_code() == "demo") {
    // Compressed time can move the demo aircraft a long way between two samples: at a speedup of
    // 60, half a second stands for 30 seconds of flight.
    tracker->set_jump_check(false);
  } else {
    server_clock = std::make_unique<ServerClock>(client, clock, background);
    // The first sync comes before the tracker takes this wallclock, so its first readings already
    // have the sync behind them.
    server_clock->sync();
    tracker->set_wallclock(server_clock->wallclock());
  }

  // The add-on steps below wait for an aircraft title. Each of probes, discover, xp_candidates,
  // reads_inputs and reads_pmdg is cleared at its first try, so that step is tried once per
  // flight, even if it starts nothing.
  Json probes = _lvar_probes(client.get(), *src);
  const bool addon_on = _addon_reading(client.get());
  bool discover = _discovers(*src) && addon_on;
  std::optional<Json> xp_candidates = addon_on ? _xplane_learning(client.get(), *src) : std::nullopt;
  bool reads_inputs = addon_on && inner_code == "msfs";
  bool reads_pmdg = discover && profiled != nullptr;
  std::shared_ptr<aircraft::Watcher> watcher;
  std::shared_ptr<aircraft::Runner> runner;
  std::shared_ptr<aircraft::Learning> learning, input_learning;
  std::string learning_title, input_title;
  std::shared_ptr<aircraft::Readers> readers;
  bool readers_tried = false;
  std::optional<aircraft::AircraftProfile> readers_profile;
  std::shared_ptr<aircraft::Feed> pmdg;
  Json heard = Json::array();
  std::optional<std::string> title;

  // Subtracting minus infinity gives an infinite age, so the first full tick reports, and on a
  // recorded flight saves, without a special case.
  constexpr double NEVER = -std::numeric_limits<double>::infinity();
  double last_sent = NEVER, last_saved = NEVER;
  GroundTrack ground_track;
  // The direction in the last report that had one. While it is empty, no turn can trigger a
  // report.
  std::optional<double> sent_track;
  bool sent_paused = false;
  bool save_due = false;
  // Monotonic time the data stopped; NaN while samples come (GCC misreads an optional here).
  double no_data_since = std::numeric_limits<double>::quiet_NaN();

  std::unique_ptr<PositionReports> sender;
  if (record) {
    crewcentre::SenderOptions options;
    // A resumed flight carries on from the count its tracker was saved with, so the sender does
    // not start again at the first event.
    options.events_sent = tracker->events_sent();
    options.backlog = backlog;
    options.clock = clock;
    options.log = tee;
    options.on_report = hooks.on_report;
    options.on_message = hooks.on_message;
    options.background = background;
    Json booking_id = booking.contains("id") ? booking["id"] : Json();
    sender = std::make_unique<SenderReports>(
        std::make_shared<crewcentre::PositionSender>(client, booking_id, tracker, std::move(options)));
  } else {
    sender = std::make_unique<_NoReports>(tracker->events_sent());
  }

  // Starts at the present count, so events from before a resume or a join are not told again.
  std::size_t shown = tracker->event_count();

  std::unique_ptr<cabin::CueScheduler> cues;
  if (hooks.on_cue)
    cues = hooks.parts.cues ? hooks.parts.cues(*tracker, hooks.cue_delays)
                            : std::make_unique<cabin::CueTracker>(*tracker, hooks.cue_delays);
  // A copy of the hook, so that it can be cleared after a failure.
  OnVoice voice = hooks.on_voice;
  bool told_away = false;

  GateHold hold(client, booking, clock, tee, [f = hooks.file_now] { return ask(f); },
                record && !tracker->done());

  // Gives the unsent positions with wall times for the saved flight, and brings the tracker's sent
  // count up to date on the way.
  auto unsent = [&]() -> Json {
    tracker->note_events_sent(sender->events_sent());
    return _wall_backlog(sender->saved_backlog(), store->wallclock().wall(), clock->monotonic());
  };

  // The end steps that always run; a normal end passes the open readers on to completion.
  bool closed = false;
  // Runs its steps once. The normal end calls it directly, and the guard calls it again at scope
  // exit, where the closed flag makes it return.
  auto close_all = [&](bool normal) {
    if (closed) return;
    closed = true;
    // A failed close must not keep the sent count from being noted or the parts from being closed.
    try {
      sender->close(normal ? 5 : 0);
    } catch (...) {
    }
    tracker->note_events_sent(sender->events_sent());
    if (!normal) {
      close_quietly(runner);
      close_quietly(readers);
      close_quietly(watcher);
      close_quietly(pmdg);
    }
  };
  // Covers early returns and exceptions thrown in the loop. It is declared after the objects it
  // closes, so it is destroyed, and runs, before they go.
  AtExit guard([&] { close_all(false); });

  // Saves or drops the flight while the sender is still open; the guard closes the sender only
  // after this has returned.
  auto stopped = [&] {
    _stopped(*store, booking, client.get(), *tracker, keep_now(), tee, unsent());
    return std::nullopt;
  };

  // ---- the ticks
  while (!tracker->done() || hold.waiting()) {
    // The loop can outlast a done tracker while the gate hold waits, which is why the steps below
    // check done() again.
    tracker->set_gate_hold(hold.active());

    if (ask(hooks.should_stop)) {
      // The flight itself is over here, so a stop that keeps it goes on to completion and filing.
      // A stop in any other state ends without a PIREP.
      if (tracker->done() && keep_now()) {
        hold.stop();
        break;
      }
      return stopped();
    }

    std::optional<Snapshot> got = src->read();
    if (!got) {
      // A done flight needs no more samples, so a simulator closed during the gate hold does not
      // hold up the PIREP.
      if (tracker->done()) {
        hold.stop();
        break;
      }
      // Lets the pilot finish after closing the simulator, but only if the tracker was already
      // waiting for it; in the air a missing sample just means waiting on.
      if (ask(hooks.finish_requested) && tracker->waiting_for_finish) {
        tracker->request_finish();
        if (tracker->finish_parked()) break;
      }
      // Only the first missing read sets the start. Data lost at 100 s and usable again at 160 s
      // gives a gap of 60 s.
      if (std::isnan(no_data_since)) no_data_since = clock->monotonic();
      sleep(poll);
      continue;
    }

    std::optional<Snapshot> sample = tracking::usable(std::move(got), tracker->last);
    // A dropped sample leaves no_data_since alone, so a gap runs until the first usable sample.
    if (!sample || glitch(*sample)) {
      sleep(poll);
      continue;
    }
    const Snapshot& s = *sample;

    if (!std::isnan(no_data_since)) {
      double gap = clock->monotonic() - no_data_since;
      tracker->sim_gap(gap);
      no_data_since = std::numeric_limits<double>::quiet_NaN();
      if (came_back_elsewhere(*tracker, s, gap)) {
        tracker->hold_after_gap(gap);
        tee("The simulator came back somewhere else. Load your aircraft where the flight was and tracking carries "
            "on.");
        if (!wait_near_last_position(*src, *tracker, sleep, tee, should_stop, poll)) return stopped();
        // The sample in hand is from the wrong place, so it must not reach feed(); the next tick
        // reads a new one.
        continue;
      }
    }

    bool away = src->simulator_code() != "demo" && away_from_departure(*tracker, s, booking);
    if (away && !told_away) tee(base::t("You're not at {icao}. Load the flight there, on the ground, and tracking "
                                        "starts by itself.",
                                        {{"icao", dep_icao}}));
    // Remembers the last answer, so the hint comes once each time the aircraft turns out to be
    // away.
    told_away = away;
    // Has to be set before feed(), or this sample could count as leaving the gate at the wrong
    // airport.
    tracker->set_hold_block_off(away);

    // Asked before feed(), so the request already counts for this sample.
    if (ask(hooks.finish_requested) && !tracker->done()) tracker->request_finish();

    std::optional<tracking::Phase> changed = tracker->feed(s);
    const std::string word(tracking::phase_text(tracker->phase));

    if (tracker->waiting_for_finish != told_to_finish) {
      told_to_finish = tracker->waiting_for_finish;
      if (told_to_finish) tee(base::t("Parked. Set the parking brake or press Finish flight to send your PIREP."));
    }

    // Taken once per tick and shared by the cues and the voice.
    std::vector<std::string> moments = tracker->take_moments();
    // Set by a played cue or a handled pause. It forces the save below, so a resumed flight starts
    // from a state that already includes them.
    bool cue_played = false;

    if (cues) {
      try {
        for (const cabin::Cue& cue : cues->update(s, moments)) {
          hooks.on_cue(cue, *tracker);
          if (cue.action == cabin::CueAction::play) cue_played = true;
        }
      } catch (const std::exception& e) {
        tee("Cabin sounds stopped for this flight (" + kind_of(e) + ").");
        // Without a scheduler later ticks skip this step; the flight goes on without cabin sounds.
        cues.reset();
      }
    }

    // An unknown state counts as offline. Once seen online, the flight stays marked, as nothing
    // here takes it back.
    if (sender->online().value_or(false)) tracker->set_online_seen(true);

    if (record && ask(hooks.tod_pause) && tod_pause::due(*tracker, s, &booking)) {
      if (tod_pause::pause(*src)) tee(base::t("Paused at top of descent. Unpause when you're ready."));
      cue_played = true;
    }

    // The crew centre answers 0 while no pause was asked.
    std::optional<std::int64_t> asked = sender->pause_asked();
    if (asked == 0) asked.reset();
    if (record && asked && asked != tracker->phone_pause_id()) {
      // Noted before acting, so a request is handled once even if refused: id 7 acts in this tick,
      // and in the next one 7 equals the noted id and is skipped.
      tracker->set_phone_pause_id(asked);
      cue_played = true;
      if (!ask(hooks.phone_pause))
        tee(base::t("Your phone asked to pause the simulator. Tick it in Settings to allow it."));
      else if (tod_pause::offline(&booking) && !tracker->online_seen() && tod_pause::pause(*src))
        tee(base::t("Paused from your phone."));
    }

    // No data cross-check runs in this build: the step has nothing to feed.

    std::vector<std::string> alerts = tracker->take_alerts();
    if (voice) {
      try {
        voice(s, moments, alerts, *tracker);
      } catch (const std::exception& e) {
        tee("The voice stopped for this flight (" + kind_of(e) + ").");
        voice = nullptr;
      }
    }

    const std::optional<std::string> sample_title = title_of(s);

    if (probes.is_array() && !probes.empty() && !watcher && sample_title) {
      watcher = _watch(kit, probes, *sample_title);
      // A null value is no array, so the watcher is not started a second time.
      probes = nullptr;
    }
    // Tries in each tick until the first sample counts, then once per phase change.
    if (watcher && (changed || watcher->samples() == 0)) watcher->sample();

    if (discover && !runner && sample_title) {
      discover = false;
      if (hooks.parts.runner) {
        std::vector<std::string> extra;
        const aircraft::AircraftProfile* profile = profiled && profiled->profile() ? &*profiled->profile() : nullptr;
        // Input events and offsets are read in other ways, so only the remaining names go to the
        // runner.
        for (const std::string& name : aircraft::lvar_names(profile))
          if (!aircraft::input_event(name) && !aircraft::offset_spec(name)) extra.push_back(name);
        runner = hooks.parts.runner(*sample_title, extra);
      }
    }
    if (runner) runner->phase(word);

    // Heard switch events come from a SimConnect block; no source here offers them yet.

    if (xp_candidates && sample_title) {
      if (hooks.parts.learning) {
        const bool fsuipc = inner_code == "fsuipc";
        std::vector<std::string> extra;
        const aircraft::AircraftProfile* profile = profiled && profiled->profile() ? &*profiled->profile() : nullptr;
        for (const std::string& name : aircraft::lvar_names(profile))
          if (fsuipc ? aircraft::offset_spec(name).has_value() : aircraft::is_dataref(name)) extra.push_back(name);
        learning = hooks.parts.learning(inner, *sample_title, *xp_candidates, extra, fsuipc ? "fsuipc" : "xplane");
        learning_title = *sample_title;
      }
      xp_candidates.reset();
    }

    // Keeps the last known title through samples that lack one.
    if (sample_title) title = sample_title;
    // Another aircraft loaded later has a different title, so its phases are not credited to the
    // learning of the first one.
    if (learning && title && learning_title == *title && hooks.parts.learning_update)
      hooks.parts.learning_update(*learning, word);

    if (reads_inputs && sample_title) {
      reads_inputs = false;
      if (hooks.parts.input_learning) {
        input_learning = hooks.parts.input_learning(*src, *sample_title);
        input_title = *sample_title;
      }
    }
    if (input_learning && title && input_title == *title && hooks.parts.learning_update)
      hooks.parts.learning_update(*input_learning, word);

    if (sample_title) {
      std::optional<aircraft::AircraftProfile> current = profiled ? profiled->profile() : std::nullopt;
      // Reopens the readers when the profile changes during the flight. The tried flag covers the
      // first pass, where two empty profiles would compare equal.
      if (!readers_tried || current != readers_profile) {
        close_quietly(readers);
        readers_profile = current;
        readers_tried = true;
        readers = _read_addon(*src, addon_on, runner, tee);
      }
    }
    if (readers) {
      readers->refresh(tracker->switches_checked_soon());
      if (auto notice = readers->notice(); notice && !notice->empty()) tee(*notice);
    }

    if (reads_pmdg && sample_title) {
      reads_pmdg = false;
      pmdg = _pmdg(kit, *sample_title, tee);
      // The wrapper and the completion below share this one feed.
      if (profiled) profiled->pmdg = pmdg;
    }

    if (hooks.on_update) hooks.on_update(s, *tracker);

    flight_log->position(s, word);

    for (const tracking::FlightEvent& e : tracker->events_from(shown)) tee(e.text);
    shown = tracker->event_count();

    double now = clock->monotonic();
    // Stays set until a save happens, so a phase change during fast sampling is not forgotten.
    // Routine saves then wait for twice the interval, to keep disk work out of that stretch; a
    // played cue does not wait.
    save_due = save_due || changed.has_value() || now - last_saved >= SAVE_INTERVAL;
    if (record && (cue_played || (save_due && (!tracker->wants_fast_samples() || now - last_saved >= 2 * SAVE_INTERVAL)))) {
      store->save_flight(booking, client->base_url(), tracker->to_state(), unsent());
      // Read again after the save, so the interval counts from its end.
      last_saved = clock->monotonic();
      save_due = false;
    }

    std::optional<double> track = ground_track.update(s);
    const bool paused = s.paused.value_or(false);
    now = clock->monotonic();
    // Compares with the last reported direction, not the last sample, so a slow turn adds up until
    // it is worth a report.
    const bool turned = tracking::AIRBORNE.contains(tracker->phase) && track && sent_track &&
                        angle_between(*track, *sent_track) >= TURN_REPORT_DEG;
    // A turn or a change of pause reports early, but not within the minimum spacing. A phase
    // change below ignores that spacing.
    const bool soon = now - last_sent >= REPORT_MIN_SECONDS && (turned || paused != sent_paused);
    if (now - last_sent >= hooks.position_interval || changed || soon) {
      sender->offer(_report(s, word, track));
      last_sent = clock->monotonic();
      if (track) sent_track = track;
      sent_paused = paused;
    }

    tracker->note_events_sent(sender->events_sent());

    // A poll interval already shorter than the fast one is kept. A done flight with no active hold
    // does not sleep at all, so the loop ends without delay.
    if (!tracker->done())
      sleep(tracker->wants_fast_samples() ? std::min(poll, tracking::FAST_SAMPLE_SECONDS) : poll);
    else if (hold.active())
      sleep(poll);
  }

  // ---- the end
  tracker->set_gate_hold(false);
  // Closes the sender before completion but leaves the add-on parts open, since completion still
  // reads them.
  close_all(true);

  if (!record) {
    close_quietly(pmdg);
    close_quietly(runner);
    close_quietly(readers);
    close_quietly(watcher);
    // Told before the log closes, because tee writes to it as well.
    tee("At the gate. The captain's ACARS files the PIREP; your copy goes on your record with it.");
    flight_log->close();
    return std::nullopt;
  }

  // Holds plain pointers; the shared pointers in this function keep the parts alive until
  // completion returns.
  CompletionParts parts;
  parts.pmdg = pmdg.get();
  parts.runner = runner.get();
  parts.learning = learning.get();
  parts.input_learning = input_learning.get();
  parts.version_for = hooks.parts.version_for;
  parts.heard = heard;
  parts.readers = readers.get();
  parts.lvars = watcher.get();
  parts.notes = hooks.notes;
  Json pirep = complete_pirep(*tracker, *src, parts, tee);

  FilingHooks filing;
  filing.log = tee;
  // Filing still writes through tee, so closing the log is left to it.
  filing.close_log = [flight_log] { flight_log->close(); };
  filing.stop = hooks.filing_stop;
  filing.should_stop = [f = hooks.should_stop] { return ask(f); };
  return file_flight(*store, *client, booking, std::move(pirep), filing);
}

}  // namespace acars::flight
