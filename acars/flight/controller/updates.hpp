#pragma once
// The controller's updates part: the self-updater's checks and installs and the EFB window,
// on threads of their own that report by events; the window's thread words the answers. Its
// state is its own, under its own lock; it reaches the rest of the controller only through the
// named members of Updates::Needs.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/base/config.hpp"
#include "acars/base/settings.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/flight/controller/event_queue.hpp"
#include "acars/flight/controller/open_url.hpp"
#include "acars/panel/efb_window.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::flight {

struct Choice {
  std::string_view value;
  std::string_view label;  // English; the front ends show it through t
};
// The update channels the front ends offer.
inline constexpr std::array<Choice, 2> kChannels{{
    {"stable", "Stable (the normal version)"},
    {"beta", "Beta (new features first; may have rough edges)"},
}};
// What a front end does with an update answer: nothing when it is stale; else offer the
// build, or withdraw a shown offer when there is none.
struct AnswerTaken {
  bool stale = false;
  std::optional<crewcentre::updater::BuildInfo> build;
};

// An update offer: its text and its button's label.
struct OfferText {
  std::string text;
  std::string button;
};

class Updates {
 public:
  using ClientFor =
      std::function<std::unique_ptr<crewcentre::CrewCentre>(const base::AppSettings& record)>;
  // What the part needs of the controller. The queue, the settings and the client maker are
  // shares, held by the part's threads, which may outlive the controller.
  struct Needs {
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<base::SettingsStore> cfg;
    std::shared_ptr<base::SettingsFiles> files;
    crewcentre::ClientIdentity identity;
    std::string version;
    Opener opener;
    // Nothing: this process's own copy.
    std::optional<crewcentre::updater::RunningCopy> running_copy;
    // Empty: the built-in keys.
    std::vector<std::string> manifest_keys;
    // Empty: this build's window.
    std::shared_ptr<panel::EfbWindow> efb_window;
    // A client for a settings record that tells the controller of a server move; any thread.
    ClientFor client_for;
    // Questions the part asks the other parts, on the window's thread.
    std::function<bool()> tracking;
    std::function<std::string()> site;
    std::function<std::shared_ptr<const tracking::Booking>()> booking;
  };

  explicit Updates(Needs needs);
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  // The Store offer the front ends ask (through t) when store_offer_due answers true.
  static constexpr std::string_view kStoreQuestion =
      "Norvane is now in the Microsoft Store. The Store version installs like any other app and "
      "updates by "
      "itself, and it keeps your sign-in, settings and saved flights. Open the Store page "
      "now?\n\nThis copy "
      "keeps working until you delete it. Don't run both at the same time.";

  // Checks for a new build on a thread (the front end's timers, and check_for_update):
  // `update_answer`, then `update_checked` when asked by hand, and `store_offer` when the
  // Store copy was not offered yet. A Store copy takes ask_store_update instead.
  void ask_for_update(bool by_hand = false);
  // A Store copy's check: `store_update` with the Store's newer version or nothing.
  void ask_store_update(const std::string& address, const std::string& token, bool by_hand);
  // A check by hand on a thread; false while one runs.
  bool check_for_update();
  // Takes an `update_answer` (window): stores its sequence numbers, never lowering one;
  // stale when the pilot changed the channel while the check ran.
  AnswerTaken update_answer(const event::UpdateAnswer& answer);
  // Takes an `update_checked` (window): the text that answers a check by hand, or nothing
  // when an offer (new_build) is to be shown.
  std::optional<std::string> update_checked(const std::optional<std::string>& problem);
  // The offer of a build, and the confirmation the front end asks before start_update.
  OfferText update_offer(const crewcentre::updater::BuildInfo& build) const;
  std::string update_question(const crewcentre::updater::BuildInfo& build) const;
  // Why an update cannot start now, or nothing. A copy that cannot update itself also gets
  // the crew centre's ACARS page opened.
  std::optional<std::string> update_blocked();
  // Downloads and installs `build` on a thread: `update_progress` events, then
  // `update_ready` (the front end closes) or `update_failed`.
  void start_update(const crewcentre::updater::BuildInfo& build);
  // The status texts of an install.
  std::string update_progress_text(const event::UpdateProgress& progress) const;
  static std::string update_failed_text(std::string_view failure);
  // Takes a `store_update` (window): the Store version to announce, or nothing.
  std::optional<std::string> store_update(const event::StoreUpdate& update);
  std::string store_update_text(std::string_view version) const;
  // Opens the program's Store app page.
  bool open_store_app();
  // Whether the Store offer may be shown now; true at most once.
  bool store_offer_due();
  // The offered build, set and cleared by the front end from update_answer (window).
  std::optional<crewcentre::updater::BuildInfo> new_build() const;
  void set_new_build(std::optional<crewcentre::updater::BuildInfo> build);
  // Whether a check by hand runs.
  bool update_checking() const;

  // The crew centre's EFB page, for the current booking's airline.
  std::string efb_address() const;
  // A one-time signed-in EFB address for `record`; `address` on any failure.
  std::string efb_link(const std::optional<base::AppSettings>& record,
                       const std::string& address) const;
  // The same fetch as work for a thread of the caller's, which may outlive the controller.
  std::function<std::string()> efb_link_work(const std::optional<base::AppSettings>& record,
                                             const std::string& address) const;
  // Starts the EFB window on a thread and answers true (`efb_started` follows); false when
  // it cannot run here: the front end then opens efb_address in the browser.
  bool start_efb();
  // Opens the EFB address in the system browser.
  bool open_efb_in_browser(const std::string& address);

 private:
  crewcentre::updater::RunningCopy running_copy() const;
  std::vector<std::string> manifest_keys() const;
  // Stores the sequence numbers of `seq` that are higher than the stored ones.
  void store_seq(const crewcentre::updater::SeqMap& seq);
  // The percent-encoded slug of the current booking's airline, or empty.
  std::string booking_airline_slug() const;

  const Needs needs_;
  mutable std::mutex mu_;
  std::optional<crewcentre::updater::BuildInfo> new_build_;
  bool checking_ = false;
};

}  // namespace acars::flight
