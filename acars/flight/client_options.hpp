#pragma once
// The command-line client "acars" apart from its flight: reading its options, opening the
// simulator source they name, and the L-var check.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/sim/sources.hpp"

namespace acars::flight {

// The crew-centre address used when neither --url nor the environment gives one.
inline constexpr const char* DEV_URL = "http://localhost:8000";

// What the options ask for.
struct CliOptions {
  std::string url = DEV_URL;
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
// give exit code 2 with the usage and the error; --help gives 0 with the help. Never throws.
CliParse parse_options(const std::vector<std::string>& args);

// Opens the simulator source the options name for `booking`. Throws ConnectionError when that
// simulator cannot be reached (or its connection is not part of this build), the demo
// source's KeyError or TypeError for a booking it cannot fly.
std::shared_ptr<sim::Source> open_source(const CliOptions& options, const tracking::Booking& booking);

// The L-var check of --lvar-check: reads each name once through FSUIPC and prints it. Gives
// the exit code (1 when FSUIPC cannot be opened).
int lvar_check(const std::vector<std::string>& names);

}  // namespace acars::flight
