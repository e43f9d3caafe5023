// The web window's settings, sound and voice tests, housekeeping, updates, teaching, the
// switch follow-up question, and the table of the events it handles.
#include <algorithm>

#include "acars/aircraft/was_on.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/flight/controller/removal.hpp"
#include "acars/panel/hotkey.hpp"
#include "acars/web/page/views.hpp"
#include "acars/web/web_app.hpp"

namespace acars::web {

using base::t;
namespace ev = flight::event;

namespace {

// A whole number held within 0...100; WrongType for anything else.
int volume_of(const Json& value, std::string_view name) {
  // A JSON true or false is turned away before int_value is tried, so it can't pass for 1 or 0
  // whatever that function makes of it.
  const auto n = value.is_boolean() ? std::nullopt : int_value(value);
  if (!n) throw WrongType(std::string(name) + " must be a whole number");
  // The clamp works on the 64-bit number, and only its result is narrowed to int. So 250 gives
  // 100, -5 gives 0, and 4294967297 gives 100, where narrowing first could have wrapped it to 1.
  return static_cast<int>(std::clamp<std::int64_t>(*n, 0, 100));
}

}  // namespace

// ---------------------------------------------------------------- the events

void WebApp::handle(const flight::ControllerEvent& event) {
  // Each event type has one handler below. A handler changes the fields it concerns, raises a
  // dialog through ask or tell, or passes the event to an on_ method when there is more to do.
  flight::visit_event(
      event,
      flight::Handlers{
          // A cancelled attempt's late news is dropped: only a running attempt leaves idle.
          [this](const ev::BrowserWaiting& e) {
            if (sign_.stage == SignInView::Stage::kIdle) return;
            sign_.stage = SignInView::Stage::kWaiting;
            sign_.code = e.user_code;
            sign_.verify_url = e.verify_url;
            sign_.note.clear();
          },
          [this](const ev::BrowserFailed& e) {
            if (sign_.stage == SignInView::Stage::kIdle) return;
            // Back at idle, a BrowserWaiting that still comes from this attempt is dropped by the
            // stage check above. The code and the note go, and the error text is what stays.
            sign_.stage = SignInView::Stage::kIdle;
            sign_.code.clear();
            sign_.note.clear();
            sign_.error = e.text;
          },
          [this](const ev::SignedIn& e) { on_signed_in(e.record); },
          [this](const ev::NeedCode&) {
            // Being asked for a code ends the request but is not a failure, so busy is dropped and
            // an earlier error is wiped.
            sign_.busy = false;
            sign_.need_code = true;
            sign_.error.clear();
          },
          [this](const ev::SignInFailed& e) {
            // need_code is left as it was, so when a sign-in fails after a code was asked for, the
            // code is still asked for.
            sign_.busy = false;
            sign_.error = t("Couldn't sign in: {reason}", {{"reason", e.text}});
          },
          [this](const ev::SignedOut& e) { on_signed_out(e.text); },
          [this](const ev::Moved& e) {
            sign_.url = e.address;
            on_log(
                t("The crew centre has moved to {url}; ACARS will use the new address from now "
                  "on.",
                  {{"url", e.address}}));
          },
          [this](const ev::Loaded& e) { on_loaded(e); },
          [this](const ev::WhatsNew& e) {
            const flight::WhatsNewText note = bookings().whats_new_text(e.versions);
            tell(note.body, note.title);
          },
          [this](const ev::Error& e) {
            loading_ = false;
            const double now = services().clock->monotonic();
            // The failed flag, its time and its text are set in one update, so they describe the
            // same event.
            update_state([&](flight::State& s) {
              s.server_ok = false;
              s.server_at = now;
              s.server_detail = e.text;
            });
            on_log(e.text);
          },
          [this](const ev::Outdated& e) { on_outdated(e.body); },
          [this](const ev::Outbox& e) {
            // The outbox is read again first, then the pilot gets one message for each refused
            // entry in the report.
            refresh_outbox();
            for (const auto& entry : e.report.refused) tell(flight::refused_text(entry));
          },
          [this](const ev::QuestionAnswered&) {
            // Cleared on success here and on failure below; if either left it set, the reply would
            // go on counting as being sent.
            question_sending_.reset();
            const std::string text = t("Reply sent: your PIREP is back with staff for review.");
            on_log(text);
            tell(text);
            refresh();
          },
          [this](const ev::QuestionFailed& e) {
            question_sending_.reset();
            tell(e.text);
            refresh();
          },
          [this](const ev::Live& e) { on_live(e); },
          [this](const ev::Message& e) { on_message(e.message); },
          [this](const ev::MessageSent& e) {
            chat_.push_back({true, t("You"), e.text, time_of_day(services().clock->wall())});
            // One line is added at a time, so dropping one is enough to hold the limit: with
            // kChatKept lines already there, the push makes one too many and the oldest goes.
            if (chat_.size() > kChatKept) chat_.erase(chat_.begin());
          },
          [this](const ev::Arrived& e) {
            ask(dispatching().connected_question(e.icao),
                {{"yes", t("Fly a connected flight"), ButtonStyle::kGo},
                 {"no", t("No, just finish"), ButtonStyle::kGhost}},
                [this](const std::string& choice, const std::string&) {
                  // Anything other than "yes" counts as a no, so dispatching gets an answer for
                  // whatever choice comes back.
                  dispatching().answer_connected(choice == "yes");
                });
          },
          [this](const ev::Done& e) { on_done(e.result); },
          [this](const ev::Queued& e) {
            on_queued(e.text, t("No connection to the crew centre."));
          },
          [this](const ev::QueuedSignedOut& e) {
            on_queued(e.text, t("Your saved sign-in was refused ({reason}). Please sign in again.",
                                {{"reason", t("expired")}}));
          },
          [this](const ev::QueuedBlocked& e) {
            // This text goes through t() here, while the two queued events above hand theirs on as
            // it came.
            on_queued(t(e.text), t("A firewall or a proxy between you and the crew centre stopped "
                                   "the PIREP."));
          },
          [this](const ev::Failed& e) { on_failed(e.text); },
          [this](const ev::SoundStatus&) { sound_note_.clear(); },
          [this](const ev::ProblemSent& e) {
            // A set problem means the report did not go out, and its text is the reason; an empty
            // one means success.
            if (e.problem) {
              tell(t("The report couldn't be sent ({error}). Try again later.",
                     {{"error", *e.problem}}));
            } else {
              tell(t("Thanks: your report reached Norvane support."));
            }
          },
          [this](const ev::UpdateAnswer& e) { on_update_answer(e); },
          [this](const ev::UpdateChecked& e) { on_update_checked(e.problem); },
          [this](const ev::UpdateProgress& e) {
            // Progress can arrive when no bar is shown, so one is made. Only the text changes; the
            // busy flag is not touched here.
            if (!update_bar_) update_bar_ = UpdateBar{};
            update_bar_->text = updates().update_progress_text(e);
          },
          [this](const ev::UpdateFailed& e) {
            if (!update_bar_) update_bar_ = UpdateBar{};
            // While busy is set, update_now and on_update_answer return at once, so it has to be
            // dropped here before another try can start.
            update_bar_->busy = false;
            update_bar_->text = flight::Updates::update_failed_text(e.text);
            on_log(t("Update failed: {error}", {{"error", e.text}}));
          },
          [this](const ev::UpdateReady&) { close_window(true); },
          [this](const ev::StoreOffer& e) {
            if (!updates().store_offer_due()) return;
            ask(t(flight::Updates::kStoreQuestion),
                {{"yes", t("Open the Store page"), ButtonStyle::kPrimary},
                 {"no", t("Not now"), ButtonStyle::kGhost}},
                [this, page = e.page](const std::string& choice, const std::string&) {
                  // The page address was copied into this callback, because the answer may come
                  // after the event itself is gone.
                  if (choice == "yes") open_page_url(page);
                });
          },
          [this](const ev::StoreUpdate& e) { on_store_update(e); },
      });
}

// ---------------------------------------------------------------- settings

void WebApp::set_setting(const std::string& name, const Json& value) {
  using Pref = base::AppSettings::Preference;
  // Shared by the plain on/off preferences: the value is read for truth, so it need not be a JSON
  // boolean, and the change is made inside the store's own update.
  const auto saved = [&](Pref preference) {
    cfg().update([&](base::AppSettings& r) { return r.set_preference(preference, truthy(value)); });
  };
  // May be empty when there are no settings yet, so each use below has to allow for that.
  const auto record = cfg().snapshot();
  // A name that matches no branch falls through and changes nothing, without an error.
  if (name == "channel") {
    // save_options takes the channel and the error reports choice as a pair, so the one not being
    // changed is carried over from the record. Without a record, error reports count as off here,
    // and the channel counts as "stable" in the branch below.
    account().save_options(plain_text(value), record && record->error_reports());
  } else if (name == "error_reports") {
    account().save_options(record ? record->channel() : "stable", truthy(value));
  } else if (name == "gate_faults") {
    saved(Pref::kGateFaults);
  } else if (name == "system_faults") {
    saved(Pref::kSystemFaults);
  } else if (name == "stream_overlay") {
    saved(Pref::kStreamOverlay);
  } else if (name == "tod_pause") {
    saved(Pref::kTodPause);
  } else if (name == "phone_pause") {
    saved(Pref::kPhonePause);
  } else if (name == "lang") {
    // An empty code is allowed and means no language of the pilot's own: choose then gets nothing
    // for it and has the site's language to go by. A code that is not among those on offer is
    // ignored.
    const std::string code = plain_text(value);
    const auto offered = base::available();
    if (!code.empty() && std::none_of(offered.begin(), offered.end(),
                                      [&](const base::Language& l) { return l.code == code; })) {
      return;
    }
    account().save_language(code);
    // A fresh snapshot, because the one taken at the top is older than the save just made.
    const auto now = cfg().snapshot();
    base::use(base::choose(code.empty() ? std::nullopt : std::optional<std::string>(code),
                           now ? now->site_lang() : std::nullopt));
    // Must come after base::use, so that texts fetched because of it are in the new language.
    one_shots_.texts_changed();
  } else if (name == "sounds_on") {
    cabin().change(Json{{"on", truthy(value)}});
  } else if (name == "volume") {
    // volume_of throws for anything but a whole number, and does so before change is called, so a
    // bad value leaves the sound settings alone.
    cabin().change(Json{{"volume", volume_of(value, "volume")}});
  } else if (name == "volume_preview") {
    // A preview only sets the cabin's volume and does not go through change as the "volume"
    // setting does.
    cabin().set_volume(volume_of(value, "volume_preview"));
  } else if (name == "sound_lang") {
    cabin().change(Json{{"lang", plain_text(value)}});
  } else if (name == "sound_chime") {
    cabin().change(Json{{"chime", truthy(value)}});
  } else if (name == "voice_on") {
    voice().change(Json{{"on", truthy(value)}});
    // The note comes from the last voice test, which was made with the settings as they were
    // before this change.
    voice_note_.clear();
  } else if (name == "voice_captain") {
    voice().change(Json{{"captain", truthy(value)}});
    voice_note_.clear();
  } else if (name == "voice_weather_chime") {
    voice().change(Json{{"weather_chime", truthy(value)}});
  } else if (name == "voice_volume") {
    voice().change(Json{{"volume", volume_of(value, "voice_volume")}});
  } else if (name == "discord_status") {
    discord().change(truthy(value));
  } else if (name == "panel_hotkey") {
    const std::string key = plain_text(value);
    // An empty key means no hotkey and is let through; any other must be one of the panel's
    // choices.
    if (!key.empty() && std::none_of(panel::kChoices.begin(), panel::kChoices.end(),
                                     [&](const auto& c) { return c.value == key; })) {
      return;
    }
    // The key is tried before it is stored. If it can't be used, nothing is stored in its place,
    // so the settings never name a key that failed here, and the key stored before is cleared too.
    const bool working = use_hotkey(key);
    cfg().update([&](base::AppSettings& r) {
      return r.set_panel_hotkey(!key.empty() && working ? std::optional<std::string>(key)
                                                        : std::nullopt);
    });
  } else if (name == "text_size") {
    const std::string size = plain_text(value);
    // Only these three sizes are taken, the empty one included, and only when there is a settings
    // record to hold them.
    if ((size != "" && size != "large" && size != "larger") || !record) return;
    cfg().update([&](base::AppSettings& r) { return r.set_text_size(size); });
    // Compact mode is already off here, so the call is made for what it does to the full window
    // after the size has changed.
    if (!compact_) set_compact(false);
  }
}

// ---------------------------------------------------------------- tests and housekeeping

void WebApp::test_sound() { sound_note_ = cabin().test(); }

// The note is cleared with the sound, as it tells of a test that is no longer running.
void WebApp::stop_sound() {
  cabin().stop();
  sound_note_.clear();
}

void WebApp::test_voice() { voice_note_ = voice().test(); }

void WebApp::stop_voice() {
  voice().stop();
  voice_note_.clear();
}

void WebApp::logs_folder() {
  if (const auto problem = open_logs()) tell(*problem);
}

// The dialog's callback does the work. Sending only begins there: the outcome arrives later as a
// ProblemSent event, which handle turns into a message.
void WebApp::report_problem() {
  ask(
      t("Tell Norvane support what went wrong. Your words go with the last lines of this app's "
        "log, the version and your account number, so support can look into it and reply. "
        "Names, email addresses, file paths and keys are taken out of the log first."),
      {{"send", t("Send report"), ButtonStyle::kPrimary},
       {"cancel", t("Cancel"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string& value) {
        if (choice != "send") return;
        // Blank text is judged on a stripped copy, so spaces alone don't count; the words are sent
        // as they were typed.
        if (strip(value).empty()) {
          tell(t("Write a few words about what went wrong first."));
          return;
        }
        if (account().send_problem(value)) {
          on_log(t("Sending your problem report…"));
        } else {
          tell(t("Sign in first, then send the report."));
        }
      },
      t("Report a problem"), Field{t("What happened, and when?"), "", 2000});
}

// Two things stop a removal before the question is asked: a flight being tracked, and any reason
// removal::blocking finds in the store. An empty reason means nothing is in the way.
void WebApp::remove() {
  if (worker().tracking()) {
    tell(t("Stop tracking first."));
    return;
  }
  if (const std::string reason = flight::removal::blocking(store()); !reason.empty()) {
    tell(reason);
    return;
  }
  ask(t("Remove Norvane from this computer?\n\nThis signs you out and deletes the app's "
        "settings, flight logs and saved flight, and takes the Norvane panel out of MSFS's "
        "toolbar. Your flights on the crew centre are not touched."),
      {{"yes", t("Remove"), ButtonStyle::kDanger}, {"no", t("Cancel"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string&) {
        if (choice != "yes") return;
        const flight::Account::Removed removed = account().remove_core();
        // On failure the method ends here, with the settings in memory kept and the window left
        // open.
        if (!removed.removed) {
          tell(removed.text);
          return;
        }
        // Done only once remove_core has succeeded, so the app no longer holds a settings record
        // for what was just removed.
        cfg().replace(std::nullopt, false);
        // The choice is ignored: whatever answer comes back, the window closes.
        ask(removed.text, {{"ok", t("OK"), ButtonStyle::kPrimary}},
            [this](const std::string&, const std::string&) { close_window(true); });
      });
}

void WebApp::discard_unreadable() {
  if (!store().removable()) return;
  ask(t(kRemoveUnreadable),
      {{"yes", t("Remove"), ButtonStyle::kDanger}, {"no", t("Cancel"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string&) {
        if (choice != "yes") return;
        store().discard_unreadable();
        // The outbox view is read again, so it matches the store after the removal.
        refresh_outbox();
      });
}

// ---------------------------------------------------------------- updates

void WebApp::update_now() {
  // Quietly does nothing without a build on offer or while an install is running, so a second
  // press can't start another.
  const auto build = updates().new_build();
  if (!build || (update_bar_ && update_bar_->busy)) return;
  if (const auto blocked = updates().update_blocked()) {
    tell(*blocked);
    return;
  }
  ask(updates().update_question(*build),
      {{"yes", t("Install"), ButtonStyle::kPrimary}, {"no", t("Cancel"), ButtonStyle::kGhost}},
      [this, build = *build](const std::string& choice, const std::string&) {
        // The offer may have changed while the question was open, so the build is looked up again
        // and compared by hash. If the pilot was asked about one build and another has since
        // replaced it, "yes" does nothing.
        const auto known = updates().new_build();
        if (choice != "yes" || !known || known->sha256 != build.sha256) return;
        if (!update_bar_) update_bar_ = UpdateBar{};
        // Set before the start, so an answer handled from here on finds the install under way and
        // leaves the bar alone.
        update_bar_->busy = true;
        updates().start_update(build);
      });
}

void WebApp::check_update() { updates().check_for_update(); }

void WebApp::open_store_update() {
  store_update_bar_.reset();
  updates().open_store_app();
}

void WebApp::on_update_answer(const flight::event::UpdateAnswer& answer) {
  // Checked before update_answer is called, so an answer that comes during an install is dropped
  // whole and can't swap the build or the bar.
  if (update_bar_ && update_bar_->busy) return;
  const flight::AnswerTaken taken = updates().update_answer(answer);
  if (taken.stale) return;
  if (taken.build) {
    updates().set_new_build(*taken.build);
    const flight::OfferText offer = updates().update_offer(*taken.build);
    update_bar_ = UpdateBar{offer.text, offer.button, false};
  } else if (updates().new_build()) {
    updates().set_new_build(std::nullopt);
    update_bar_.reset();
  }
}

// The first case that fits wins: a text from update_checked, then the progress of a running
// install, then the build on offer. With none of them, nothing is shown.
void WebApp::on_update_checked(const std::optional<std::string>& problem) {
  if (const auto text = updates().update_checked(problem)) {
    tell(*text);
    return;
  }
  if (update_bar_ && update_bar_->busy) {
    tell(update_bar_->text);
    return;
  }
  const auto build = updates().new_build();
  if (!build) return;
  if (!update_bar_) {
    const flight::OfferText offer = updates().update_offer(*build);
    update_bar_ = UpdateBar{offer.text, offer.button, false};
  }
  ask(update_bar_->text,
      {{"yes", update_bar_->button, ButtonStyle::kPrimary},
       {"no", t("Not now"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string&) {
        // This leads to a second question, since update_now checks for blocks and asks before it
        // installs.
        if (choice == "yes") update_now();
      });
}

void WebApp::on_store_update(const flight::event::StoreUpdate& update) {
  const auto version = updates().store_update(update);
  if (!version) return;
  // The bar is set for any version store_update returns; the question follows only when the check
  // was made by hand.
  store_update_bar_ = *version;
  if (!update.by_hand) return;
  ask(updates().store_update_text(*version),
      {{"yes", t("Open Microsoft Store"), ButtonStyle::kPrimary},
       {"no", t("Not now"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string&) {
        if (choice == "yes") open_store_update();
      });
}

// ---------------------------------------------------------------- teaching

void WebApp::use_teach_opener(aircraft::Session::Opener open) {
  std::lock_guard lock(lock_);
  teach_open_ = std::move(open);
}

void WebApp::teach_open() {
  const aircraft::TeachKit kit = teaching().kit();
  // Read once and used for the check, the opener and the session, so all three agree on the
  // simulator.
  const sim::SimKind kind = simulators().sim_kind();
  if (const auto reason = flight::Teaching::blocked(kit, kind)) {
    tell(*reason);
    return;
  }
  // One session at a time: a further call leaves the running one, and what it has recorded, as it
  // is.
  if (teach_session_) return;
  // A copy is taken, so an opener set through use_teach_opener also serves later sessions.
  aircraft::Session::Opener open = teach_open_;
  // The session asks for the kind it was made with.
  if (!open) open = [this, kind](const std::string&) { return teaching().source(kind); };
  teach_session_ = flight::Teaching::session(kit, kind, std::move(open));
  teach_session_->start();
}

void WebApp::teach_record(const std::string& label) {
  if (!teach_session_) return;
  if (const auto problem = teach_session_->record_flap(label)) tell(*problem);
}

void WebApp::teach_find(const std::string& name) {
  if (!teach_session_) return;
  const auto key = aircraft::reading_key(name);
  // A name that reading_key does not know is dropped without a message.
  if (!key) return;
  if (const auto problem = teach_session_->find(*key)) tell(*problem);
}

void WebApp::teach_not_shown(const std::string& name, bool shown) {
  if (!teach_session_) return;
  const auto key = aircraft::reading_key(name);
  if (!key) return;
  if (shown) {
    teach_session_->undo_not_shown(*key);
  } else {
    teach_session_->not_shown(*key);
  }
}

void WebApp::teach_send() {
  if (!teach_session_) return;
  if (const auto problem = teach_session_->send()) tell(*problem);
}

void WebApp::teach_close() {
  // The session is moved out and the member emptied before close runs, so anything that looks at
  // the member during the close finds no session.
  const auto session = std::move(teach_session_);
  teach_session_.reset();
  if (session) session->close();
}

void WebApp::offer_teach_later(const std::string& title, std::optional<sim::SimKind> sim) {
  // offer_due runs on a thread of its own. The kit and the poster are fetched before that thread
  // starts, and the question is posted back instead of being asked from there.
  start_daemon("web-teach-offer", [kit = teaching().kit(), post = poster(), title, sim, this] {
    if (flight::Teaching::offer_due(kit, title, sim))
      post([this, title] { on_teach_offer(title); });
  });
}

void WebApp::on_teach_offer(const std::string& title) {
  ask(aircraft::offer_text(title),
      {{"yes", t("Teach it now"), ButtonStyle::kPrimary},
       {"no", t("Not now"), ButtonStyle::kGhost}},
      [this, title](const std::string& choice, const std::string&) {
        if (choice == "yes") {
          // The page is sent to "sim" before the session opens; if teach_open is blocked, its
          // message appears there.
          one_shots_.go_to("sim");
          teach_open();
        } else {
          // Any answer but "yes" is remembered as "later" for this aircraft title.
          aircraft::remember_later(teaching().kit(), title);
        }
      });
}

void WebApp::ask_switch_question(const std::string& title, const Json& pirep_id) {
  // The question needs the tracker's checks, so without a live tracker it is not asked.
  const auto tracker = worker().live_tracker();
  if (!tracker) return;
  aircraft::AskKit kit;
  // A shared pointer with an empty owner: it points at the settings but never deletes them, so
  // cfg() must outlive every use of the kit.
  kit.settings = std::shared_ptr<base::SettingsStore>(std::shared_ptr<void>(), &cfg());
  kit.api = teaching().kit().api;
  kit.clock = services().clock;
  // Turns the aircraft code's choices into this window's buttons. The ids pass through unchanged,
  // so the id of the pressed button is what answer receives.
  kit.prompt = [this](const std::string& text, const std::vector<aircraft::Choice>& choices,
                      std::function<void(const std::string& id)> answer) {
    std::vector<Button> buttons;
    for (const auto& c : choices) {
      // Only "primary" is recognised; any other style becomes a ghost button.
      buttons.push_back(
          {c.id, c.label, c.style == "primary" ? ButtonStyle::kPrimary : ButtonStyle::kGhost});
    }
    ask(text, std::move(buttons),
        [answer = std::move(answer)](const std::string& choice, const std::string&) {
          answer(choice);
        });
  };
  aircraft::ask(kit, title, tracker->checks(), pirep_id);
}

}  // namespace acars::web
