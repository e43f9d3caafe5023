/*
 * Carries the calls a page makes to the one WebApp held by reference, and to the cabin, bookings
 * and shared cockpit objects reached through it. Text from the page is converted here where the
 * app wants another type: ids through digits_of, simulator names through sim_kind_of. What happens
 * to text that does not convert differs by method: cockpit_watch passes it on, cockpit_unwatch and
 * set_sim drop it. The queries near the end turn "nothing there" into an empty optional. No lock
 * is taken here; WebApp methods such as answer and set_compact take the app lock themselves.
 */
#include "acars/web/page_actions.hpp"

#include "acars/web/page/page_texts.hpp"
#include "acars/web/web_app.hpp"

namespace acars::web {

// The qualifier is needed: a plain texts() would find this member first and call itself without
// end.
Json PageActions::texts() { return web::texts(); }
// The snapshot is built under the app lock, so a caller on another thread does not see the middle
// of a loop step.
Json PageActions::state() { return app_.page_state(); }
void PageActions::start() { app_.press_start(); }
void PageActions::stop_flight() { app_.stop_flight(); }
// No notes and empty notes stay two different things: the optional is moved on as it came.
void PageActions::finish_flight(std::optional<std::string> notes) {
  app_.finish_flight(std::move(notes));
}
void PageActions::set_notes(const std::string& text) { app_.set_notes(text); }
void PageActions::mute(bool on) { app_.cabin().mute(on); }
void PageActions::send_chat(const std::string& text) { app_.send_chat(text); }
void PageActions::read_messages() { app_.read_messages(); }
void PageActions::refresh_by_hand() { app_.refresh_by_hand(); }
void PageActions::pick_booking(const tracking::BookingId& booking_id) {
  app_.pick_booking_by_hand(booking_id);
}
void PageActions::answer_question(std::int64_t pirep_id, const std::string& text) {
  app_.answer_question(pirep_id, text);
}
void PageActions::done_summary() { app_.done_summary(); }
void PageActions::answer(std::int64_t prompt_id, const std::string& choice,
                         const std::string& value) {
  app_.answer(prompt_id, choice, value);
}
void PageActions::cockpit_link() { app_.shared_cockpit().link(); }
void PageActions::cockpit_unlink() { app_.shared_cockpit().unlink(); }
void PageActions::cockpit_press(const std::string& what) { app_.shared_cockpit().press(what); }
void PageActions::cockpit_sync() { app_.shared_cockpit().sync(); }
namespace {

// A text of 1 to 18 digits as its whole number.
std::optional<std::int64_t> digits_of(const std::string& text) {
  // The largest 18-digit number, 999999999999999999, lies below the 64-bit limit of
  // 9223372036854775807, so stoll cannot run out of range. The digit test comes first because
  // stoll alone would take " 42", "-42" or "42abc".
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  // Leading zeros are lost: "007" gives 7.
  return std::stoll(text);
}

}  // namespace

void PageActions::cockpit_watch(const std::string& booking_id, const std::string& flight) {
  // The crew centre's booking ids are whole numbers; another text is passed as it is.
  const auto id = digits_of(booking_id);
  // The id keeps its JSON type: "4711" goes on as the number 4711, "A12" as the text "A12". A text
  // of 19 digits is refused by digits_of and so also stays text.
  app_.shared_cockpit().watch(tracking::BookingId(id ? Json(*id) : Json(booking_id)), flight);
}
void PageActions::cockpit_stop_watching() { app_.shared_cockpit().stop_watching(); }
void PageActions::cockpit_unwatch(const std::string& user) {
  // Only a number names a user here, so other text does nothing, unlike the booking id in
  // cockpit_watch.
  if (const auto id = digits_of(user)) app_.shared_cockpit().unwatch(*id);
}
void PageActions::cockpit_share_code() { app_.cockpit_share_code(); }
void PageActions::copy_overlay_url() { app_.copy_overlay_url(); }
void PageActions::cockpit_invite_pilot() { app_.cockpit_invite_pilot(); }
void PageActions::cockpit_cancel_invite() { app_.cockpit_cancel_invite(); }
void PageActions::cockpit_join_code() { app_.cockpit_join_code(); }
void PageActions::cockpit_answer(bool accept) { app_.shared_cockpit().answer(accept); }
void PageActions::watch_live(bool on) { app_.watch_live(on); }
void PageActions::open_efb() { app_.open_efb(); }
// The app is asked for the address at the moment of the call, so no address is kept here that
// could grow old. The next two work the same way.
void PageActions::open_booking_page() { app_.open_page_url(app_.booking_page_url()); }
void PageActions::open_my_aircraft() { app_.open_page_url(app_.my_aircraft_url()); }
void PageActions::open_terms() { app_.open_page_url(app_.terms_url()); }
void PageActions::logs_folder() { app_.logs_folder(); }
void PageActions::report_problem() { app_.report_problem(); }
void PageActions::discard_unreadable() { app_.discard_unreadable(); }
void PageActions::set_compact(bool on) { app_.set_compact(on); }
void PageActions::browser_sign_in() { app_.browser_sign_in(); }
void PageActions::cancel_browser_sign_in() { app_.cancel_browser_sign_in(); }
void PageActions::sign_in(const std::string& email, const std::string& password,
                          const std::string& code) {
  app_.sign_in(email, password, code);
}
void PageActions::code_sign_in(const std::string& code) { app_.code_sign_in(code); }
void PageActions::set_server(const std::string& address) { app_.set_server(address); }
void PageActions::sign_out() { app_.sign_out(); }
void PageActions::set_setting(const std::string& name, const Json& value) {
  app_.set_setting(name, value);
}
void PageActions::set_sim(const std::string& kind) {
  // A text that names no kind is not offered either.
  if (const auto known = sim::sim_kind_of(kind)) app_.set_sim(*known);
}
void PageActions::test_sound() { app_.test_sound(); }
void PageActions::stop_sound() { app_.stop_sound(); }
void PageActions::test_voice() { app_.test_voice(); }
void PageActions::stop_voice() { app_.stop_voice(); }
void PageActions::update_now() { app_.update_now(); }
void PageActions::check_update() { app_.check_update(); }
void PageActions::open_store_update() { app_.open_store_update(); }
void PageActions::dismiss_store_update() { app_.dismiss_store_update(); }
void PageActions::remove() { app_.remove(); }
void PageActions::teach_open() { app_.teach_open(); }
void PageActions::teach_record(const std::string& label) { app_.teach_record(label); }
void PageActions::teach_find(const std::string& name) { app_.teach_find(name); }
// One app method serves both directions: false marks the name as not shown, true in
// teach_undo_not_shown takes the mark back.
void PageActions::teach_not_shown(const std::string& name) { app_.teach_not_shown(name, false); }
void PageActions::teach_undo_not_shown(const std::string& name) {
  app_.teach_not_shown(name, true);
}
void PageActions::teach_send() { app_.teach_send(); }
void PageActions::teach_close() { app_.teach_close(); }

std::string PageActions::site() const { return app_.site(); }
std::optional<std::string> PageActions::booking_refused() const {
  return app_.bookings().booking_refused();
}
std::optional<std::string> PageActions::question_url(const std::string& pirep_id) const {
  for (const auto& q : app_.bookings().pirep_questions()) {
    // The ids are compared as text, so a malformed id needs no parsing and simply matches nothing.
    // The match is exact: "7" finds question 7, "07" does not.
    if (std::to_string(q.id) == pirep_id) return q.url;
  }
  return std::nullopt;
}
std::optional<std::string> PageActions::summary_url() const {
  if (!app_.summary_) return std::nullopt;
  const Json& url = member(*app_.summary_, "url");
  // The summary is free-form JSON, so the type is checked before get converts it; a null or a
  // number counts as no address.
  if (!url.is_string()) return std::nullopt;
  return url.get<std::string>();
}
std::optional<std::string> PageActions::verify_url() const {
  // The sign-in view marks "no address" with an empty text; callers get an empty optional instead.
  if (app_.sign_.verify_url.empty()) return std::nullopt;
  return app_.sign_.verify_url;
}
void PageActions::open_url(const std::string& url) { app_.open_page_url(url); }

}  // namespace acars::web
