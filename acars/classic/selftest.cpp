/*
 * Checks that this build works and reports the result as lines of text and an exit code.
 * run_selftest puts the checks in a list and runs them in order; each returns its line or throws,
 * and the first throw adds a last line and ends the run. selftest writes the report to a file or
 * standard output. The settings carry what differs between callers: the address, the TLS setup,
 * and the window and browser checks as functions. selftest_update stands apart: it tries an
 * installation through the updater.
 */
#include "acars/classic/selftest.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "acars/base/app.hpp"
#include "acars/base/lang.hpp"
#include "acars/base/reports.hpp"
#include "acars/cabin/sound.hpp"
#include "acars/cabin/soundpack.hpp"
#include "acars/classic/entry.hpp"
#include "acars/classic/selftest_settings.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/process.hpp"
#include "acars/crewcentre/seal.hpp"
#include "acars/crewcentre/transport.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/panel/efb_window.hpp"
#include "acars/panel/panel_feed.hpp"
#include "acars/panel/sim_panel.hpp"
#include "acars/web/shell.hpp"

namespace acars::classic {

namespace fs = std::filesystem;

namespace {

// Overrides the built-in address of the HTTPS check (a test's local server).
constexpr const char* kSelftestUrlVariable = "NORVANE_SELFTEST_URL";

// A check that failed in the report's own form: its whole line.
struct CheckFailed {
  // Goes into the report unchanged, while other exceptions are worded by base::describe_error.
  std::string line;
};

// Makes two round trips: a log header made for a fresh support key is opened with that key's
// private half, and a small record is encrypted and decrypted. File id, file key and record must
// come back equal.
std::string encryption_check() {
  const std::string zeros(32, '\0');
  const X25519KeyPair support = crewcentre::new_support_key();
  const crewcentre::LogHeader header = crewcentre::log_header(zeros, zeros, support.public_key);
  // A view into header.line, so the header has to outlive it. The line end is cut off before the
  // header is opened.
  std::string_view line = header.line;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const auto opened = crewcentre::open_header_support(line, support.private_key);
  const Json record = {{"ok", 1}};
  const auto back = crewcentre::decrypt_store(crewcentre::encrypt_store(record, zeros), zeros);
  // The tests for a missing result come before the ones that dereference it; keep that order.
  if (!opened || opened->file_id != header.file_id || opened->file_key.view() != zeros || !back ||
      *back != record) {
    throw Failure("encryption doesn't read back");
  }
  return "encryption: ok";
}

std::string panel_check() {
  // The package's script must name the port the panel server listens on.
  const std::string port_line = "var FEED_PORT = " + std::to_string(panel::kPort) + ";";
  // One matching script is enough. The match is literal, spaces and semicolon included: for port
  // 8080 it looks for "var FEED_PORT = 8080;".
  for (const auto& [path, bytes] : panel::sim_panel::files(panel::kPort)) {
    if (path.ends_with(".js") && bytes.find(port_line) != std::string::npos) {
      return "MSFS panel: ok";
    }
  }
  throw Failure("the MSFS panel's script names another port");
}

std::string https_answer(const SelftestSettings& settings) {
  crewcentre::ClientIdentity identity;
  identity.version = std::string(base::kAppVersion);
  identity.tls = settings.tls ? settings.tls : crewcentre::TLS();
  crewcentre::detail::Call call;
  call.url = settings.https_url;
  call.timeout_s = settings.timeout_s;
  // Only a pointer is stored, so identity must live until the call is over.
  call.identity = &identity;
  const crewcentre::detail::Exchange ex =
      crewcentre::detail::follow_redirects(call, crewcentre::detail::crew_policy(true));
  // Tested before the status, since an answer that breaks off midway can still carry a good one.
  if (!ex.broken.empty()) throw ConnectionFailure("the answer broke off (" + ex.broken + ")");
  // A status under 400 passes, so 200 gives "https: ok (200)" and 404 fails.
  if (ex.answer.status >= 400) {
    throw ConnectionFailure("HTTP " + std::to_string(ex.answer.status) + " from " + call.url);
  }
  return "https: ok (" + std::to_string(ex.answer.status) + ")";
}

// Off line, or refused: the report says so in its own form.
std::string https_check(const SelftestSettings& settings) {
  try {
    return https_answer(settings);
  } catch (const std::exception& e) {
    // The program's own errors carry their wording in text(); others have only what().
    const auto* ours = dynamic_cast<const Error*>(&e);
    throw CheckFailed{"https: failed (" + (ours ? ours->text() : std::string(e.what())) + ")"};
  }
}

}  // namespace

std::string browser_programs_check(const fs::path& dir) {
  // Each program must start: its libraries load, and it answers as this build does.
  auto answer = [&dir](std::string_view name, std::string arg) {
    ProcessSpec spec;
    spec.argv = {(dir / name).string(), std::move(arg)};
    spec.timeout_s = 30;
    try {
      // A program that can't be run is reported by name, with the reason.
      return run_process(spec);
    } catch (const std::exception& e) {
      throw Failure(std::string(name) + " does not start (" + e.what() + ")");
    }
  };
  // --version is answered before the start-up, so no window opens. Only the end of the output is
  // compared, version and line end included, so a program left from another version fails.
  const ProcessResult web = answer(kWebProgram, "--version");
  const std::string version = "(Norvane ACARS) " + std::string(base::kAppVersion) + "\n";
  if (web.exit_code != 0 || !web.stdout_data.ends_with(version))
    throw Failure(std::string(kWebProgram) + " answers as another build (exit code " +
                  std::to_string(web.exit_code) + ")");
  // The flag is sent without further arguments, and the expected outcome is the refusal code.
  // Getting it shows that the program loaded and ran; even exit code 0 fails here.
  const ProcessResult efb = answer(kEfbProgram, std::string(panel::kEfbFlag));
  if (efb.exit_code != panel::kEfbRefused)
    throw Failure(std::string(kEfbProgram) + " does not run (exit code " +
                  std::to_string(efb.exit_code) + ")");
  return "web window programs: ok (" + std::string(kWebProgram) + ", " + std::string(kEfbProgram) +
         ")";
}

SelftestSettings selftest_settings() {
  SelftestSettings s;
  const char* url = std::getenv(kSelftestUrlVariable);
  // A variable set to nothing counts as unset.
  s.https_url = url != nullptr && *url != '\0' ? url : ACARS_SELFTEST_URL;
  return s;
}

std::string SelftestReport::text() const {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

SelftestReport run_selftest(const SelftestSettings& settings) {
  SelftestReport report;
  // Added before the checks, so even a run that fails at once names its build.
  report.lines.push_back("Norvane ACARS " + std::string(base::kAppVersion) + " build " +
                         std::string(base::kBuild));
  // In order; the first failure ends the run. The Windows and macOS checks (the EFB window,
  // SimConnect, FSUIPC) have no line on this system, and the web window's files one only
  // where the web window can run.
  std::vector<std::function<std::string()>> checks = {
      // Every component is linked into this program.
      [] { return std::string("modules: ok"); },
      panel_check,
      [] {
        // Having no sound backend is no failure; the line then says "none".
        const auto backend = cabin::choose_backend(base::this_platform());
        return "cabin sounds: ok (" + (backend ? backend->name() : std::string("none")) + ")";
      },
      [] {
        const auto clip = base64_decode(kOggClip);
        if (!clip) throw Failure("the test clip is not base64");
        return "Ogg Vorbis: ok (" +
               std::to_string(cabin::soundpack::decode_ogg(*clip, "selftest.ogg").size()) +
               " bytes of WAV)";
      },
      encryption_check,
      [&settings] {
        // A missing window check fails the run, whereas a missing browser_programs below is
        // skipped.
        if (!settings.window_toolkit) throw Failure("no window toolkit in this build");
        settings.window_toolkit();
        return std::string("window toolkit: ok");
      },
      [&settings] { return https_check(settings); },
  };
  // Where the web window can run, its page files and its programs are checked last.
  if (web::available(web::built())) {
    checks.push_back([] { return web::files_check(web::assets()); });
    if (settings.browser_programs) checks.push_back(settings.browser_programs);
  }
  try {
    for (const auto& check : checks) report.lines.push_back(check());
    // Reached only when no check threw; the lines of the checks that succeeded stay in the report
    // either way.
    report.passed = true;
  } catch (const CheckFailed& failed) {
    report.lines.push_back(failed.line);
  } catch (...) {
    report.lines.push_back(base::describe_error(std::current_exception()));
  }
  return report;
}

int selftest(const std::optional<std::string>& report, const SelftestSettings& settings) {
  const SelftestReport result = run_selftest(settings);
  if (!report) {
    std::cout << result.text() << std::flush;
  } else {
    std::ofstream out(fs::path(*report), std::ios::binary | std::ios::trunc);
    out << result.text();
    // A file that could not be opened or written gives 1 even if the checks passed, so 0 also
    // means that the report was written.
    if (!out.flush()) return 1;
  }
  return result.passed ? 0 : 1;
}

int selftest_update(const std::string& new_build, const std::string& report) {
  try {
    crewcentre::updater::selftest_install(fs::path(new_build), fs::path(report));
    return 0;
  } catch (...) {
    // Replaces whatever the report file held, so a failed update leaves just this text.
    std::ofstream out(fs::path(report), std::ios::binary | std::ios::trunc);
    out << "update failed\n" << base::describe_error(std::current_exception()) << "\n";
    return 1;
  }
}

}  // namespace acars::classic
