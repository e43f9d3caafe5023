#pragma once
// The stream overlay: a transparent strip of the route, phase, altitude, ground speed and
// landing rate that streaming software lays over its video, served by the panel server.
#include <array>
#include <string>
#include <string_view>

#include "acars/common/json.hpp"
#include "acars/panel/local_http.hpp"

namespace acars::panel::overlay {

// The overlay's page, script and record.
inline constexpr std::array<std::string_view, 3> kPaths{"/overlay", "/overlay.js", "/overlay.json"};
// What the overlay's answers allow the browser to do: its own script and record, nothing else.
inline constexpr std::string_view kCsp =
    "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'unsafe-inline'; "
    "img-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The address streaming software opens.
std::string url(int port);
// The overlay record of a stored status (any JSON) and the hidden flag.
Json view(const Json& status, bool hidden);
// Whether an `Origin` value may read the overlay: none, or the page's own on this port.
bool origin_ok(std::string_view origin, int port);
// The answer to one request for one of PATHS; `status_text` is the stored status text.
Answer answer(const Request& request, std::string_view path, bool overlay_on,
              const std::string& status_text, bool hidden, int port);

// The page and its script.
std::string_view page();
std::string_view script();

}  // namespace acars::panel::overlay
