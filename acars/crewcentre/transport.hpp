#pragma once
// The crew-centre client's transport over libcurl: one exchange with no redirect
// followed, and the one redirect driver that every request and download goes
// through, told by a policy which redirects to follow and where they may lead.
// Inside the client only; callers use api.hpp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "acars/crewcentre/crew_centre.hpp"

namespace acars::crewcentre::detail {

// The head of one answer.
struct Answer {
  long status = 0;
  std::string reason;
  Headers headers;
  // The address that answered.
  std::string url;

  // The last value of header `name` (any case), empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The announced Content-Length; absent or not a number counts as 0.
  std::int64_t content_length() const;
};

// One request as it is sent, changed by the redirect policy between hops.
struct Call {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // The request body, none when null.
  const std::string* body = nullptr;
  double timeout_s = 15;
  const ClientIdentity* identity = nullptr;
  // Called once the head is in, before any body byte; may throw to stop the transfer.
  std::function<void(const Answer&)> on_head;
  // Called with body bytes; may throw to stop the transfer.
  std::function<void(const char*, std::size_t)> on_data;

  // Removes every header called `name` (any case).
  void drop_header(std::string_view name);
  // Puts header `name` in place of any of that name.
  void set_header(const std::string& name, const std::string& value);
};

// How one exchange ended.
struct Exchange {
  Answer answer;
  // The short name of the breakage when the exchange broke (the connection closed,
  // a malformed answer, a body cut short); empty otherwise.
  std::string broken;
  // The answer is a redirect that the policy follows.
  bool redirect = false;
};

// Which redirects are followed and where they may lead.
struct RedirectPolicy {
  // Redirect hops followed; one more gives ApiError 508 `too_many`.
  int max_hops = 5;
  std::string too_many;
  // A redirect status without a Location header is an answer like any other.
  bool needs_location = true;
  // The body of a followed redirect is not read (a download must not write it);
  // otherwise it passes through on_head and on_data like any answer's and is dropped.
  bool skip_body = false;
  // The hop limit is checked before the target (crew centre) or after it (outside links).
  bool limit_first = true;
  // The next address of a followed redirect; throws for a refused target and may
  // change `call` (headers, method, body) for the next hop.
  std::function<std::string(Call& call, const Answer& redirect)> next;
};

// 301, 302, 303, 307 or 308.
bool is_redirect(long status);

// Sends `call`, following redirects as `policy` says; gives the last exchange (a broken
// one is never followed). Throws ConnectionFailure for network failures, time-outs and TLS
// failures, ApiError for too many hops, and whatever `policy.next`, on_head or on_data threw.
Exchange follow_redirects(Call& call, const RedirectPolicy& policy);

// The policy of crew-centre requests and downloads: kCrewMaxRedirects hops to addresses
// passing the address rule, Authorization dropped when a hop leaves the server, and a
// 303 (or a 301/302 of a POST) turned into a GET without body.
RedirectPolicy crew_policy(bool skip_body);

}  // namespace acars::crewcentre::detail
