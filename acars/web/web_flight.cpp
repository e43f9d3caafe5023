// The web window's flight: starting with its checks and the resume offer, stopping and
// finishing, the live values and altitude profile, dispatch messages, the end of a flight with
// its summary, the airline's live map and the simulator choice.
#include <algorithm>
#include <cmath>
#include <memory>

#include "acars/base/lang.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/controller/front_schedule.hpp"
#include "acars/web/page/flight_views.hpp"
#include "acars/web/page/views.hpp"
#include "acars/web/web_app.hpp"

namespace acars::web {

using base::t;

namespace {

std::string now_hh_mm(const Clock& clock) { return time_of_day(clock.wall()); }

}  // namespace

// ---------------------------------------------------------------- starting

void WebApp::press_start(bool alone) {
  // starting_ covers the gap between the press and the posted answer, when the worker isn't
  // tracking yet; without it a second press would start a second check.
  if (worker().tracking() || starting_) return;
  const auto current = booking();
  if (!current) {
    tell(t("Book a flight on the crew centre first, then press Refresh."));
    return;
  }
  if (cockpit_->watching()) {
    tell(t("Stop watching first. Then start your flight."));
    return;
  }
  // `alone` skips this question only; the checks for tracking, a booking and watching still apply.
  if (!alone && cockpit_->waiting_for_crew()) {
    const auto seat = cockpit_->offer();
    std::string other = seat ? plain_text(member(*seat, "other")) : std::string();
    if (other.empty()) other = t("Your first officer");
    ask(t("{name} isn't in the shared cockpit yet. Both of you press Connect in Cockpit, then "
          "start the flight.",
          {{"name", other}}),
        {{"wait", t("Wait"), ButtonStyle::kPrimary},
         {"alone", t("Start alone"), ButtonStyle::kGhost}},
        [this](const std::string& choice, const std::string&) {
          // Going through press_start again repeats the earlier checks, since the booking or the
          // tracking may have changed while the question was open.
          if (choice == "alone") press_start(true);
        });
    return;
  }
  starting_ = true;
  // The thread takes the booking's id by value, and on_start_checked uses it to tell whether the
  // answer still fits.
  start_daemon("web-start-check", [this, post = poster(), id = current->id()] {
    std::string refusal;
    try {
      refusal = bookings().booking_closed(id);
    } catch (...) {
      // A check that fails counts as no refusal, so a lost connection doesn't keep the pilot from
      // starting.
      refusal.clear();
    }
    post([this, id, refusal] { on_start_checked(id, refusal); });
  });
}

void WebApp::on_start_checked(const tracking::BookingId& booking_id, const std::string& refusal) {
  // Cleared before any return, so that Start works again whatever the answer was.
  starting_ = false;
  const auto current = booking();
  // An answer for a booking that is no longer the current one is dropped without a word.
  if (worker().tracking() || !current || current->id() != booking_id) return;
  if (!refusal.empty()) {
    const auto pilot = me();
    // The booking is refused, so the loaded state is applied again with no booking. If no pilot
    // record is at hand, one holding just the name stands in.
    bookings().apply_loaded(pilot ? *pilot : crewcentre::Pilot(Json{{"name", state().name}}),
                            std::nullopt);
    bookings_.clear();
    tell(refusal);
    refresh();
    return;
  }
  // These problems only lead to a question: the pilot may start anyway, and tracking then waits
  // for the simulator.
  const std::vector<std::string> problems = flight::ready_to_start(state());
  if (problems.empty()) {
    start_checked_ready();
    return;
  }
  std::string text;
  for (const auto& line : problems) text += line + "\n";
  text += "\n" + t("Start tracking anyway? ACARS waits for the simulator and records the flight "
                   "once it's connected.");
  ask(text,
      {{"yes", t("Start anyway"), ButtonStyle::kGo}, {"no", t("Cancel"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string&) {
        if (choice == "yes") start_checked_ready();
      });
}

void WebApp::start_checked_ready() {
  if (worker().tracking()) return;
  if (const auto saved = bookings().saved_flight()) {
    // The new flight is passed on as the `fresh` step, so it begins only after the pilot has
    // agreed to throw the saved one away.
    offer_resume(*saved, [this] { begin_flight(nullptr); });
    return;
  }
  begin_flight(nullptr);
}

// Goes straight to the worker, so neither the booking check nor the offer to continue a saved
// flight takes place on this path.
void WebApp::start() { begin_flight(nullptr); }

// Each way of starting ends here. A null `resume` means a new flight; otherwise the worker gets
// the restored tracker. The window's altitude profile and notes start empty in both cases.
void WebApp::begin_flight(std::shared_ptr<tracking::FlightTracker> resume) {
  if (worker().tracking()) return;
  summary_.reset();
  live_ = nullptr;
  profile_.clear();
  profile_at_.reset();
  set_pirep_notes("");
  started_wall_ = services().clock->wall();
  // on_live counts the profile's seconds from this monotonic time, so a change of the system clock
  // can't bend the curve.
  started_mono_ = services().clock->monotonic();
  cabin().mute(false);
  // If the worker doesn't start, end_flight takes back the start times set just above.
  if (!worker().start(simulators().sim_kind(), std::move(resume))) end_flight();
}

void WebApp::offer_resume(const Json& saved, std::function<void()> fresh) {
  bookings().set_resume_offered(true);
  const auto current = booking();
  const std::string flight = current ? crewcentre::flight_name(*current) : std::string();
  const Json& at = member(saved, "saved_at");
  // A record without a numeric time still gets its offer, with that part of the sentence left
  // empty; the phase below is treated the same way.
  const std::string time = at.is_number() ? time_of_day(at.get<double>()) : "";
  const Json& phase = member(member(saved, "tracker"), "phase");
  const std::string phase_shown = phase.is_string() ? t(capitalised(phase.get<std::string>())) : "";
  ask(t("Continue flight {flight}? It was saved on this computer at {time} during {phase}.",
        {{"flight", flight}, {"time", time}, {"phase", phase_shown}}),
      {{"continue", t("Continue it"), ButtonStyle::kGo},
       {"fresh", t("Start a new flight"), ButtonStyle::kGhost},
       {"later", t("Decide later"), ButtonStyle::kGhost}},
      [this, saved, flight, fresh = std::move(fresh)](const std::string& choice,
                                                      const std::string&) {
        // "later" has no branch: the saved flight stays in the store untouched.
        if (choice == "continue") {
          on_log(t("Resuming {flight}.", {{"flight", flight}}));
          begin_flight(tracking::FlightTracker::from_state(member(saved, "tracker")));
        } else if (choice == "fresh") {
          // Throwing away takes a second question. The store is cleared before `fresh` runs, so a
          // new flight never starts beside the old record.
          confirm_discard(flight, [this, fresh] {
            store().clear_flight();
            if (fresh) fresh();
          });
        }
      });
}

void WebApp::confirm_discard(const std::string& flight, std::function<void()> then) {
  ask(t("Throw flight {flight} away? It is deleted from this computer and can't be brought back.",
        {{"flight", flight}}),
      {{"keep", t("Keep it"), ButtonStyle::kPrimary},
       {"throw", t("Throw it away"), ButtonStyle::kDanger}},
      [then = std::move(then)](const std::string& choice, const std::string&) {
        // Any other answer leaves the flight as it is, and an empty `then` is allowed.
        if (choice == "throw" && then) then();
      });
}

// ---------------------------------------------------------------- stopping and finishing

void WebApp::stop_flight() {
  if (!worker().tracking()) return;
  if (worker().holding()) {
    ask(t("Your flight is finished. File the PIREP now?"),
        {{"file", t("File PIREP now"), ButtonStyle::kGo},
         {"carry", t("Carry on tracking"), ButtonStyle::kGhost}},
        [this](const std::string& choice, const std::string&) {
          // The hold may have ended while the question was open, so it is checked again before the
          // worker is told to file.
          if (choice == "file" && worker().holding()) worker().file_now_flag().set();
        });
    return;
  }
  ask(t("Stop tracking this flight? Nothing is filed."),
      {{"keep", t("Keep it to continue later"), ButtonStyle::kPrimary},
       {"throw", t("Throw it away"), ButtonStyle::kDanger},
       {"carry", t("Carry on tracking"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string&) {
        if (choice == "keep") {
          // The argument tells the worker whether to keep the flight: true here for continuing
          // later, false below once throwing it away is confirmed. Tracking is checked again in
          // both, as the flight may have ended meanwhile.
          if (worker().tracking()) worker().request_stop(true);
        } else if (choice == "throw") {
          const auto current = booking();
          confirm_discard(current ? crewcentre::flight_name(*current) : std::string(), [this] {
            if (worker().tracking()) worker().request_stop(false);
          });
        }
      });
}

void WebApp::finish_flight(std::optional<std::string> notes) {
  if (!worker().finish_allowed()) return;
  // While the worker holds a finished flight there is nothing left to wait for, so it files at
  // once and the parking question is skipped.
  if (worker().holding()) {
    // Without notes in the call, the ones already kept are filed; an empty text, by contrast,
    // replaces them.
    if (notes) set_notes(*notes);
    worker().file_now_flag().set();
    return;
  }
  ask(
      t("Are you parked at the gate? The flight ends and the PIREP is filed as soon as the "
        "aircraft is standing still."),
      {{"finish", t("Finish flight"), ButtonStyle::kGo},
       {"cancel", t("Cancel"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string& value) {
        // The question can stay open for long, so permission to finish is checked again. Notes are
        // stored before the flag is set, so they are in place when the worker acts on it.
        if (choice != "finish" || !worker().finish_allowed()) return;
        set_notes(value);
        worker().finish_flag().set();
        on_log(t("Finishing: the PIREP is filed once the aircraft stands still."));
      },
      {}, Field{t("Notes for staff (optional)"), notes.value_or(pirep_notes()), kNotesMax});
}

// The cut is made here too, so notes that didn't come through the prompt's limited field keep to
// kNotesMax as well.
void WebApp::set_notes(const std::string& text) { set_pirep_notes(utf8_cut(text, kNotesMax)); }

bool WebApp::send_chat(const std::string& text) { return dispatching().send_message(text); }

// ---------------------------------------------------------------- live values

void WebApp::on_live(const flight::event::Live& live) {
  worker().apply_live(live);
  const tracking::Snapshot& s = live.sample;
  const bool level_shown = live.flight_level.has_value();
  // Small values are shown as level flight: -49 fpm becomes 0, while -50 is shown as it is. On the
  // ground it is always 0.
  const double vs = s.on_ground || std::abs(s.vs_fpm) < 50 ? 0.0 : s.vs_fpm;
  live_ = Json{
      {"alt", num_json(Json(s.altitude_ft))},
      {"fl", level_shown ? Json(*live.flight_level) : Json(nullptr)},
      {"gs", num_json(Json(s.groundspeed_kt))},
      {"vs", num_json(Json(vs))},
      {"ias", s.ias_kt ? num_json(Json(*s.ias_kt)) : Json(nullptr)},
      {"fuel", num_json(Json(s.fuel_kg))},
      {"on_ground", s.on_ground},
      {"lat", s.lat},
      {"lon", s.lon},
      {"hdg", num_json(Json(s.heading))},
      {"landing", live.landing_rate_fpm ? num_json(Json(*live.landing_rate_fpm)) : Json(nullptr)},
      {"points", live.points}};
  const double now = services().clock->monotonic();
  // The profile follows the altitude the page shows: pressure altitude while a flight level is
  // given, otherwise the plain altitude. A missing pressure altitude gives no point.
  const std::optional<double> level =
      level_shown ? s.pressure_alt_ft : std::optional<double>(s.altitude_ft);
  // Samples that arrive with no flight running still update live_ but add nothing to the profile.
  if (!started_mono_ || !level || !std::isfinite(*level)) return;
  // At one point every 5 s, the 1500 points of kProfileMax correspond to 7500 s, a little over two
  // hours. The cap is handed to profile_add below.
  if (profile_at_ && now - *profile_at_ < kProfileEveryS) return;
  profile_at_ = now;
  profile_add(profile_,
              {num(Json(now - *started_mono_)).value_or(0), num(Json(*level)).value_or(0)},
              kProfileMax);
}

// ---------------------------------------------------------------- dispatch messages

void WebApp::on_message(const Json& message) {
  const std::string from = base::sender(plain_text(member(message, "from")));
  const std::string text = plain_text(member(message, "text"));
  on_log("✉ " + from + ": " + text);
  chat_.push_back({false, from, text, now_hh_mm(*services().clock)});
  // One entry is added at a time, so dropping the oldest one is enough to keep the list at 200.
  if (chat_.size() > kChatKept) chat_.erase(chat_.begin());
  ++unread_;
  ++alerts_;
  // In the air the message goes to the log and the chat only, so no prompt covers the page during
  // the flight.
  if (!flight::airborne(state())) tell(text, t("Message from {sender}", {{"sender", from}}));
}

// ---------------------------------------------------------------- the end of a flight

void WebApp::end_flight() {
  // Only the start times and the worker's state are cleared. live_ and profile_ stay until
  // begin_flight, so the last values remain after the flight.
  started_wall_.reset();
  started_mono_.reset();
  worker().finish_state();
}

void WebApp::make_summary(const std::string& kind, const std::optional<Json>& result,
                          const std::string& text) {
  SummaryInput in;
  in.kind = kind;
  in.result = result;
  in.text = text;
  if (const auto current = booking()) in.booking = *current;
  // This local share keeps the tracker alive while `in` holds just a raw pointer to it, so it must
  // outlive the call to summary.
  const auto tracker = worker().live_tracker();
  in.tracker = tracker.get();
  in.site = site();
  in.notes = pirep_notes();
  in.now_wall = services().clock->wall();
  summary_ = summary(in);
}

void WebApp::on_done(const std::optional<Json>& result) {
  // Copied before end_flight, so the questions below ask about the aircraft just flown whatever
  // happens to the state in between.
  const std::optional<std::string> title = state().aircraft_title;
  dispatching().connected_done(result);
  end_flight();
  const double now = services().clock->monotonic();
  // Puts the next simulator probe off by a set time instead of leaving the old deadline in place.
  timers_["probe"] = now + flight::schedule::kProbeAfterFlightS;
  if (result) {
    // A filed result means the crew centre has just answered, so the connection is marked good as
    // of now.
    update_state([now](flight::State& s) {
      s.server_ok = true;
      s.server_at = now;
    });
    make_summary("filed", *result, "");
    // A demo flight or one without an aircraft title leads to neither the teaching offer nor the
    // switch question.
    if (simulators().sim_kind() != sim::SimKind::kDemo && title && !title->empty()) {
      offer_teach_later(*title, simulators().flight_sim());
      ask_switch_question(*title, member(*result, "id"));
    }
  }
  refresh_outbox();
  refresh();
}

void WebApp::on_queued(const std::string& text, const std::string& headline) {
  dispatching().connected_done(std::nullopt);
  end_flight();
  on_log(text);
  refresh_outbox();
  // There is no crew centre result yet, so the summary carries the headline and text in its place.
  make_summary("queued", std::nullopt, headline + " " + text);
}

void WebApp::on_failed(const std::string& text) {
  dispatching().connected_done(std::nullopt);
  end_flight();
  refresh_outbox();
  on_log(text);
  // A failure is told in a prompt and leaves no summary, unlike a filed or queued flight.
  tell(text);
}

// ---------------------------------------------------------------- the airline's live map

void WebApp::watch_live(bool on) {
  // Dropping the old deadline keeps the map from waiting out an interval left from before.
  // Repeated calls with `on` leave the timer alone.
  if (on && !live_watch_) timers_.erase("live");
  live_watch_ = on;
}

void WebApp::load_live_map() {
  live_busy_ = true;
  const auto current = booking();
  std::string slug = current ? current->airline_slug().value_or("") : std::string();
  std::shared_ptr<crewcentre::CrewCentre> client;
  try {
    client = api();
  } catch (const std::exception&) {
    // No thread will be started to post an answer, so the busy flag has to be taken back here.
    live_busy_ = false;
    return;
  }
  // The airline and tag are copied in, so the request doesn't read window state that the loop may
  // change meanwhile.
  start_daemon("web-live-map",
               [this, client, post = poster(), airline = std::move(slug), tag = live_tag_] {
                 std::optional<Json> answer;
                 bool failed = false;
                 try {
                   answer = client->live_map(airline, tag);
                 } catch (...) {
                   failed = true;
                 }
                 post([this, answer, failed] { on_live_map(answer, failed); });
               });
}

void WebApp::on_live_map(std::optional<Json> answer, bool failed) {
  live_busy_ = false;
  // A failed request keeps the previous answer, its tag and its time, so the map goes on showing
  // what it had.
  if (failed) return;
  const double now = services().clock->monotonic();
  if (answer && member(*answer, "unchanged") == true) {
    if (live_answer_ && live_at_) {
      // The view is made from the kept answer, so its flights age in a new copy of the answer.
      const double since = std::floor(now - *live_at_);
      // An unchanged answer brings no new ages, so the time since the last one is added: a flight
      // at 12 s is at 27 s when 15.4 s have passed, as the seconds are rounded down.
      Json aged = *live_answer_;
      Json& flights = aged["flights"];
      if (flights.is_array()) {
        for (Json& f : flights) {
          if (!f.is_object()) continue;
          const double age = to_number(member(f, "age_s")).value_or(0);
          f["age_s"] = age + since;
        }
      }
      live_answer_ = std::make_shared<const Json>(std::move(aged));
    }
    // Moving the time on matters because the ages now include this span; otherwise the next
    // unchanged answer would add it twice.
    live_at_ = now;
    return;
  }
  static const Regex kLiveTag(R"re(W/"[0-9a-f]{32}")re");
  auto kept = answer ? std::make_shared<const Json>(std::move(*answer)) : nullptr;
  // An answer counts only if a view can be made from it; otherwise the map is emptied and the tag
  // dropped with it.
  const bool made = kept && live_views_.of(kept).has_value();
  live_answer_ = made ? kept : nullptr;
  const Json& tag = kept ? member(*kept, "tag") : Json();
  // The tag is sent with the next request, so it is kept only beside an answer that is kept too.
  // Otherwise "unchanged" could come back with nothing to show. Text of another form is dropped.
  live_tag_ = made && tag.is_string() && kLiveTag.fullmatch(tag.get<std::string>())
                  ? tag.get<std::string>()
                  : std::string();
  live_at_ = now;
}

// ---------------------------------------------------------------- the simulator

void WebApp::set_sim(sim::SimKind kind) {
  if (worker().tracking()) return;
  const std::string platform = platform_code();
  const auto offered = flight::sims_for(platform);
  // A kind this system doesn't offer is ignored before anything is changed or saved.
  if (std::none_of(offered.begin(), offered.end(),
                   [&](const flight::SimChoice& c) { return c.kind == kind; })) {
    return;
  }
  simulators().set_sim_kind(kind);
  simulators().save_sim(kind);
  // The name found for the previous simulator no longer applies, so the page shows a check in
  // progress until the probe scheduled below.
  update_state([](flight::State& s) {
    s.sim_name.reset();
    s.sim_checking = true;
  });
  timers_["probe"] = services().clock->monotonic() + flight::schedule::kProbeAfterChoiceS;
}

void WebApp::probe_sim() {
  if (state().tracking) return;
  // If the look doesn't start, the probe is scheduled again after the retry time instead of being
  // given up.
  if (!simulators().look_for_sim(simulators().sim_kind()))
    timers_["probe"] = services().clock->monotonic() + flight::schedule::kProbeRetryS;
}

}  // namespace acars::web
