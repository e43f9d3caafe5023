/*
 * Takes web addresses apart and decides which ones the crew-centre client may use. The checks get
 * their pieces from split_url, while a relative target is resolved by libcurl, and target_parts
 * prefers the pieces as a Location wrote them over the resolved ones. The acceptance checks refuse
 * at the first rule broken, so their order changes no verdict. No state is kept and no request is
 * made.
 */
#include "acars/crewcentre/url.hpp"

#include <curl/curl.h>

#include <algorithm>

#include "acars/common/text.hpp"

namespace acars::crewcentre {
namespace {

// A blank, a control character, DEL or a backslash.
bool unsafe_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return u <= 32 || u == 127 || c == '\\';
}

}  // namespace

std::string strip_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::string without_fragment(std::string_view url) {
  return std::string(url.substr(0, url.find('#')));
}

// Through libcurl's own URL parser, so that the address resolved is the one it will ask.
std::string resolve_url(const std::string& base, const std::string& target) {
  if (target.empty()) return without_fragment(base);
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  // Setting a URL on a handle that already holds one resolves the second against the first, so the
  // base must go in before the target: base /x/y with target z gives /x/z on the same host.
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, target.c_str(), 0) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK && s) out = s;
    curl_free(s);
  }
  curl_url_cleanup(u);
  return out;
}

UrlParts target_parts(const UrlParts& from, std::string_view location,
                      const std::string& resolved) {
  std::string_view loc = strip(location);
  if (loc.find("://") != std::string_view::npos) {
    UrlParts p = split_url(loc);
    if (p.ok) return p;
  } else if (loc.rfind("//", 0) == 0) {
    // A Location of the form //host/x takes the scheme of the address redirected.
    UrlParts p = split_url(from.scheme + ":" + std::string(loc));
    if (p.ok) return p;
  }
  return split_url(resolved);
}

bool crosses_origin(const UrlParts& from, const UrlParts& to) {
  if (from.host != to.host) return true;  // both already lower case
  if (from.port != to.port) return true;  // an explicit port differs from none
  return from.scheme == "https" && to.scheme != "https";
}

bool same_host_port(const UrlParts& a, const UrlParts& b) {
  return !a.host.empty() && !b.host.empty() && a.host == b.host && a.port == b.port;
}

std::optional<std::string> move_address(std::string_view announced) {
  std::string value = strip_slashes(strip(announced));
  if (value.empty()) return std::nullopt;
  UrlParts to = split_url(value);
  if (!to.port_ok) return std::nullopt;
  if (value.rfind("https://", 0) != 0 || !to.ok) return std::nullopt;
  if (value.find('\\') != std::string::npos) return std::nullopt;
  if (to.has_user || !to.port.empty() || !to.path.empty() || to.has_query || to.has_fragment)
    return std::nullopt;
  if (value.find(':', 8) != std::string::npos) return std::nullopt;  // a bare "host:" is a port too
  for (std::string_view h : kMoveHosts) {
    if (to.host == h) return value;
    // For an 11-character h, a 13-character host must match in its last 11 and have a dot at index
    // 1. Without the dot test, a longer name that merely ends in the same letters would pass.
    if (to.host.size() > h.size() + 1 &&
        to.host.compare(to.host.size() - h.size(), h.size(), h) == 0 &&
        to.host[to.host.size() - h.size() - 1] == '.')
      return value;
  }
  return std::nullopt;
}

bool crew_path_ok(std::string_view path) noexcept {
  if (path.empty() || path[0] != '/' || path.rfind("//", 0) == 0) return false;
  return std::none_of(path.begin(), path.end(), unsafe_char);
}

bool external_url_ok(std::string_view url) {
  if (url.empty() || url.size() > kExternalUrlMax) return false;
  if (!iequals(url.substr(0, 8), "https://")) return false;
  if (std::any_of(url.begin(), url.end(), unsafe_char)) return false;
  UrlParts p = split_url(url);
  if (!p.ok || !p.port_ok || p.scheme != "https" || p.has_user) return false;
  const std::string& host = p.host;
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    // Each label is the text between two dots. Two dots in a row, or one at either end, give an
    // empty label and so a refusal.
    std::string_view label = std::string_view(host).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace acars::crewcentre
