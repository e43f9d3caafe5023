// The updates part: the self-updater's checks and installs and the EFB window.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <thread>

#include "acars/base/app.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/common/url.hpp"
#include "acars/crewcentre/errors.hpp"
#include "acars/flight/controller/open_url.hpp"
#include "acars/flight/controller/updates.hpp"

namespace acars::flight {

namespace up = crewcentre::updater;
using base::t;

namespace {

// Every thread the controller starts is a daemon: it never holds the program open, so it
// works only on its own copies and shares.
void daemon(const char* name, std::function<void()> body) { start_daemon(name, std::move(body)); }

// What a check reads of the settings record, taken on the calling thread.
struct CheckValues {
  std::string address;
  std::string token;
  std::string channel;
  std::string installed_channel;
  std::optional<std::string> installed_sha256;
  up::SeqMap seq;
  bool store_offer_seen = false;
};

// Runs for a signed-out pilot too: a missing record is replaced by a default AppSettings, so the
// check goes ahead with that record's address and an empty token.
CheckValues check_values(const std::optional<base::AppSettings>& record,
                         const base::SettingsFiles& files) {
  const base::AppSettings r = record.value_or(base::AppSettings());
  CheckValues v;
  v.address = r.url();
  v.token = r.key().value_or("");
  v.channel = r.channel();
  v.installed_channel = r.installed_channel();
  v.installed_sha256 = r.installed_sha256();
  v.seq = r.manifest_seq();
  // A sign-out takes the record's numbers with it, never the ones kept beside it.
  base::raise_each(v.seq, files.seq_seen());
  v.store_offer_seen = r.store_offer_seen();
  return v;
}

std::string couldnt_check(const std::exception& e) {
  return t("Couldn't check for updates: {reason}", {{"reason", crewcentre::error_text(e)}});
}

// The shown name of a build's channel, translated.
std::string channel_name(std::string_view channel) {
  // An empty channel counts as stable, and a code missing from kChannelNames ends as "Stable" as
  // well, so a raw channel code is never shown to the pilot.
  if (channel.empty()) channel = "stable";
  for (const auto& [code, name] : up::kChannelNames)
    if (code == channel) return t(name);
  return t("Stable");
}

}  // namespace

Updates::Updates(Needs needs) : needs_(std::move(needs)) {}

// ---------------------------------------------------------------- seams

up::RunningCopy Updates::running_copy() const {
  // Asked afresh on each use; a copy given in Needs wins over the one found for this process.
  return needs_.running_copy ? *needs_.running_copy : up::RunningCopy::current();
}

std::vector<std::string> Updates::manifest_keys() const {
  return needs_.manifest_keys.empty() ? up::manifest_keys() : needs_.manifest_keys;
}

// ---------------------------------------------------------------- checks

void Updates::ask_for_update(bool by_hand) {
  // Settings, running copy and keys are read here, on the calling thread. The thread below
  // captures copies and shares but not `this`, since it may still run when the Updates object is
  // gone.
  const CheckValues v = check_values(needs_.cfg->snapshot(), *needs_.files);
  const up::RunningCopy copy = running_copy();
  // A Store copy takes only the address and token along: its channel, installed build and Store
  // offer play no part in its check.
  if (copy.store) {
    ask_store_update(v.address, v.token, by_hand);
    return;
  }
  daemon("acars-update", [events = needs_.events, v, copy, by_hand, keys = manifest_keys(),
                          identity = needs_.identity, version = needs_.version] {
    // find_update writes through its pointer, while the captured `v` is const inside the lambda,
    // so the numbers are raised on this working copy and travel back in UpdateAnswer.
    up::SeqMap seq = v.seq;
    std::optional<up::BuildInfo> build;
    try {
      crewcentre::CrewCentre api(v.address, v.token, identity);
      build = up::find_update(api, version, v.channel, v.installed_channel, v.installed_sha256,
                              &seq, keys);
    } catch (const std::exception& e) {
      // Automatic checks fail silently.
      if (by_hand) events->put(event::UpdateChecked{couldnt_check(e)});
      // A failed check sends no UpdateAnswer and looks for no Store page. After a check by hand
      // the UpdateChecked above is still sent, because update_checked is what clears `checking_`.
      return;
    }
    // UpdateAnswer must go before UpdateChecked: the front end sets new_build from the first, and
    // update_checked reads it to choose between the offer and the "latest version" text. The other
    // way round, a check that found a build would claim there is none.
    events->put(event::UpdateAnswer{v.channel, build, seq});
    if (by_hand) events->put(event::UpdateChecked{});
    // Uses the flag as it was when the check began. store_offer_due tests and sets the stored one
    // again before anything is shown, so two overlapping checks still lead to one offer.
    if (v.store_offer_seen) return;
    std::optional<std::string> page;
    try {
      crewcentre::CrewCentre api(v.address, v.token, identity);
      page = up::store_page(api, copy);
    } catch (const std::exception& e) {
      // Logged only, even for a check by hand: the answer about the update itself has already been
      // sent.
      spdlog::info("No Store page: {}", e.what());
    }
    if (page) events->put(event::StoreOffer{*page});
  });
}

bool Updates::check_for_update() {
  {
    std::lock_guard lock(mu_);
    // Test and set happen under one lock, so two quick presses start one check. The flag stays set
    // until update_checked, or store_update for a check by hand, clears it; each path through a
    // check by hand must therefore end in one of those events.
    if (checking_) return false;
    checking_ = true;
  }
  ask_for_update(true);
  return true;
}

void Updates::store_seq(const up::SeqMap& seq) {
  if (seq.empty()) return;
  // Written to the files as well as the record, because the record is absent while signed out and
  // goes away at sign-out. check_values merges the two again.
  needs_.files->raise_seq_seen(seq);
  // A check that started before a newer one ended brings lower numbers: they never replace higher
  // ones.
  needs_.cfg->update([&](base::AppSettings& record) { return record.raise_manifest_seq(seq); });
}

AnswerTaken Updates::update_answer(const event::UpdateAnswer& answer) {
  // Stored before the channel is compared, so an answer that turns out stale still raises the
  // numbers.
  store_seq(answer.seq);
  const std::string channel =
      needs_.cfg->read_or(&base::AppSettings::channel, std::string("stable"));
  // The pilot changed the channel while the check ran.
  if (answer.channel != channel) return AnswerTaken{true, std::nullopt};
  return AnswerTaken{false, answer.build};
}

std::optional<std::string> Updates::update_checked(const std::optional<std::string>& problem) {
  {
    std::lock_guard lock(mu_);
    // Cleared first and for each outcome, failure included, or the next check_for_update would be
    // refused.
    checking_ = false;
    if (problem) return problem;
    // A build waits to be offered, so no text is given: the offer itself answers the check.
    if (new_build_) return std::nullopt;
  }
  std::string text = t("You have the latest version ({version}).", {{"version", needs_.version}});
  if (running_copy().store)
    text += " " + t("The Microsoft Store brings the new versions of this copy.");
  return text;
}

// ---------------------------------------------------------------- offer and question

OfferText Updates::update_offer(const up::BuildInfo& build) const {
  const std::string& mine = needs_.version;
  const std::string channel = channel_name(build.channel);
  // Three cases. With 1.4 installed, a build 1.5 is offered as an update and 1.3 as going back;
  // another build of 1.4, where neither is newer, is offered as a switch of channel.
  if (up::is_newer(build.version, mine)) {
    return {t("Version {version} is available (you have {mine}).",
              {{"version", build.version}, {"mine", mine}}),
            t("Update now")};
  }
  if (up::is_newer(mine, build.version)) {
    return {t("{channel} is version {version}, older than yours ({mine}). Switch back to it?",
              {{"channel", channel}, {"version", build.version}, {"mine", mine}}),
            t("Switch")};
  }
  return {t("Switch to the {channel} build of version {version}?",
            {{"channel", channel}, {"version", build.version}}),
          t("Switch")};
}

std::string Updates::update_question(const up::BuildInfo& build) const {
  const std::string& mine = needs_.version;
  std::string text = t("Install the {channel} version {version}?",
                       {{"channel", channel_name(build.channel)}, {"version", build.version}});
  // Only a step back gets the extra sentence; an equal or newer version is asked about plainly.
  if (up::is_newer(mine, build.version))
    text += " " +
            t("This is an older version than yours ({mine}): you go back to it.", {{"mine", mine}});
  return text + " " +
         t("ACARS restarts by itself in a moment; your sign-in and saved flights stay.");
}

std::optional<std::string> Updates::update_blocked() {
  // Tested first, so a press during a flight gets its answer without a browser page opening over
  // the simulator.
  if (needs_.tracking()) return t("Finish or stop your flight first, then update.");
  if (auto reason = up::blocked_reason(running_copy())) {
    // A side effect of asking: each call on a copy that cannot update itself opens the page again,
    // so call this on the pilot's press and not to poll a button's state.
    open_url(needs_.site() + "/acars", needs_.opener);
    return reason;
  }
  // Comes after the copy's own reason, so a copy that cannot update itself leads to the download
  // page even when signed out.
  if (!needs_.cfg->signed_in()) return t("Sign in first, then press Update now.");
  return std::nullopt;
}

// ---------------------------------------------------------------- installing

void Updates::start_update(const up::BuildInfo& build) {
  std::shared_ptr<crewcentre::CrewCentre> api;
  try {
    const auto record = needs_.cfg->snapshot();
    // Thrown into the handler just below, so a missing record is reported by the same UpdateFailed
    // event as a failed download.
    if (!record) throw MissingKey("not signed in: no crew-centre address and key");
    // client_for returns a unique_ptr; it is kept as a shared_ptr because the thread's body
    // becomes a std::function, which must be copyable.
    api = needs_.client_for(*record);
  } catch (const std::exception& e) {
    // Only reached signed out, which update_blocked refuses first.
    needs_.events->put(event::UpdateFailed{crewcentre::error_text(e)});
    return;
  }
  const CheckValues v = check_values(needs_.cfg->snapshot(), *needs_.files);
  daemon("acars-update", [events = needs_.events, cfg = needs_.cfg, api, v, build,
                          copy = running_copy(), keys = manifest_keys(), version = needs_.version] {
    // Starts as the build the pilot agreed to. The check below replaces it only when it finds one;
    // with no find or an error, the offered build is installed.
    up::BuildInfo chosen = build;
    try {
      up::SeqMap seq = v.seq;
      if (auto fresh = up::find_update(*api, version, v.channel, v.installed_channel,
                                       v.installed_sha256, &seq, keys))
        chosen = *fresh;
    } catch (const std::exception& e) {
      spdlog::info("The update check before installing failed; installing the offered build: {}",
                   e.what());
    }
    try {
      const auto file = up::download(
          *api, chosen,
          [&events](std::int64_t received, std::int64_t total) {
            // A negative total becomes 0, which update_progress_text reads as "size unknown" and
            // answers with megabytes instead of a percentage.
            events->put(event::UpdateProgress{received, std::max<std::int64_t>(total, 0)});
          },
          copy);
      // Recorded after the download has succeeded and before install runs, so a failed download
      // leaves the record as it was. An empty channel is stored as "stable", as channel_name reads
      // it.
      cfg->update([&](base::AppSettings& record) {
        record.set_installing({chosen.version,
                               chosen.channel.empty() ? std::string("stable") : chosen.channel,
                               chosen.sha256});
        return true;
      });
      up::install(file, {}, copy);
    } catch (const std::exception& e) {
      // The front ends log it with the text they show.
      events->put(event::UpdateFailed{crewcentre::error_text(e)});
      return;
    }
    // Each install ends in exactly one of UpdateReady and UpdateFailed: the handler above returns
    // before this line.
    events->put(event::UpdateReady{});
  });
}

std::string Updates::update_progress_text(const event::UpdateProgress& progress) const {
  // Whole numbers, rounded down: 30000000 of 120000000 bytes gives "25%". Without a total, 5767168
  // bytes (5.5 MB) gives "5 MB". The multiplication comes before the division, or the share would
  // stay 0% until the end.
  const std::string share = progress.total > 0
                                ? std::to_string(progress.received * 100 / progress.total) + "%"
                                : std::to_string(progress.received / 1048576) + " MB";
  // A copy taken under the lock; if the offer has been cleared meanwhile, the version in the text
  // is left empty.
  const auto build = new_build();
  return t("Downloading version {version}… {share}",
           {{"version", build ? build->version : std::string()}, {"share", share}});
}

std::optional<up::BuildInfo> Updates::new_build() const {
  std::lock_guard lock(mu_);
  return new_build_;
}

void Updates::set_new_build(std::optional<up::BuildInfo> build) {
  std::lock_guard lock(mu_);
  new_build_ = std::move(build);
}

bool Updates::update_checking() const {
  std::lock_guard lock(mu_);
  return checking_;
}

std::string Updates::update_failed_text(std::string_view failure) {
  // Line breaks and runs of blanks become single spaces before the cut at 90, so the limit is
  // spent on words. A failure of blanks alone ends empty and gets the text without a reason.
  const std::string reason = utf8_cut(join(split_whitespace(failure), " "), 90);
  const std::string text = reason.empty()
                               ? t("The update didn't finish.")
                               : t("The update didn't finish ({reason}).", {{"reason", reason}});
  return text + " " + t("Try again, or download it from the crew centre.");
}

// ---------------------------------------------------------------- the Store copy

void Updates::ask_store_update(const std::string& address, const std::string& token, bool by_hand) {
  const up::SeqMap start_seq = check_values(needs_.cfg->snapshot(), *needs_.files).seq;
  daemon("acars-update",
         [events = needs_.events, address, token, by_hand, start_seq, keys = manifest_keys(),
          identity = needs_.identity, version = needs_.version] {
           up::SeqMap seq = start_seq;
           std::optional<up::BuildInfo> build;
           try {
             crewcentre::CrewCentre api(address, token, identity);
             // A Store copy is always compared with the stable channel and without an installed
             // hash, whatever channel the settings name.
             build = up::find_update(api, version, "stable", "stable", std::nullopt, &seq, keys);
           } catch (const std::exception& e) {
             if (by_hand) events->put(event::UpdateChecked{couldnt_check(e)});
             return;
           }
           std::optional<std::string> newer;
           // Only a higher version counts: unlike update_offer, a Store copy is not offered an
           // older build or another build of the same version.
           if (build && up::is_newer(build->version, version)) newer = build->version;
           // With a newer version this event is left out, since store_update then gives the answer
           // and clears `checking_`. StoreUpdate goes out in both cases because it carries the
           // sequence numbers.
           if (by_hand && !newer) events->put(event::UpdateChecked{});
           events->put(event::StoreUpdate{newer, seq, by_hand});
         });
}

std::optional<std::string> Updates::store_update(const event::StoreUpdate& update) {
  store_seq(update.seq);
  if (!update.version) return std::nullopt;
  // A check by hand is answered even during a flight, and even for a version announced before; it
  // does not mark the version as seen.
  if (update.by_hand) {
    std::lock_guard lock(mu_);
    checking_ = false;
    return update.version;
  }
  // Returns before the version is marked as seen, so an automatic check after the flight can still
  // announce it.
  if (needs_.tracking()) return std::nullopt;
  bool announce = false;
  // Announced once per version unless the pilot asks.
  needs_.cfg->update([&](base::AppSettings& record) {
    announce = record.set_store_update_seen(*update.version);
    return announce;
  });
  return announce ? update.version : std::nullopt;
}

std::string Updates::store_update_text(std::string_view version) const {
  return t("Version {version} is out (you have {mine}). This copy came from the Microsoft Store: "
           "update it there.",
           {{"version", std::string(version)}, {"mine", needs_.version}}) +
         " " +
         t("If the Store doesn't show it yet, Microsoft is still checking it; try again later.");
}

bool Updates::open_store_app() { return open_url(up::kStoreApp, needs_.opener); }

bool Updates::store_offer_due() {
  // Must stay before the update below: otherwise the one offer would be used up during a flight
  // without being shown.
  if (needs_.tracking()) return false;
  bool due = false;
  // Signed out there is no record, and update does nothing.
  needs_.cfg->update([&](base::AppSettings& record) {
    // The offer is marked as seen when it becomes due, not when the pilot answers, so closing the
    // question does not bring it back.
    due = record.set_store_offer_seen();
    return due;
  });
  return due;
}

// ---------------------------------------------------------------- the EFB window

std::string Updates::booking_airline_slug() const {
  const auto b = needs_.booking();
  if (!b || !b->airline_slug()) return {};
  // Encoded once, here: efb_address and link_for put the result into a query as it stands, so
  // neither may encode it again.
  return percent_encode(*b->airline_slug());
}

std::string Updates::efb_address() const {
  const std::string slug = booking_airline_slug();
  return needs_.site() + "/efb" + (slug.empty() ? "" : "?airline=" + slug);
}

namespace {

// The one-time link for `record`, on any thread; `address` on any failure.
std::string link_for(const Updates::ClientFor& client_for,
                     const std::optional<base::AppSettings>& record, const std::string& address,
                     const std::string& airline_slug) {
  // Signed out there is nothing to sign in with, so no request is made.
  if (!record) return address;
  try {
    const std::string link = client_for(*record)->efb_app_link();
    // Joined with "&" where efb_address uses "?": this relies on the one-time link already having
    // a query.
    return link + (airline_slug.empty() ? "" : "&airline=" + airline_slug);
  } catch (const std::exception& e) {
    spdlog::info("No one-time EFB link, the plain address is used: {}", e.what());
    return address;
  }
}

}  // namespace

std::string Updates::efb_link(const std::optional<base::AppSettings>& record,
                              const std::string& address) const {
  // Runs the fetch on the calling thread and blocks for the network; efb_link_work hands the same
  // fetch to another thread.
  return efb_link_work(record, address)();
}

std::function<std::string()> Updates::efb_link_work(const std::optional<base::AppSettings>& record,
                                                    const std::string& address) const {
  // Captures copies and not `this`. The airline is fixed when the work is made, so a booking
  // changed before it runs does not alter the link.
  return [client_for = needs_.client_for, record, address, slug = booking_airline_slug()] {
    return link_for(client_for, record, address, slug);
  };
}

bool Updates::start_efb() {
  const std::string address = efb_address();
  auto window = needs_.efb_window ? needs_.efb_window : std::make_shared<panel::EfbWindow>();
  // Decided before a thread starts: false means that no EfbStarted event follows.
  if (!window->available()) return false;
  daemon("acars-efb", [events = needs_.events, client_for = needs_.client_for, window, address,
                       record = needs_.cfg->snapshot(), slug = booking_airline_slug(),
                       lang = std::string(base::current())] {
    const std::string link = link_for(client_for, record, address, slug);
    bool started = false;
    try {
      DetachedChild child = window->open_window(link, address, lang);
      // Still running after 4 s, or a clean end, counts as started.
      const auto code = child.wait_for(4);
      started = !code || *code == 0;
      // Reading `*code` needs no test of its own: `started` is false here only when there is an
      // exit code and it is not 0.
      if (!started) spdlog::warn("The EFB window ended at once (exit {})", *code);
    } catch (const std::exception& e) {
      spdlog::warn("The EFB window did not start: {}", e.what());
    }
    // Sent once on each path. An empty text means the window runs; otherwise it holds the plain
    // address, which the front end can hand to open_efb_in_browser.
    events->put(event::EfbStarted{started ? std::string() : address});
  });
  return true;
}

bool Updates::open_efb_in_browser(const std::string& address) {
  return open_url(address, needs_.opener);
}

}  // namespace acars::flight
