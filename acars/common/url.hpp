#pragma once
// The address rule shared by the settings, the command line and the crew-centre
// client: one parser of absolute addresses, so they can never disagree.
#include <optional>
#include <string>
#include <string_view>

namespace acars {

// The parts of an absolute address as written (the port text kept, empty when none).
struct UrlParts {
  // False when the address cannot be split.
  bool ok = false;
  // Lower case.
  std::string scheme;
  // User information, empty when none.
  std::string user;
  bool has_user = false;
  // Lower case, without the brackets of an IPv6 literal.
  std::string host;
  // As written, empty when none.
  std::string port;
  // False when a port is written but is not a number 1...65535.
  bool port_ok = true;
  // From the first "/" up to "?" or "#".
  std::string path;
  bool has_query = false;
  bool has_fragment = false;
};

// Splits "scheme://[user@]host[:port][/path][?query][#fragment]"; `ok` is false
// without "://", with a scheme that is not a letter then letters, digits, "+", "-" or ".",
// or with unbalanced IPv6 brackets.
UrlParts split_url(std::string_view url);

// Whether `url` may be a crew-centre base address: https with a host, or http to this computer
// (127.0.0.1, localhost, [::1]) without user name or password; a port, when written, is a number
// 1...65535. Refused too: blanks, control characters, a query or a fragment.
bool local_or_https(std::string_view url);
// The rule on an address already split, for a redirect's target: the same, except that a query
// or a fragment is allowed.
bool local_or_https(const UrlParts& parts);

// An address as typed, without surrounding blanks and trailing slashes.
std::string clean_address(std::string_view typed);
// What an answer to the crew-centre address prompt does.
struct ServerAnswer {
  enum class Kind { kUnchanged = 1, kAccepted, kRefused };
  Kind kind = Kind::kUnchanged;
  std::string address;  // the accepted address, without blanks and trailing slashes
};
// Nothing (Cancel) or blank leaves the address; https with a host, or plain http to this
// computer, is taken; anything else is refused.
ServerAnswer server_answer(const std::optional<std::string>& answer);

// The first value of query parameter `name` in `url` (before any fragment), percent-decoded
// with "+" as a blank; nothing when the query does not name it.
std::optional<std::string> query_value(std::string_view url, std::string_view name);

// Percent-encoding (RFC 3986): unreserved characters and those in `safe` stay, every other
// byte becomes %XX; a blank becomes "+" when `plus_for_space`.
std::string percent_encode(std::string_view s, std::string_view safe = "/",
                           bool plus_for_space = false);

}  // namespace acars
