#include "acars/panel/efb_window.hpp"

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/updater.hpp"

namespace acars::panel {

EfbWindow::EfbWindow(std::filesystem::path program) : program_(std::move(program)) {}

bool EfbWindow::available() const {
  // The embedded browser exists only on Windows and macOS, and neither is built here.
  return false;
}

std::vector<std::string> EfbWindow::command() const {
  const std::filesystem::path program =
      program_.empty() ? crewcentre::updater::RunningCopy::current().executable : program_;
  return {program.string(), std::string(EFB_FLAG)};
}

std::string hand_over(const std::string& link, const std::string& fallback, const std::string& lang) {
  for (const std::string* address : {&link, &fallback})
    if (address->find_first_of("\r\n") != std::string::npos)
      throw ValueError("the EFB address holds a line break");
  Json extras = Json::object();
  extras["fallback"] = fallback.empty() ? link : fallback;
  extras["lang"] = lang;
  return link + "\n" + dumps(extras) + "\n";
}

DetachedChild EfbWindow::open_window(const std::string& link, const std::string& fallback,
                                     const std::string& lang) const {
  DetachedSpec spec;
  spec.argv = command();
  spec.env = crewcentre::updater::detail::clean_env();
  spec.stdin_data = hand_over(link, fallback, lang);
  return start_detached(spec);
}

}  // namespace acars::panel
