#include "acars/classic/entry.hpp"

#include <algorithm>

#include "acars/base/instance.hpp"
#include "acars/flight/controller/controller.hpp"
#include "acars/panel/efb_window.hpp"
#include "acars/web/shell.hpp"

namespace acars::classic {

void FrontEnds::add(flight::Controller& front) {
  std::lock_guard lock(mu_);
  list_.push_back(&front);
}

void FrontEnds::remove(const flight::Controller& front) noexcept {
  std::lock_guard lock(mu_);
  std::erase(list_, &front);
}

bool FrontEnds::empty() const {
  std::lock_guard lock(mu_);
  return list_.empty();
}

void FrontEnds::report(std::exception_ptr error, const std::string& trace) {
  // Held while the report starts, so a window that closes meanwhile waits for it.
  std::lock_guard lock(mu_);
  if (list_.empty()) return;
  list_.front()->report_error(std::move(error), trace);
}

namespace {

// The position of `flag` in `args`, or args.size().
std::size_t find_flag(const std::vector<std::string>& args, std::string_view flag) {
  return static_cast<std::size_t>(std::find(args.begin(), args.end(), flag) - args.begin());
}

}  // namespace

int start(const std::vector<std::string>& args, const StartSteps& steps, FrontEnds& fronts) {
  // With fewer than two arguments after it the flag is ignored.
  if (const std::size_t at = find_flag(args, kSelftestUpdateFlag); at + 2 < args.size()) {
    return steps.selftest_update(args[at + 1], args[at + 2]);
  }
  if (const std::size_t at = find_flag(args, kSelftestFlag); at < args.size()) {
    std::optional<std::string> report;
    if (at + 1 < args.size()) report = args[at + 1];
    return steps.selftest(report);
  }
  if (find_flag(args, panel::kEfbFlag) < args.size()) return steps.efb();

  const base::FolderInUse folder = steps.move_folder();
  if (!steps.lock(folder.path, base::start_wait(args))) {
    steps.tell_running();
    return 0;
  }
  steps.diagnostics(folder.path / "logs", fronts);
  steps.dpi_aware();
  if (web_wanted(args)) {
    if (const std::optional<int> code = steps.web(folder, fronts)) return *code;
  }
  return steps.classic(folder, fronts);
}

bool web_wanted(const std::vector<std::string>& args) { return web::wanted(args); }

void dpi_aware() noexcept {}

}  // namespace acars::classic
