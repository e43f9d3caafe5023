#pragma once
// The EFB window process: the program started again with its EFB option, the address handed
// over on its standard input, never on the command line (a one-time link signs the pilot in).
// Here: starting it, what it reads and checks, and its error page. The window itself is
// Qt WebEngine's, in acars/panel/efb_browser/, so that nothing else here needs Qt.
#include <array>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/process.hpp"

namespace acars::panel {

// The option that makes the program the EFB window.
inline constexpr std::string_view kEfbFlag = "--efb";
// The window's title and the error page's.
inline constexpr std::string_view kEfbTitle = "Norvane EFB";
// The EFB process's exit code for an address it may not show.
inline constexpr int kEfbRefused = 2;

// The error page's texts, translated in the page's language.
inline constexpr std::string_view kCouldntConnect = "Norvane EFB couldn't connect";
inline constexpr std::string_view kCouldntReach = "The EFB window couldn't reach {host} ({code}).";
inline constexpr std::string_view kKeepFlying =
    "Your flight is still recorded by the Norvane app. You can keep using the EFB in your browser.";
inline constexpr std::string_view kTryAgain = "Try again";
inline constexpr std::string_view kInBrowser = "Open in your browser";
inline constexpr std::string_view kWhatToCheck = "What to check";
// The help page's anchor in English and every language without its own.
inline constexpr std::string_view kHelpSection = "the-efb-window-can-t-connect";
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kHelpSections{{
    {"ar", "نافذة-الـ-efb-لا-تتصل"},
    {"fr", "la-fenêtre-efb-n-arrive-pas-à-se-connecter"},
    {"fi", "efb-ikkuna-ei-saa-yhteyttä"},
    {"de", "das-efb-fenster-verbindet-sich-nicht"},
    {"it", "la-finestra-dell-efb-non-si-connette"},
}};
// Navigation failures that get no error page: a navigation cancelled, and one the browser
// cannot name (a server's own error page, which stays as it is).
inline constexpr std::array<std::string_view, 2> kIgnoredErrors{"OperationCanceled", "Unknown"};

// Whether the window may show `url`: https with a host, or http to this computer without
// user name or password (the crew-centre rule); a query and a fragment are allowed, blanks
// and control characters are not.
bool safe_url(std::string_view url);

// Whether a link the EFB opens as a new window goes to the system browser: web addresses only,
// so that a page cannot start another program through the system's opener.
bool opens_in_browser(std::string_view url);

// The window's persistent browser storage: the user folder's `efb` folder.
std::filesystem::path storage_folder();

// What the EFB process was handed.
struct EfbHandOver {
  // The address to open.
  std::string address;
  // The plain EFB address, for the system browser and for every try after the first page.
  std::string fallback;
  // The error page's language: one of the program's languages.
  std::string lang;
};

// Reads the hand-over: line 1 the address, line 2 a JSON object with `fallback` and `lang`.
// Nothing when the address is not safe. A second line that is missing or not a JSON object
// leaves the fallback at the address and the language at "en"; so does an unsafe fallback
// or an unknown language, each on its own.
std::optional<EfbHandOver> read_hand_over(std::istream& in);

// The crew centre's help on a window that cannot connect, on the host of `fallback`, with
// the language's own anchor; nothing when `fallback` has no host.
std::optional<std::string> help_address(std::string_view fallback, std::string_view lang);

// The error page's HTML in language `lang` (English for a language without a table):
// "Try again" goes to `retry`, "Open in your browser" and the host named are `fallback`'s.
std::string error_page(std::string_view retry, std::string_view fallback, std::string_view code,
                       std::string_view lang);

// Which navigations of the window get the error page, and where its "Try again" goes: the
// handed-over address until a page of the crew centre has loaded (a one-time link works only
// once), the fallback after that.
class EfbNavigation {
 public:
  explicit EfbNavigation(EfbHandOver start) : start_(std::move(start)) {}
  // A finished navigation of one of the crew centre's pages: nothing on success or an ignored
  // failure, else the error page to show for the failure's `code`.
  std::optional<std::string> finished(bool ok, std::string_view code);
  bool loaded() const noexcept { return loaded_; }
  const EfbHandOver& start() const noexcept { return start_; }

 private:
  EfbHandOver start_;
  bool loaded_ = false;
};

class EfbWindow {
 public:
  // `program`: the executable started with kEfbFlag; empty: this process's own.
  explicit EfbWindow(std::filesystem::path program = {});
  virtual ~EfbWindow() = default;

  // Whether the EFB window can run here: Windows or macOS with the embedded browser; never
  // on this build's systems.
  virtual bool available() const;
  // The program and its one argument.
  std::vector<std::string> command() const;
  // Starts the EFB process with the environment of a child copy of the program, writes the
  // hand-over (see hand_over) to its standard input and closes it. SystemFailure when it cannot
  // start; BadValue for an address with a line break, which would break the hand-over.
  DetachedChild open_window(const std::string& link, const std::string& fallback,
                            const std::string& lang = "en") const;

 private:
  std::filesystem::path program_;
};

// What the EFB process reads: the address, a line break, one JSON line with `fallback` (the
// address itself when `fallback` is empty) and `lang`, and a line break.
std::string hand_over(const std::string& link, const std::string& fallback,
                      const std::string& lang);

}  // namespace acars::panel
