// The desktop program "acars-desktop": the self-tests, or the classic window over the
// controller. Built twice: as acars-desktop, which hands the web window and the EFB window to
// the programs beside it that carry the embedded browser (ACARS_BROWSER_APART), and as the web
// window's program acars-desktop-web, which carries all of it.
#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acars/base/config.hpp"
#include "acars/base/diagnostics.hpp"
#include "acars/base/instance.hpp"
#include "acars/classic/app.hpp"
#include "acars/classic/entry.hpp"
#include "acars/classic/selftest.hpp"
#include "acars/common/process.hpp"
#include "acars/common/thread.hpp"
#if ACARS_HAS_EFB_BROWSER
#include "acars/panel/efb_browser/efb_browser.hpp"
#endif
#if ACARS_HAS_WEB_WINDOW
#include "acars/web/window/web_window.hpp"
#endif

namespace {

using namespace acars;

// Held for the rest of the process; the system releases it when the process ends.
std::optional<base::InstanceLock> instance_lock;

bool message_box(std::string_view title, std::string_view text) {
  if (!classic::display_named({})) return false;
  static int argc = 1;
  static char name[] = "acars-desktop";
  static char* argv[] = {name, nullptr};
  QApplication toolkit(argc, argv);
  // Dressed as the window is.
  QApplication::setStyle("Fusion");
  toolkit.setStyleSheet(QString::fromStdString(classic::style_sheet(classic::toolkit_fonts())));
  QMessageBox box(QMessageBox::Information,
                  QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  box.setTextFormat(Qt::PlainText);
  box.exec();
  return true;
}

#if ACARS_BROWSER_APART
// Replaces this process with the program `name` beside it, given this one's arguments; returns
// only when that failed, with the reason.
std::string hand_over(std::string_view name, int argc, char** argv) {
  std::vector<std::string> list{(base::program_dir() / name).string()};
  for (int i = 1; i < argc; ++i) list.emplace_back(argv[i]);
  return std::strerror(replace_process(list));
}
#endif

// `argc` and `argv` stay alive for the window toolkit, which reads its own options from them.
classic::StartSteps program_steps(int& argc, char** argv, const std::vector<std::string>& args) {
  classic::StartSteps steps;
  steps.selftest_update = classic::selftest_update;
  steps.selftest = [](const std::optional<std::string>& report) {
    classic::SelftestSettings settings = classic::selftest_settings();
    settings.window_toolkit = classic::toolkit_check;
#if ACARS_BROWSER_APART
    settings.browser_programs = [] { return classic::browser_programs_check(base::program_dir()); };
#endif
    return classic::selftest(report, settings);
  };
#if ACARS_BROWSER_APART
  steps.efb = [argc, argv] {
    const std::string reason = hand_over(classic::kEfbProgram, argc, argv);
    std::cerr << "The EFB window can't start: " << reason << ".\n";
    return 1;
  };
  steps.web_program = [argc, argv] {
    const std::string reason = hand_over(classic::kWebProgram, argc, argv);
    std::cerr << "acars-desktop: the web window can't start (" << reason
              << "); the classic window opens instead.\n";
  };
#elif ACARS_HAS_EFB_BROWSER
  steps.efb = [argc, argv] { return panel::efb_main(argc, argv); };
#else
  (void)argc;
  (void)argv;
  steps.efb = [] {
    // The EFB window needs an embedded browser, which this build does not have.
    std::cerr << "The EFB window can't start: this build has no embedded browser.\n";
    return 1;
  };
#endif
  steps.move_folder = base::migrate_user_folder;
  steps.lock = [](const std::filesystem::path& folder, double wait_s) {
    instance_lock = base::InstanceLock::acquire(folder, wait_s);
    return instance_lock.has_value();
  };
  steps.tell_running = [] { base::tell_already_running(message_box); };
  steps.display = [args] {
    if (classic::display_named(args)) return true;
    std::cerr << classic::kNoDisplay << std::flush;
    return false;
  };
  steps.diagnostics = [](const std::filesystem::path& logs, classic::FrontEnds& fronts) {
    base::setup(logs,
                [&fronts](const std::string&, std::exception_ptr error, const std::string& trace) {
                  fronts.report(std::move(error), trace);
                });
  };
  steps.dpi_aware = classic::dpi_aware;
#if ACARS_HAS_WEB_WINDOW
  steps.web = [](const base::FolderInUse& folder, classic::FrontEnds& fronts) {
    web::Reported reported;
    reported.add = [&fronts](flight::Controller& app) { fronts.add(app); };
    reported.remove = [&fronts](const flight::Controller& app) { fronts.remove(app); };
    return web::web_main(folder, reported);
  };
#else
  steps.web = [](const base::FolderInUse&, classic::FrontEnds&) { return std::optional<int>(); };
#endif
  steps.classic = [&argc, argv](const base::FolderInUse& folder, classic::FrontEnds& fronts) {
    return classic::run_classic(folder, fronts, argc, argv);
  };
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing here reads the key from the environment, and the toolkit's browser helpers would
  // inherit all of it: gone before any thread or toolkit starts.
  acars::drop_secret_variables();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (const classic::CommandLine answer = classic::read_command_line(args); !answer.go_on) {
    std::cout << answer.out << std::flush;
    std::cerr << answer.err << std::flush;
    return answer.exit_code;
  }
  static classic::FrontEnds fronts;
  const int code =
      base::run_main([&] { return classic::start(args, program_steps(argc, argv, args), fronts); });
  // A report or a sign-out still on its way gets a moment before the process ends under it.
  acars::wait_for_daemons(3);
  return code;
}
