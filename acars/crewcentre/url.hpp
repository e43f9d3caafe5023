#pragma once
// The address rules of the crew-centre client: one parser of absolute addresses
// and every check built on it (crew-centre addresses, redirects, server moves,
// outside links, download paths).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "acars/common/url.hpp"

namespace acars::crewcentre {

// Hosts (and their sub-domains) to which the crew centre may move.
inline constexpr std::string_view kMoveHosts[] = {"norvane.app"};
// Longest outside link accepted, in characters.
inline constexpr std::size_t kExternalUrlMax = 2000;

// The address rule itself lives in acars/common/url.hpp.
using acars::local_or_https;
using acars::split_url;
using acars::UrlParts;

// `url` without trailing slashes.
std::string strip_slashes(std::string_view url);
// `url` without its fragment.
std::string without_fragment(std::string_view url);
// `target` resolved against `base` (RFC 3986); empty on failure.
std::string resolve_url(const std::string& base, const std::string& target);

// The parts of a redirect target as the Location wrote it (the resolver may drop a default
// port); `from` is the address redirected, `resolved` the Location resolved against it.
UrlParts target_parts(const UrlParts& from, std::string_view location, const std::string& resolved);
// Whether Authorization must be dropped going from `from` to `to`: another host, another
// port (an explicit port differs from none), or leaving https.
bool crosses_origin(const UrlParts& from, const UrlParts& to);
// Whether both addresses name one host (ignoring case) and port; an address without a host never
// does.
bool same_host_port(const UrlParts& a, const UrlParts& b);

// The new base address that an X-Norvane-Address announcement moves to (trimmed, trailing slashes
// stripped): https, a host of kMoveHosts or one of their sub-domains, no user, port, path, query,
// fragment or backslash. Nothing when the announcement is empty or not acceptable.
std::optional<std::string> move_address(std::string_view announced);

// Whether `path` may be fetched from the crew centre: it begins with one "/" (not "//")
// and holds no backslash, blank, control character or DEL.
bool crew_path_ok(std::string_view path) noexcept;

// Whether an outside link is acceptable: https, at most 2000 characters, no control
// characters, DEL or backslash, no user part, a valid port and a host of clean labels.
bool external_url_ok(std::string_view url);

}  // namespace acars::crewcentre
