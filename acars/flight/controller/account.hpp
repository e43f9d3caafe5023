#pragma once
// The controller's sign-in and account part: the three sign-in flows, both sign-outs, the
// pilot's options, the error, crash and problem reports, and removing the program's data. Its
// threads (the browser poll, the revocations, the reports) hold shares, never the part or the
// controller. It reaches the rest of the controller only through the named members of
// Account::Needs: the shares of Account::Shares, the services a sign-in or sign-out resets, and
// questions to the other parts.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "acars/base/config.hpp"
#include "acars/base/reports.hpp"
#include "acars/base/settings.hpp"
#include "acars/cabin/soundpack.hpp"
#include "acars/cabin/voice.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/pilot.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/controller/controller_events.hpp"
#include "acars/flight/controller/event_queue.hpp"
#include "acars/flight/controller/open_url.hpp"
#include "acars/flight/controller/removal.hpp"
#include "acars/flight/controller/status.hpp"
#include "acars/panel/discord_status.hpp"
#include "acars/panel/efb_window.hpp"
#include "acars/panel/panel_feed.hpp"
#include "acars/sim/kind.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::flight {

// The text for a browser sign-in that the crew centre refused to start (translated).
std::string browser_start_failed(const ApiError& error);

namespace detail {
// "ACARS on " and the network name `host` ("this computer" when empty), cut to 80 characters.
std::string device_name(std::string_view host);
// The same for this computer.
std::string device_name();
}  // namespace detail

class Account {
 public:
  // A client for `record` whose every wait ends within `timeout_s` (nothing: the controller's
  // usual wait); it tells the controller of a server move. Throws MissingKey when the record
  // lacks the address or the key.
  using ClientFor = std::function<std::unique_ptr<crewcentre::CrewCentre>(
      const base::AppSettings& record, std::optional<double> timeout_s)>;
  // The error hook: an error and its trace, from any thread.
  using ErrorHook = std::function<void(std::exception_ptr error, const std::string& trace)>;

  // What the part's threads and the error hook use: shares only, callable on any thread,
  // since they may outlive the controller.
  struct Shares {
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<base::SettingsStore> cfg;
    std::shared_ptr<base::SettingsFiles> files;
    std::shared_ptr<crewcentre::Store> store;
    crewcentre::ClientIdentity identity;
    std::shared_ptr<Clock> clock;
    Opener opener;
    std::string version;
    ClientFor client_for;
    // The window's simulator choice, which the reports name.
    std::function<sim::SimKind()> sim_kind;
  };
  // What the part needs of the controller: the shares, the services a sign-in or sign-out
  // resets, and what it asks the other parts on the caller's thread.
  struct Needs {
    Shares shares;
    // The longest a sign-out's revocation waits on the network.
    double revoke_wait_s = 3;
    std::shared_ptr<panel::Feed> panel;
    std::shared_ptr<panel::EfbBridge> panel_efb;
    std::shared_ptr<cabin::Cabin> cabin;
    std::shared_ptr<cabin::Voice> voice;
    std::shared_ptr<panel::DiscordStatus> discord;
    // The crew-centre address without trailing slashes.
    std::function<std::string()> site;
    std::function<void(std::shared_ptr<const tracking::Booking>)> set_booking;
    std::function<void(std::shared_ptr<const crewcentre::Pilot>)> set_me;
    std::function<void(const std::function<void(State&)>&)> update_state;
    // Checks for a new build (the channel changed).
    std::function<void()> ask_for_update;
    // Hands an event to the window at once: the base handlers, then the front end's.
    std::function<void(const ControllerEvent&)> tell;
  };

  // What remove_core answers: the text to show, and whether the program's data is gone.
  struct Removed {
    std::string text;
    bool removed = false;
  };

  explicit Account(Needs needs);
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // ---- sign-in
  // The three sign-in flows: each runs on the calling thread (one the front end starts),
  // reports only through events and touches no field but the attempt number.
  // Password sign-in: `signed_in`, `need_code` or `sign_in_failed`.
  void do_sign_in(const std::string& address, const std::string& email, const std::string& password,
                  const std::string& code = {});
  // One-time code sign-in: `signed_in` or `sign_in_failed`.
  void do_code_sign_in(const std::string& address, const std::string& code);
  // Browser sign-in: `browser_waiting`, then `signed_in` or `browser_failed`; an attempt whose
  // number is no longer browser_attempt() ends without an event.
  void do_browser_sign_in(const std::string& address, std::optional<int> attempt = std::nullopt);
  // The number of the current browser sign-in attempt; the front end raises it on a new
  // attempt and on cancel. The browser polls hold a share of it.
  std::atomic<int>& browser_attempt() noexcept { return *attempt_; }
  const std::atomic<int>& browser_attempt() const noexcept { return *attempt_; }
  // Adopts the record of a `signed_in` event: saved, re-read by the services, the panel idle.
  void apply_sign_in(base::AppSettings record);

  // ---- sign-out
  // Signs out by the pilot's wish (the token is revoked on a thread of its own); gives the
  // crew-centre address for the sign-in form.
  std::string sign_out_core();
  // Signs out after the crew centre refused the saved sign-in; the booking stays. Gives the
  // address.
  std::string signed_out_core();
  // Revokes the token on a thread of its own, waiting for it at most `wait_s`.
  void sign_out_briefly(double wait_s = 3);

  // ---- removal
  // What removal reaches outside the user folder (the composition root's); unset parts do nothing.
  void use_removal(removal::Parts parts);
  // Removes the program's data from this computer unless PIREPs would be lost (then nothing
  // is revoked and the pilot stays signed in).
  Removed remove_core();

  // ---- options
  // The pilot's options; each does nothing while signed out.
  void save_options(std::string_view channel, bool error_reports);
  void save_language(std::string_view code);
  // Stores the site's language (text, or nothing to remove it) when it changed.
  void site_language(const Json& code);
  // When the stored channel is `dev`: tells the pilot, goes back to `stable` and gives true.
  bool channel_gone(const Json& allowed_channels);

  // ---- reports
  // The error hook of the whole program (any thread): sends an error report when the pilot
  // allows them; one that cannot be sent is kept for the next start.
  void report_error(std::exception_ptr error, const std::string& trace);
  // The same hook on the part's shares, for threads that may outlive the controller.
  ErrorHook error_hook() const;
  // Sends a crash kept from an earlier run; kept again when sending fails.
  void send_crash_report(base::CrashReport record);
  // Sends the pilot's problem description (posts `problem_sent`); false when there is no
  // text or no sign-in.
  bool send_problem(std::string_view text);

 private:
  // A client for the record now, or nothing while signed out or without a key.
  std::shared_ptr<crewcentre::CrewCentre> api_or_none() const;
  // A client whose every wait ends within `timeout_s`, or nothing while signed out; a token is
  // revoked with it so that the thread ends within shutdown's wait for short jobs.
  std::shared_ptr<crewcentre::CrewCentre> revoker(double timeout_s) const;
  // Both sign-outs: the settings file and record gone, no pilot, the panel and board signed out.
  void forget_sign_in();
  removal::Parts removal_parts() const;

  const Needs needs_;
  std::shared_ptr<std::atomic<int>> attempt_ = std::make_shared<std::atomic<int>>(0);
  mutable std::mutex mu_;
  removal::Parts removal_;  // guarded by mu_
};

}  // namespace acars::flight
