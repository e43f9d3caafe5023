#include "acars/common/url.hpp"

#include <algorithm>

#include "acars/common/text.hpp"

namespace acars {
namespace {

bool digits_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A letter, then letters, digits, "+", "-" or "."; so "/a?next=https" is no scheme.
bool scheme_ok(std::string_view s) {
  if (s.empty() || !letter(s.front())) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// The names of this computer that plain http may reach.
bool this_computer(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// A query's name or value as a form writes it: "+" a blank, "%XX" a byte; a "%" without two
// hex digits stays as it is.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
               hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

UrlParts split_url(std::string_view url) {
  UrlParts p;
  auto colon = url.find("://");
  if (colon == std::string_view::npos || !scheme_ok(url.substr(0, colon))) return p;
  p.scheme = ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if ((authority.find('[') == std::string_view::npos) !=
      (authority.find(']') == std::string_view::npos))
    return p;
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    p.has_user = true;
    p.user = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return p;
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return p;
      port = after.substr(1);
      p.port = std::string(port);
    }
    host = host.substr(1, close - 1);
  } else {
    auto c = host.rfind(':');
    if (c != std::string_view::npos) {
      port = host.substr(c + 1);
      p.port = std::string(port);
      host = host.substr(0, c);
    }
  }
  if (!port.empty()) {
    // At most five digits, so the number always fits.
    const bool digits = port.size() <= 5 && digits_only(port);
    const int n = digits ? std::stoi(std::string(port)) : 0;
    if (n < 1 || n > 65535) p.port_ok = false;
  }
  p.host = ascii_lower(host);
  auto q = tail.find_first_of("?#");
  p.path = std::string(tail.substr(0, q));
  if (q != std::string_view::npos) {
    auto query = tail.find('?'), fragment = tail.find('#');
    p.has_query =
        query != std::string_view::npos && (fragment == std::string_view::npos || query < fragment);
    p.has_fragment = fragment != std::string_view::npos;
  }
  p.ok = true;
  return p;
}

bool local_or_https(const UrlParts& p) {
  if (!p.ok || p.host.empty() || !p.port_ok) return false;
  if (p.scheme == "https") return true;
  return p.scheme == "http" && !p.has_user && this_computer(p.host);
}

bool local_or_https(std::string_view url) {
  for (const unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  const UrlParts p = split_url(url);
  // Request paths are appended to a base address: after a query or a fragment they would be lost.
  return !p.has_query && !p.has_fragment && local_or_https(p);
}

std::optional<std::string> query_value(std::string_view url, std::string_view name) {
  const auto fragment = url.find('#');
  url = url.substr(0, fragment);
  const auto start = url.find('?');
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(start + 1);
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    const auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return std::nullopt;
}

std::string percent_encode(std::string_view s, std::string_view safe, bool plus_for_space) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                c == '_' || c == '.' || c == '-' || c == '~' ||
                safe.find(c) != std::string_view::npos;
    if (keep) {
      out += c;
    } else if (plus_for_space && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

namespace {
bool address_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

std::string clean_address(std::string_view typed) {
  while (!typed.empty() && address_blank(typed.front())) typed.remove_prefix(1);
  while (!typed.empty() && (address_blank(typed.back()) || typed.back() == '/')) {
    typed.remove_suffix(1);
  }
  return std::string(typed);
}

ServerAnswer server_answer(const std::optional<std::string>& answer) {
  if (!answer) return {};
  const std::string address = clean_address(*answer);
  if (address.empty()) return {};
  if (!local_or_https(address)) return {ServerAnswer::Kind::kRefused, {}};
  return {ServerAnswer::Kind::kAccepted, address};
}

}  // namespace acars
