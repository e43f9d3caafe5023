#include "acars/flight/controller/removal.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "acars/base/config.hpp"
#include "acars/common/text.hpp"
#include "acars/panel/sim_panel.hpp"
#include "acars/panel/wasm_module.hpp"

namespace acars::flight::removal {

namespace fs = std::filesystem;

namespace {

// The path without a trailing separator or dot steps, so two spellings of one folder compare equal.
fs::path tidy(const fs::path& p) {
  fs::path out = p.lexically_normal();
  if (out.filename().empty() && out.has_parent_path()) out = out.parent_path();
  return out;
}

void add_problem(Answer& answer, const std::string& text) {
  answer.problems.push_back(utf8_cut(text, kProblemChars));
}

// A user folder's name, of the current or the former product, on this system.
bool own_name(const fs::path& folder) {
  const fs::path name = tidy(folder).filename();
  return name == base::new_user_folder().filename() || name == base::old_user_folder().filename();
}

// The files ending in ".json" directly in `folder` changed after `after` (all when nothing).
int count_saved(const fs::path& folder, const std::optional<fs::file_time_type>& after) {
  int n = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".json") continue;
    std::error_code fe;
    if (!it->is_regular_file(fe) || fe) continue;
    const auto when = it->last_write_time(fe);
    if (fe) continue;
    if (!after || when > *after) ++n;
  }
  return n;
}

}  // namespace

namespace detail {

std::string pireps(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " PIREP" : " PIREPs");
}

std::vector<fs::path> folders(const crewcentre::Store& store, const Parts& parts) {
  const fs::path current =
      tidy(parts.current_folder.empty() ? base::new_user_folder() : parts.current_folder);
  const fs::path former =
      tidy(parts.former_folder.empty() ? base::old_user_folder() : parts.former_folder);
  const fs::path own = tidy(store.base());
  std::vector<fs::path> out{store.base()};
  if (own == current) {
    out.push_back(former);
  } else if (own == former) {
    out.push_back(current);
  }
  return out;
}

int unsent_elsewhere(const fs::path& folder) {
  std::optional<fs::file_time_type> after;
  std::error_code ec;
  const auto noted = fs::last_write_time(folder / base::kMovedNote, ec);
  // Files the move copied carry times up to a second past the note's.
  if (!ec) after = noted + std::chrono::seconds(1);
  return count_saved(folder / "outbox", after) + count_saved(folder / "outbox" / "failed", after);
}

}  // namespace detail

Uninstalled uninstall_panels() {
  auto [removed, problems] = panel::sim_panel::uninstall();
  return {removed, std::move(problems)};
}

Uninstalled uninstall_mobiflight() {
  auto [removed, problems] = panel::wasm_module::uninstall();
  return {removed, std::move(problems)};
}

std::string blocking(crewcentre::Store& store) {
  const std::size_t waiting = store.pending().size();
  if (waiting > 0)
    return detail::pireps(waiting) +
           " not sent yet. Send them first (Send now), then remove the app.";
  const std::size_t refused = store.failed().size();
  if (refused > 0)
    return detail::pireps(refused) + " the crew centre refused " + (refused == 1 ? "is" : "are") +
           " still on this computer. File them by hand on the website or discard them first "
           "(Details shows them), "
           "then remove the app.";
  const std::vector<fs::path> bad = store.unreadable_files();
  if (!bad.empty()) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < bad.size() && i < 5; ++i)
      names.push_back(bad[i].filename().string());
    std::string listed = join(names, ", ");
    if (bad.size() > 5) listed += ", ...";
    return detail::pireps(bad.size()) + " on this computer can't be opened (" + listed +
           "); removing the app would delete them. Remove them first (Details shows them), then "
           "remove the app.";
  }
  return {};
}

Answer remove(crewcentre::Store& store, const Parts& parts) {
  if (std::string reason = blocking(store); !reason.empty()) throw PirepsWaiting(reason);
  Answer answer;
  if (parts.panels) {
    Uninstalled u = parts.panels();
    answer.panels = u.removed;
    for (const auto& p : u.problems) add_problem(answer, p);
  }
  if (parts.mobiflight)
    for (const auto& p : parts.mobiflight().problems) add_problem(answer, p);
  if (parts.release_lock) parts.release_lock();

  const std::vector<fs::path> list = detail::folders(store, parts);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const fs::path& folder = list[i];
    if (i > 0) {
      if (const int left = detail::unsent_elsewhere(folder); left > 0) {
        add_problem(answer, folder.string() + " kept: " +
                                detail::pireps(static_cast<std::size_t>(left)) + " not sent yet");
        continue;
      }
    }
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (ec || st.type() == fs::file_type::not_found) continue;
    // Never through a link, never a folder of another name: a wrong setting must not cost the pilot
    // other files.
    if (st.type() != fs::file_type::directory || !own_name(folder)) {
      add_problem(answer, folder.string() + ": left in place (not this program's own folder)");
      continue;
    }
    fs::remove_all(folder, ec);
    if (ec) add_problem(answer, folder.string() + ": " + os_error_kind(ec.value()));
  }
  return answer;
}

}  // namespace acars::flight::removal
