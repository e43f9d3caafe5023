// The classic window's event drain and the handlers of its kinds, the status board, the
// probes, the refresh, the booking picker, the outbox line, dispatch messages and the log.
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>

#include "acars/base/diagnostics.hpp"
#include "acars/base/lang.hpp"
#include "acars/base/reports.hpp"
#include "acars/classic/app.hpp"
#include "acars/classic/layout.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/thread.hpp"

namespace acars::classic {

namespace {

// Shows `w` in `layout` right below `anchor` (full width, 10 below), when it is hidden.
void show_below(QWidget* w, QWidget* anchor) {
  // isHidden() reads the widget's own flag, not that of its parents, so a widget that was shown
  // once keeps its place and a repeated call changes nothing.
  if (w == nullptr || !w->isHidden()) return;
  // The anchor must have a parent widget. If that parent has no box layout the cast gives null,
  // and `w` is shown wherever it already sits.
  auto* box = qobject_cast<QBoxLayout*>(anchor->parentWidget()->layout());
  if (box != nullptr) {
    // The anchor's index is looked up after the removal, because taking `w` out can shift it. With
    // `w` at 1 and the anchor at 3, the anchor moves to 2 and `w` goes in at 3.
    box->removeWidget(w);
    box->insertWidget(box->indexOf(anchor) + 1, w);
  }
  w->setContentsMargins(0, 0, 0, 10);
  w->show();
}

}  // namespace

// ---------------------------------------------------------------- the drain

void App::on_event(const flight::ControllerEvent& event) {
  namespace ev = flight::event;
  // `log` reaches on_log through the controller's own handler.
  try {
    // One handler per event kind. They run inside the try block, so what one of them throws goes
    // to handler_failed and does not reach the drain loop.
    flight::visit_event(
        event, flight::Handlers{
                   [this](const ev::Message& e) { on_message(e.message); },
                   [this](const ev::Loaded& e) { on_loaded(e); },
                   [this](const ev::Error& e) { on_error(e.text); },
                   [this](const ev::Outbox& e) { on_outbox(e.report); },
                   [this](const ev::WhatsNew& e) { on_whats_new(e.versions); },
                   [this](const ev::SignedIn& e) { on_signed_in(e.record); },
                   [this](const ev::SignedOut& e) { on_signed_out(e.text); },
                   [this](const ev::Outdated& e) { on_outdated(e.body); },
                   [this](const ev::Live& e) { on_live(e); },
                   [this](const ev::Arrived& e) { on_arrived(e.icao); },
                   [this](const ev::Done& e) { on_done(e.result); },
                   [this](const ev::Queued& e) { on_queued(e.text, {}); },
                   [this](const ev::QueuedSignedOut& e) {
                     // The second argument of on_queued is an extra explanation. A plain queued
                     // report passes an empty one, a refused sign-in or a blocked connection
                     // passes its own.
                     on_queued(e.text, base::t("Your saved sign-in was refused "
                                               "({reason}). Please sign in again.",
                                               {{"reason", base::t("expired")}}));
                   },
                   [this](const ev::QueuedBlocked& e) {
                     // The event's text is translated here, while the two kinds above hand theirs
                     // on as it came.
                     on_queued(base::t(e.text), base::t("A firewall or a proxy between you and the "
                                                        "crew centre stopped the PIREP."));
                   },
                   [this](const ev::Failed& e) { on_failed(e.text); },
                   [this](const ev::NeedCode&) { on_need_code(); },
                   [this](const ev::SignInFailed& e) { on_sign_in_failed(e.text); },
                   [this](const ev::BrowserWaiting& e) { on_browser_waiting(e); },
                   [this](const ev::BrowserFailed& e) { on_browser_failed(e.text); },
                   [this](const ev::Moved& e) { on_moved(e.address); },
                   [this](const ev::SoundStatus&) { on_sound_status(); },
                   [this](const ev::UpdateAnswer& e) { on_update_answer(e); },
                   [this](const ev::UpdateChecked& e) { on_update_checked(e.problem); },
                   [this](const ev::UpdateProgress& e) {
                     update_text_->setText(qt_text(updates().update_progress_text(e)));
                   },
                   [this](const ev::UpdateFailed& e) { on_update_failed(e.text); },
                   [this](const ev::UpdateReady&) { end_window(); },
                   [this](const ev::StoreOffer& e) { on_store_offer(e.page); },
                   [this](const ev::StoreUpdate& e) { on_store_update(e); },
                   [this](const ev::EfbStarted& e) { on_efb_started(e.fallback); },
               });
  } catch (...) {
    // std::current_exception() gives the exception only while this block handles it, so it is
    // fetched here and passed on.
    handler_failed(std::current_exception());
  }
}

// Logs first and reports second, so the log has the error even when the report fails. The trace is
// built while `error` still holds the exception, since the last line moves it away.
void App::handler_failed(std::exception_ptr error) {
  const std::string trace = base::describe_error(error);
  base::log_with_trace(spdlog::level::err, "Error in the window", trace);
  account().report_error(std::move(error), trace);
}

// Empties the event queue, then arms its own next run. The timers are single shots, so each way
// out of this method has to arm one, or the window stops reacting to events.
void App::drain_events() {
  // A message box opened by a handler runs the toolkit's loop; no drain starts inside it, since
  // the next one is armed only once this one is done.
  if (!draining_) {
    draining_ = true;
    try {
      // What arrives meanwhile is handled in this drain too.
      while (events().size() > 0) drain();
    } catch (...) {
      // Both steps come before the rethrow. With the flag left set, later calls would skip the
      // queue, and without the timer there would be no later call.
      draining_ = false;
      after(kDrainMs, [this] { drain_events(); });
      throw;
    }
    draining_ = false;
  }
  // Reached also by a call that found a drain under way: it handles no events itself but still
  // arms the next run.
  after(kDrainMs, [this] { drain_events(); });
}

// ---------------------------------------------------------------- status and probes

void App::tick_status() {
  // Armed first, so a failure below still leaves the next tick.
  after(timer_ms(flight::schedule::kQuietEveryS), [this] { tick_status(); });
  // One clock reading serves both the quiet check and the status rows, so the two judge the same
  // moment.
  const double now = services().clock->monotonic();
  // No value means nothing to tell. Either change is written to the log, but only a lost simulator
  // rings the bell.
  if (const auto change = simulators().quiet_change(now)) {
    if (*change == flight::SimQuiet::kLost) parts_.dialogs->bell();
    on_log(flight::Simulators::quiet_text(*change));
  }
  const std::vector<flight::StatusRow> rows = flight::lines(state(), now);
  // Goes by the slots, not the rows. With five slots and three rows, the first three are filled
  // and the last two hidden; rows beyond the last slot are not shown.
  for (std::size_t i = 0; i < status_rows_.size(); ++i) {
    const StatusSlot& slot = status_rows_[i];
    if (i < rows.size()) {
      // A style sheet set again restyles and repaints the window even when it is the same.
      const QString dot_style = qt_text("color: " + std::string(level_colour(rows[i].level)) + ";");
      if (slot.dot->styleSheet() != dot_style) slot.dot->setStyleSheet(dot_style);
      slot.label->setText(qt_text(base::t(rows[i].label)));
      slot.text->setText(qt_text(rows[i].text));
      // An earlier tick with fewer rows may have hidden this slot, so its labels are shown each
      // time.
      for (QLabel* l : {slot.dot, slot.label, slot.text}) l->show();
    } else {
      for (QLabel* l : {slot.dot, slot.label, slot.text}) l->hide();
    }
  }
}

// Runs in two ways. A periodic probe arms its successor first, so it carries on through a tracked
// flight that makes it return early. A single probe repeats after kProbeRetryS until look_for_sim
// succeeds, and ends for good when it finds tracking on.
void App::probe_sim(bool periodic) {
  if (periodic) after(timer_ms(flight::schedule::kProbeEveryS), [this] { probe_sim(true); });
  if (worker().tracking()) return;
  // look_for_sim stands on the left so that it runs in both modes. A periodic probe that fails
  // must not add a retry, or each failure would start another chain of timers beside its own.
  if (!simulators().look_for_sim(sim_var_) && !periodic) {
    after(timer_ms(flight::schedule::kProbeRetryS), [this] { probe_sim(false); });
  }
}

// The old name is cleared and the state set to checking, so the board does not go on naming the
// previous simulator. The delayed probe reads sim_var_ when it fires, so after two quick choices
// both probes look for the latest one.
void App::sim_choice_changed(sim::SimKind kind) {
  sim_var_ = kind;
  simulators().set_sim_kind(kind);
  simulators().save_sim(kind);
  update_state([](flight::State& s) {
    s.sim_name.reset();
    s.sim_checking = true;
  });
  after(timer_ms(flight::schedule::kProbeAfterChoiceS), [this] { probe_sim(false); });
}

// ---------------------------------------------------------------- refresh

void App::refresh() {
  // Does nothing without a settings snapshot or while a flight is tracked.
  if (!cfg().snapshot() || worker().tracking()) return;
  // The disabled button also marks a refresh under way: auto_refresh and offer_other_sign_in read
  // it. on_loaded and on_error enable it again, so a refresh has to end in one of them.
  if (bookings().start_refresh()) refresh_btn_->setEnabled(false);
}

void App::auto_refresh() {
  // Armed before the checks, so a tick that is skipped does not end the series.
  after(timer_ms(flight::schedule::kRefreshEveryS), [this] { auto_refresh(); });
  if (cfg().snapshot() && refresh_btn_->isEnabled() && !worker().tracking()) refresh();
}

// Unlike auto_refresh, a refresh asked for by hand calls stop_connected first, as picking another
// booking does.
void App::refresh_by_hand() {
  dispatching().stop_connected();
  refresh();
}

// Brings the window in line with a finished load: picker, pilot line, channels, booking labels and
// outbox, then the offer to resume and the connected flight.
void App::on_loaded(const flight::event::Loaded& data) {
  // Points into `data`, so it is valid only during this call. Null means that no booking was
  // loaded.
  const tracking::Booking* booking = data.booking ? &*data.booking : nullptr;
  show_picker(data.bookings, booking);
  show_setup(false);
  refresh_btn_->setEnabled(true);

  std::vector<std::string> codes;
  for (const auto& m : data.pilot.memberships())
    if (!m.airline_icao.empty()) codes.push_back(m.airline_icao);
  // The pilot's own airline counts only when no membership gave a code. Memberships with the codes
  // "ABC", "" and "XYZ" give "ABC, XYZ".
  if (codes.empty() && !data.pilot.own_airline_icao().empty())
    codes.push_back(data.pilot.own_airline_icao());
  std::string airlines;
  for (const auto& code : codes) airlines += (airlines.empty() ? "" : ", ") + code;
  const std::string& name = data.pilot.name();
  who_->setText(qt_text(name + " · " + (airlines.empty() ? base::t("no airline yet") : airlines)));

  allowed_channels(data.pilot.acars_channels());
  bookings().apply_loaded(data.pilot, data.booking);

  if (booking != nullptr) {
    const Json& b = booking->json();
    const Json& dep = member(b, "departure");
    const Json& arr = member(b, "arrival");
    route_->setText(qt_text(plain_text(member(b, "flight_number")) + "   " +
                            plain_text(member(dep, "icao")) + " → " +
                            plain_text(member(arr, "icao"))));
    // A booking that carries a pilot id replaces the line set above with its own airline and that
    // id. Without one, the list of airline codes stays.
    if (!member(b, "pilot_id").is_null()) {
      who_->setText(qt_text(name + " · " + plain_text(member(member(b, "airline"), "name")) +
                            " · " + plain_text(member(b, "pilot_id"))));
    }
    const Json& aircraft = member(b, "aircraft");
    std::string detail =
        base::t("{departure} to {arrival}", {{"departure", plain_text(member(dep, "name"))},
                                             {"arrival", plain_text(member(arr, "name"))}}) +
        " · " + plain_text(member(aircraft, "type")) + " " +
        plain_text(member(aircraft, "registration")) + " · " +
        plain_text(member(b, "distance_nm")) + " nm";
    const std::string route = plain_text(member(member(b, "flight_plan"), "route"));
    if (!route.empty()) detail += "\n" + base::t("Route: {route}", {{"route", route}});
    detail_->setText(qt_text(detail));
    // The layout does not always give a wrapping label the height of a line break added to it
    // later; each of its own lines keeps its room.
    detail_->setMinimumHeight(detail_->fontMetrics().lineSpacing() * (route.empty() ? 1 : 2));
  } else {
    route_->setText(qt_text(base::t("No booking")));
    detail_->setText(
        qt_text(base::t("Book a flight on the crew centre. It shows up here within a minute.")));
    // Lifts the minimum that an earlier booking may have set, so the layout alone sizes this text.
    detail_->setMinimumHeight(0);
  }
  update_outbox();
  // The flag is set before the timer is armed, so a second load that arrives before the question
  // opens does not queue another one. picked() clears it again.
  if (data.saved && booking != nullptr && !bookings().resume_offered() && !worker().tracking()) {
    // Asked from a timer of its own, so the drain goes on while the question is open; a flight
    // started meanwhile (a connected one) is not offered again.
    bookings().set_resume_offered(true);
    // The saved flight is copied into the timer's function, because `data` may be gone by the time
    // it fires.
    after(kMessageBoxMs, [this, saved = *data.saved] {
      if (!worker().tracking()) offer_resume(saved);
    });
  }
  // Called for each load, with null when there is no booking, and last, after apply_loaded has
  // taken the new data.
  dispatching().connected_loaded(booking);
}

void App::show_picker(const std::optional<std::vector<Json>>& bookings,
                      const tracking::Booking* current) {
  if (pick_row_ == nullptr) return;
  const std::vector<Json> usable = flight::usable_bookings(bookings);
  if (usable.empty()) {
    // With no ids left, picked() turns down whatever index it is given.
    pick_ids_.clear();
    pick_row_->hide();
    return;
  }
  // pick_ids_ and the entries of the box run in parallel: entry 2 of the box belongs to
  // pick_ids_[2]. Both are emptied and filled together, since picked() turns an index straight
  // into an id.
  pick_ids_.clear();
  pick_box_->clear();
  for (const Json& b : usable) {
    pick_ids_.emplace_back(member(b, "id"));
    pick_box_->addItem(qt_text(flight::booking_label(b)));
  }
  if (current != nullptr) {
    // Selects the current booking by its id. If it is the third in the list, the distance from the
    // start is 2, which is its index in the box. A booking that is not in the list leaves the
    // selection alone.
    const auto at = std::find(pick_ids_.begin(), pick_ids_.end(), current->id());
    if (at != pick_ids_.end()) pick_box_->setCurrentIndex(static_cast<int>(at - pick_ids_.begin()));
  }
  pick_box_->setEnabled(!worker().tracking());
  if (pick_row_->isHidden()) pick_row_->show();
}

void App::picked(int index) {
  // A combo box reports -1 when nothing is selected.
  if (index < 0 || static_cast<std::size_t>(index) >= pick_ids_.size()) return;
  if (worker().tracking()) {
    // The booking cannot change during a tracked flight, so the box is set back to the one in use,
    // if the list still has it.
    if (const auto current = booking()) {
      const auto at = std::find(pick_ids_.begin(), pick_ids_.end(), current->id());
      if (at != pick_ids_.end()) {
        pick_box_->setCurrentIndex(static_cast<int>(at - pick_ids_.begin()));
      }
    }
    return;
  }
  dispatching().stop_connected();
  // The choice is stored before the refresh that loads it. Clearing the resume flag lets that load
  // offer a saved flight again.
  bookings().pick_booking(pick_ids_[static_cast<std::size_t>(index)]);
  bookings().set_resume_offered(false);
  refresh();
}

void App::on_error(const std::string& text) {
  // An error also ends a refresh, and the button must not stay disabled after it.
  refresh_btn_->setEnabled(true);
  const double now = services().clock->monotonic();
  update_state([&](flight::State& s) {
    s.server_ok = false;
    // The time comes from the monotonic clock, the same one tick_status passes to flight::lines.
    s.server_at = now;
    s.server_detail = text;
  });
  on_log(text);
}

void App::on_signed_in(const base::AppSettings& record) {
  browser_btn_->setEnabled(true);
  browser_note_->setText(qt_text(
      base::t("Opens the crew centre website. Type the code shown here, then press Allow.")));
  account().apply_sign_in(record);
  show_sound_settings();
  // The password and the code are wiped from their fields once the sign-in has succeeded.
  password_->clear();
  code_entry_->clear();
  sign_in_btn_->setEnabled(true);
  // Comes after apply_sign_in, because refresh() returns at once while there is no settings
  // snapshot.
  refresh();
}

// ---------------------------------------------------------------- outbox and what's new

void App::update_outbox() {
  const flight::OutboxLines out = outbox().lines();
  if (out.lines.empty()) {
    outbox_panel_->hide();
    return;
  }
  std::string text;
  // The line break goes in front of each line but the first, so the text neither starts nor ends
  // with an empty line.
  for (const auto& line : out.lines) text += (text.empty() ? "" : "\n") + line;
  outbox_label_->setText(qt_text(text));
  outbox_label_->setStyleSheet(
      qt_text("color: " + std::string(out.needs_attention ? kBad : kText) + ";"));
  // Moves the panel only when it was hidden; one already on show just gets the new text and
  // colour.
  show_below(outbox_panel_, finish_btn_);
}

void App::show_outbox() {
  std::string text;
  for (const auto& line : outbox().details()) text += (text.empty() ? "" : "\n") + line;
  const std::string title = base::t("Saved PIREPs");
  parts_.dialogs->tell(BoxIcon::kInfo, title, text);
  // The question appears only when the store has something removable, and nothing is discarded
  // without a yes. The details were shown first, so the user knows what is at stake.
  if (store().removable() &&
      parts_.dialogs->ask(BoxIcon::kWarning, title, base::t(kRemoveUnreadable), false)) {
    store().discard_unreadable();
    update_outbox();
  }
}

void App::on_outbox(const crewcentre::FlushReport& report) {
  // The panel is updated before the boxes open, so it is already right while they are read. The
  // boxes open inside the handler, so later events wait until the last one is closed.
  update_outbox();
  for (const auto& entry : report.refused) {
    parts_.dialogs->tell(BoxIcon::kWarning, "Norvane", flight::refused_text(entry));
  }
}

void App::on_whats_new(const Json& versions) {
  const flight::WhatsNewText note = bookings().whats_new_text(versions);
  parts_.dialogs->tell(BoxIcon::kInfo, note.title, note.body);
}

// ---------------------------------------------------------------- dispatch and log

void App::on_message(const Json& message) {
  const std::string from = base::sender(plain_text(member(message, "from")));
  const std::string text = plain_text(member(message, "text"));
  on_log("✉ " + from + ": " + text);
  dispatch_last_->setText(qt_text(from + ": " + text));
  dispatch_last_->show();
  parts_.dialogs->bell();
  flash();
  // In the air the message stays in the log and the label, with the bell but no box. This is
  // decided when the message arrives, not when the box would open.
  if (flight::airborne(state())) return;
  // A timer of its own opens the box, so it does not hold the drain.
  after(kMessageBoxMs, [this, from, text] {
    parts_.dialogs->tell(BoxIcon::kInfo, base::t("Message from {sender}", {{"sender", from}}),
                         text);
  });
}

void App::flash() noexcept {}

void App::send_reply() {
  // The field is cleared only when the message was accepted; otherwise the text stays for another
  // try.
  if (dispatching().send_message(reply_entry_->text().toStdString())) reply_entry_->clear();
}

void App::on_log(const std::string& text) { write_log(text, std::chrono::system_clock::now()); }

void App::on_log_line(const flight::event::Log& line) {
  // Lines of the kind kFiled are left out here. The others keep the time they were logged at,
  // where on_log stamps the present time.
  if (line.kind != flight::event::LogKind::kFiled) write_log(line.text, line.at);
}

void App::write_log(const std::string& text, std::chrono::system_clock::time_point at) {
  log_box_->setReadOnly(false);
  log_box_->appendPlainText(qt_text(
      time_of_day(std::chrono::duration<double>(at.time_since_epoch()).count(), {.seconds = true}) +
      "  " + text));
  // Scrolls to the newest line. The maximum is read after the append, so that it counts the new
  // line.
  log_box_->verticalScrollBar()->setValue(log_box_->verticalScrollBar()->maximum());
  log_box_->setReadOnly(true);
}

// The outbox panel has the same anchor, so whichever of the two was shown last sits directly below
// the finish button.
void App::connected_waiting(const std::string&) { show_below(stop_wait_btn_, finish_btn_); }

void App::connected_waited() {
  if (!stop_wait_btn_->isHidden()) stop_wait_btn_->hide();
}

// ---------------------------------------------------------------- another sign-in

void App::offer_other_sign_in() {
  // Without a files service there is no other sign-in to offer, and past the next check `files` is
  // known to be set.
  const auto other = services().files ? services().files->other_sign_in() : std::nullopt;
  if (!other || !cfg().snapshot() || worker().tracking()) return;
  // A refresh is under way, so the offer is put off and all its conditions are checked afresh
  // later.
  if (!refresh_btn_->isEnabled()) {
    after(timer_ms(flight::schedule::kOtherSignInS), [this] { offer_other_sign_in(); });
    return;
  }
  const std::string folder = other->path.parent_path().string();
  const bool yes = parts_.dialogs->ask(
      BoxIcon::kWarning, "Norvane",
      base::t("A Norvane settings file was found in {folder}.\n\nIt signs in with a different key "
              "from the one ACARS uses now, so it may be another account. Switch to it? Your "
              "flights are then filed under that sign-in.\n\nNo: keep your current sign-in (ACARS "
              "won't ask about this file again).",
              {{"folder", folder}}),
      false);
  if (yes) {
    // Both answers replace the settings with what the files service returns. Only a switch needs a
    // refresh, since a refusal keeps the same sign-in.
    cfg().replace(services().files->adopt_other(cfg().snapshot()), false);
    on_log(base::t("Switched to the sign-in in {path}.", {{"path", other->path.string()}}));
    refresh();
  } else {
    cfg().replace(services().files->decline_other(cfg().snapshot()), false);
    on_log(base::t("Kept your sign-in; the settings file in {folder} is ignored.",
                   {{"folder", folder}}));
  }
}

}  // namespace acars::classic
