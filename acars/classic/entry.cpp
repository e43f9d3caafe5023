/*
 * Turns the program's arguments into one course of action. read_command_line answers help, version
 * and option errors with a text and an exit code, and start() goes through the same arguments to
 * run a special mode or open a window. Both have to agree on which flags select a special mode.
 * The work of each stage comes in as a callable in StartSteps, so this code holds only the order
 * and the early exits. FrontEnds is the mutex-guarded list of controllers through which an error
 * report finds a front end to send it.
 */
#include "acars/classic/entry.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "acars/base/app.hpp"

#include "acars/base/instance.hpp"
#include "acars/flight/controller/controller.hpp"
#include "acars/panel/efb_window.hpp"
#include "acars/web/shell.hpp"

namespace acars::classic {

// Only the address is kept, so the controller has to stay alive until remove() has taken it out.
void FrontEnds::add(flight::Controller& front) {
  std::lock_guard lock(mu_);
  list_.push_back(&front);
}

void FrontEnds::remove(const flight::Controller& front) noexcept {
  std::lock_guard lock(mu_);
  // Compares addresses, not contents. A controller that is not in the list is no error.
  std::erase(list_, &front);
}

// The answer can be out of date as soon as the lock is released, which is why report() checks the
// list again under its own lock.
bool FrontEnds::empty() const {
  std::lock_guard lock(mu_);
  return list_.empty();
}

void FrontEnds::report(std::exception_ptr error, const std::string& trace) {
  // Held while the report starts, so a window that closes meanwhile waits for it.
  std::lock_guard lock(mu_);
  // With no front end in the list the error is dropped here. Otherwise the one added first sends
  // it.
  if (list_.empty()) return;
  list_.front()->account().report_error(std::move(error), trace);
}

namespace {

// The position of `flag` in `args`, or args.size().
std::size_t find_flag(const std::vector<std::string>& args, std::string_view flag) {
  // Only a whole argument matches, so a flag written with "=value" is not found. The size as the
  // answer for "not found" lets callers test `at < args.size()`.
  return static_cast<std::size_t>(std::find(args.begin(), args.end(), flag) - args.begin());
}

// The window toolkit's own options (one dash or two): those that take a value, then flags.
constexpr std::array<std::string_view, 24> kToolkitValueOptions = {"platform",
                                                                   "platformpluginpath",
                                                                   "platformtheme",
                                                                   "plugin",
                                                                   "qwindowgeometry",
                                                                   "qwindowicon",
                                                                   "qwindowtitle",
                                                                   "session",
                                                                   "display",
                                                                   "geometry",
                                                                   "style",
                                                                   "stylesheet",
                                                                   "name",
                                                                   "title",
                                                                   "visual",
                                                                   "ncols",
                                                                   "cmap",
                                                                   "fn",
                                                                   "font",
                                                                   "bg",
                                                                   "fg",
                                                                   "btn",
                                                                   "im",
                                                                   "inputstyle"};
// Names stand without dashes, as toolkit_name returns them. The array size must equal the number
// of names: a spare place would hold an empty name, which is what toolkit_name gives for a plain
// word, and `listed` would then accept each stray argument.
constexpr std::array<std::string_view, 6> kToolkitFlags = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "qmljsdebugger"};

constexpr std::string_view kUsage = "Usage: acars-desktop [OPTIONS]\n";

std::string help_text() {
  return std::string("Norvane ACARS: the desktop window\n") + std::string(kUsage) +
         "\n"
         "Options:\n"
         "  -h,--help                   Print this help message and exit\n"
         "  --version                   Show the program's version and end\n"
         "  --classic                   Open the classic window, not the web window\n"
         "  --after-update              Wait up to 60 s for the copy being replaced to end\n"
         "  --selftest [REPORT]         Check this build and write the report to REPORT\n"
         "                              (standard output without one); ends with 0 or 1\n"
         "  --selftest-update BUILD REPORT\n"
         "                              Install BUILD over this copy; its self-test writes\n"
         "                              REPORT\n"
         "The window toolkit's own options (such as -platform NAME or -style NAME) are taken "
         "too.\n"
         "Environment:\n"
         "  NORVANE_CLASSIC             set: the classic window, not the web window\n"
         "Exit codes:\n"
         "  0    the window closed, another copy already runs, or a self-test passed\n"
         "  1    a self-test failed, the web window failed, or there is no display\n"
         "  2    an option error\n";
}

CommandLine option_error(const std::string& message) {
  CommandLine answer;
  answer.go_on = false;
  answer.exit_code = 2;
  answer.err = std::string(kUsage) + "acars-desktop: error: " + message + "\n";
  return answer;
}

// The toolkit option's name without its dashes and value, or empty when `arg` is none.
std::string_view toolkit_name(std::string_view arg) {
  // Both "-style" and "--style=fusion" give "style": one or two dashes are cut, then all from the
  // "=" on. The result is a view into `arg` and lives no longer than it.
  if (arg.size() < 2 || arg[0] != '-') return {};
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  return arg.substr(0, arg.find('='));
}

bool listed(std::string_view name, const auto& list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

const std::string_view kNoDisplay =
    "acars-desktop: there is no display to show the window on (DISPLAY and WAYLAND_DISPLAY are "
    "not set). Start it in a desktop session, or fly with acars, the command-line client.\n";

CommandLine read_command_line(const std::vector<std::string>& args) {
  const std::size_t n = args.size();
  // These modes skip the option checks and get the default answer. The update self-test needs two
  // arguments after its flag: at position 0 of three, 0 + 2 < 3 holds, but of two it does not. A
  // missing flag gives n + 2 < n, which is false.
  if (find_flag(args, kSelftestUpdateFlag) + 2 < n || find_flag(args, kSelftestFlag) < n ||
      find_flag(args, panel::kEfbFlag) < n) {
    return {};
  }
  // As in the command-line client, --help and --version win over an error.
  std::optional<CommandLine> error;
  // The loop goes on after an error, only to find a later --help or --version. The first error is
  // the one kept.
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") return {false, 0, help_text(), ""};
    if (arg == "--version") {
      return {false, 0, "acars-desktop (Norvane ACARS) " + std::string(base::kAppVersion) + "\n",
              ""};
    }
    if (error || arg == web::kClassicFlag || arg == "--after-update") continue;
    // With fewer than two arguments after it the flag and its argument are ignored.
    if (arg == kSelftestUpdateFlag) {
      // Ends the loop, so a --help after this flag is not seen.
      i = n;
      continue;
    }
    const std::string_view name = toolkit_name(arg);
    if (listed(name, kToolkitFlags)) continue;
    if (listed(name, kToolkitValueOptions)) {
      // "-style=fusion" carries its value along. For "-style fusion" the index moves one further,
      // so that "fusion" is not reported as an unexpected argument.
      if (arg.find('=') != std::string::npos) continue;
      if (i + 1 >= n) error = option_error(arg + " needs a value");
      ++i;
      continue;
    }
    // An empty argument has no first character to look at and is reported as unexpected.
    if (!arg.empty() && arg[0] == '-') {
      error = option_error("unknown option: " + arg);
    } else {
      error = option_error("unexpected argument: " + arg);
    }
  }
  if (error) return *error;
  return {};
}

// Looks only for a name, not whether a display can be opened. A variable that is set but empty
// counts as not set, and a platform option on the command line is enough by itself.
bool display_named(const std::vector<std::string>& args) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  for (const std::string& arg : args) {
    if (toolkit_name(arg) == "platform") return true;
  }
  return false;
}

int start(const std::vector<std::string>& args, const StartSteps& steps, FrontEnds& fronts) {
  // With fewer than two arguments after it the flag is ignored.
  if (const std::size_t at = find_flag(args, kSelftestUpdateFlag); at + 2 < args.size()) {
    return steps.selftest_update(args[at + 1], args[at + 2]);
  }
  if (const std::size_t at = find_flag(args, kSelftestFlag); at < args.size()) {
    std::optional<std::string> report;
    // Whatever follows the flag is taken as the report, even if it starts with a dash.
    if (at + 1 < args.size()) report = args[at + 1];
    return steps.selftest(report);
  }
  if (find_flag(args, panel::kEfbFlag) < args.size()) return steps.efb();
  // This step may be left out. If it is there and returns, the start goes on as usual.
  if (steps.web_program && web_wanted(args)) steps.web_program();

  const base::FolderInUse folder = steps.move_folder();
  // The lock lies in the folder that move_folder returns, so that step comes first. When another
  // copy keeps the lock for the whole wait, the user is told and the exit code is 0, as the help
  // text says.
  if (!steps.lock(folder.path, base::start_wait(args))) {
    steps.tell_running();
    return 0;
  }
  // Checked after the lock, so a second copy says that one is running rather than that there is no
  // display. Without this step no check is made.
  if (steps.display && !steps.display()) return 1;
  // Comes after the lock, so a copy that is turned away never starts logging in the folder of the
  // running one.
  steps.diagnostics(folder.path / "logs", fronts);
  steps.dpi_aware();
  if (web_wanted(args)) {
    // A code means the web window has run and the program ends with it. No value means it did not
    // take over, and the classic window opens instead.
    if (const std::optional<int> code = steps.web(folder, fronts)) return *code;
  }
  return steps.classic(folder, fronts);
}

bool web_wanted(const std::vector<std::string>& args) { return web::wanted(args); }

void dpi_aware() noexcept {}

}  // namespace acars::classic
