// Reading the command-line client's options, and opening the simulator source they name.
#include "acars/flight/cli/cli_options.hpp"

#include <CLI/CLI.hpp>

#include <array>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/aircraft/lvars.hpp"
#include "acars/base/app.hpp"
#include "acars/base/config.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/url.hpp"
#include "acars/flight/loop/source_wrappers.hpp"
#include "acars/sim/fsuipc_lvars.hpp"
#include "acars/sim/fsuipc_source.hpp"
#include "acars/sim/sources_msfs.hpp"
#include "acars/sim/xplane_source.hpp"

namespace acars::flight {

namespace {

constexpr const char* kNoKey = "an API key is required (--key or NORVANE_API_KEY)";

// The simulators --sim offers, in the order its help lists them.
constexpr std::array kCliSims{sim::SimKind::kXplane, sim::SimKind::kMsfs, sim::SimKind::kFsuipc,
                              sim::SimKind::kDemo};

std::vector<std::string> cli_sim_texts() {
  std::vector<std::string> out;
  for (const sim::SimKind kind : kCliSims) out.emplace_back(sim::sim_text(kind));
  return out;
}

// What the options alone do not tell: where the defaults come from and how the program ends.
std::string help_footer() {
  return std::string(
             "Environment:\n"
             "  NORVANE_URL           the crew centre's address without --url (else ") +
         kDevUrl +
         ")\n"
         "  NORVANE_API_KEY       your API key without --key; safer than --key, which other\n"
         "                        users of this computer can see\n"
         "  NORVANE_ACARS_RECORD  a file the simulator's samples are added to, for tools/replay\n"
         "  (QUORVANT_URL and QUORVANT_API_KEY, the former names, are read when the new ones\n"
         "  are not set.)\n"
         "Exit codes:\n"
         "  0    done: the PIREP is filed, or tracking stopped without one\n"
         "  1    a failure, or the PIREP is saved on this computer to be sent later\n"
         "  2    an option error\n"
         "  130  stopped with Ctrl-C; a flight saved on this computer carries on at the next "
         "start\n";
}

// ---------------------------------------------------------------- option errors

// Numeric options that must be finite; the first two also above zero.
bool bad_number(double value, bool positive) {
  return !std::isfinite(value) || (positive && !(value > 0));
}

CliParse option_error(const CLI::App& app, const std::string& message) {
  CliParse result;
  result.exit_code = 2;
  std::string usage;
  if (auto f = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter()))
    usage = f->make_usage(&app, "acars");
  result.err = usage + "acars: error: " + message + "\n";
  return result;
}

}  // namespace

// ---------------------------------------------------------------- options

std::optional<std::string> detail::env(const char* name, const char* former) {
  for (const char* var : {name, former}) {
    if (var == nullptr) continue;
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

CliParse parse_options(const std::vector<std::string>& args) {
  CliOptions o;
  o.url = detail::env("NORVANE_URL", "QUORVANT_URL").value_or(kDevUrl);
  o.key = detail::env("NORVANE_API_KEY", "QUORVANT_API_KEY");

  CLI::App app{"Norvane ACARS client", "acars"};
  std::string url;
  std::string key;
  app.add_option("--url", url,
                 std::string("Crew centre URL; default: NORVANE_URL, else ") + kDevUrl)
      ->type_name("URL");
  app.add_option("--key", key, "Your API key (from the dashboard); default: NORVANE_API_KEY")
      ->type_name("KEY");
  app.set_version_flag("--version", "acars (Norvane ACARS) " + std::string(base::kAppVersion),
                       "Show the program's version and end");
  app.footer(help_footer());
  // The choices are the value's name; the check itself adds no second copy of them.
  app.add_option("--sim", o.sim)
      ->type_name("{" + join(cli_sim_texts(), ",") + "}")
      ->check(CLI::IsMember(cli_sim_texts()).description(""))
      ->capture_default_str();
  app.add_option("--xplane-host", o.xplane_host,
                 "X-Plane's address; auto finds it on this computer or the network")
      ->type_name("XPLANE_HOST")
      ->capture_default_str();
  app.add_option("--interval", o.interval_s, "Seconds between position reports")
      ->type_name("INTERVAL")
      ->capture_default_str();
  app.add_option("--speedup", o.speedup, "Demo mode time compression")
      ->type_name("SPEEDUP")
      ->capture_default_str();
  app.add_option("--landing-rate", o.landing_rate_fpm, "Demo mode landing rate (fpm)")
      ->type_name("LANDING_RATE")
      ->capture_default_str();
  app.add_option("--lvar-check", o.lvar_check,
                 "Ask FSUIPC7 for an add-on's L-var and print it (a check; nothing is sent)")
      ->type_name("NAME")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    CliParse help;
    help.out = app.help();
    return help;
  } catch (const CLI::CallForVersion& e) {
    CliParse version;
    version.out = std::string(e.what()) + "\n";
    return version;
  } catch (const CLI::ParseError& e) {
    return option_error(app, e.what());
  }

  if (app.count("--url") > 0) o.url = url;
  if (app.count("--key") > 0) o.key = key.empty() ? std::nullopt : std::optional<std::string>(key);
  if (bad_number(o.interval_s, true))
    return option_error(app, "--interval must be a positive number");
  if (bad_number(o.speedup, true)) return option_error(app, "--speedup must be a positive number");
  if (o.speedup > sim::kDemoSpeedupMax)
    return option_error(app, "--speedup must be at most " + fmt_number(sim::kDemoSpeedupMax));
  if (bad_number(o.landing_rate_fpm, false))
    return option_error(app, "--landing-rate must be a number");

  // The L-var check talks to no crew centre, so it needs neither a key nor an address.
  if (o.lvar_check.empty()) {
    // The key must never travel in clear to another computer.
    if (!crewcentre::local_or_https(o.url)) {
      return option_error(
          app, "--url must be an https:// address (http:// only to localhost or 127.0.0.1)");
    }
    if (o.key) {
      try {
        o.key = crewcentre::checked_api_key(*o.key);
      } catch (const BadValue& e) {
        return option_error(app, e.what());
      }
      if (o.key->empty()) o.key.reset();
    }
    if (!o.key) return option_error(app, kNoKey);
  }
  CliParse ok;
  ok.options = std::move(o);
  return ok;
}

// ---------------------------------------------------------------- sources

namespace {

std::shared_ptr<sim::Source> opened(const CliOptions& o, const tracking::Booking& booking) {
  const auto kind = sim::sim_kind_of(o.sim);
  if (kind == sim::SimKind::kDemo) {
    return std::make_shared<sim::DemoSource>(booking, o.speedup, o.landing_rate_fpm, 0.5);
  }
  if (kind == sim::SimKind::kFsuipc) return std::make_shared<sim::FsuipcSource>();
  if (kind == sim::SimKind::kMsfs) return std::make_shared<sim::MsfsSource>();
  if (kind == sim::SimKind::kXplane) {
    std::optional<std::string> host;
    if (o.xplane_host != "auto") host = o.xplane_host;
    return std::make_shared<sim::XPlaneSource>(host);
  }
  auto name = sim::sim_name(o.sim);
  throw ConnectionFailure("The " + std::string(name ? *name : std::string_view(o.sim)) +
                          " connection is not available in this build.");
}

}  // namespace

std::shared_ptr<sim::Source> open_source(const CliOptions& o, const tracking::Booking& booking) {
  return maybe_record(opened(o, booking),
                      [](const std::string& line) { std::cerr << line << std::endl; });
}

int lvar_check(const std::vector<std::string>& names, const sim::Connector& via,
               std::ostream& out) {
  return aircraft::lvars::check(names, sim::lvar_opener(via),
                                [&](const std::string& line) { out << line << std::endl; });
}

}  // namespace acars::flight
