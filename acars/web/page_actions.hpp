/*
 * Declares the implementation of the Actions interface that the web window uses, so code serving
 * the page needs to know only that interface. WebApp creates the object in its constructor and
 * hands it out through page(). The commands return nothing, and what they change in the app shows
 * up in a later state(). The const queries at the end answer directly.
 */
#pragma once
// The web window's side of the page calls: each call of the page's table reaches one member
// of the app.

#include "acars/web/page/page_calls.hpp"

namespace acars::web {

// A forward declaration is enough for the reference below; the full type is needed only where the
// methods are defined.
class WebApp;

// The app owns this object and must outlive it, since each command goes through the stored
// reference.
class PageActions final : public Actions {
 public:
  // Only binds the reference. WebApp calls this from its own constructor, before its shared
  // cockpit exists, so nothing may be called on the app here.
  explicit PageActions(WebApp& app) : app_(app) {}

  Json texts() override;
  Json state() override;
  void start() override;
  void stop_flight() override;
  void finish_flight(std::optional<std::string> notes) override;
  void set_notes(const std::string& text) override;
  void mute(bool on) override;
  void send_chat(const std::string& text) override;
  void read_messages() override;
  void refresh_by_hand() override;
  void pick_booking(const tracking::BookingId& booking_id) override;
  void answer_question(std::int64_t pirep_id, const std::string& text) override;
  void done_summary() override;
  void answer(std::int64_t prompt_id, const std::string& choice, const std::string& value) override;
  void cockpit_link() override;
  void cockpit_unlink() override;
  void cockpit_press(const std::string& what) override;
  void cockpit_sync() override;
  // The booking id arrives as text; one of 1 to 18 digits is turned into a number.
  void cockpit_watch(const std::string& booking_id, const std::string& flight) override;
  void cockpit_stop_watching() override;
  // Does nothing unless the user is a text of 1 to 18 digits.
  void cockpit_unwatch(const std::string& user) override;
  void cockpit_share_code() override;
  void copy_overlay_url() override;
  void cockpit_invite_pilot() override;
  void cockpit_cancel_invite() override;
  void cockpit_join_code() override;
  void cockpit_answer(bool accept) override;
  void watch_live(bool on) override;
  void open_efb() override;
  void open_booking_page() override;
  void open_my_aircraft() override;
  void open_terms() override;
  void logs_folder() override;
  void report_problem() override;
  void discard_unreadable() override;
  void set_compact(bool on) override;
  void browser_sign_in() override;
  void cancel_browser_sign_in() override;
  void sign_in(const std::string& email, const std::string& password,
               const std::string& code) override;
  void code_sign_in(const std::string& code) override;
  void set_server(const std::string& address) override;
  void sign_out() override;
  void set_setting(const std::string& name, const Json& value) override;
  // An unknown kind is ignored and the chosen simulator stays.
  void set_sim(const std::string& kind) override;
  void test_sound() override;
  void stop_sound() override;
  void test_voice() override;
  void stop_voice() override;
  void update_now() override;
  void check_update() override;
  void open_store_update() override;
  void dismiss_store_update() override;
  void remove() override;
  void teach_open() override;
  void teach_record(const std::string& label) override;
  void teach_find(const std::string& name) override;
  void teach_not_shown(const std::string& name) override;
  void teach_undo_not_shown(const std::string& name) override;
  void teach_send() override;
  void teach_close() override;

  std::string site() const override;
  std::optional<std::string> booking_refused() const override;
  // Takes the id as text, where answer_question takes it as a number; an unknown id gives nothing.
  std::optional<std::string> question_url(const std::string& pirep_id) const override;
  std::optional<std::string> summary_url() const override;
  std::optional<std::string> verify_url() const override;
  void open_url(const std::string& url) override;

 private:
  // Not owned. Being a reference, it cannot be null or be pointed at another app later.
  WebApp& app_;
};

}  // namespace acars::web
