// Reading the command-line client's options, and opening the simulator source they name.
#include "acars/flight/client_options.hpp"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "acars/base/config.hpp"
#include "acars/common/errors.hpp"
#include "acars/crewcentre/url.hpp"
#include "acars/sim/fsuipc_source.hpp"
#include "acars/sim/sources_msfs.hpp"
#include "acars/sim/xplane_source.hpp"

namespace acars::flight {

namespace {

constexpr const char* kNoKey = "an API key is required (--key or NORVANE_API_KEY)";

// ---------------------------------------------------------------- option errors

// Numeric options that must be finite; the first two also above zero.
bool bad_number(double value, bool positive) { return !std::isfinite(value) || (positive && !(value > 0)); }

// Leaves options empty, which tells the caller to end with the exit code. The usage is added only
// when the app has the library's own formatter; otherwise the error stands alone.
CliParse option_error(const CLI::App& app, const std::string& message) {
  CliParse result;
  result.exit_code = 2;
  std::string usage;
  if (auto f = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter())) usage = f->make_usage(&app, "acars");
  result.err = usage + "acars: error: " + message + "\n";
  return result;
}

}  // namespace

// ---------------------------------------------------------------- options

std::optional<std::string> detail::env(const char* name, const char* former) {
  for (const char* var : {name, former}) {
    // Either name may be null, which skips it.
    if (var == nullptr) continue;
    const char* value = std::getenv(var);
    // An empty value counts as unset, so with NORVANE_URL= and a filled QUORVANT_URL the second
    // one is used. The text is copied because later environment calls may overwrite it.
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

// The environment fills the options first, the command line then overrides it, and the checks run
// last on the combined result.
CliParse parse_options(const std::vector<std::string>& args) {
  CliOptions o;
  o.url = detail::env("NORVANE_URL", "QUORVANT_URL").value_or(DEV_URL);
  o.key = detail::env("NORVANE_API_KEY", "QUORVANT_API_KEY");

  CLI::App app{"Norvane ACARS client", "acars"};
  // Kept apart from o, so that an option left out cannot overwrite the value from the environment.
  std::string url;
  std::string key;
  app.add_option("--url", url, "Crew centre URL")->type_name("URL");
  app.add_option("--key", key, "Your API key (from the dashboard)")->type_name("KEY");
  // The choices are the value's name; the check itself adds no second copy of them.
  app.add_option("--sim", o.sim)
      ->type_name("{xplane,msfs,fsuipc,demo}")
      ->check(CLI::IsMember({"xplane", "msfs", "fsuipc", "demo"}).description(""))
      ->capture_default_str();
  app.add_option("--xplane-host", o.xplane_host, "X-Plane's address; auto finds it on this computer or the network")
      ->type_name("XPLANE_HOST")
      ->capture_default_str();
  app.add_option("--interval", o.interval_s, "Seconds between position reports")->type_name("INTERVAL")
      ->capture_default_str();
  app.add_option("--speedup", o.speedup, "Demo mode time compression")->type_name("SPEEDUP")
      ->capture_default_str();
  app.add_option("--landing-rate", o.landing_rate_fpm, "Demo mode landing rate (fpm)")->type_name("LANDING_RATE")
      ->capture_default_str();
  // Takes one name per use and may be repeated: --lvar-check A --lvar-check B gives A and B, and a
  // further word after A is not swallowed as a second name.
  app.add_option("--lvar-check", o.lvar_check,
                 "Ask FSUIPC7 for an add-on's L-var and print it (a check; nothing is sent)")
      ->type_name("NAME")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  try {
    // CLI11 reads this vector from the back, so "--sim demo" has to go in as "demo", "--sim".
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    CliParse help;
    // CallForHelp is itself a ParseError, so it must be caught first or help would end as an
    // option error. The exit code stays 0 and options stays empty.
    help.out = app.help();
    return help;
  } catch (const CLI::ParseError& e) {
    return option_error(app, e.what());
  }

  if (app.count("--url") > 0) o.url = url;
  // An empty --key removes the key from the environment too, which leads to the missing-key error
  // below unless only an L-var check is asked for.
  if (app.count("--key") > 0) o.key = key.empty() ? std::nullopt : std::optional<std::string>(key);
  // Text such as "inf" or "nan" can be read as a number, so finiteness is checked after parsing.
  // The landing rate may be negative, as its default of -160 is.
  if (bad_number(o.interval_s, true)) return option_error(app, "--interval must be a positive number");
  if (bad_number(o.speedup, true)) return option_error(app, "--speedup must be a positive number");
  if (bad_number(o.landing_rate_fpm, false)) return option_error(app, "--landing-rate must be a number");

  // The L-var check talks to no crew centre, so it needs neither a key nor an address.
  if (o.lvar_check.empty()) {
    // The key must never travel in clear to another computer.
    if (!crewcentre::local_or_https(o.url)) {
      return option_error(app, "--url must be an https:// address (http:// only to localhost or 127.0.0.1)");
    }
    if (!o.key) return option_error(app, kNoKey);
  }
  CliParse ok;
  // Filled options are the sign to go on.
  ok.options = std::move(o);
  return ok;
}

// ---------------------------------------------------------------- sources

std::shared_ptr<sim::Source> open_source(const CliOptions& o, const tracking::Booking& booking) {
  // Only the demo flies the booking itself, so only here do the booking, speedup and landing rate
  // matter.
  if (o.sim == "demo") {
    return std::make_shared<sim::DemoSource>(booking, o.speedup, o.landing_rate_fpm, 0.5);
  }
  if (o.sim == "fsuipc") return std::make_shared<sim::FsuipcSource>();
  if (o.sim == "msfs") return std::make_shared<sim::MsfsSource>();
  if (o.sim == "xplane") {
    // Left empty for "auto", which lets the source look for X-Plane; any other text is passed on
    // as the host.
    std::optional<std::string> host;
    if (o.xplane_host != "auto") host = o.xplane_host;
    return std::make_shared<sim::XPlaneSource>(host);
  }
  // parse_options admits only the four names handled above, so this is reached only with options
  // filled in another way. A name unknown to sim_name is told as it was written.
  auto name = sim::sim_name(o.sim);
  throw ConnectionError("The " + std::string(name ? *name : std::string_view(o.sim)) +
                        " connection is not available in this build.");
}

// The error object is built only for its text and is not thrown; the caller gets exit code 1 and a
// line on standard error.
int lvar_check(const std::vector<std::string>& names) {
  (void)names;
  // Without an FSUIPC client every check ends the way it ends when FSUIPC cannot be opened.
  const ConnectionError failure("the FSUIPC connection is not available in this build");
  std::cerr << "FSUIPC isn't running (" << failure.what() << "). Start the simulator with FSUIPC7 first."
            << std::endl;
  return 1;
}

}  // namespace acars::flight
