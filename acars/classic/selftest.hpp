#pragma once
// The two diagnostic modes of the program: the self-test, which checks without a pilot that
// this build carries and can use its parts, and the update self-test, which installs a new
// build over this one and lets the new build's own self-test write the report.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/crewcentre/crew_centre.hpp"

namespace acars::classic {

// The self-test's Ogg Vorbis clip in standard base64.
extern const std::string_view kOggClip;

// What the self-test reaches outside the program; tests point the HTTPS check at a local server.
struct SelftestSettings {
  // Asked with GET; it must answer without an error status (the public one answers 204).
  std::string https_url;
  // The crew-centre client's TLS settings; null: this program's own.
  std::shared_ptr<const crewcentre::Tls> tls;
  double timeout_s = 20;
  // Creates a toolkit window, hides it, updates it once and destroys it; throws on failure.
  std::function<void()> window_toolkit;
  // Where the embedded browser lives in programs of their own: checks them and gives the
  // line; throws on failure. Run only where the web window can run.
  std::function<std::string()> browser_programs;
};
// The build's settings: the address from ACARS_SELFTEST_URL, or NORVANE_SELFTEST_URL when set.
SelftestSettings selftest_settings();

// The report's lines: the first names the version and build, one line per passed check, and
// the failure's description last when a check failed. `passed` tells which.
struct SelftestReport {
  std::vector<std::string> lines;
  bool passed = false;
  // The lines joined by line breaks, with one at the end.
  std::string text() const;
};
SelftestReport run_selftest(const SelftestSettings& settings);

// The line for the programs in `dir` that carry the embedded browser: the web window's answers
// its --version with this build's version, and the EFB window's refuses an empty hand-over.
// Failure naming the program that is missing or answered otherwise.
std::string browser_programs_check(const std::filesystem::path& dir);

// Runs the checks and writes the report to `report` (UTF-8, created or replaced), or to
// standard output without one; 0 when every check passed, else 1.
int selftest(const std::optional<std::string>& report, const SelftestSettings& settings);

// Installs `new_build` over the running program with "--selftest" and `report`; 0 once the new
// build was handed over. On a failure writes "update failed" and the reason to `report` and
// gives 1.
int selftest_update(const std::string& new_build, const std::string& report);

}  // namespace acars::classic
