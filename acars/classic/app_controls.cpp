// The classic window's controls: starting, stopping and finishing a flight with its live
// values and results; the sign-in panel, the account and the settings; the update bar, the
// EFB and closing.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <algorithm>
#include <cmath>

#include "acars/base/diagnostics.hpp"
#include "acars/base/lang.hpp"
#include "acars/classic/app.hpp"
#include "acars/classic/layout.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/text.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/controller/removal.hpp"

namespace acars::classic {

namespace {

// Puts `w` into its parent's column right above `anchor`, when it is hidden.
void show_above(QWidget* w, QWidget* anchor, int below) {
  // A widget already on screen stays where it is, so calling this again for the same widget
  // changes nothing.
  if (!w->isHidden()) return;
  auto* box = qobject_cast<QBoxLayout*>(anchor->parentWidget()->layout());
  if (box != nullptr) {
    // Taken out first, so the anchor's index is read from the column as it will be. With w at 2
    // and the anchor at 4, removal moves the anchor to 3; w goes in at 3 and pushes the anchor
    // back to 4.
    box->removeWidget(w);
    box->insertWidget(box->indexOf(anchor), w);
  }
  w->setContentsMargins(0, 0, 0, below);
  w->show();
}

}  // namespace

bool App::open_web(const std::string& url) { return flight::open_url(url, services().opener); }

// The body runs off the window thread, so it must not touch widgets; callers copy what they need
// into the lambda first. An exception that leaves a std::thread ends the program, so a body
// handles its own failures.
void App::spawn(std::function<void()> body) {
  std::lock_guard lock(threads_mu_);
  threads_.emplace_back(std::move(body));
}

// ---------------------------------------------------------------- start and stop

bool App::confirm_discard(const std::string& flight) {
  return parts_.dialogs->ask(
      BoxIcon::kWarning, "Norvane",
      base::t("Throw flight {flight} away? It is deleted from this computer and can't be brought "
              "back.\n\nYes: throw it away.\nNo: keep it.",
              {{"flight", flight}}),
      false);
}

// One button with three meanings: file now while a finished flight is held, stop while one is
// tracked, and otherwise start. Starting only launches the open-booking check here;
// poll_start_check carries on from its answer.
void App::toggle() {
  if (worker().tracking()) {
    // Asked first because holding is a state within tracking. Either answer returns, so a finished
    // flight is never offered for throwing away here.
    if (worker().holding()) {
      if (parts_.dialogs->ask(BoxIcon::kInfo, "Norvane",
                              base::t("Your flight is finished. File the PIREP now?"), true)) {
        worker().file_now_flag().set();
      }
      return;
    }
    const Choice choice = parts_.dialogs->choose(
        BoxIcon::kWarning, "Norvane",
        base::t("Stop tracking this flight? Nothing is filed.\n\nYes: keep it on this computer, "
                "to continue it later.\nNo: throw it away.\nCancel: carry on tracking."));
    // Yes stops and keeps the flight, No needs a second confirmation before it stops without
    // keeping, and any other answer leaves tracking untouched.
    if (choice == Choice::kYes) {
      worker().request_stop(true);
    } else if (choice == Choice::kNo) {
      const auto current = booking();
      if (confirm_discard(current ? crewcentre::flight_name(*current) : std::string())) {
        worker().request_stop(false);
      }
    }
    return;
  }
  const auto current = booking();
  if (!current) {
    parts_.dialogs->tell(BoxIcon::kInfo, "Norvane",
                         base::t("Book a flight on the crew centre first, then press Refresh."));
    return;
  }
  // A second press while the check runs is ignored, so one check at a time owns check_id_ and
  // start_check_.
  if (checking_start_) return;
  checking_start_ = true;
  check_id_ = current->id();
  // Shared between the thread and the window: the thread can still write its answer after the
  // window has let go of its own pointer.
  auto check = std::make_shared<StartCheck>();
  start_check_ = check;
  // The id is copied into the lambda, so the thread never reads check_id_, which belongs to the
  // window thread.
  spawn([this, check, id = check_id_] {
    std::string answer;
    try {
      answer = bookings().booking_closed(id);
    } catch (...) {
      // A check that fails counts as an empty answer, which poll_start_check takes as leave to
      // start. A failed lookup therefore doesn't stop the pilot from flying.
      answer.clear();
    }
    std::lock_guard lock(check->mu);
    check->answer = std::move(answer);
  });
  // The answer is taken on a later turn of the window's loop, never within this press, so a
  // booking changed meanwhile is always seen.
  after(kStartCheckMs, [this] { poll_start_check(); });
}

void App::poll_start_check() {
  // A timer that fires after the check is over finds nothing to do.
  if (!checking_start_ || !start_check_) return;
  std::optional<std::string> answer;
  {
    // The answer is copied under the lock and used outside it, so no message box is ever open
    // while the worker thread waits for the mutex.
    std::lock_guard lock(start_check_->mu);
    answer = start_check_->answer;
  }
  // No value means the thread is still busy, and the poll is armed again; an empty string is a
  // finished check with nothing to report.
  if (!answer) {
    after(kStartCheckMs, [this] { poll_start_check(); });
    return;
  }
  // Cleared before the early returns and the boxes below, so whichever way this ends the button
  // can start another check.
  checking_start_ = false;
  start_check_.reset();
  const auto current = booking();
  // The booking or the tracking may have changed while the check ran. The answer then belongs to
  // another situation and is dropped without a word.
  if (worker().tracking() || !current || current->id() != check_id_) return;
  if (!answer->empty()) {
    parts_.dialogs->tell(BoxIcon::kInfo, "Norvane", *answer);
    refresh();
    return;
  }
  start_checked();
}

// Two questions stand between the check and the flight: what is still missing, which the pilot may
// override, and a saved flight, which must be continued or thrown away before a new one starts.
void App::start_checked() {
  const std::vector<std::string> missing = flight::ready_to_start(state());
  if (!missing.empty()) {
    std::string text;
    for (const auto& line : missing) text += line + "\n";
    text += "\n" + base::t(
                       "Start tracking anyway? ACARS waits for the simulator and records the "
                       "flight once it's connected.");
    if (!parts_.dialogs->ask(BoxIcon::kWarning, "Norvane", text, false)) return;
  }
  if (const auto saved = bookings().saved_flight()) {
    const std::optional<bool> resumed = offer_resume(*saved);
    // Only an explicit false goes on to a new flight. True means offer_resume has already called
    // start_flight, and no value means the pilot decides later; a plain truth test would mix up
    // the last two cases.
    if (resumed != std::optional<bool>(false)) return;
  }
  start_flight(nullptr);
}

std::optional<bool> App::offer_resume(const Json& saved) {
  // Set before the box opens, so it holds whatever the answer is, Cancel included.
  bookings().set_resume_offered(true);
  const auto current = booking();
  const std::string flight = current ? crewcentre::flight_name(*current) : std::string();
  // A record without a numeric time or a text phase still gets its question; the place in the text
  // is just left empty.
  const Json& at = member(saved, "saved_at");
  const std::string time = at.is_number() ? time_of_day(at.get<double>()) : std::string();
  const Json& phase = member(member(saved, "tracker"), "phase");
  const std::string phase_shown = phase.is_string() ? phase_text(phase.get<std::string>()) : "";
  const Choice choice = parts_.dialogs->choose(
      BoxIcon::kInfo, "Norvane",
      base::t("Continue flight {flight}?\n\nIt was saved on this computer at {time} during "
              "{phase}.\n\nYes: continue it (load the aircraft where it was).\nNo: start a new "
              "flight (the saved one is thrown away).\nCancel: decide later.",
              {{"flight", flight}, {"time", time}, {"phase", phase_shown}}));
  if (choice == Choice::kYes) {
    on_log(base::t("Resuming {flight}.", {{"flight", flight}}));
    std::shared_ptr<tracking::FlightTracker> tracker =
        tracking::FlightTracker::from_state(member(saved, "tracker"));
    start_flight(std::move(tracker));
    return true;
  }
  if (choice == Choice::kNo) {
    // Refusing the second confirmation counts as deciding later, not as No: the saved flight stays
    // and no new one starts over it.
    if (!confirm_discard(flight)) return std::nullopt;
    // Deleted only after both answers; the false that follows tells start_checked to begin a new
    // flight.
    store().clear_flight();
    return false;
  }
  return std::nullopt;
}

// Goes straight to start_flight, without the open-booking check, the missing-items question or the
// resume offer that a press of the button goes through.
void App::start() { start_flight(nullptr); }

// A null `resume` starts a new flight; otherwise the worker takes over the tracker rebuilt from
// the saved one. The window is switched to its tracking look first, and finish() is what switches
// it back.
void App::start_flight(std::shared_ptr<tracking::FlightTracker> resume) {
  if (worker().tracking()) return;
  tabs_->setCurrentIndex(0);
  start_btn_->setText(qt_text(base::t("Stop tracking")));
  refresh_btn_->setEnabled(false);
  mute_->setChecked(false);
  // Nothing of the flight before stays on screen until this one's first sample.
  for (const auto& [key, value] : values_) {
    value->setText(QStringLiteral("—"));
    value->setStyleSheet(QString());
  }
  cabin_mood_->clear();
  // The buttons were already changed above, so a worker that refuses to start needs finish() to
  // put them back.
  if (!worker().start(sim_var_, std::move(resume))) finish();
}

void App::finish_flight() {
  // With a finished flight on hold there is nothing left to wait for, so the press files it
  // without the parked question.
  if (worker().holding()) {
    worker().file_now_flag().set();
    finish_btn_->setEnabled(false);
    return;
  }
  if (parts_.dialogs->ask(BoxIcon::kInfo, "Norvane",
                          base::t("Are you parked at the gate? The flight ends and the PIREP is "
                                  "filed as soon as the aircraft is standing still."),
                          false)) {
    // Only raises a flag for the flight loop. Nothing is filed in this call, and the window learns
    // the outcome later through on_done, on_queued or on_failed.
    worker().finish_flag().set();
    finish_btn_->setEnabled(false);
    on_log(base::t("Finishing: the PIREP is filed once the aircraft stands still."));
  }
}

// The shared way out of a flight: filed, queued, failed or never started. It undoes the button
// changes of start_flight, so every new ending must pass through here too.
void App::finish() {
  worker().finish_state();
  after(timer_ms(flight::schedule::kProbeAfterFlightS), [this] { probe_sim(false); });
  finish_btn_->setEnabled(false);
  start_btn_->setText(qt_text(base::t("Start tracking")));
  refresh_btn_->setEnabled(true);
}

// ---------------------------------------------------------------- live values and results

void App::on_live(const flight::event::Live& live) {
  // Applied before finish_allowed is asked, so the button follows this sample and not the one
  // before.
  worker().apply_live(live);
  if (worker().finish_allowed()) finish_btn_->setEnabled(true);
  const tracking::Snapshot& s = live.sample;
  // at() throws for a key that isn't there, so the widgets built for the flight tab must include
  // phase, alt, gs, vs and landing.
  values_.at("phase")->setText(qt_text(phase_text(tracking::phase_text(live.phase))));
  values_.at("alt")->setText(qt_text(altitude_text(live.flight_level, s.altitude_ft)));
  values_.at("gs")->setText(qt_text(speed_text(s.groundspeed_kt)));
  values_.at("vs")->setText(qt_text(vertical_speed_text(s.vs_fpm, s.on_ground)));
  // Written only when the sample carries a landing rate. Samples without one leave the last text
  // and colour standing until start_flight resets them.
  if (live.landing_rate_fpm) {
    const LandingText landing = landing_text(*live.landing_rate_fpm);
    values_.at("landing")->setText(qt_text(landing.text));
    values_.at("landing")->setStyleSheet(qt_text("color: " + std::string(landing.colour) + ";"));
  }
  const auto current = booking();
  // Points into `current`, which must therefore live as long as `booked` is used; null when there
  // is no booking.
  const Json* booked = current ? &current->json() : nullptr;
  std::optional<std::string> word;
  if (mood_shown(booked, cabin().settings())) word = mood(live.max_g, live.min_g);
  // Without a word the label is emptied, so an old mood doesn't linger once it is no longer to be
  // shown.
  cabin_mood_->setText(
      qt_text(word ? base::t("Passengers: {mood}", {{"mood", *word}}) : std::string()));
}

void App::on_arrived(const std::string& icao) {
  // A timer of its own asks, so the drain goes on while the question is open: the flight's
  // last lines and its result are shown meanwhile.
  after(kMessageBoxMs, [this, icao] {
    // The answer is passed on either way, so a No reaches the dispatching side as well as a Yes.
    dispatching().answer_connected(parts_.dialogs->ask(
        BoxIcon::kInfo, "Norvane", dispatching().connected_question(icao), false));
  });
}

void App::on_done(const std::optional<Json>& result) {
  // Read before connected_done and finish run, so the teach offer below names the aircraft of the
  // flight just ended even if they change the state.
  const std::optional<std::string> title = state().aircraft_title;
  dispatching().connected_done(result);
  finish();
  if (result) {
    // A filed PIREP proves the crew centre answered, so the status is marked good at once. The
    // monotonic clock keeps its age right when the computer's clock is set.
    const double now = services().clock->monotonic();
    update_state([now](flight::State& s) {
      s.server_ok = true;
      s.server_at = now;
    });
    const std::string filed =
        base::t("PIREP filed: {status}, {points} points.",
                {{"status", base::pirep_status(plain_text(member(*result, "status")))},
                 {"points", plain_text(member(*result, "points"))}});
    // The window's one line of the filing (the loop's own is left out, see on_log_line).
    on_log(filed);
    parts_.dialogs->tell(BoxIcon::kInfo, "Norvane", filed);
    // A demo flight has no real aircraft behind it to teach, so no offer follows it.
    if (sim_var_ != sim::SimKind::kDemo)
      offer_after_flight(title.value_or(""), simulators().flight_sim());
  }
  refresh();
}

// The PIREP waits in the outbox, so the connected flight gets no result. The box comes last: the
// buttons, the log and the outbox are already right while it waits for the pilot.
void App::on_queued(const std::string& text, const std::string& headline) {
  dispatching().connected_done(std::nullopt);
  finish();
  on_log(text);
  update_outbox();
  parts_.dialogs->tell(
      BoxIcon::kInfo, "Norvane",
      (headline.empty() ? base::t("No connection to the crew centre.") : headline) + "\n\n" + text);
}

void App::on_failed(const std::string& text) {
  dispatching().connected_done(std::nullopt);
  finish();
  update_outbox();
  on_log(text);
  parts_.dialogs->tell(BoxIcon::kError, "Norvane", text);
}

// ---------------------------------------------------------------- sign-in

void App::show_server(const std::string& url) {
  // Both ways of signing in read url_, so setting it together with the label keeps the address
  // shown and the address used the same.
  url_ = url;
  server_link_->setText(qt_text(base::t("Server: {url}", {{"url", url_}})));
}

void App::sign_in() {
  const std::string address = clean_address(url_);
  // Blanks around the email, and the code below, are typing slips and are cut; the password is
  // taken exactly as typed, since a blank may be part of it.
  const std::string email(strip(email_->text().toStdString()));
  const std::string password = password_->text().toStdString();
  if (email.empty() || password.empty()) {
    parts_.dialogs->tell(
        BoxIcon::kError, "Norvane",
        base::t("Enter your email and password, or use “Sign in with your browser”."));
    return;
  }
  // Stays off while the attempt runs; on_need_code and on_sign_in_failed turn it on again.
  sign_in_btn_->setEnabled(false);
  const std::string code(strip(code_entry_->text().toStdString()));
  // The fields were read above on the window thread and travel as copies, because widgets may not
  // be touched from this one.
  spawn([this, address, email, password, code] {
    account().do_sign_in(address, email, password, code);
  });
}

void App::browser_sign_in() {
  browser_btn_->setEnabled(false);
  browser_note_->setText(qt_text(base::t("Opening your browser...")));
  spawn([this, address = url_] { account().do_browser_sign_in(address); });
}

void App::on_need_code() {
  sign_in_btn_->setEnabled(true);
  // Found by its object name, so the row built for the sign-in panel must keep the name
  // sign_in_row.
  QWidget* row = sign_in_panel_->findChild<QWidget*>("sign_in_row");
  // The order matters, as each goes right above the row: first label, row; then label, entry, row.
  // Swapped, the entry would stand above its label.
  show_above(code_label_, row, 0);
  show_above(code_entry_, row, 6);
  code_entry_->setFocus();
}

void App::on_sign_in_failed(const std::string& text) {
  sign_in_btn_->setEnabled(true);
  parts_.dialogs->tell(BoxIcon::kError, "Norvane",
                       base::t("Couldn't sign in: {reason}", {{"reason", text}}));
}

void App::on_browser_waiting(const flight::event::BrowserWaiting& waiting) {
  browser_note_->setText(qt_text(
      base::t("In your browser, type this code, then press Allow: {code}\nBrowser didn't open? Go "
              "to {url}",
              {{"code", waiting.user_code}, {"url", waiting.verify_url}})));
}

void App::on_browser_failed(const std::string& text) {
  // The button was off since browser_sign_in, through the whole wait for the code; the reason
  // replaces the code in the note, without a box.
  browser_btn_->setEnabled(true);
  browser_note_->setText(qt_text(text));
}

// Changes the address in the window only; nothing is stored here. An answer neither accepted nor
// refused leaves everything as it was.
void App::change_server() {
  const ServerAnswer answer =
      server_answer(parts_.dialogs->prompt("Norvane", base::t("Crew centre address:"), url_));
  if (answer.kind == ServerAnswer::Kind::kAccepted) {
    show_server(answer.address);
  } else if (answer.kind == ServerAnswer::Kind::kRefused) {
    parts_.dialogs->tell(
        BoxIcon::kError, "Norvane",
        base::t("Use an https address (plain http only for a server on this computer)."));
  }
}

void App::on_moved(const std::string& address) {
  show_server(address);
  log(base::t("The crew centre has moved to {url}; ACARS will use the new address from now on.",
              {{"url", address}}));
}

void App::sign_out() {
  if (worker().tracking()) {
    parts_.dialogs->tell(BoxIcon::kInfo, "Norvane", base::t("Stop tracking first."));
    return;
  }
  if (!parts_.dialogs->ask(BoxIcon::kInfo, "Norvane",
                           base::t("Sign out of ACARS on this computer?"), false)) {
    return;
  }
  // The connected flight is stopped while the account is still there; only then does sign_out_core
  // run and give the address to show on the sign-in panel.
  dispatching().stop_connected();
  show_server(account().sign_out_core());
  who_->clear();
  detail_->clear();
  route_->setText(qt_text("—"));
  show_setup(true);
}

void App::on_signed_out(const std::string& reason) {
  // The address is taken from the record before signed_out_core runs, so the pilot signs in again
  // at the same server.
  if (const auto record = cfg().snapshot()) show_server(record->url());
  account().signed_out_core();
  refresh_btn_->setEnabled(true);
  show_setup(true);
  browser_note_->setText(
      qt_text(base::t("Your saved sign-in was refused ({reason}). Please sign in again.",
                      {{"reason", reason.empty() ? base::t("expired") : reason}})));
}

void App::offer_crash_report(base::CrashReport report) {
  const auto record = cfg().snapshot();
  // With no settings or no sign-in the report is neither sent nor cleared.
  if (!record || !cfg().signed_in()) return;
  // With error reports switched on in the settings, the consent is already given and no question
  // is asked.
  if (record->error_reports()) {
    account().send_crash_report(std::move(report));
    return;
  }
  if (parts_.dialogs->ask(BoxIcon::kWarning, "Norvane", crash_question(report.error), false)) {
    account().send_crash_report(std::move(report));
  } else {
    base::clear_crash(services().folder / "logs");
  }
}

// ---------------------------------------------------------------- settings

void App::save_options() { account().save_options(channel_var_, reports_->isChecked()); }

void App::allowed_channels(const Json& channels) {
  // Only the dev channel can be taken away; every other choice stays without asking the
  // controller.
  if (channel_var_ != "dev") return;
  // The controller tells the pilot and stores the stable channel.
  if (!account().channel_gone(channels)) return;
  channel_var_ = "stable";
  for (const auto& [value, radio] : channel_radios_) radio->setChecked(value == channel_var_);
}

void App::volume_moved(int value) {
  // show_sound_settings moves the slider itself, and that must not count as the pilot's hand: it
  // would save the value just loaded.
  if (showing_settings_) return;
  cabin().set_volume(value);
  // The sound follows each move at once, but the setting is saved only when the slider rests. A
  // drag over 40, 55 and 60 sets the volume three times and saves 60.
  volume_save_->arm(kSliderSaveMs, [this, value] { cabin().change(Json{{"volume", value}}); });
}

void App::voice_volume_moved(int value) {
  if (showing_settings_) return;
  voice().set_volume(value);
  // Has a Debounce of its own, so moving one slider doesn't drop the other's waiting save.
  voice_save_->arm(kSliderSaveMs, [this, value] { voice().change(Json{{"volume", value}}); });
}

void App::show_sound_settings() {
  // The widgets are null until the settings tab is built.
  if (sounds_on_ == nullptr) return;
  showing_settings_ = true;
  const base::settings::SoundSettings sounds = cabin().settings();
  sounds_on_->setChecked(sounds.on);
  chime_->setChecked(sounds.chime);
  mood_box_->setChecked(sounds.mood);
  volume_->setValue(sounds.volume);
  // findData gives -1 for a language that isn't in the list; the box then falls back to its first
  // entry.
  const int at = lang_box_->findData(qt_text(sounds.lang));
  lang_box_->setCurrentIndex(at < 0 ? 0 : at);
  const auto voice_settings = voice().settings();
  voice_on_->setChecked(voice_settings.on);
  captain_->setChecked(voice_settings.captain);
  weather_chime_->setChecked(voice_settings.weather_chime);
  // The slider takes whole steps, so the stored volume is rounded: 72.6 shows as 73.
  voice_volume_->setValue(static_cast<int>(std::lround(voice_settings.volume)));
  showing_settings_ = false;
}

void App::on_sound_status() {
  if (sound_status_ == nullptr) return;
  std::string text;
  for (const auto& line : cabin().lines()) text += (text.empty() ? "" : "\n") + line;
  sound_status_->setText(qt_text(text));
  // Remembered before the list is emptied, and looked up again by its code, since its index may
  // differ in the new list. A language that is gone falls back to Pack order at index 0.
  const QString chosen = lang_box_->currentData().toString();
  lang_box_->clear();
  lang_box_->addItem(qt_text(base::t("Pack order")), QString());
  for (const auto& code : cabin().languages()) lang_box_->addItem(qt_text(code), qt_text(code));
  const int at = lang_box_->findData(chosen);
  lang_box_->setCurrentIndex(at < 0 ? 0 : at);
}

// Three things can stop the removal before anything is deleted: a flight being tracked, a reason
// found in the store, and the pilot's No.
void App::remove_from_computer() {
  if (worker().tracking()) {
    parts_.dialogs->tell(BoxIcon::kInfo, "Norvane", base::t("Stop tracking first."));
    return;
  }
  if (const std::string reason = flight::removal::blocking(store()); !reason.empty()) {
    parts_.dialogs->tell(BoxIcon::kInfo, "Norvane", reason);
    return;
  }
  if (!parts_.dialogs->ask(
          BoxIcon::kWarning, "Norvane",
          base::t("Remove Norvane from this computer?\n\nThis signs you out and deletes the app's "
                  "settings, flight logs and saved flight, and takes the Norvane panel out of "
                  "MSFS's toolbar. Your flights on the crew centre are not touched."),
          false)) {
    return;
  }
  const flight::Account::Removed removed = account().remove_core();
  parts_.dialogs->tell(BoxIcon::kInfo, "Norvane", removed.text);
  if (removed.removed) {
    // The qualified name is needed: App has a panel() of its own that builds frames, and it hides
    // the controller's.
    flight::Controller::panel().close();
    end_window();
  }
}

// ---------------------------------------------------------------- teaching

void App::open_wizard() {
  const aircraft::TeachKit kit = teaching().kit();
  if (const auto reason = flight::Teaching::blocked(kit, sim_var_)) {
    parts_.dialogs->tell(BoxIcon::kInfo, "Norvane", *reason);
    return;
  }
  // A copy, because it is moved into the window below; teach_open_ itself stays usable for the
  // next opening.
  WizardWindow::Opener open = teach_open_;
  if (!open) {
    // The simulator choice is captured now, so a later change of it doesn't alter which source
    // this teach window opens.
    open = [this, kind = sim_var_]() -> std::shared_ptr<aircraft::TeachSource> {
      return teaching().source(kind);
    };
  }
  // The old window goes before the new one is built. Assigning alone would construct the second
  // while the first still exists.
  wizard_window_.reset();
  wizard_window_ = std::make_unique<WizardWindow>(root_.get(), kit, std::move(open),
                                                  *parts_.dialogs, *parts_.scheduler);
}

void App::offer_after_flight(const std::string& title, std::optional<sim::SimKind> sim) {
  auto check = std::make_shared<OfferCheck>();
  offer_check_ = check;
  // The kit is fetched in the capture, on the window thread; only offer_due runs on the new one.
  spawn([kit = teaching().kit(), check, title, sim] {
    const bool due = flight::Teaching::offer_due(kit, title, sim);
    std::lock_guard lock(check->mu);
    check->due = due;
  });
  poll_offer(title);
}

void App::poll_offer(const std::string& title) {
  if (!offer_check_) return;
  std::optional<bool> due;
  {
    std::lock_guard lock(offer_check_->mu);
    due = offer_check_->due;
  }
  if (!due) {
    after(kStartCheckMs, [this, title] { poll_offer(title); });
    return;
  }
  // Let go before the question opens, because the window's timers may run while it does, and a
  // further poll must find nothing.
  offer_check_.reset();
  if (!*due) return;
  if (parts_.dialogs->ask(BoxIcon::kInfo, "Norvane", aircraft::offer_text(title), true)) {
    open_wizard();
  } else {
    aircraft::remember_later(teaching().kit(), title);
  }
}

// ---------------------------------------------------------------- updates

void App::check_update() {
  // Armed before the request, so a failure in asking doesn't end the chain of checks.
  after(timer_ms(flight::schedule::kUpdateEveryS), [this] { check_update(); });
  updates().ask_for_update();
}

void App::check_update_now() {
  // When no check begins, the button keeps its text. Otherwise it waits for on_update_checked, or
  // for on_store_update with by_hand set, to restore it.
  if (!updates().check_for_update()) return;
  check_update_btn_->setText(qt_text(base::t("Checking…")));
  check_update_btn_->setEnabled(false);
}

void App::on_update_answer(const flight::event::UpdateAnswer& answer) {
  const flight::AnswerTaken taken = updates().update_answer(answer);
  if (taken.stale) return;
  if (taken.build) {
    on_new_version(*taken.build);
  } else if (updates().new_build() && update_btn_->isEnabled()) {
    // A fresh answer without a build withdraws the earlier offer. That happens only while the
    // button is enabled: update() turns it off, and the bar must stay while an update is under
    // way.
    updates().set_new_build(std::nullopt);
    update_bar_->hide();
  }
}

void App::on_new_version(const crewcentre::updater::BuildInfo& build) {
  updates().set_new_build(build);
  const flight::OfferText offer = updates().update_offer(build);
  update_text_->setText(qt_text(offer.text));
  update_btn_->setText(qt_text(offer.button));
  update_btn_->setEnabled(true);
  // A bar already on screen only gets new text. A hidden one goes right below who_: with who_ at
  // index 1 it lands at 2.
  if (update_bar_->isHidden()) {
    auto* box = qobject_cast<QBoxLayout*>(who_->parentWidget()->layout());
    box->removeWidget(update_bar_);
    box->insertWidget(box->indexOf(who_) + 1, update_bar_);
    update_bar_->setContentsMargins(0, 0, 0, 10);
    update_bar_->show();
  }
}

void App::on_update_checked(const std::optional<std::string>& problem) {
  check_update_btn_->setText(qt_text(base::t("Check for updates")));
  check_update_btn_->setEnabled(true);
  const std::optional<std::string> text = updates().update_checked(problem);
  if (problem) {
    parts_.dialogs->tell(BoxIcon::kError, "Norvane", text.value_or(*problem));
  } else if (text) {
    parts_.dialogs->tell(BoxIcon::kInfo, "Norvane", *text);
  } else if (const auto build = updates().new_build()) {
    const flight::OfferText offer = updates().update_offer(*build);
    std::string shown = offer.text;
    // The hint fits only when the bar's button really says Update now; offers with another button
    // text are shown without it.
    if (offer.button == base::t("Update now")) {
      shown += "\n\n" + base::t("Press Update now at the top of this window.");
    }
    parts_.dialogs->tell(BoxIcon::kInfo, "Norvane", shown);
  }
}

void App::update() {
  const auto build = updates().new_build();
  if (!build) return;
  // Asked at the press, since what blocks an update may have changed since the bar appeared.
  if (const auto blocked = updates().update_blocked()) {
    parts_.dialogs->tell(BoxIcon::kInfo, "Norvane", *blocked);
    return;
  }
  if (!parts_.dialogs->ask(BoxIcon::kInfo, "Norvane", updates().update_question(*build), true)) {
    return;
  }
  // Also tells on_update_answer that an update is running. on_update_failed turns the button on
  // again, and as the build is kept, the pilot can retry.
  update_btn_->setEnabled(false);
  updates().start_update(*build);
}

void App::on_update_failed(const std::string& text) {
  update_btn_->setEnabled(true);
  update_text_->setText(qt_text(flight::Updates::update_failed_text(text)));
  on_log(base::t("Update failed: {error}", {{"error", text}}));
}

void App::on_store_offer(const std::string& page) {
  if (!updates().store_offer_due()) return;
  if (parts_.dialogs->ask(BoxIcon::kInfo, "Norvane", base::t(flight::Updates::kStoreQuestion),
                          false)) {
    open_web(page);
  }
}

void App::on_store_update(const flight::event::StoreUpdate& update) {
  // Done before the version is looked at, because the button must come back even when there is no
  // update to offer.
  if (update.by_hand) {
    check_update_btn_->setText(qt_text(base::t("Check for updates")));
    check_update_btn_->setEnabled(true);
  }
  const auto version = updates().store_update(update);
  if (!version) return;
  if (parts_.dialogs->ask(
          BoxIcon::kInfo, "Norvane",
          updates().store_update_text(*version) + "\n\n" + base::t("Open the Microsoft Store now?"),
          false)) {
    updates().open_store_app();
  }
}

void App::on_outdated(const Json& body) {
  refresh_btn_->setEnabled(true);
  std::string text = plain_text(member(body, "detail"));
  if (text.empty()) text = base::t("Please update ACARS.");
  // With a build already offered, the pilot is sent to the bar's button instead of the download
  // page.
  if (updates().new_build()) {
    parts_.dialogs->tell(BoxIcon::kInfo, "Norvane",
                         text + "\n\n" + base::t("Press Update now at the top of this window."));
    return;
  }
  if (!parts_.dialogs->ask(BoxIcon::kInfo, "Norvane",
                           text + "\n\n" + base::t("Open the download page now?"), true)) {
    return;
  }
  const Json& download = member(body, "download");
  // open_url opens only web addresses: anything else in the record is dropped.
  if (download.is_string() && !download.get<std::string>().empty()) {
    open_web(download.get<std::string>());
  } else {
    open_web(site() + "/acars");
  }
}

// ---------------------------------------------------------------- EFB and closing

void App::open_efb() {
  // False means there is nothing to wait for, and the browser opens at once. Otherwise the button
  // stays off until on_efb_started, where a non-empty fallback is the address to open instead.
  if (!updates().start_efb()) {
    updates().open_efb_in_browser(updates().efb_address());
    return;
  }
  efb_btn_->setEnabled(false);
}

void App::on_efb_started(const std::string& fallback) {
  efb_btn_->setEnabled(true);
  if (!fallback.empty()) updates().open_efb_in_browser(fallback);
}

bool App::close() {
  // A window already ended closes without a second question or a second shutdown.
  if (ended_) return true;
  if (worker().tracking() &&
      !parts_.dialogs->ask(BoxIcon::kWarning, "Norvane",
                           base::t("A flight is being tracked. Close anyway? Nothing is filed now; "
                                   "the flight so far is kept on this computer, and starting ACARS "
                                   "again offers to continue it."),
                           false)) {
    return false;
  }
  shutdown();
  ended_ = true;
  return true;
}

void App::end_window() {
  // Set before root_->close(), so a close request that reaches close() passes at once, without
  // asking about a flight or shutting down again.
  ended_ = true;
  root_->hide();
  root_->close();
  if (QApplication::instance() != nullptr) QApplication::quit();
}

}  // namespace acars::classic
