#pragma once
// The program's start-up: the diagnostic modes first, then the folder move, the
// single-instance lock, logging and crash diagnostics, and one front end. Each step is a
// part the composition root hands in, so a test runs the order with stand-ins.
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/base/config.hpp"

namespace acars::flight {
class Controller;
}

namespace acars::classic {

inline constexpr std::string_view kSelftestFlag = "--selftest";
inline constexpr std::string_view kSelftestUpdateFlag = "--selftest-update";
// The programs beside this one that carry the embedded browser, so that the classic window
// loads none of it: the web window (with the classic window for its failures) and the EFB
// window.
inline constexpr std::string_view kWebProgram = "acars-desktop-web";
inline constexpr std::string_view kEfbProgram = "acars-efb";

// The front ends the error hooks report to: at most one at a time, any thread.
class FrontEnds {
 public:
  void add(flight::Controller& front);
  void remove(const flight::Controller& front) noexcept;
  bool empty() const;
  // Hands an error to the first front end's report_error; nothing while there is none.
  void report(std::exception_ptr error, const std::string& trace);

 private:
  mutable std::mutex mu_;
  std::vector<flight::Controller*> list_;
};

// The steps of the start-up.
struct StartSteps {
  std::function<int(const std::string& new_build, const std::string& report)> selftest_update;
  std::function<int(const std::optional<std::string>& report)> selftest;
  std::function<int()> efb;
  // Where the embedded browser lives in a program of its own: hands the whole start-up to it
  // when the web window runs, before the folder move and the lock, and returns only when it
  // could not (the classic window runs then). Unset: this program carries the web window.
  std::function<void()> web_program;
  std::function<base::FolderInUse()> move_folder;
  // Takes the single-instance lock in the folder for the rest of the process; false when
  // another copy holds it.
  std::function<bool(const std::filesystem::path& folder, double wait_s)> lock;
  std::function<void()> tell_running;
  // Whether a window can be shown; false after telling the pilot there is none. Unset: it can.
  std::function<bool()> display;
  // Starts logging on the logs folder with the error hook that reports to `fronts`.
  std::function<void(const std::filesystem::path& logs, FrontEnds& fronts)> diagnostics;
  std::function<void()> dpi_aware;
  // The web window: its exit code, or nothing when it could not start before its loop.
  std::function<std::optional<int>(const base::FolderInUse& folder, FrontEnds& fronts)> web;
  // The classic window until it closes; its exit code.
  std::function<int(const base::FolderInUse& folder, FrontEnds& fronts)> classic;
};

// The whole start-up for the arguments after the program's name: the exit code of the step
// that ended it. Flags count only as exact list elements.
int start(const std::vector<std::string>& args, const StartSteps& steps, FrontEnds& fronts);

// The answer to a command line before the start-up: go on with it, or end with `exit_code`
// after printing `out` on standard output and `err` on standard error.
struct CommandLine {
  bool go_on = true;
  int exit_code = 0;
  std::string out;
  std::string err;
};
// --help and --version answer with 0; an option that is neither this program's nor the window
// toolkit's ends with 2, named. The diagnostic modes and the EFB window (started by programs,
// not pilots) take their arguments unread, as `start` does.
CommandLine read_command_line(const std::vector<std::string>& args);

// Whether a display is named: in the environment, or by the toolkit's -platform option.
bool display_named(const std::vector<std::string>& args);
// What a start without a display prints on standard error.
extern const std::string_view kNoDisplay;

// Whether the web window runs for these arguments (web::wanted for this build).
bool web_wanted(const std::vector<std::string>& args);

// Declares the process DPI-aware on Windows; nothing on this system.
void dpi_aware() noexcept;

}  // namespace acars::classic
