// The crew-centre request core over libcurl: our own redirect loop, the stall
// time-out, the answer ceilings, the error mapping and the server move.
#include "acars/crewcentre/api.hpp"

#include <curl/curl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <vector>

namespace acars::crewcentre {
namespace {

// ---------------------------------------------------------------- small text helpers

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ieq(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

std::string_view trim(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

std::string strip_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ieq(s.substr(0, prefix.size()), prefix);
}

// ---------------------------------------------------------------- address parts

// The parts of an absolute address as written (the port text kept, empty when none).
struct UrlParts {
  bool ok = false;
  std::string scheme;  // lower case
  std::string user;    // user information, empty when none
  bool has_user = false;
  std::string host;    // lower case
  std::string port;    // as written, empty when none
  bool port_ok = true;
  std::string path;    // from the first "/" up to "?" or "#"
  bool has_query = false;
  bool has_fragment = false;
};

UrlParts split_url(std::string_view url) {
  UrlParts p;
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return p;
  p.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    p.has_user = true;
    p.user = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view hostport = authority;
  std::string_view port;
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return p;
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return p;
      port = after.substr(1);
      p.port = std::string(port);
    }
    hostport = hostport.substr(0, close + 1);
  } else {
    auto c = hostport.rfind(':');
    if (c != std::string_view::npos) {
      port = hostport.substr(c + 1);
      p.port = std::string(port);
      hostport = hostport.substr(0, c);
    }
  }
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      p.port_ok = false;
    else if (std::stoi(std::string(port)) > 65535)
      p.port_ok = false;
  }
  p.host = lower(hostport);
  auto q = tail.find_first_of("?#");
  p.path = std::string(tail.substr(0, q));
  if (q != std::string_view::npos) {
    p.has_query = tail.find('?') != std::string_view::npos &&
                  (tail.find('#') == std::string_view::npos || tail.find('?') < tail.find('#'));
    p.has_fragment = tail.find('#') != std::string_view::npos;
  }
  p.ok = true;
  return p;
}

// The address rule of crew-centre addresses: https with a host, or http on loopback without a user part.
bool local_or_https(const UrlParts& p) {
  if (!p.ok || p.host.empty()) return false;
  if (p.scheme == "https") return true;
  return p.scheme == "http" && !p.has_user && (p.host == "127.0.0.1" || p.host == "localhost");
}

// `target` resolved against `base` (RFC 3986), through libcurl's URL parser; empty on failure.
std::string resolve_url(const std::string& base, const std::string& target) {
  if (target.empty()) return base.substr(0, base.find('#'));
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, target.c_str(), 0) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK && s) out = s;
    curl_free(s);
  }
  curl_url_cleanup(u);
  return out;
}

std::string without_fragment(std::string_view url) {
  auto h = url.find('#');
  return std::string(url.substr(0, h));
}

// ---------------------------------------------------------------- libcurl plumbing

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle per thread keeps its connections alive between requests.
struct ThreadHandle {
  CURL* h = nullptr;
  bool busy = false;
  ~ThreadHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

class Handle {
 public:
  Handle() {
    global_init();
    thread_local ThreadHandle th;
    if (!th.busy) {
      if (!th.h) th.h = curl_easy_init();
      else curl_easy_reset(th.h);
      h_ = th.h;
      th_ = &th;
      th.busy = true;
    } else {
      h_ = curl_easy_init();
      own_ = true;
    }
    if (!h_) throw ConnectionError("the network library could not start");
  }
  ~Handle() {
    if (own_) curl_easy_cleanup(h_);
    else if (th_) th_->busy = false;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CURL* get() const { return h_; }

 private:
  CURL* h_ = nullptr;
  ThreadHandle* th_ = nullptr;
  bool own_ = false;
};

struct Curlist {
  curl_slist* l = nullptr;
  ~Curlist() {
    if (l) curl_slist_free_all(l);
  }
  void add(const std::string& s) {
    curl_slist* n = curl_slist_append(l, s.c_str());
    if (!n) throw std::bad_alloc();
    l = n;
  }
};

// The head of one answer.
struct Answer {
  long status = 0;
  std::string reason;
  Headers headers;
  std::string url;  // the address that answered

  std::string header(std::string_view name) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
      if (ieq(it->first, name)) return it->second;
    return {};
  }
  bool has_header(std::string_view name) const {
    for (const auto& h : headers)
      if (ieq(h.first, name)) return true;
    return false;
  }
};

// A broken exchange: the connection closed, a malformed answer or a body cut short.
struct Broken {
  std::string kind;
};

struct Call {
  std::string method = "GET";
  std::string url;
  Headers headers;
  const std::string* body = nullptr;
  double timeout_s = 15;
  const ClientIdentity* identity = nullptr;
  // Called once the head is in, before any body byte; may throw to stop the transfer.
  std::function<void(const Answer&)> on_head;
  // Called with body bytes; may throw to stop the transfer.
  std::function<void(const char*, std::size_t)> on_data;
};

struct Context {
  Call* call = nullptr;
  Answer answer;
  bool head_done = false;
  std::exception_ptr failure;
  std::size_t upload_pos = 0;
  std::chrono::steady_clock::time_point last_activity;
  curl_off_t last_dl = -1;
  curl_off_t last_ul = -1;
  bool timed_out = false;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* cx = static_cast<Context*>(user);
  std::string_view line(data, size * n);
  cx->last_activity = std::chrono::steady_clock::now();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an informational answer before it is forgotten.
    cx->answer.headers.clear();
    cx->answer.reason.clear();
    std::string_view rest = trim(line);
    auto sp = rest.find(' ');
    if (sp != std::string_view::npos) {
      rest.remove_prefix(sp + 1);
      auto sp2 = rest.find(' ');
      cx->answer.reason = sp2 == std::string_view::npos ? std::string{} : std::string(trim(rest.substr(sp2 + 1)));
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    cx->answer.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
  return size * n;
}

void finish_head(Context* cx, CURL* h) {
  if (cx->head_done) return;
  cx->head_done = true;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &cx->answer.status);
  char* eff = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
  cx->answer.url = eff ? eff : cx->call->url;
  if (cx->call->on_head) cx->call->on_head(cx->answer);
}

struct WriteUser {
  Context* cx;
  CURL* h;
};

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* wu = static_cast<WriteUser*>(user);
  Context* cx = wu->cx;
  cx->last_activity = std::chrono::steady_clock::now();
  try {
    finish_head(cx, wu->h);
    if (cx->call->on_data) cx->call->on_data(data, size * n);
  } catch (...) {
    cx->failure = std::current_exception();
    return 0;
  }
  return size * n;
}

size_t on_read(char* buf, size_t size, size_t n, void* user) {
  auto* cx = static_cast<Context*>(user);
  const std::string& body = *cx->call->body;
  size_t left = body.size() - cx->upload_pos;
  size_t take = std::min(left, size * n);
  std::memcpy(buf, body.data() + cx->upload_pos, take);
  cx->upload_pos += take;
  return take;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* cx = static_cast<Context*>(user);
  auto now = std::chrono::steady_clock::now();
  if (dlnow != cx->last_dl || ulnow != cx->last_ul) {
    cx->last_dl = dlnow;
    cx->last_ul = ulnow;
    cx->last_activity = now;
    return 0;
  }
  double idle = std::chrono::duration<double>(now - cx->last_activity).count();
  if (idle > cx->call->timeout_s) {
    cx->timed_out = true;
    return 1;
  }
  return 0;
}

std::string broken_kind(CURLcode rc) {
  switch (rc) {
    case CURLE_GOT_NOTHING: return "closed without an answer";
    case CURLE_PARTIAL_FILE: return "answer cut short";
    case CURLE_WEIRD_SERVER_REPLY: return "malformed answer";
    case CURLE_RECV_ERROR: return "connection reset";
    case CURLE_BAD_CONTENT_ENCODING: return "bad content encoding";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "protocol error";
    default: return {};
  }
}

// One exchange, no redirect followed. Throws ConnectionError for network failures,
// Broken for a broken exchange, or whatever on_head / on_data threw.
Answer perform(Call& call) {
  Handle handle;
  CURL* h = handle.get();
  Context cx;
  cx.call = &call;
  cx.last_activity = std::chrono::steady_clock::now();
  WriteUser wu{&cx, h};
  const ClientIdentity& id = *call.identity;
  if (id.trace) id.trace(RequestTrace{call.method, call.url, call.timeout_s});

  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  (id.tls ? id.tls : TLS())->apply(h);
  long connect_ms = static_cast<long>(std::max(1.0, call.timeout_s * 1000.0));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cx);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &cx);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &wu);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);
  // No Accept-Encoding: answers come as sent.
  Curlist connect_to;
  for (const auto& c : id.connect_to) connect_to.add(c);
  if (connect_to.l) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.l);

  Curlist hdrs;
  for (const auto& [k, v] : call.headers) hdrs.add(v.empty() ? k + ";" : k + ": " + v);
  // libcurl's own extras are left out: only our headers go.
  hdrs.add("Accept:");
  hdrs.add("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs.l);

  if (call.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (call.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  if (call.body) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &cx);
    if (call.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);

  if (cx.failure) std::rethrow_exception(cx.failure);
  if (rc == CURLE_OK) {
    finish_head(&cx, h);  // an answer without a body
    if (cx.failure) std::rethrow_exception(cx.failure);
    return cx.answer;
  }
  if (cx.timed_out || rc == CURLE_OPERATION_TIMEDOUT) throw ConnectionError("timed out", ETIMEDOUT);
  std::string kind = broken_kind(rc);
  // Bytes that are no HTTP status line come back as "HTTP/0.9".
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && std::strstr(errbuf, "HTTP/0.9")) kind = "malformed answer";
  if (!kind.empty()) throw Broken{kind};
  std::string msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  int err = rc == CURLE_COULDNT_CONNECT ? ECONNREFUSED : 0;
  throw ConnectionError(msg, err);
}

// ---------------------------------------------------------------- JSON helpers

// How deeply `text` nests, strings skipped; stops counting past `limit`.
int json_depth(std::string_view text, int limit) {
  int depth = 0, most = 0;
  bool in_str = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_str) {
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
      continue;
    }
    if (c == '"') in_str = true;
    else if (c == '[' || c == '{') {
      most = std::max(most, ++depth);
      if (most > limit) return most;
    } else if (c == ']' || c == '}')
      --depth;
  }
  return most;
}

// The answer body as JSON; nullopt when it is not JSON. ApiError 502 when nested too deeply.
std::optional<Json> decode(const std::string& body) {
  if (json_depth(body, ANSWER_MAX_DEPTH) > ANSWER_MAX_DEPTH)
    throw ApiError(502, "The crew centre's answer is nested too deeply.");
  try {
    return loads(body, ANSWER_MAX_DEPTH);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string gzip_bytes(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip failed");
  return out;
}

// The text of a `detail`: a text as is; a refusal list from loc, type and msg only.
std::string detail_text(const Json& detail) {
  if (detail.is_string()) return detail.get<std::string>();
  if (detail.is_array()) {
    std::string out;
    int shown = 0;
    for (const auto& e : detail) {
      if (!e.is_object()) continue;
      if (shown == 20) {
        out += "; …";
        break;
      }
      std::string where;
      if (e.contains("loc") && e["loc"].is_array()) {
        for (const auto& part : e["loc"]) {
          if (!where.empty()) where += ".";
          if (part.is_string()) where += part.get<std::string>();
          else if (is_int(part)) where += dumps(part);
          else where += "?";
        }
      }
      std::string line = where.empty() ? std::string("body") : where;
      if (e.contains("msg") && e["msg"].is_string()) line += ": " + e["msg"].get<std::string>();
      if (e.contains("type") && e["type"].is_string()) line += " (" + e["type"].get<std::string>() + ")";
      if (!out.empty()) out += "; ";
      out += line;
      ++shown;
    }
    return out.empty() ? dumps(detail) : out;
  }
  return dumps(detail);
}

// The crew centre refuses compressed bodies.
bool gzip_refused(const ApiError& e) {
  const Json& d = e.data();
  if (e.status() == 415) return true;
  if (e.status() == 400) {
    if (dynamic_cast<const Blocked*>(&e)) return true;
    if (d.is_object() && d.contains("detail")) {
      std::string text = lower(detail_text(d["detail"]));
      if (text.find("gzip") != std::string::npos) return true;
    }
    return false;
  }
  if (e.status() == 422 && d.is_object() && d.contains("detail") && d["detail"].is_array()) {
    for (const auto& entry : d["detail"])
      if (entry.is_object() && entry.contains("type") && entry["type"] == "json_invalid") return true;
  }
  return false;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The parts of a redirect target as the Location wrote it (the resolver may drop a default port).
UrlParts target_parts(const UrlParts& from, const std::string& location, const std::string& resolved) {
  std::string_view loc = trim(location);
  if (loc.find("://") != std::string_view::npos) {
    UrlParts p = split_url(loc);
    if (p.ok) return p;
  } else if (loc.rfind("//", 0) == 0) {
    UrlParts p = split_url(from.scheme + ":" + std::string(loc));
    if (p.ok) return p;
  }
  return split_url(resolved);
}

// Whether Authorization must be dropped going from `from` to `to`.
bool crosses_origin(const UrlParts& from, const UrlParts& to) {
  if (from.host != to.host) return true;  // both already lower case
  if (from.port != to.port) return true;  // an explicit port differs from none
  return from.scheme == "https" && to.scheme != "https";
}

std::int64_t content_length(const Answer& a) {
  std::string v(trim(a.header("Content-Length")));
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) || v.size() > 18)
    return 0;
  return std::stoll(v);
}

void drop_header(Call& call, std::string_view name) {
  call.headers.erase(std::remove_if(call.headers.begin(), call.headers.end(),
                                    [&](const auto& h) { return ieq(h.first, name); }),
                     call.headers.end());
}

// Where a crew-centre redirect leads, checked against the address rule; drops
// Authorization from `call` when the hop crosses to another server.
std::string crew_redirect_target(Call& call, const Answer& a) {
  std::string next = resolve_url(call.url, a.header("Location"));
  UrlParts from = split_url(call.url);
  UrlParts to = target_parts(from, a.header("Location"), next);
  if (next.empty() || !local_or_https(to))
    throw ApiError(static_cast<int>(a.status), "the answer redirects to an address that isn't https");
  if (crosses_origin(from, to)) drop_header(call, "Authorization");
  return next;
}

const std::string kBrokenAnswer = "The connection broke during the answer (";
const std::string kBrokenDownload = "The connection broke during the download (";

std::vector<char> read_file_bytes(const std::filesystem::path& p, std::size_t max_bytes) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::vector<char> out;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    out.insert(out.end(), buf, buf + in.gcount());
    if (out.size() > max_bytes) return {};
  }
  return out;
}

std::filesystem::path program_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

// ---------------------------------------------------------------- TLS

std::shared_ptr<const Tls> Tls::system_only() { return std::make_shared<const Tls>(); }

std::shared_ptr<const Tls> Tls::with_bundle(const std::filesystem::path& bundle) {
  auto tls = std::make_shared<Tls>();
  constexpr std::size_t kMaxPem = std::size_t{16} << 20;
  auto extra = read_file_bytes(bundle, kMaxPem);
  std::string extra_text(extra.begin(), extra.end());
  if (extra_text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return tls;
  // libcurl would load either a file or a blob as the store; the blob carries both so
  // the bundle is added to the system's certificates, not put in their place.
  global_init();
  std::string system_path = "/etc/ssl/certs/ca-certificates.crt";
  if (CURL* h = curl_easy_init()) {
    char* def = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CAINFO, &def) == CURLE_OK && def) system_path = def;
    curl_easy_cleanup(h);
  }
  auto sys = read_file_bytes(system_path, kMaxPem);
  std::string blob(sys.begin(), sys.end());
  if (!blob.empty() && blob.back() != '\n') blob += '\n';
  blob += extra_text;
  if (blob.back() != '\n') blob += '\n';
  tls->blob_ = std::move(blob);
  return tls;
}

void Tls::apply(void* curl_handle) const {
  CURL* h = static_cast<CURL*>(curl_handle);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (blob_.empty()) return;
  curl_blob b{const_cast<char*>(blob_.data()), blob_.size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &b);
  // The blob already holds the system bundle; loading the file again would only cost time.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
}

std::shared_ptr<const Tls> TLS() {
  static const std::shared_ptr<const Tls> shared = Tls::with_bundle(program_folder() / CA_BUNDLE_NAME);
  return shared;
}

std::string ClientIdentity::machine_id() const noexcept {
  if (!machine) return {};
  try {
    return machine();
  } catch (...) {
    return {};
  }
}

// ---------------------------------------------------------------- CrewCentre core

CrewCentre::CrewCentre(std::string base_url, std::string api_key, ClientIdentity identity, double timeout_s,
                       OnMove on_move)
    : base_url_(strip_slashes(base_url)),
      api_key_(std::move(api_key)),
      timeout_(timeout_s),
      on_move_(std::move(on_move)),
      identity_(std::move(identity)) {}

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

bool CrewCentre::same_server(std::string_view address) const {
  std::string a = strip_slashes(address);
  std::lock_guard lock(mu_);
  return a == base_url_ || old_urls_.count(a) > 0;
}

bool same_server(const CrewCentre& api, std::string_view url) { return api.same_server(url); }

void CrewCentre::follow_move(const std::string& announced, const std::string& landed_url,
                             const std::string& asked_base) {
  UrlParts base = split_url(asked_base);
  if (!landed_url.empty()) {
    UrlParts landed = split_url(landed_url);
    if (landed.host.empty() || base.host.empty() || landed.host != base.host || landed.port != base.port) return;
  }
  std::string value = strip_slashes(trim(announced));
  if (value.empty()) return;
  UrlParts to = split_url(value);
  if (!to.port_ok) return;
  if (value.rfind("https://", 0) != 0 || !to.ok) return;
  if (value.find('\\') != std::string::npos) return;
  if (to.has_user || !to.port.empty() || !to.path.empty() || to.has_query || to.has_fragment) return;
  if (value.find(':', 8) != std::string::npos) return;  // a bare "host:" is a port too
  bool ours = false;
  for (std::string_view h : MOVE_HOSTS) {
    if (to.host == h) ours = true;
    else if (to.host.size() > h.size() + 1 && to.host.compare(to.host.size() - h.size(), h.size(), h) == 0 &&
             to.host[to.host.size() - h.size() - 1] == '.')
      ours = true;
  }
  if (!ours) return;
  {
    std::lock_guard lock(mu_);
    if (value == base_url_) return;
    old_urls_.insert(base_url_);
    base_url_ = value;
  }
  if (on_move_) {
    try {
      on_move_(value);
    } catch (...) {
      // A failing listener never fails the request.
    }
  }
}

Json CrewCentre::_request(std::string_view method, std::string_view path, const std::optional<Json>& body,
                          std::optional<double> timeout_s, const Headers& headers) {
  Encoded enc;
  if (body) {
    enc.present = true;
    enc.bytes = dumps(*body);
    if (enc.bytes.size() > GZIP_FROM) {
      enc.bytes = gzip_bytes(enc.bytes);
      enc.gzip = true;
    }
  }
  double t = timeout_s ? *timeout_s : timeout_;
  if (!enc.gzip) return send(method, path, enc, t, headers);
  try {
    return send(method, path, enc, t, headers);
  } catch (const ApiError& e) {
    if (!gzip_refused(e)) throw;
  }
  Encoded plain;
  plain.present = true;
  plain.bytes = dumps(*body);
  return send(method, path, plain, t, headers);
}

Json CrewCentre::send(std::string_view method, std::string_view path, const Encoded& body, double timeout_s,
                      const Headers& extra) {
  const std::string base = base_url();  // read once per request
  Call call;
  call.identity = &identity_;
  call.timeout_s = timeout_s;
  call.method = std::string(method);
  call.url = base + std::string(path);
  for (const auto& h : extra) call.headers.push_back(h);
  auto set_header = [&](const std::string& name, const std::string& value) {
    drop_header(call, name);
    call.headers.emplace_back(name, value);
  };
  set_header("Authorization", "Bearer " + api_key_);
  set_header("Content-Type", "application/json");
  set_header("User-Agent", identity_.user_agent());
  std::string machine = identity_.machine_id();
  if (!machine.empty()) set_header("X-Norvane-Machine", machine);
  if (body.gzip) set_header("Content-Encoding", "gzip");
  std::string payload = body.bytes;
  bool has_body = body.present;

  std::string received;
  call.on_head = [&](const Answer& a) {
    if (static_cast<std::size_t>(content_length(a)) > ANSWER_MAX_BYTES)
      throw ApiError(502, "The crew centre's answer is too large.");
  };
  call.on_data = [&](const char* data, std::size_t n) {
    if (received.size() + n > ANSWER_MAX_BYTES) throw ApiError(502, "The crew centre's answer is too large.");
    received.append(data, n);
  };

  for (int hop = 0;; ++hop) {
    received.clear();
    call.body = has_body ? &payload : nullptr;
    Answer a;
    try {
      a = perform(call);
    } catch (const Broken& b) {
      throw ApiError(502, kBrokenAnswer + b.kind + ").");
    }
    if (is_redirect(a.status) && a.has_header("Location")) {
      if (hop == CREW_MAX_REDIRECTS) throw ApiError(508, "The crew centre redirects too many times.");
      std::string next = crew_redirect_target(call, a);
      bool to_get = a.status == 303 ? call.method != "HEAD" : (a.status == 301 || a.status == 302) && call.method == "POST";
      if (to_get) {
        call.method = "GET";
        has_body = false;
        drop_header(call, "Content-Encoding");
      }
      call.url = next;
      continue;
    }
    follow_move(a.header("X-Norvane-Address"), a.url, base);
    if (a.status >= 200 && a.status < 300) {
      if (received.empty()) return Json::object();
      if (auto j = decode(received)) return std::move(*j);
      UrlParts asked = split_url(base), landed = split_url(a.url);
      if (landed.host != asked.host)
        throw ApiError(502,
                       "The answer wasn't from the crew centre (a Wi-Fi sign-in page?). Check your internet "
                       "connection.");
      throw Blocked(502, "A firewall or a proxy stopped the request; the answer wasn't from the crew centre.");
    }
    int status = static_cast<int>(a.status);
    std::optional<Json> j = received.empty() ? std::nullopt : decode(received);
    if (j && j->is_object()) {
      std::string message = j->contains("detail") ? detail_text((*j)["detail"]) : a.reason;
      throw ApiError(status, message, std::move(*j));
    }
    if (j) throw ApiError(status, a.reason, Json::object());
    if (status < 500 && status != 404 && status != 405 && status != 413)
      throw Blocked(status,
                    "A firewall or a proxy stopped the request (" + a.reason +
                        "); the answer wasn't from the crew centre.",
                    Json::object());
    throw ApiError(status, a.reason, Json::object());
  }
}

// ---------------------------------------------------------------- downloads

void CrewCentre::download(std::string_view path, std::ostream& dest, const Progress& progress, std::size_t chunk,
                          std::optional<std::int64_t> max_bytes) {
  std::int64_t limit = DOWNLOAD_MAX_BYTES;
  if (max_bytes) limit = std::clamp<std::int64_t>(*max_bytes, 0, DOWNLOAD_MAX_BYTES);
  if (!crew_path_ok(path)) throw ApiError(400, "the download's address isn't on the crew centre");
  if (chunk == 0) chunk = DOWNLOAD_CHUNK;

  const std::string base = base_url();
  Call call;
  call.identity = &identity_;
  call.timeout_s = 60;
  call.url = base + std::string(path);
  call.headers = {{"Authorization", "Bearer " + api_key_}, {"User-Agent", identity_.user_agent()}};
  std::string machine = identity_.machine_id();
  if (!machine.empty()) call.headers.emplace_back("X-Norvane-Machine", machine);

  std::int64_t done = 0, total = 0;
  std::string buf;
  auto flush = [&] {
    if (buf.empty()) return;
    dest.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (!dest) throw OSError("the download could not be written", EIO);
    buf.clear();
    if (progress) progress(done, total);
  };
  bool ok_status = false;
  call.on_head = [&](const Answer& a) {
    if (is_redirect(a.status) && a.has_header("Location")) throw a;  // handled by the loop below
    follow_move(a.header("X-Norvane-Address"), a.url, base);
    if (a.status < 200 || a.status >= 300) throw ApiError(static_cast<int>(a.status), a.reason);
    ok_status = true;
    total = content_length(a);
    if (total > limit) throw ApiError(413, "the download is too large (" + std::to_string(total) + " bytes)");
  };
  call.on_data = [&](const char* data, std::size_t n) {
    while (n > 0) {
      std::size_t take = std::min(n, chunk - buf.size());
      if (done + static_cast<std::int64_t>(take) > limit) throw ApiError(413, "the download is too large");
      buf.append(data, take);
      done += static_cast<std::int64_t>(take);
      data += take;
      n -= take;
      if (buf.size() == chunk) flush();
    }
  };
  for (int hop = 0;; ++hop) {
    ok_status = false;
    try {
      perform(call);
    } catch (const Broken& b) {
      // A body shorter than announced is the short-download case below.
      if (!(ok_status && total > 0 && done < total)) throw ApiError(502, kBrokenDownload + b.kind + ").");
    } catch (const Answer& a) {
      if (hop == CREW_MAX_REDIRECTS) throw ApiError(508, "The crew centre redirects too many times.");
      std::string next = crew_redirect_target(call, a);
      call.url = next;
      continue;
    }
    break;
  }
  flush();
  if (total > 0 && done < total)
    throw ApiError(502, "The download didn't finish (" + std::to_string(done) + " of " + std::to_string(total) +
                            " bytes).");
}

bool crew_path_ok(std::string_view path) noexcept {
  if (path.empty() || path[0] != '/' || path.rfind("//", 0) == 0) return false;
  return std::none_of(path.begin(), path.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 32 || u == 127 || c == '\\';
  });
}

bool external_url_ok(std::string_view url) {
  if (url.empty() || url.size() > EXTERNAL_URL_MAX) return false;
  if (!starts_with_ci(url, "https://")) return false;
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u == 127 || c == '\\') return false;
  }
  // Characters, not bytes, count against the length.
  std::size_t chars = 0;
  for (char c : url)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  if (chars > EXTERNAL_URL_MAX) return false;
  UrlParts p = split_url(url);
  if (!p.ok || !p.port_ok || p.scheme != "https" || p.has_user) return false;
  const std::string& host = p.host;
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    std::string_view label = std::string_view(host).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return true;
}

void download_external(std::string_view url, std::ostream& dest, std::int64_t max_bytes,
                       const ClientIdentity& identity, std::size_t chunk, double timeout_s) {
  if (!external_url_ok(url)) throw ApiError(400, "the link isn't a valid https address");
  const std::int64_t limit = std::clamp<std::int64_t>(max_bytes, 0, DOWNLOAD_MAX_BYTES);
  if (chunk == 0) chunk = DOWNLOAD_CHUNK;
  std::string current(url);
  Call call;
  call.identity = &identity;
  call.timeout_s = timeout_s;
  call.headers = {{"User-Agent", identity.user_agent()}};

  std::int64_t done = 0;
  bool ok_status = false;
  bool first_chunk = true;
  std::string buf;
  auto flush = [&] {
    if (buf.empty()) return;
    dest.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (!dest) throw OSError("the download could not be written", EIO);
    buf.clear();
  };
  call.on_head = [&](const Answer& a) {
    if (is_redirect(a.status)) throw a;
    if (a.status < 200 || a.status >= 300) throw ApiError(static_cast<int>(a.status), a.reason);
    std::string media = a.header("Content-Type");
    media = lower(trim(std::string_view(media).substr(0, media.find(';'))));
    if (media == "text/html" || media == "application/xhtml+xml")
      throw WebPageNotFile(415, "the link opens a web page, not the file");
    std::int64_t total = content_length(a);
    if (total > limit) throw ApiError(413, "the file is larger than expected (" + std::to_string(total) + " bytes)");
    ok_status = true;
  };
  call.on_data = [&](const char* data, std::size_t n) {
    if (first_chunk && n > 0) {
      std::string_view s(data, n);
      auto lead = s.find_first_not_of(" \t\r\n\f\v");
      if (lead != std::string_view::npos) {
        first_chunk = false;
        if (s[lead] == '<') throw WebPageNotFile(415, "the link opens a web page, not the file");
      }
    }
    if (done + static_cast<std::int64_t>(n) > limit) throw ApiError(413, "the file is larger than expected");
    while (n > 0) {
      std::size_t take = std::min(n, chunk - buf.size());
      buf.append(data, take);
      done += static_cast<std::int64_t>(take);
      data += take;
      n -= take;
      if (buf.size() == chunk) flush();
    }
  };
  for (int request = 0; request <= EXTERNAL_MAX_REDIRECTS; ++request) {
    call.url = without_fragment(current);
    ok_status = false;
    try {
      perform(call);
    } catch (const Broken& b) {
      // A body cut short is the early-end case below.
      if (!ok_status) throw ApiError(502, kBrokenDownload + b.kind + ").");
    } catch (const Answer& a) {
      std::string next = resolve_url(call.url, a.header("Location"));
      if (next.empty() || !external_url_ok(next))
        throw ApiError(static_cast<int>(a.status), "the link redirects to an address that isn't https");
      current = next;
      continue;
    }
    flush();
    if (done < limit)
      throw ApiError(502, "the file ended early (" + std::to_string(done) + " of " + std::to_string(limit) +
                              " bytes)");
    return;
  }
  throw ApiError(508, "the link redirects too many times");
}

// ---------------------------------------------------------------- PIREP budget

namespace {

// Bytes of `text` gzip-compressed at level 6 (the output is counted, not kept).
std::size_t gzip_text_size(std::string_view text) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::array<Bytef, 65536> scratch;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  int rc;
  do {
    zs.next_out = scratch.data();
    zs.avail_out = static_cast<uInt>(scratch.size());
    rc = deflate(&zs, Z_FINISH);
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  std::size_t n = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip failed");
  return n;
}

}  // namespace

std::size_t gzip_size(const Json& record) { return gzip_text_size(dumps(record)); }

namespace {

// Seconds of a "YYYY-MM-DDTHH:MM:SSZ" stamp (fractions allowed); nullopt otherwise.
std::optional<double> stamp_seconds(const Json& at) {
  if (!at.is_string()) return std::nullopt;
  const std::string& s = at.get_ref<const std::string&>();
  if (s.size() < 20 || s.back() != 'Z' || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t len, int& out) {
    out = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  double frac = 0;
  if (s.size() > 20) {
    if (s[19] != '.') return std::nullopt;
    double scale = 0.1;
    for (std::size_t i = 20; i + 1 < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      frac += (s[i] - '0') * scale;
      scale /= 10;
    }
  }
  // Days from the civil date (proleptic Gregorian).
  int yy = y - (mo <= 2);
  int era = (yy >= 0 ? yy : yy - 399) / 400;
  unsigned yoe = static_cast<unsigned>(yy - era * 400);
  unsigned doy = (153 * static_cast<unsigned>(mo + (mo > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long long days = static_cast<long long>(era) * 146097 + static_cast<long long>(doe) - 719468;
  return static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + se + frac;
}

const Json& phase_of(const Json& point) {
  static const Json none;
  if (point.is_object()) {
    auto it = point.find("phase");
    if (it != point.end()) return *it;
  }
  return none;
}

}  // namespace

Json thin_track(const Json& points) {
  constexpr double kThinSeconds = 30;
  Json kept = Json::array();
  if (!points.is_array()) return kept;
  std::optional<double> last_kept;
  bool have_last = false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Json& p = points[i];
    std::optional<double> t = p.is_object() && p.contains("at") ? stamp_seconds(p["at"]) : std::nullopt;
    bool keep = i == 0 || phase_of(p) != phase_of(points[i - 1]) || !t || (have_last && !last_kept) ||
                (last_kept && *t - *last_kept >= kThinSeconds);
    if (keep) {
      kept.push_back(p);
      last_kept = t;
      have_last = true;
    }
  }
  std::size_t n = points.size();
  if (kept.size() > n * 3 / 4) {
    kept = Json::array();
    for (std::size_t i = 0; i < n; ++i)
      if (i % 2 == 0 || (i > 0 && phase_of(points[i]) != phase_of(points[i - 1]))) kept.push_back(points[i]);
  }
  return kept;
}

Json pirep_within_budget(const Json& pirep, std::size_t budget) {
  if (!pirep.is_object()) return pirep;
  auto it = pirep.find("track");
  if (it == pirep.end() || !it->is_array()) return pirep;
  // Each point is written once; every round splices the kept points' texts into
  // the rest of the PIREP, so only the compression is repeated.
  const Json& full = *it;
  std::vector<std::string> point_text;
  point_text.reserve(full.size());
  for (const auto& p : full) point_text.push_back(dumps(p));
  Json shell = pirep;
  shell["track"] = Json::array();
  const std::string shell_text = dumps(shell);
  std::size_t slot = std::string::npos;
  {
    // The empty track's "[]" right after its key; keys are unique in an object.
    std::string key = "\"track\": []";
    std::size_t pos = 0;
    int depth = 0;
    bool in_str = false;
    for (; pos < shell_text.size(); ++pos) {
      char c = shell_text[pos];
      if (in_str) {
        if (c == '\\') ++pos;
        else if (c == '"') in_str = false;
        continue;
      }
      if (depth == 1 && shell_text.compare(pos, key.size(), key) == 0) {
        slot = pos + key.size() - 2;
        break;
      }
      if (c == '"') in_str = true;
      else if (c == '{' || c == '[') ++depth;
      else if (c == '}' || c == ']') --depth;
    }
  }
  if (slot == std::string::npos) {
    if (gzip_size(pirep) <= budget) return pirep;
  }
  std::vector<std::size_t> kept(full.size());
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
  auto size_of = [&](const std::vector<std::size_t>& idx) {
    if (slot == std::string::npos) {
      Json copy = shell;
      for (std::size_t i : idx) copy["track"].push_back(full[i]);
      return gzip_size(copy);
    }
    std::string text;
    text.reserve(shell_text.size() + idx.size() * 200);
    text.append(shell_text, 0, slot);
    text += '[';
    for (std::size_t k = 0; k < idx.size(); ++k) {
      if (k) text += ", ";
      text += point_text[idx[k]];
    }
    text += ']';
    text.append(shell_text, slot + 2, std::string::npos);
    return gzip_text_size(text);
  };
  if (slot != std::string::npos && size_of(kept) <= budget) return pirep;
  bool changed = false;
  for (int round = 0; round < 8; ++round) {
    std::size_t n = kept.size();
    std::size_t half = n / 2;
    Json first = Json::array();
    for (std::size_t i = 0; i < half; ++i) {
      Json p = full[kept[i]];
      // The index rides along so that the surviving points can be found again.
      if (p.is_object()) p["\x01i"] = kept[i];
      first.push_back(std::move(p));
    }
    Json thinned = thin_track(first);
    std::vector<std::size_t> next;
    next.reserve(n);
    for (const auto& p : thinned) {
      auto f = p.is_object() ? p.find("\x01i") : p.end();
      if (f != p.end()) {
        next.push_back(f->get<std::size_t>());
      } else {
        // A point that is not an object: find it by position among the non-objects.
        for (std::size_t i = 0; i < half; ++i)
          if (first[i] == p && std::find(next.begin(), next.end(), kept[i]) == next.end()) {
            next.push_back(kept[i]);
            break;
          }
      }
    }
    for (std::size_t i = half; i < n; ++i) next.push_back(kept[i]);
    if (next.size() >= n) break;
    kept = std::move(next);
    changed = true;
    if (size_of(kept) <= budget) break;
  }
  if (!changed) return pirep;
  Json out = pirep;
  Json track = Json::array();
  for (std::size_t i : kept) track.push_back(full[i]);
  out["track"] = std::move(track);
  return out;
}

std::int64_t whole_id(const Json& id) {
  if (id.is_number_integer()) {
    if (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      throw ValueError("the id isn't a whole number");
    return id.get<std::int64_t>();
  }
  if (id.is_number_float()) {
    double v = id.get<double>();
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
    throw ValueError("the id isn't a whole number");
  }
  if (id.is_string()) {
    std::string_view s = trim(id.get_ref<const std::string&>());
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (!digits.empty() && digits.size() <= 18 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::stoll(std::string(s));
  }
  throw ValueError("the id isn't a whole number");
}

}  // namespace acars::crewcentre
