// The crew-centre request core: body encoding, headers, the answer ceilings, the
// error mapping and the server move, over the transport's redirect driver.
#include "acars/crewcentre/crew_centre.hpp"

#include <algorithm>
#include <exception>

#include "acars/common/text.hpp"
#include "acars/crewcentre/gzip.hpp"
#include "acars/crewcentre/transport.hpp"

namespace acars::crewcentre {
namespace {

// ---------------------------------------------------------------- JSON helpers

// How deeply `text` nests, strings skipped; stops counting past `limit`.
int json_depth(std::string_view text, int limit) {
  int depth = 0, most = 0;
  bool in_str = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_str) {
      // The character after a backslash is skipped unseen, so an escaped quote doesn't end the
      // string and brackets after it still count as text.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_str = false;
      continue;
    }
    if (c == '"')
      in_str = true;
    else if (c == '[' || c == '{') {
      most = std::max(most, ++depth);
      // Stopping here bounds the scan: with a limit of 64 the 65th open bracket returns 65, which
      // is enough for decode to refuse.
      if (most > limit) return most;
    } else if (c == ']' || c == '}')
      --depth;
  }
  return most;
}

// The answer body as JSON; nullopt when it is not JSON. ApiError 502 when nested too deeply.
std::optional<Json> decode(const std::string& body) {
  // This check stands outside the try, so its 502 reaches the caller; a failure inside the try
  // only means "not JSON".
  if (json_depth(body, kAnswerMaxDepth) > kAnswerMaxDepth)
    throw ApiError(502, "The crew centre's answer is nested too deeply.");
  try {
    return parse_json(body, kAnswerMaxDepth);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The text of a `detail`: a text as is; a refusal list from loc, type and msg only.
std::string detail_text(const Json& detail) {
  if (detail.is_string()) return detail.get<std::string>();
  if (detail.is_array()) {
    std::string out;
    int shown = 0;
    for (const auto& e : detail) {
      if (!e.is_object()) continue;
      // Only objects count towards the 20; a 21st adds the ellipsis and ends the text, which keeps
      // a long refusal list readable.
      if (shown == 20) {
        out += "; …";
        break;
      }
      // An entry with loc ["body", "items", 0], msg "Field required" and type "missing" becomes
      // "body.items.0: Field required (missing)".
      std::string where;
      if (e.contains("loc") && e["loc"].is_array()) {
        for (const auto& part : e["loc"]) {
          if (!where.empty()) where += ".";
          if (part.is_string())
            where += part.get<std::string>();
          else if (is_int(part))
            where += to_text(part);
          else
            where += "?";
        }
      }
      std::string line = where.empty() ? std::string("body") : where;
      if (e.contains("msg") && e["msg"].is_string()) line += ": " + e["msg"].get<std::string>();
      if (e.contains("type") && e["type"].is_string())
        line += " (" + e["type"].get<std::string>() + ")";
      if (!out.empty()) out += "; ";
      out += line;
      ++shown;
    }
    // A list without a single object in it falls back to its raw JSON text, so the message isn't
    // blank.
    return out.empty() ? to_text(detail) : out;
  }
  return to_text(detail);
}

// The crew centre refuses compressed bodies.
bool gzip_refused(const ApiError& e) {
  const Json& d = e.data();
  if (e.status() == 415) return true;
  if (e.status() == 400) {
    // send raises Blocked for a 400 whose body is empty or not JSON. Such an answer names no
    // cause, so compression is taken as a possible one and the plain retry gets its chance.
    if (dynamic_cast<const Blocked*>(&e)) return true;
    if (d.is_object() && d.contains("detail")) {
      std::string text = ascii_lower(detail_text(d["detail"]));
      if (text.find("gzip") != std::string::npos) return true;
    }
    return false;
  }
  // A validation error of type json_invalid means the receiver tried to read the body as JSON and
  // failed, which is what compressed bytes look like to a server that doesn't unpack them.
  if (e.status() == 422 && d.is_object() && d.contains("detail") && d["detail"].is_array()) {
    for (const auto& entry : d["detail"])
      if (entry.is_object() && entry.contains("type") && entry["type"] == "json_invalid")
        return true;
  }
  return false;
}

// A constant with nothing to destroy: a thread still running at exit may read it.
constexpr std::string_view kBrokenAnswer = "The connection broke during the answer (";

}  // namespace

// An unset function, a throw and an empty text all end as an empty result, on which send leaves
// the machine header out.
std::string ClientIdentity::machine_id() const noexcept {
  if (!machine) return {};
  try {
    return machine();
  } catch (...) {
    return {};
  }
}

std::string checked_api_key(std::string_view key) {
  const std::string_view kept = strip(key);
  const bool control = std::any_of(kept.begin(), kept.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // below 0x20; the cast keeps non-ASCII text out of that test.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
  if (control) {
    throw BadValue(
        "the API key holds a control character (a line break or tab inside it); copy it again "
        "from the crew centre's dashboard");
  }
  return std::string(kept);
}

// ---------------------------------------------------------------- CrewCentre core

CrewCentre::CrewCentre(std::string base_url, std::string api_key, ClientIdentity identity,
                       double timeout_s, OnMove on_move)
    : base_url_(strip_slashes(base_url)),
      api_key_(strip(api_key)),
      timeout_(timeout_s),
      on_move_(std::move(on_move)),
      identity_(std::move(identity)) {}

// Returns a copy made under the lock, so the caller's text stays whole when another thread follows
// a server move.
std::string CrewCentre::base_url() const {
  std::lock_guard lock(mu_);
  return base_url_;
}

std::set<std::string> CrewCentre::old_urls() const {
  std::lock_guard lock(mu_);
  return old_urls_;
}

void CrewCentre::add_old_url(std::string_view url) {
  std::lock_guard lock(mu_);
  old_urls_.insert(strip_slashes(url));
}

// Both comparisons happen under one lock. follow_move swaps the addresses under the same lock, so
// a known address can't be missed halfway through a move.
bool CrewCentre::same_server(std::string_view address) const {
  std::string a = strip_slashes(address);
  std::lock_guard lock(mu_);
  return a == base_url_ || old_urls_.count(a) > 0;
}

bool same_server(const CrewCentre& api, std::string_view url) { return api.same_server(url); }

void CrewCentre::follow_move(const std::string& announced, const std::string& landed_url,
                             const std::string& asked_base) {
  // An answer that came through somebody else's redirect moves nothing.
  if (!landed_url.empty() && !same_host_port(split_url(landed_url), split_url(asked_base))) return;
  std::optional<std::string> value = move_address(announced);
  if (!value) return;
  {
    std::lock_guard lock(mu_);
    // Later answers may repeat the announcement; once the address is current, nothing changes and
    // the listener isn't called again.
    if (*value == base_url_) return;
    // The old base must be stored before it is overwritten, so that same_server still accepts
    // addresses saved before the move.
    old_urls_.insert(base_url_);
    base_url_ = *value;
  }
  // The lock is released by now, so the listener may call base_url() or same_server() without
  // deadlock. It runs on whichever thread made the request.
  if (on_move_) {
    try {
      on_move_(*value);
    } catch (...) {
      // A failing listener never fails the request.
    }
  }
}

Json CrewCentre::request(std::string_view method, std::string_view path,
                         const std::optional<Json>& body, std::optional<double> timeout_s,
                         const Headers& headers) {
  Encoded enc;
  if (body) {
    enc.present = true;
    enc.bytes = to_text(*body);
    // A body of exactly 32000 bytes still goes plain; 32001 is the first size to be compressed.
    if (enc.bytes.size() > kGzipFrom) {
      enc.bytes = gzip_bytes(enc.bytes);
      enc.gzip = true;
    }
  }
  double t = timeout_s ? *timeout_s : timeout_;
  if (!enc.gzip) return send(method, path, enc, t, headers);
  try {
    return send(method, path, enc, t, headers);
  } catch (const ApiError& e) {
    // Only a refusal of the compression itself leads to a second send; any other error passes up,
    // so the request isn't repeated for it.
    if (!gzip_refused(e)) throw;
  }
  // The text is encoded again because the gzip bytes replaced it. This send reads the base address
  // afresh, so it follows a move announced with the refusal, and it gets the full time-out again.
  Encoded plain;
  plain.present = true;
  plain.bytes = to_text(*body);
  return send(method, path, plain, t, headers);
}

Json CrewCentre::send(std::string_view method, std::string_view path, const Encoded& body,
                      double timeout_s, const Headers& extra) {
  // The URL, the move check and the host check below must all refer to the same base, even if
  // another thread moves the server meanwhile.
  const std::string base = base_url();  // read once per request
  detail::Call call;
  call.identity = &identity_;
  call.timeout_s = timeout_s;
  call.method = std::string(method);
  call.url = base + std::string(path);
  for (const auto& h : extra) call.headers.push_back(h);
  call.set_header("Authorization", "Bearer " + api_key_);
  call.set_header("Content-Type", "application/json");
  call.set_header("User-Agent", identity_.user_agent());
  std::string machine = identity_.machine_id();
  if (!machine.empty()) call.set_header("X-Norvane-Machine", machine);
  if (body.gzip) call.set_header("Content-Encoding", "gzip");
  // The call holds only a pointer, so the body must outlive the exchange; null means no body at
  // all.
  call.body = body.present ? &body.bytes : nullptr;

  // Every answer's body, a redirect's too, is read within the ceiling; only the last one's is kept.
  std::string received;
  call.on_head = [&](const detail::Answer& a) {
    received.clear();
    // An announced length above 32 MiB is refused before any of the body is stored.
    if (static_cast<std::size_t>(a.content_length()) > kAnswerMaxBytes)
      throw ApiError(502, "The crew centre's answer is too large.");
  };
  call.on_data = [&](const char* data, std::size_t n) {
    // Counts the bytes that really arrive, which also covers an answer that announces no length or
    // a wrong one.
    if (received.size() + n > kAnswerMaxBytes)
      throw ApiError(502, "The crew centre's answer is too large.");
    received.append(data, n);
  };

  detail::Exchange ex = detail::follow_redirects(call, detail::crew_policy(false));
  // A broken answer is dropped before its headers or body are used, so it neither moves the server
  // nor gets decoded as if complete.
  if (!ex.broken.empty()) throw ApiError(502, std::string(kBrokenAnswer) + ex.broken + ").");
  const detail::Answer& a = ex.answer;
  // Runs before the status is looked at, so an error answer can announce a move too.
  follow_move(a.header("X-Norvane-Address"), a.url, base);
  if (a.status >= 200 && a.status < 300) {
    if (received.empty()) return Json::object();
    if (auto j = decode(received)) return std::move(*j);
    // A success that isn't JSON came from something else: a different final host suggests a
    // sign-in page, the same host something in between.
    if (split_url(a.url).host != split_url(base).host)
      throw ApiError(
          502,
          "The answer wasn't from the crew centre (a Wi-Fi sign-in page?). Check your internet "
          "connection.");
    throw Blocked(
        502, "A firewall or a proxy stopped the request; the answer wasn't from the crew centre.");
  }
  int status = static_cast<int>(a.status);
  // An error body nested too deeply raises decode's own 502 here, in place of the answer's status.
  std::optional<Json> j = received.empty() ? std::nullopt : decode(received);
  if (j && j->is_object()) {
    // The message is taken out before the map is moved into the error, where gzip_refused later
    // reads its `detail`.
    std::string message = j->contains("detail") ? detail_text((*j)["detail"]) : a.reason;
    throw ApiError(status, message, std::move(*j));
  }
  // JSON that isn't a map carries no usable detail, yet it doesn't count as a block page, so a
  // plain ApiError is raised.
  if (j) throw ApiError(status, a.reason, Json::object());
  // Reached with an empty or non-JSON body. A 403 with an HTML page becomes Blocked, while 404,
  // 405, 413 and 5xx stay ordinary errors. An empty 304 also becomes Blocked, with its status
  // kept.
  if (status < 500 && status != 404 && status != 405 && status != 413)
    throw Blocked(status,
                  "A firewall or a proxy stopped the request (" + a.reason +
                      "); the answer wasn't from the crew centre.",
                  Json::object());
  throw ApiError(status, a.reason, Json::object());
}

}  // namespace acars::crewcentre
