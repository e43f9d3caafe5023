#pragma once
// The web window's choices made before any window exists: whether it is the front end, where
// its page lies, which port serves it and how large the window opens.
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace acars::web {

inline constexpr std::string_view kTitle = "Norvane";
inline constexpr std::string_view kBackground = "#070b16";
inline constexpr std::string_view kClassicFlag = "--classic";
// Set to any non-empty value: the classic window runs.
inline constexpr const char* kClassicVariable = "NORVANE_CLASSIC";
// Set to any non-empty value: the embedded browser counts as usable on this system, whose own
// rule says no (the window runs here, but is offered only on Windows and macOS).
inline constexpr const char* kWebWindowVariable = "NORVANE_WEB_WINDOW";

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
// The full window at text scale 1.0, and the compact window (also the smallest size).
inline constexpr Size kSize{1000, 680};
inline constexpr Size kCompactSize{420, 96};

// How long an outside page may take to load.
inline constexpr double kEfbWaitS = 30.0;

// The page's files, checked by the self-test.
inline constexpr std::array<std::string_view, 19> kPackaged{
    "index.html",
    "app.css",
    "app.js",
    "efb_rail.js",
    "fonts.css",
    "fonts/inter-latin-1.woff2",
    "fonts/inter-latin-ext-0.woff2",
    "fonts/plex-arabic-arabic-2.woff2",
    "fonts/plex-arabic-arabic-3.woff2",
    "fonts/plex-arabic-arabic-4.woff2",
    "fonts/plex-arabic-arabic-5.woff2",
    "fonts/OFL-Inter.txt",
    "fonts/OFL-IBMPlex.txt",
    "vendor/maplibre/maplibre-gl-csp.js",
    "vendor/maplibre/maplibre-gl-csp-worker.js",
    "vendor/maplibre/maplibre-gl.css",
    "vendor/maplibre/pmtiles.js",
    "vendor/maplibre/basemaps.js",
    "vendor/maplibre/LICENSE-maplibre-gl.txt"};

// The page folder: `webui` beside the program.
std::filesystem::path assets();
// The names of kPackaged missing from `folder`, in list order.
std::vector<std::string> missing_files(const std::filesystem::path& folder);
// The self-test's line for the page files in `folder`: "web window: ok (19 files)"; Failure
// "web window files missing: " and the missing names joined by ", " when some are missing.
std::string files_check(const std::filesystem::path& folder);

// Whether the embedded browser window can run: this build must carry it, and the system must
// allow it (Windows and macOS; here only with kWebWindowVariable set).
bool available(bool built);
// Whether this build carries the web window.
bool built() noexcept;

// Whether the web window is the front end: not with kClassicFlag among `args` or
// kClassicVariable set, else when the browser is available and `folder` holds index.html.
bool wanted(const std::vector<std::string>& args, bool available,
            const std::filesystem::path& folder);
// The same for this build and its own page folder.
bool wanted(const std::vector<std::string>& args);

// Whether a TCP socket binds to 127.0.0.1 at `port` (closed at once).
bool loopback_binds(int port);
// The page server's 20 candidate ports for `build`, in the order tried: from 42001 plus the
// CRC-32 of `build` modulo 1000 upwards.
std::vector<int> page_ports(std::string_view build);
// The first of page_ports that binds, or the first candidate when none does. A probe only: the
// page server binds its candidates itself (open_page_server), with no gap for another program.
int page_port(std::string_view build, const std::function<bool(int)>& binds = loopback_binds);

// The full window's size at a text scale, each side rounded.
Size full_size(double text_scale);

}  // namespace acars::web
