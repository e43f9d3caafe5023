// Every call the web page can make: its name, its arguments with the defaults that apply when
// the page leaves them out, and the action it reaches.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::web {

// The window's side of the page calls: one member per action. The calls that open an address
// read it through the readers below and check it before open_url is asked.
class Actions {
 public:
  virtual ~Actions() = default;

  virtual Json texts() = 0;
  virtual Json state() = 0;
  // Flight control, notes, chat.
  virtual void start() = 0;
  virtual void stop_flight() = 0;
  virtual void finish_flight(std::optional<std::string> notes) = 0;
  virtual void set_notes(const std::string& text) = 0;
  virtual void mute(bool on) = 0;
  virtual void send_chat(const std::string& text) = 0;
  virtual void read_messages() = 0;
  // Bookings, questions, the summary and prompts.
  virtual void refresh_by_hand() = 0;
  virtual void pick_booking(const tracking::BookingId& booking_id) = 0;
  virtual void answer_question(std::int64_t pirep_id, const std::string& text) = 0;
  virtual void done_summary() = 0;
  virtual void answer(std::int64_t prompt_id, const std::string& choice,
                      const std::string& value) = 0;
  // The shared cockpit.
  virtual void cockpit_link() = 0;
  virtual void cockpit_unlink() = 0;
  virtual void cockpit_press(const std::string& what) = 0;
  virtual void cockpit_sync() = 0;
  virtual void cockpit_watch(const std::string& booking_id, const std::string& flight) = 0;
  virtual void cockpit_stop_watching() = 0;
  virtual void cockpit_unwatch(const std::string& user) = 0;
  virtual void cockpit_share_code() = 0;
  virtual void copy_overlay_url() = 0;
  virtual void cockpit_invite_pilot() = 0;
  virtual void cockpit_cancel_invite() = 0;
  virtual void cockpit_join_code() = 0;
  virtual void cockpit_answer(bool accept) = 0;
  virtual void watch_live(bool on) = 0;
  // Outside pages and folders.
  virtual void open_efb() = 0;
  virtual void open_booking_page() = 0;
  virtual void open_my_aircraft() = 0;
  virtual void open_terms() = 0;
  virtual void logs_folder() = 0;
  virtual void report_problem() = 0;
  virtual void discard_unreadable() = 0;
  virtual void set_compact(bool on) = 0;
  // Sign-in.
  virtual void browser_sign_in() = 0;
  virtual void cancel_browser_sign_in() = 0;
  virtual void sign_in(const std::string& email, const std::string& password,
                       const std::string& code) = 0;
  virtual void code_sign_in(const std::string& code) = 0;
  virtual void set_server(const std::string& address) = 0;
  virtual void sign_out() = 0;
  // Settings, simulator, sounds, updates, removal.
  virtual void set_setting(const std::string& name, const Json& value) = 0;
  virtual void set_sim(const std::string& kind) = 0;
  virtual void test_sound() = 0;
  virtual void stop_sound() = 0;
  virtual void test_voice() = 0;
  virtual void stop_voice() = 0;
  virtual void update_now() = 0;
  virtual void check_update() = 0;
  virtual void open_store_update() = 0;
  virtual void dismiss_store_update() = 0;
  virtual void remove() = 0;
  // Teaching.
  virtual void teach_open() = 0;
  virtual void teach_record(const std::string& label) = 0;
  virtual void teach_find(const std::string& name) = 0;
  virtual void teach_not_shown(const std::string& name) = 0;
  virtual void teach_undo_not_shown(const std::string& name) = 0;
  virtual void teach_send() = 0;
  virtual void teach_close() = 0;

  // What the four address-checking calls read, and the opening they ask for.
  // The crew-centre address without trailing slashes.
  virtual std::string site() const = 0;
  // The crew centre's text refusing the current booking, or nothing.
  virtual std::optional<std::string> booking_refused() const = 0;
  // The address of the open PIREP question with this id (as text), or nothing.
  virtual std::optional<std::string> question_url(const std::string& pirep_id) const = 0;
  // The flight summary's PIREP address, or nothing.
  virtual std::optional<std::string> summary_url() const = 0;
  // The browser sign-in's verification address, or nothing.
  virtual std::optional<std::string> verify_url() const = 0;
  // Opens an address in the system browser.
  virtual void open_url(const std::string& url) = 0;
};

// One page call. `run` takes the page's arguments in order (fewer than the call names get their
// defaults) and throws WrongType for an argument of a type the call cannot take.
struct PageCall {
  std::string_view name;
  std::function<void(Actions&, const Json& args)> run;
};

inline constexpr std::size_t kPageCallCount = 64;

// Every page call but `texts` and `state`, which answer their records instead.
const std::vector<PageCall>& page_calls();

// Whether the page may call `name`.
bool is_page_call(std::string_view name);

// Runs one call with the page's argument list: `texts` and `state` answer their records, every
// other call its result record ({ok} or {ok: false, error}); `on_failure` gets the error text of
// a failed call for the window to log, report and tell. An unknown name fails as MissingKey.
Json run_page_call(Actions& actions, std::string_view name, const Json& args,
                   const std::function<void(const std::string& error)>& on_failure = {});

// The first http or https address in a text, up to the next white space, with any run of ".",
// "," and ")" at its end removed; nothing when there is none.
std::optional<std::string> first_link(std::string_view text);

// Whether `url` is an address under the site: the site address, then "/".
bool under_site(std::string_view url, std::string_view site);

}  // namespace acars::web
