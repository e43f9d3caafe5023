#pragma once
// The seam to the EFB window process: the program started again with its EFB option, the
// address handed over on its standard input, never on the command line (a one-time link
// signs the pilot in). The window needs an embedded browser, which this build does not have.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/process.hpp"

namespace acars::panel {

// The option that makes the program the EFB window.
inline constexpr std::string_view EFB_FLAG = "--efb";

class EfbWindow {
 public:
  // `program`: the executable started with EFB_FLAG; empty: this process's own.
  explicit EfbWindow(std::filesystem::path program = {});
  virtual ~EfbWindow() = default;

  // Whether the EFB window can run here: Windows or macOS with the embedded browser; never
  // on this build's systems.
  virtual bool available() const;
  // The program and its one argument.
  std::vector<std::string> command() const;
  // Starts the EFB process with the environment of a child copy of the program, writes the
  // hand-over (see hand_over) to its standard input and closes it. OSError when it cannot
  // start; ValueError for an address with a line break, which would break the hand-over.
  DetachedChild open_window(const std::string& link, const std::string& fallback,
                            const std::string& lang = "en") const;

 private:
  std::filesystem::path program_;
};

// What the EFB process reads: the address, a line break, one JSON line with `fallback` (the
// address itself when `fallback` is empty) and `lang`, and a line break.
std::string hand_over(const std::string& link, const std::string& fallback, const std::string& lang);

}  // namespace acars::panel
