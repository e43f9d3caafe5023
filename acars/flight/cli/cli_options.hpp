#pragma once
// The command-line client "acars" apart from its flight: reading its options, opening the
// simulator source they name, and the L-var check.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/sim/sources.hpp"
#include "acars/sim/uipc.hpp"

namespace acars::flight {

// The crew-centre address used when neither --url nor the environment gives one.
inline constexpr const char* kDevUrl = "http://localhost:8000";

// What the options ask for.
struct CliOptions {
  std::string url = kDevUrl;
  std::optional<std::string> key;
  std::string sim = "xplane";
  std::string xplane_host = "auto";
  double interval_s = 10;
  double speedup = 60;
  double landing_rate_fpm = -160;
  std::vector<std::string> lvar_check;
};

// The outcome of reading the options: the options to go on with, or the exit code to end
// with and what goes to standard output (the help) and standard error (usage and error).
struct CliParse {
  std::optional<CliOptions> options;
  int exit_code = 0;
  std::string out;
  std::string err;
};

namespace detail {
// The value of the first of the two environment variables that is set and not empty.
std::optional<std::string> env(const char* name, const char* former);
}  // namespace detail

// Reads `args` (without the program's name) with the environment as it is now. Option errors
// give exit code 2 with the usage and the error; --help and --version give 0 with their text.
// Never throws.
CliParse parse_options(const std::vector<std::string>& args);

// Opens the simulator source the options name for `booking`, recorded when NORVANE_ACARS_RECORD
// names a file (a file that cannot be opened is told on standard error). Throws
// ConnectionFailure when that simulator cannot be reached (or its connection is not part of this
// build), the demo source's MissingKey or WrongType for a booking it cannot fly.
std::shared_ptr<sim::Source> open_source(const CliOptions& options,
                                         const tracking::Booking& booking);

// The L-var check of --lvar-check: reads each name once through FSUIPC, reached through `via`,
// and prints every line on `out`. Gives the exit code: 0 when every name answered, else 1.
int lvar_check(const std::vector<std::string>& names, const sim::Connector& via = {},
               std::ostream& out = std::cout);

}  // namespace acars::flight
