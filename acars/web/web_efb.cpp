// The crew centre's EFB shown inside the web window in place of the program's page, with the
// rail that leads back, and the watch that keeps pages leaving the program out of the window.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "acars/base/lang.hpp"
#include "acars/common/files.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/common/url.hpp"
#include "acars/crewcentre/url.hpp"
#include "acars/panel/efb_window.hpp"
#include "acars/web/web_app.hpp"

namespace acars::web {

using base::t;

namespace {

// The shift gives 1,048,576 bytes; page_loaded passes it to read_text as the limit for the rail
// script.
constexpr std::size_t kRailScriptMax = std::size_t{1} << 20;

bool local_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

// Submits the first form holding a `code` field of the one-time code, and no other; the form's
// own `submit` may be hidden by a field of that name.
std::string confirm_script(const std::string& code) {
  // The code is put in as compact JSON text, so quotes or backslashes in it stay inside the string
  // literal and can't end the call early.
  return "(function (code) {\n"
         "  for (const form of Array.from(document.forms)) {\n"
         "    const fields = Array.from(form.elements).filter((e) => e.name === 'code');\n"
         "    if (fields.some((e) => e.value === code)) {\n"
         "      HTMLFormElement.prototype.submit.call(form);\n"
         "      return;\n"
         "    }\n"
         "  }\n"
         "})(" +
         to_text(Json(code), {.compact = true}) + ");";
}

}  // namespace

// With a booking that names an airline, only the membership with that slug counts; otherwise one
// membership that keeps the EFB on is enough. Without a signed-in pilot the answer is no.
bool WebApp::efb_on() const {
  const auto pilot = me();
  if (!pilot) return false;
  const auto current = booking();
  std::optional<std::string> slug = current ? current->airline_slug() : std::nullopt;
  // An empty slug has to count as no airline, or it would be compared with the memberships as if
  // it named one.
  if (slug && slug->empty()) slug.reset();
  const auto& all = pilot->memberships();
  return std::any_of(all.begin(), all.end(), [&slug](const crewcentre::Membership& m) {
    return !m.efb_off && (!slug || m.slug == slug);
  });
}

void WebApp::open_efb() {
  std::lock_guard lock(lock_);
  // efb_busy_ stays set until on_efb_url runs on the loop, so a second press while a link is being
  // fetched does nothing.
  if (efb_busy_ || !window_ || !efb_on()) return;
  efb_busy_ = true;
  // The settings snapshot and the address are taken here, under the app lock. The thread then
  // fetches without the lock and touches the app only through the posted work.
  start_daemon("web-efb-link",
               [fetch = updates().efb_link_work(cfg().snapshot(), updates().efb_address()),
                post = poster(), this] {
                 std::string link = fetch();
                 post([this, link = std::move(link)] { on_efb_url(link); });
               });
}

void WebApp::on_efb_url(const std::string& address) {
  std::lock_guard lock(lock_);
  efb_busy_ = false;
  // When the window is gone or the link is refused, the plain EFB address opens in the system
  // browser instead, and the window keeps its page and its state.
  if (!window_ || !panel::safe_url(address)) {
    updates().open_efb_in_browser(updates().efb_address());
    return;
  }
  // Set before the load is even queued, so calls from the page being replaced already do nothing.
  set_outside_page_shown(true);
  efb_since_ = services().clock->monotonic();
  // Kept without its fragment because page_loaded compares it with an address stripped the same
  // way.
  efb_link_ = crewcentre::without_fragment(address);
  call_window([window = window_, address] { window->load(address); });
}

void WebApp::show_acars(const std::string& page) {
  std::lock_guard lock(lock_);
  // home_url_ is learned from the first local page in page_loaded; until then there is nowhere to
  // go back to.
  if (!outside_page_shown() || home_url_.empty() || !window_) return;
  const bool known = std::find(kPages.begin(), kPages.end(), page) != kPages.end();
  // The window is captured as a share, so it outlives the wait in the queue. An unknown page name
  // becomes "#flight".
  call_window(
      [window = window_, url = home_url_ + "#" + (known ? page : "flight")] { window->load(url); });
}

// page_loaded calls this while it already holds the app lock, which works because the lock is
// re-entrant.
Json WebApp::efb_rail() const {
  std::lock_guard lock(lock_);
  Json items = Json::array();
  // The name stays as it is for the program to recognise; only the label is translated.
  const auto item = [&items](std::string_view name, std::string_view label) {
    items.push_back(Json::array({name, t(label)}));
  };
  item("flight", "Flight");
  item("map", "Map");
  item("dispatch", "Dispatch");
  item("efb", "EFB");
  item("log", "Log");
  item("sim", "Simulator");
  if (!cockpit_->snapshot().is_null()) item("cockpit", "Cockpit");
  item("settings", "Settings");
  const std::string lang(base::current());
  return {{"items", std::move(items)},
          {"home", home_url_},
          {"lang", lang},
          {"rtl", lang == "ar"},
          {"unread", unread_}};
}

void WebApp::set_page_folder(std::filesystem::path folder) {
  std::lock_guard lock(lock_);
  page_folder_ = std::move(folder);
}

// Everything is gathered under the lock into locals, and the scripts run after the lock is
// released, so a slow window or file read never holds up the loop.
void WebApp::page_loaded(const std::string& address) {
  const std::string here = crewcentre::without_fragment(address);
  std::shared_ptr<Window> window;
  std::optional<std::string> code;
  std::optional<Json> rail;
  std::filesystem::path folder;
  {
    std::lock_guard lock(lock_);
    if (!window_) return;
    window = window_;
    // Only the first loopback page becomes home; later ones don't replace it.
    if (home_url_.empty() && local_host(split_url(here).host)) home_url_ = here;
    const bool local = !here.empty() && here == home_url_;
    // Decided from the address that really loaded, so this corrects whatever open_efb or
    // navigation_starting assumed.
    set_outside_page_shown(!local);
    efb_since_.reset();
    if (!local && !home_url_.empty()) rail = efb_rail();
    // The rail record already carries this count, so efb_step sends the badge again only once the
    // count changes.
    rail_unread_ = unread_;
    // The code is read only when the loaded address, query included, equals the link last opened.
    // A page reached in any other way never gets the form submitted.
    if (!local && !efb_link_.empty() && here == efb_link_ &&
        split_url(here).path.ends_with("/efb/app"))
      code = query_value(here, "code");
    // Forgetting the link after the first outside page limits the code form to one submission for
    // each opened link.
    if (!local) efb_link_.clear();
    folder = page_folder_;
  }
  if (code) window->run_script(confirm_script(*code));
  if (!rail) return;
  std::string script;
  try {
    // A script that can't be read costs only the rail: the page stays up and a warning is logged.
    script = read_text(folder / "efb_rail.js", kRailScriptMax);
  } catch (const std::exception& e) {
    spdlog::warn("No EFB rail: {}", e.what());
    return;
  }
  // The definitions and the call go in one script, so the function exists when it is called with
  // the record as a JSON literal.
  window->run_script(script + "\nnorvaneRail(" + to_text(*rail, {.compact = true}) + ");");
}

bool WebApp::leaves_app(const std::string& address) const {
  const UrlParts parts = split_url(address);
  // Addresses that don't parse, or that use another scheme, are not treated as leaving, so
  // navigation_starting lets them go on in the window.
  if (!parts.ok || (parts.scheme != "http" && parts.scheme != "https")) return false;
  if (local_host(parts.host)) return false;
  std::string site_host;
  {
    std::lock_guard lock(lock_);
    site_host = split_url(site()).host;
  }
  // With no crew centre host known, every web address that isn't local counts as outside.
  if (site_host.empty()) return true;
  // The added dot makes the match stop at a label: for a site host "s", "x.s" stays in the window
  // while "xs" leaves it.
  return parts.host != site_host && !parts.host.ends_with("." + site_host);
}

bool WebApp::navigation_starting(const std::string& target) {
  const std::string to = crewcentre::without_fragment(target);
  bool first_local = false;
  bool home = false;
  {
    std::lock_guard lock(lock_);
    // Before home is known, a local address is taken as the program's own page on its way in, so
    // it must not be flagged as outside.
    first_local = home_url_.empty() && local_host(split_url(to).host);
    home = to == home_url_;
  }
  if (leaves_app(to)) {
    // The window keeps its page; the address goes to the system browser.
    flight::open_url(target, services().opener);
    return false;
  }
  // This only ever turns the flag on. On the way home the flag stays set until page_loaded sees
  // the home page, so page calls stay off in between.
  if (!first_local && !home) set_outside_page_shown(true);
  return true;
}

void WebApp::navigation_failed(const std::string& code) {
  // A failure of the program's own page is left alone; the error page is only for outside ones.
  if (!outside_page_shown()) return;
  if (std::find(panel::kIgnoredErrors.begin(), panel::kIgnoredErrors.end(), code) !=
      panel::kIgnoredErrors.end())
    return;
  std::shared_ptr<Window> window;
  std::string address;
  {
    std::lock_guard lock(lock_);
    window = window_;
    // The error page is given the EFB's own address, not the one that failed, as the failed
    // address isn't passed in.
    address = updates().efb_address();
  }
  if (!window) return;
  window->load_html(panel::error_page(address, address, code, base::current()));
}

void WebApp::efb_step(double now) {
  if (outside_page_shown() && unread_ != rail_unread_) {
    rail_unread_ = unread_;
    call_window([window = window_, count = unread_] {
      // The rail may not be on the page yet, so the script tests for the function before it calls
      // it.
      if (window)
        window->run_script("window.norvaneRailUnread && norvaneRailUnread(" +
                           std::to_string(count) + ")");
    });
  }
  // page_loaded clears efb_since_, so this fires only when no page has loaded since the link was
  // opened. Resetting it first makes the message appear once.
  if (efb_since_ && now - *efb_since_ > kEfbWaitS) {
    efb_since_.reset();
    tell(t("The EFB didn't open. Check your internet connection and try again."));
  }
}

}  // namespace acars::web
