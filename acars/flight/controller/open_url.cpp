#include "acars/flight/controller/open_url.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <string>

#include "acars/common/process.hpp"
#include "acars/common/text.hpp"
#include "acars/common/url.hpp"

namespace acars::flight {

namespace {

// The scheme before the first colon, when the text starts with one (a letter, then letters,
// digits, "+", "-" or "."); empty otherwise.
std::string scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view s = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(s.front()))) return {};
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  return ascii_lower(s);
}

// The scheme for the log line: quoted and cut to 20 characters in all.
std::string quoted_scheme(const std::string& scheme) {
  std::string q = "'" + scheme + "'";
  return utf8_cut(q, 20);
}

}  // namespace

void system_open(const std::string& target) {
#if defined(__APPLE__)
  const char* program = "open";
#else
  const char* program = "xdg-open";
#endif
  start_detached(DetachedSpec{{program, target}, std::nullopt, {}});
}

bool open_url(std::string_view url, const Opener& opener) {
  const std::string text(strip(url));
  // Blanks or control characters inside: not an address at all.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
  const std::string scheme = scheme_of(text);
  bool allowed = std::find(kOpenSchemes.begin(), kOpenSchemes.end(), scheme) != kOpenSchemes.end();
  if (allowed && (scheme == "https" || scheme == "http")) {
    const UrlParts parts = split_url(text);
    allowed = parts.ok && !parts.host.empty();
  }
  if (!allowed) {
    spdlog::warn("Not opened: not a web address (scheme {})", quoted_scheme(scheme));
    return false;
  }
  try {
    opener(text);
  } catch (const std::exception& e) {
    // The browser's own failure is not the pilot's to see.
    spdlog::info("The browser did not start: {}", e.what());
  }
  return true;
}

}  // namespace acars::flight
