// Signing in and out, the pilot's options, the error, crash and problem reports, and
// removing the program's data.
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "acars/base/app.hpp"
#include "acars/base/diagnostics.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/common/url.hpp"
#include "acars/crewcentre/flightlog.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/flight/controller/account.hpp"

namespace acars::flight {

using base::t;

namespace {

// Applies to the whole device name, so the "ACARS on " prefix counts towards it.
constexpr std::size_t kDeviceChars = 80;
constexpr std::size_t kProblemTextChars = 2000;
constexpr std::size_t kProblemAnswerChars = 200;
// Used when the start answer names no interval or gives 0. The two constants below bound the
// polling: the minimum applies to the first interval, the maximum to the growth after busy
// answers.
constexpr double kBrowserInterval = 3;
constexpr double kBrowserMinInterval = 1;
constexpr double kBrowserMaxInterval = 30;
constexpr double kBrowserExpires = 600;

// Kept in English here and passed through t() where it is used, so the text follows the language
// in force at that moment.
constexpr std::string_view kNotHttps =
    "Use an https address (plain http only for a server on this computer).";
constexpr std::string_view kExpired = "The sign-in link expired. Try again.";

// What a sign-in flow needs once started: shares, never the controller itself.
struct Flow {
  std::shared_ptr<EventQueue> events;
  // The controller's current attempt number. A flow started with another number sees the
  // difference and stops, so raising the number is enough to cancel it from another thread.
  std::shared_ptr<const std::atomic<int>> attempt_now;
  crewcentre::ClientIdentity identity;
  std::shared_ptr<Clock> clock;
  Opener opener;
};

// The text of a failure that is no refusal by the crew centre.
std::string unreached(const std::string& url, const std::exception& e) {
  // These two kinds mean no usable connection, so the pilot reads "can't reach". Anything else
  // means an answer came but could not be read, and then only the kind of error is shown.
  if (dynamic_cast<const SystemFailure*>(&e) != nullptr ||
      dynamic_cast<const std::system_error*>(&e) != nullptr)
    return t("Can't reach {url} ({error}).", {{"url", url}, {"error", crewcentre::error_text(e)}});
  return t("The answer from {url} wasn't understood ({error}).",
           {{"url", url}, {"error", error_kind(e)}});
}

// The record a sign-in starts: the address and the token, nothing else.
base::AppSettings signed_in_record(const std::string& address,
                                   const crewcentre::CrewCentre& client) {
  return base::AppSettings::signed_in(address, client.api_key());
}

// The start answer as a record; MissingKey without a device code or an address to open.
event::BrowserWaiting browser_record(const Json& answer) {
  event::BrowserWaiting r;
  r.device_code = get_string(answer, "device_code", "");
  r.verify_url = get_string(answer, "verify_url", "");
  // Without the device code there is nothing to poll with, and without the address nothing to
  // open, so the flow can't go on. The fields read below are optional.
  if (r.device_code.empty() || r.verify_url.empty())
    throw MissingKey("the answer lacks device_code or verify_url");
  r.user_code = get_string(answer, "user_code", "");
  r.interval = opt_real(answer, "interval");
  r.expires_in = opt_real(answer, "expires_in");
  return r;
}

// An absent or zero value gives the fallback.
double or_default(const std::optional<double>& v, double fallback) {
  // An absent interval and an interval of 0 both give 3, while 0.5 passes through and is raised to
  // 1 by the caller.
  return v && *v != 0 ? *v : fallback;
}

// Runs the whole browser sign-in on the calling thread and blocks until it ends. The window hears
// of it only through events: BrowserWaiting once the link exists, then either SignedIn or
// BrowserFailed. A cancelled attempt ends without a further event.
void browser_flow(const Flow& f, const std::string& address, std::optional<int> attempt) {
  // A flow started without an attempt number can't be cancelled; it runs until an answer or the
  // deadline.
  auto cancelled = [&] { return attempt && *attempt != f.attempt_now->load(); };
  const std::string device = detail::device_name();
  event::BrowserWaiting record;
  try {
    record =
        browser_record(crewcentre::CrewCentre::start_browser_sign_in(address, device, f.identity));
  } catch (const ApiError& e) {
    f.events->put(event::BrowserFailed{browser_start_failed(e)});
    return;
  } catch (const std::exception& e) {
    f.events->put(event::BrowserFailed{unreached(address, e)});
    return;
  }
  // The start request may have taken a while; an attempt given up meanwhile must not open a
  // browser page.
  if (cancelled()) return;
  // Queued before the browser opens, so the window has the link and code to show whatever the
  // opener does.
  f.events->put(record);
  open_url(record.verify_url, f.opener);

  // An answer of 0.2 becomes 1, which keeps a tiny or negative value from turning the loop below
  // into a stream of requests.
  double interval = std::max(kBrowserMinInterval, or_default(record.interval, kBrowserInterval));
  // Measured on the monotonic clock, so changing the computer's time neither shortens nor
  // stretches the link's life.
  const double deadline = f.clock->monotonic() + or_default(record.expires_in, kBrowserExpires);
  while (f.clock->monotonic() < deadline) {
    // The wait comes before the first poll too, as the pilot can't have confirmed anything the
    // moment the page opens.
    f.clock->sleep(interval);
    if (cancelled()) return;
    std::unique_ptr<crewcentre::CrewCentre> client;
    try {
      client =
          crewcentre::CrewCentre::finish_browser_sign_in(address, record.device_code, f.identity);
    } catch (const ApiError& e) {
      // Too many requests or a server fault says nothing about the sign-in itself, so polling goes
      // on at a slower pace: 3, 6, 12, 24, then 30. The interval doesn't shrink again within this
      // flow.
      if (e.status() == 429 || e.status() >= 500) {
        interval = std::min(kBrowserMaxInterval, interval * 2);
        continue;
      }
      // A final refusal. The bare word "denied" gets a readable sentence; other texts are shown as
      // the crew centre wrote them, translated where t() knows them.
      if (e.status() == 403) {
        f.events->put(event::BrowserFailed{std::string(e.what()) == "denied"
                                               ? t("You pressed Cancel in the browser.")
                                               : t(e.what())});
        return;
      }
      // The remaining refusals mean the device code is no longer accepted, so polling again would
      // not help.
      f.events->put(event::BrowserFailed{t(kExpired)});
      return;
    } catch (const std::exception&) {
      continue;  // the network comes back within the link's life, or the link expires
    }
    // No client and no error means the pilot hasn't confirmed yet; the next poll follows after the
    // same interval.
    if (!client) continue;
    // Checked again because the attempt may have been cancelled during the request; otherwise a
    // late answer would sign the pilot in after all.
    if (cancelled()) return;
    f.events->put(event::SignedIn{signed_in_record(address, *client)});
    return;
  }
  f.events->put(event::BrowserFailed{t(kExpired)});
}

// Starts `body` on a daemon thread of its own.
void run_detached(const std::string& name, std::function<void()> body) {
  start_daemon(name, std::move(body));
}

// Sends an error report on a daemon thread; one that cannot be sent is kept in `logs` for the next
// start.
void send_or_keep(const std::shared_ptr<crewcentre::CrewCentre>& client, base::CrashReport record,
                  std::filesystem::path logs) {
  // With nobody to send to, the record is written at once on the calling thread.
  if (!client) {
    base::keep_crash(logs, std::move(record));
    return;
  }
  // The thread owns its copies of the client, record and folder, because the caller may be gone
  // before the request ends. The lambda's captures are const, so a failed send stores a copy of
  // the record.
  run_detached("acars-report", [client, record = std::move(record), logs = std::move(logs)] {
    try {
      client->send_error_report(record.to_send());
    } catch (const std::exception& e) {
      spdlog::info("The error report waits for the next start ({})", error_kind(e));
      base::keep_crash(logs, record);
    }
  });
}

// The error hook on shares: the report names the window's simulator choice.
void report_on(const Account::Shares& s, std::exception_ptr error, const std::string& trace) {
  // The pilot's choice decides first: with reports off, the error is neither sent nor kept on
  // disk.
  if (!s.cfg->read_or(&base::AppSettings::error_reports, false)) return;
  std::shared_ptr<crewcentre::CrewCentre> client;
  // Being signed out, or having a record that lacks what a client needs, leaves the client null.
  // That is no failure here: send_or_keep then stores the report.
  if (const auto record = s.cfg->snapshot()) {
    try {
      client = s.client_for(*record, std::nullopt);
    } catch (const MissingKey&) {
    }
  }
  const std::string kind(sim::sim_text(s.sim_kind()));
  send_or_keep(client, base::build(std::move(error), trace, kind),
               crewcentre::FlightLog::folder(*s.store));
}

}  // namespace

// ---------------------------------------------------------------- module operations

std::string browser_start_failed(const ApiError& error) {
  // Picks the sentence for a refused start by status: 404 points to the password form, 429 and 500
  // upwards ask for patience, and the rest quote the crew centre's own text.
  const int status = error.status();
  if (status == 404)
    return t("This crew centre doesn't support browser sign-in yet. Use your email and password.");
  if (status == 429) {
    // The crew centre's own wording wins, as it may say more than the general sentence below.
    if (*error.what() != '\0') return t(error.what());
    return t("Too many sign-in requests. Try again in a few minutes.");
  }
  if (status >= 500)
    return t("The crew centre is busy right now ({status}). Try again in a minute.",
             {{"status", status}});
  return t("Couldn't start the sign-in: {message}", {{"message", t(error.what())}});
}

// The cut comes after joining: the prefix takes 9 of the 80 characters and leaves 71 for the host.
// An empty host gives "ACARS on this computer".
std::string detail::device_name(std::string_view host) {
  return utf8_cut("ACARS on " + std::string(host.empty() ? "this computer" : host), kDeviceChars);
}

std::string detail::device_name() {
  // Zeroed, and gethostname is given one byte less than the size, so the text ends in a zero even
  // when a long name is cut short. A failed call leaves it empty, which selects the fallback name.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return device_name(host);
}

// ---------------------------------------------------------------- sign-in

Account::Account(Needs needs) : needs_(std::move(needs)) {}

// Blocks on the network and answers through one event: SignedIn, NeedCode or SignInFailed. It
// changes no settings itself; the record travels in SignedIn and takes effect through
// apply_sign_in.
void Account::do_sign_in(const std::string& address, const std::string& email,
                         const std::string& password, const std::string& code) {
  // The sign-in may outlast the window: it holds shares of what it touches.
  const std::shared_ptr<EventQueue> events = needs_.shares.events;
  const crewcentre::ClientIdentity identity = needs_.shares.identity;
  // Checked before anything is sent, so the password doesn't leave over plain http to another
  // computer.
  if (!local_or_https(address)) {
    events->put(event::SignInFailed{t(kNotHttps)});
    return;
  }
  try {
    auto client = crewcentre::CrewCentre::sign_in(address, email, password, code,
                                                  detail::device_name(), identity);
    events->put(event::SignedIn{signed_in_record(address, *client)});
  } catch (const ApiError& e) {
    // Not a failure but a request for the second step: the same call is expected again with `code`
    // filled in.
    if (e.text().find("two_step_required") != std::string::npos) {
      events->put(event::NeedCode{});
    } else {
      events->put(event::SignInFailed{t(e.what())});
    }
  } catch (const std::exception& e) {
    events->put(event::SignInFailed{unreached(address, e)});
  }
}

void Account::do_code_sign_in(const std::string& address, const std::string& code) {
  const std::shared_ptr<EventQueue> events = needs_.shares.events;
  const crewcentre::ClientIdentity identity = needs_.shares.identity;
  if (!local_or_https(address)) {
    events->put(event::SignInFailed{t(kNotHttps)});
    return;
  }
  try {
    auto client =
        crewcentre::CrewCentre::sign_in_with_code(address, code, detail::device_name(), identity);
    events->put(event::SignedIn{signed_in_record(address, *client)});
  } catch (const ApiError& e) {
    // Either status means the server has no such route, so the pilot is sent to the browser
    // sign-in rather than told the code was wrong.
    if (e.status() == 404 || e.status() == 405) {
      events->put(event::SignInFailed{
          t("The crew centre doesn't take codes yet. Use your browser instead.")});
    } else {
      events->put(event::SignInFailed{t(e.what())});
    }
  } catch (const std::exception& e) {
    events->put(event::SignInFailed{unreached(address, e)});
  }
}

void Account::do_browser_sign_in(const std::string& address, std::optional<int> attempt) {
  if (!local_or_https(address)) {
    needs_.shares.events->put(event::BrowserFailed{t(kNotHttps)});
    return;
  }
  // The poll may outlast the window: it holds shares of what it touches.
  const Flow flow{needs_.shares.events, attempt_, needs_.shares.identity, needs_.shares.clock,
                  needs_.shares.opener};
  browser_flow(flow, address, attempt);
}

// ---------------------------------------------------------------- account

std::shared_ptr<crewcentre::CrewCentre> Account::api_or_none() const {
  // Null means signed out or a record that can't make a client; callers must check for it.
  const auto record = needs_.shares.cfg->snapshot();
  if (!record) return nullptr;
  try {
    return needs_.shares.client_for(*record, std::nullopt);
  } catch (const MissingKey&) {
    return nullptr;
  }
}

void Account::apply_sign_in(base::AppSettings record) {
  // The new record goes in first, because the cabin and the voice are given no record of their own
  // when told to use the settings.
  needs_.shares.cfg->replace(std::move(record));
  needs_.cabin->use_config();
  needs_.voice->use_config();
  needs_.panel->update(panel::idle(true));
  needs_.panel_efb->reset();
}

// Like api_or_none, but with a time limit on the client, so a revocation can't hang on a dead
// network.
std::shared_ptr<crewcentre::CrewCentre> Account::revoker(double timeout_s) const {
  const auto record = needs_.shares.cfg->snapshot();
  if (!record) return nullptr;
  try {
    return needs_.shares.client_for(*record, timeout_s);
  } catch (const MissingKey&) {
    return nullptr;
  }
}

std::string Account::sign_out_core() {
  // Read before forget_sign_in drops the settings it comes from; the revoking client below must be
  // made before that for the same reason.
  std::string address = needs_.site();
  if (auto client = revoker(needs_.revoke_wait_s)) {
    // Revoking may wait on the network; the pilot is signed out here either way.
    run_detached("acars-sign-out", [client] { client->sign_out(); });
  }
  needs_.set_booking(nullptr);
  needs_.discord->clear();
  forget_sign_in();
  return address;
}

// The local half of signing out: no revocation is attempted.
std::string Account::signed_out_core() {
  std::string address = needs_.site();
  forget_sign_in();
  return address;
}

void Account::forget_sign_in() {
  needs_.panel->update(panel::idle(false));
  needs_.shares.files->forget();
  needs_.shares.cfg->replace(std::nullopt, false);
  needs_.set_me(nullptr);
  needs_.panel_efb->reset();
  needs_.update_state([](State& s) {
    s.signed_in = false;
    s.name.clear();
    s.booking.clear();
  });
}

void Account::sign_out_briefly(double wait_s) {
  // With the controller's limit the revocation ends by itself within the wait, so it never
  // outlives the window.
  auto client = revoker(needs_.revoke_wait_s);
  if (!client) return;
  // Shared with the thread, which may still set the flag after the wait here has given up.
  auto done = std::make_shared<StopFlag>();
  run_detached("acars-sign-out", [client, done] {
    client->sign_out();
    done->set();
  });
  done->wait_for(wait_s);
}

void Account::use_removal(removal::Parts parts) {
  std::lock_guard lock(mu_);
  removal_ = std::move(parts);
}

removal::Parts Account::removal_parts() const {
  // Returns a copy, so the removal itself runs without holding the lock.
  std::lock_guard lock(mu_);
  return removal_;
}

Account::Removed Account::remove_core() {
  crewcentre::Store& store = *needs_.shares.store;
  // Asked first: while PIREPs would be lost, nothing is revoked.
  if (std::string reason = removal::blocking(store); !reason.empty()) return {reason, false};
  // Has to come before the removal, since revoking needs the stored record; it holds up the caller
  // for at most about 3 seconds.
  if (needs_.shares.cfg->signed_in()) sign_out_briefly(3);
  removal::Answer answer;
  try {
    answer = removal::remove(store, removal_parts());
  } catch (const removal::PirepsWaiting& e) {
    return {e.what(), false};
  }
  // The token is revoked: nothing may write the settings back, nor leave them where a folder
  // stayed.
  needs_.shares.cfg->replace(std::nullopt, false);
  needs_.shares.files->forget();
  std::string extra;
  if (!answer.problems.empty())
    extra = "\n\n" + t("Not everything could be removed: {problems}",
                       {{"problems", join(answer.problems, "; ")}});
  const auto copy = crewcentre::updater::RunningCopy::current();
  const std::string program =
      copy.packaged ? copy.executable.string() : t("the Norvane program file");
  return {
      t("Removed. To finish, delete {program} after this window closes.", {{"program", program}}) +
          extra,
      true};
}

// ---------------------------------------------------------------- options

void Account::save_options(std::string_view channel, bool error_reports) {
  // The options live in the signed-in record, so without one there is nothing to change.
  if (!needs_.shares.cfg->signed_in()) return;
  needs_.shares.cfg->update([&](base::AppSettings& record) {
    record.set_options(channel, error_reports);
    return true;
  });
  // The channel may have changed, and with it the version on offer.
  needs_.ask_for_update();
}

void Account::save_language(std::string_view code) {
  needs_.shares.cfg->update([&](base::AppSettings& record) {
    return record.set_lang(code.empty() ? std::nullopt : std::optional<std::string>(code));
  });
}

void Account::site_language(const Json& code) {
  // Null clears the crew centre's language; a number, list or object is ignored and leaves the
  // present one alone.
  if (!(code.is_string() || code.is_null())) return;
  const auto wanted =
      code.is_string() ? std::optional<std::string>(code.get<std::string>()) : std::nullopt;
  needs_.shares.cfg->update(
      [&](base::AppSettings& record) { return record.set_site_lang(wanted); });
}

bool Account::channel_gone(const Json&) {
  const auto record = needs_.shares.cfg->snapshot();
  // Only a pilot on the "dev" channel is affected. Once save_options has stored "stable", a
  // repeated call returns false, so the message isn't told twice.
  if (!record || record->channel() != "dev") return false;
  // Told at once, on the window's thread that asked.
  needs_.tell(event::Log{
      t("Development builds are no longer available to this account: back to the normal version "
        "at the next update.")});
  save_options("stable", record->error_reports());
  return true;
}

// ---------------------------------------------------------------- reports

void Account::report_error(std::exception_ptr error, const std::string& trace) {
  // On shares: the hook runs on any thread, and the window may close meanwhile.
  const Shares shares = needs_.shares;
  report_on(shares, std::move(error), trace);
}

Account::ErrorHook Account::error_hook() const {
  // Captures a copy of the shares rather than the Account, so the hook still works after the
  // Account is gone.
  return [shares = needs_.shares](std::exception_ptr error, const std::string& trace) {
    report_on(shares, std::move(error), trace);
  };
}

void Account::send_crash_report(base::CrashReport record) {
  const auto logs = crewcentre::FlightLog::folder(*needs_.shares.store);
  // Cleared before sending: a failed send stores the record again, and clearing afterwards could
  // delete it.
  base::clear_crash(logs);
  send_or_keep(api_or_none(), std::move(record), logs);
}

// False means nothing was sent, for want of text or of a client. True means only that the sending
// began; its outcome arrives later as ProblemSent, with a text if it failed.
bool Account::send_problem(std::string_view text) {
  // Runs of blanks and line breaks become single spaces before the cut, so they don't use up the
  // 2000 characters.
  const std::string words = utf8_cut(join(split_whitespace(text), " "), kProblemTextChars);
  if (words.empty()) return false;
  auto client = api_or_none();
  if (!client) return false;
  // Built before the thread starts, so the log tail and simulator are those of the moment the
  // pilot reported the problem.
  const Json report{
      {"text", words},
      {"log", base::log_tail(crewcentre::FlightLog::folder(*needs_.shares.store))},
      {"version", needs_.shares.version},
      {"os", utf8_cut(base::os_name(), base::kReportOsChars)},
      {"sim", utf8_cut(sim::sim_text(needs_.shares.sim_kind()), base::kReportSimChars)}};
  auto events = needs_.shares.events;
  run_detached("acars-problem", [client, report, events] {
    try {
      client->report_problem(report);
      events->put(event::ProblemSent{});
    } catch (const std::exception& e) {
      const auto* api_error = dynamic_cast<const ApiError*>(&e);
      std::string said =
          utf8_cut(api_error != nullptr ? api_error->what() : crewcentre::error_text(e),
                   kProblemAnswerChars);
      // An error without a message falls back to its kind, so a failure doesn't arrive with an
      // empty text.
      events->put(event::ProblemSent{said.empty() ? error_kind(e) : said});
    }
  });
  return true;
}

}  // namespace acars::flight
