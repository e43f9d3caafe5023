// The web window's sign-in, loading and bookings, PIREP questions, connected flights and the
// shared-cockpit invitations and codes.
#include <algorithm>

#include "acars/base/diagnostics.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/common/url.hpp"
#include "acars/web/page/views.hpp"
#include "acars/web/web_app.hpp"

namespace acars::web {

using base::t;

namespace {

// The idle sign-in record for `url`, with an error when one is given.
SignInView idle_sign(std::string url, std::string error = {}) {
  // Fields not set here keep their defaults, so assigning the result to `sign_` also drops the old
  // stage, note and busy mark. Cancelling, signing in and signing out all rely on that to end
  // whatever the form was showing.
  SignInView sign;
  sign.url = std::move(url);
  sign.error = std::move(error);
  return sign;
}

// A code or link shown between left-to-right isolates, so a right-to-left text keeps it whole.
std::string isolated(const std::string& text) { return "\u2066" + text + "\u2069"; }

}  // namespace

// ---------------------------------------------------------------- sign-in

void WebApp::browser_sign_in() {
  // A second press while an attempt is under way does nothing, so it neither raises the attempt
  // number nor starts another thread.
  if (sign_.stage != SignInView::Stage::kIdle) return;
  sign_.stage = SignInView::Stage::kOpening;
  sign_.error.clear();
  sign_.note = t("Opening your browser...");
  // The number tells this attempt from later ones. If the counter stands at 4, this attempt
  // carries 5; a cancel raises the counter to 6, and the next start carries 7, so the thread's
  // number no longer matches the counter once the pilot has cancelled.
  const int attempt = ++account().browser_attempt();
  // The address is copied into the thread, because `sign_` may be replaced while the thread runs,
  // for example by a cancel.
  start_daemon("web-sign-in", [this, address = sign_.url, attempt] {
    account().do_browser_sign_in(address, attempt);
  });
}

// Cancelling doesn't stop or wait for the thread. It makes the thread's attempt number out of date
// and puts the form back to idle at once, with the same server address.
void WebApp::cancel_browser_sign_in() {
  ++account().browser_attempt();
  sign_ = idle_sign(sign_.url);
}

void WebApp::sign_in(const std::string& email, const std::string& password,
                     const std::string& code) {
  const std::string address(strip(email));
  // The email is tested after stripping, so one made of blanks counts as empty. The password is
  // taken exactly as typed, since blanks may belong to it.
  if (address.empty() || password.empty()) {
    sign_.error = t("Enter your email and password, or use “Sign in with your browser”.");
    return;
  }
  sign_.busy = true;
  sign_.error.clear();
  // The thread outlives this call, so it gets its own copies of what the caller passed by
  // reference. The busy mark set above stays until `sign_` is changed elsewhere, as `on_signed_in`
  // does with a fresh idle record.
  start_daemon("web-sign-in",
               [this, url = sign_.url, address, password, code = std::string(strip(code))] {
                 account().do_sign_in(url, address, password, code);
               });
}

void WebApp::code_sign_in(const std::string& code) {
  std::string kept;
  // Blanks go from inside the code as well as from its ends, so a code typed in groups works: "12
  // 34" becomes "1234". Other characters, such as hyphens, are kept.
  for (char c : code) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') kept += c;
  }
  if (kept.empty()) {
    sign_.error = t("Type the code the website shows.");
    return;
  }
  sign_.busy = true;
  sign_.error.clear();
  start_daemon("web-sign-in",
               [this, url = sign_.url, kept] { account().do_code_sign_in(url, kept); });
}

void WebApp::set_server(const std::string& address) {
  // The address kept is the one in the answer, not the text as typed. A refused address leaves the
  // old one in use beside the error, and an answer of any other kind changes neither.
  const ServerAnswer answer = server_answer(address);
  if (answer.kind == ServerAnswer::Kind::kAccepted) {
    sign_.url = answer.address;
    sign_.error.clear();
  } else if (answer.kind == ServerAnswer::Kind::kRefused) {
    sign_.error = t("Use an https address (plain http only for a server on this computer).");
  }
}

void WebApp::sign_out() {
  if (worker().tracking()) {
    tell(t("Stop tracking first."));
    return;
  }
  // `ask` takes a handler for the answer, so the sign-out itself is done there. The handler ends
  // the connected-flight wait before the account is signed out, then drops the bookings and
  // summary of the pilot who left.
  ask(t("Sign out of ACARS on this computer?"),
      {{"yes", t("Sign out"), ButtonStyle::kDanger}, {"no", t("Cancel"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string&) {
        if (choice != "yes") return;
        dispatching().stop_connected();
        sign_ = idle_sign(account().sign_out_core());
        bookings_.clear();
        summary_.reset();
      });
}

void WebApp::on_signed_in(const base::AppSettings& record) {
  // What is held from the previous sign-in goes first, and the new record is applied before
  // `refresh`, so that the load runs under the new sign-in.
  live_answer_.reset();
  live_tag_.clear();
  account().apply_sign_in(record);
  sign_ = idle_sign(record.url());
  refresh();
}

void WebApp::on_signed_out(const std::string& reason) {
  const std::string address = account().signed_out_core();
  // A refused sign-in also ends a load, so the loading mark is taken down here just as `on_loaded`
  // and `on_outdated` do.
  loading_ = false;
  sign_ = idle_sign(address, t("Your saved sign-in was refused ({reason}). Please sign in again.",
                               {{"reason", reason.empty() ? t("expired") : reason}}));
}

void WebApp::offer_other_sign_in() {
  const auto other = services().files ? services().files->other_sign_in() : std::nullopt;
  // Nothing is offered without another sign-in, without settings to compare it with, or during
  // tracking, when a switch would change the account in mid-flight.
  if (!other || !cfg().snapshot() || worker().tracking()) return;
  const std::string folder = other->path.parent_path().string();
  ask(t("A Norvane settings file was found in {folder}.\n\nIt signs in with a different key from "
        "the one ACARS uses now, so it may be another account. Switch to it? Your flights are "
        "then filed under that sign-in.\n\nNo: keep your current sign-in (ACARS won't ask about "
        "this file again).",
        {{"folder", folder}}),
      {{"yes", t("Switch to it"), ButtonStyle::kPrimary},
       {"no", t("Keep my sign-in"), ButtonStyle::kGhost}},
      [this, folder, path = other->path.string()](const std::string& choice, const std::string&) {
        // Both answers replace the settings, starting from the snapshot current at the time of the
        // answer, so changes made while the question was open are kept. A switch also reloads,
        // because the bookings shown belong to the former sign-in.
        if (choice == "yes") {
          cfg().replace(services().files->adopt_other(cfg().snapshot()), false);
          on_log(t("Switched to the sign-in in {path}.", {{"path", path}}));
          refresh();
        } else {
          cfg().replace(services().files->decline_other(cfg().snapshot()), false);
          on_log(t("Kept your sign-in; the settings file in {folder} is ignored.",
                   {{"folder", folder}}));
        }
      });
}

void WebApp::offer_crash_report() {
  const auto record = cfg().snapshot();
  if (!record) return;
  auto report = base::pending_crash(services().folder / "logs");
  if (!report) return;
  // A pilot who has turned error reports on isn't asked; the report goes out at once. Otherwise
  // the question's handler holds a copy, as the local report is gone by the time the answer comes.
  if (record->error_reports()) {
    account().send_crash_report(std::move(*report));
    return;
  }
  ask(base::crash_question(report->error),
      {{"yes", t("Send the report"), ButtonStyle::kPrimary},
       {"no", t("Don't send"), ButtonStyle::kGhost}},
      [this, kept = *report](const std::string& choice, const std::string&) {
        if (choice == "yes") {
          account().send_crash_report(kept);
        } else {
          base::clear_crash(services().folder / "logs");
        }
      });
}

// ---------------------------------------------------------------- loading and bookings

void WebApp::refresh_by_hand() {
  // A reload by the pilot's own hand ends the wait for a connected flight; a plain `refresh`
  // called from elsewhere in these methods doesn't do so by itself.
  dispatching().stop_connected();
  refresh();
}

void WebApp::pick_booking_by_hand(const tracking::BookingId& booking_id) {
  if (worker().tracking()) return;
  // The page may still show a list that has since been reloaded, so the id must be among the
  // bookings held now. An unknown id is dropped without a message.
  const bool offered = std::any_of(bookings_.begin(), bookings_.end(), [&](const Json& b) {
    return tracking::BookingId(member(b, "id")) == booking_id;
  });
  if (!offered) return;
  dispatching().stop_connected();
  bookings().pick_booking(booking_id);
  // Taking this mark down lets `on_loaded` offer to resume a saved flight for the newly picked
  // booking; left up, it would suppress that offer.
  bookings().set_resume_offered(false);
  refresh();
}

void WebApp::on_loaded(const flight::event::Loaded& data) {
  loading_ = false;
  bookings_ = flight::usable_bookings(data.bookings);
  account().channel_gone(data.pilot.acars_channels());
  // The pilot and booking are applied before the steps below, which read `bookings()` for the
  // resume mark and the cockpit invitations.
  bookings().apply_loaded(data.pilot, data.booking);
  refresh_outbox();
  if (data.saved && data.booking && !bookings().resume_offered() && !worker().tracking())
    offer_resume(*data.saved);
  // The pointer leads into `data`, so it is good for the length of this call; null stands for no
  // booking.
  dispatching().connected_loaded(data.booking ? &*data.booking : nullptr);
  offer_invites();
}

void WebApp::on_outdated(const Json& body) {
  loading_ = false;
  std::string detail = plain_text(member(body, "detail"));
  if (detail.empty()) detail = t("Please update ACARS.");
  // With a new build at hand the pilot is pointed to the update button, and no download page is
  // offered.
  if (updates().new_build()) {
    tell(detail + "\n\n" + t("Press Update now at the top of this window."));
    return;
  }
  // The address is used only when it is a non-empty string. When it is missing, null, a number or
  // "", the page is the crew centre's own address followed by "/acars".
  const Json& download = member(body, "download");
  const std::string page = download.is_string() && !download.get<std::string>().empty()
                               ? download.get<std::string>()
                               : site() + "/acars";
  ask(detail + "\n\n" + t("Open the download page now?"),
      {{"yes", t("Open the download page"), ButtonStyle::kPrimary},
       {"no", t("Not now"), ButtonStyle::kGhost}},
      [this, page](const std::string& choice, const std::string&) {
        if (choice == "yes") open_page_url(page);
      });
}

bool WebApp::answer_question(std::int64_t pirep_id, std::string_view text) {
  // A question that `bookings()` turns down leaves `question_sending_` as it was, so the mark
  // names the last answer that was taken.
  if (!bookings().answer_question(pirep_id, text)) return false;
  question_sending_ = pirep_id;
  return true;
}

void WebApp::open_page_url(const std::string& url) { flight::open_url(url, services().opener); }

// ---------------------------------------------------------------- connected flights

void WebApp::connected_waiting(const std::string& icao) {
  std::lock_guard lock(lock_);
  // At most one waiting prompt stands at a time: an earlier one is taken away before its number is
  // overwritten, as it couldn't be found afterwards.
  if (connected_prompt_) prompts_.take_away(*connected_prompt_);
  connected_prompt_ = ask(
      t("Waiting for your next booking from {icao}. Book it on the crew centre and ACARS starts "
        "tracking it.",
        {{"icao", icao.empty() ? std::string("?") : icao}}),
      {{"stop", t("Stop waiting"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string&) {
        // The prompt is gone once answered, so its number is forgotten here; otherwise a later
        // `connected_waited` would try to take it away again.
        connected_prompt_.reset();
        if (choice == "stop") dispatching().stop_connected();
      });
}

void WebApp::connected_waited() {
  std::lock_guard lock(lock_);
  if (connected_prompt_) prompts_.take_away(*connected_prompt_);
  connected_prompt_.reset();
}

void WebApp::connected_choose(const std::vector<Json>& found) {
  // `connected_waited` locks `lock_` again on this same thread, so `lock_` has to stay a recursive
  // mutex.
  std::lock_guard lock(lock_);
  // The search has ended; its waiting prompt, asked first, would hide the choice.
  connected_waited();
  std::vector<Button> buttons;
  // The first six bookings get a button, with Stop after them. Each button's key is the booking's
  // id as text, which the handler matches against its own copy of the list.
  for (std::size_t i = 0; i < found.size() && i < 6; ++i) {
    buttons.push_back(
        {plain_text(member(found[i], "id")), flight::booking_label(found[i]), ButtonStyle::kGo});
  }
  buttons.push_back({"stop", t("Stop waiting"), ButtonStyle::kGhost});
  ask(t("You have several new bookings. Which one is your connected flight?"), std::move(buttons),
      [this, found](const std::string& choice, const std::string&) {
        if (choice == "stop") {
          dispatching().stop_connected();
          return;
        }
        for (const Json& b : found) {
          if (plain_text(member(b, "id")) == choice)
            dispatching().connected_pick(tracking::BookingId(member(b, "id")));
        }
      });
}

// ---------------------------------------------------------------- cockpit invitations and codes

std::optional<tracking::BookingId> WebApp::inviting_booking() const {
  // This is the gate for sharing a code, inviting a pilot and cancelling an invitation: each does
  // nothing unless a booking is current, tracking is off and the booking carries a
  // `cockpit_invite` object.
  const auto current = booking();
  if (!current || worker().tracking() || !member(current->json(), "cockpit_invite").is_object()) {
    return std::nullopt;
  }
  return current->id();
}

void WebApp::cockpit_call(std::function<Json(crewcentre::CrewCentre&)> work,
                          std::function<void(const Json&)> then) {
  // `work` runs on a thread of its own, which shares ownership of the client so that it lasts for
  // the request. Results go back through `post`, and `then` runs only on success, so a failed call
  // shows a message and skips any refresh the caller planned.
  std::shared_ptr<crewcentre::CrewCentre> client = api();
  start_daemon("web-cockpit", [client, work = std::move(work), then = std::move(then),
                               post = poster(), app = this] {
    try {
      Json answer = work(*client);
      post([then, answer = std::move(answer)] {
        if (then) then(answer);
      });
    } catch (const ApiError& e) {
      // The text is built before posting, since the exception is gone once this block ends. An
      // `ApiError` is shown in its own words, without the connection advice of the next branch.
      std::string text = *e.what() != '\0' ? std::string(e.what()) : e.text();
      post([app, text] { app->tell(text); });
    } catch (const std::exception& e) {
      post([app, text = t("Can't reach the crew centre ({error}). Check your internet connection.",
                          {{"error", e.what()}})] { app->tell(text); });
    }
  });
}

void WebApp::cockpit_share_code() {
  const auto id = inviting_booking();
  if (!id) return;
  cockpit_call(
      [id = *id](crewcentre::CrewCentre& c) { return c.cockpit_code(id); },
      [this](const Json& answer) {
        // The link is kept plain for the clipboard. The isolates are added for the shown text
        // alone, as they would be pasted along with the link and spoil it.
        const std::string link = plain_text(member(answer, "link"));
        ask(
            t("Code: {code}\n\nYour co-pilot types it in their Norvane app (Join with a "
              "code), or opens this link: {link}\n\nIt works for up to 30 minutes, for "
              "pilots of your airline only.",
              {{"code", isolated(plain_text(member(answer, "code")))}, {"link", isolated(link)}}),
            {{"copy", t("Copy the link"), ButtonStyle::kPrimary},
             {"ok", t("Close"), ButtonStyle::kGhost}},
            [this, link](const std::string& choice, const std::string&) {
              if (choice == "copy") copy_text(link);
            },
            t("Share a code"));
      });
}

void WebApp::cockpit_invite_pilot() {
  // Inviting takes two questions and two requests: a search text, the matching pilots, the pick,
  // then the invitation. The booking id is fixed here and carried through all of them, so picking
  // another booking meanwhile doesn't redirect the invitation.
  const auto id = inviting_booking();
  if (!id) return;
  ask(
      t("Type a name or pilot number, or leave it empty to see the first pilots."),
      {{"go", t("Find"), ButtonStyle::kPrimary}, {"no", t("Cancel"), ButtonStyle::kGhost}},
      [this, id = *id](const std::string& choice, const std::string& value) {
        if (choice != "go") return;
        const std::string q = utf8_cut(strip(value), 60);
        cockpit_call(
            [id, q](crewcentre::CrewCentre& c) { return c.cockpit_pilots(id, q); },
            [this, id](const Json& answer) {
              // The pilots may come as a bare list or under "pilots" in an object; anything else
              // gives no buttons and ends in the "no pilot" message.
              const Json& list = answer.is_array() ? answer : member(answer, "pilots");
              std::vector<Button> buttons;
              if (list.is_array()) {
                for (const Json& p : list) {
                  if (buttons.size() == 6) break;
                  // An entry without a whole-number id is skipped and doesn't use up one of the
                  // six places, because the id must survive the trip through the button's key.
                  if (!is_int(member(p, "id"))) continue;
                  buttons.push_back({plain_text(member(p, "id")),
                                     utf8_cut(plain_text(member(p, "name")) + " · " +
                                                  plain_text(member(p, "code")),
                                              60),
                                     ButtonStyle::kGo});
                }
              }
              // This test comes before Cancel is added; after that the list would no longer be
              // empty.
              if (buttons.empty()) {
                tell(t("No pilot of your airline matches that."));
                return;
              }
              buttons.push_back({"no", t("Cancel"), ButtonStyle::kGhost});
              ask(t("Who should fly with you?"), std::move(buttons),
                  [this, id](const std::string& pilot, const std::string&) {
                    // Cancel has to be caught before the parse, as "no" isn't JSON. A pilot's key
                    // such as "42" turns back into the number 42.
                    if (pilot == "no") return;
                    const Json pilot_id = parse_json(pilot);
                    cockpit_call(
                        [id, pilot_id](crewcentre::CrewCentre& c) {
                          return c.cockpit_invite(id, pilot_id);
                        },
                        [this](const Json& invited) {
                          tell(
                              t("{name} is invited. They accept in their Norvane app or on the "
                                "crew centre.",
                                {{"name", plain_text(member(invited, "pending"))}}));
                          refresh();
                        });
                  });
            });
      },
      t("Invite a pilot"), Field{t("Name or pilot number"), "", 60});
}

void WebApp::cockpit_cancel_invite() {
  const auto id = inviting_booking();
  if (!id) return;
  cockpit_call(
      [id = *id](crewcentre::CrewCentre& c) {
        c.cockpit_invite_cancel(id);
        // `work` has to return a `Json`, so an empty one stands in for the answer, which the
        // follow-up ignores.
        return Json();
      },
      [this](const Json&) { refresh(); });
}

void WebApp::cockpit_join_code() {
  if (worker().tracking()) return;
  ask(
      t("Type the code the captain shared."),
      {{"go", t("Join"), ButtonStyle::kPrimary}, {"no", t("Cancel"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string& value) {
        const std::string code = utf8_cut(strip(value), 80);
        // The code is tested after stripping, so blanks alone send nothing. Unlike in
        // `code_sign_in`, blanks inside the code are kept.
        if (choice != "go" || code.empty()) return;
        cockpit_call([code](crewcentre::CrewCentre& c) { return c.cockpit_join(code); },
                     [this](const Json& answer) {
                       tell(
                           t("You're the co-pilot on {flight} with {captain}. The Cockpit tab "
                             "links your simulators.",
                             {{"flight", plain_text(member(answer, "flight"))},
                              {"captain", plain_text(member(answer, "captain"))}}));
                       refresh();
                     });
      },
      t("Join with a code"), Field{t("Code"), "", 40});
}

void WebApp::offer_invites() {
  for (const auto& invite : bookings().cockpit_invites()) {
    // `on_loaded` comes here after each load, so invitations already asked about are skipped: with
    // 7 asked before and 7 and 9 in the list, only 9 brings up a question.
    if (std::find(invites_asked_.begin(), invites_asked_.end(), invite.id) !=
        invites_asked_.end()) {
      continue;
    }
    // The id is noted before the pilot answers, so a reload while the question is still open
    // doesn't ask it twice.
    invites_asked_.push_back(invite.id);
    ask(
        t("{captain} invites you to fly {flight} ({dep} to {arr}) as co-pilot.",
          {{"captain", invite.captain},
           {"flight", invite.flight},
           {"dep", invite.dep},
           {"arr", invite.arr}}),
        {{"yes", t("Accept"), ButtonStyle::kPrimary}, {"no", t("Decline"), ButtonStyle::kGhost}},
        [this, id = invite.id](const std::string& choice, const std::string&) {
          // Declining is sent to the crew centre too: any choice but "yes" goes out as a refusal,
          // and the refresh follows either answer.
          cockpit_call(
              [id, accept = choice == "yes"](crewcentre::CrewCentre& c) {
                c.cockpit_answer(tracking::BookingId(Json(id)), accept);
                return Json();
              },
              [this](const Json&) { refresh(); });
        },
        t("Shared cockpit"));
  }
}

}  // namespace acars::web
