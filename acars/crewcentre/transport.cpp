// The transport over libcurl: our own redirect driver, the stall time-out and
// the TLS settings.
#include "acars/crewcentre/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

#include "acars/common/files.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/tls_trust.hpp"
#include "acars/crewcentre/url.hpp"

namespace acars::crewcentre {
namespace detail {
namespace {

// ---------------------------------------------------------------- libcurl plumbing

void global_init() {
  // Handles can be made on several threads at once; call_once has libcurl's global setup done
  // once, before the first of them.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle per thread keeps its connections alive between requests.
struct ThreadHandle {
  CURL* h = nullptr;
  // True while a Handle on this thread uses `h`. A request started from inside a callback sees it
  // and takes a handle of its own.
  bool busy = false;
  ~ThreadHandle() { release(); }
  void release() noexcept {
    // A handle in use is left alone. Clearing the pointer makes a second call, such as the
    // destructor's after the thread-end hook, do nothing.
    if (h && !busy) {
      curl_easy_cleanup(h);
      h = nullptr;
    }
  }
  static ThreadHandle& mine() {
    thread_local ThreadHandle th;
    return th;
  }
};

// Borrows the thread's easy handle for one exchange, or makes a private one when that is taken.
// The destructor gives back the first and frees the second.
class Handle {
 public:
  Handle() {
    global_init();
    ThreadHandle& th = ThreadHandle::mine();
    if (!th.busy) {
      if (!th.h) {
        th.h = curl_easy_init();
        // Freed before a daemon thread is counted out: its TLS sessions need the crypto library.
        if (th.h) before_thread_end([] { ThreadHandle::mine().release(); });
      } else {
        // The reset drops every option of the previous request but keeps the live connections, the
        // reason for sharing the handle.
        curl_easy_reset(th.h);
      }
      h_ = th.h;
      th_ = &th;
      th.busy = true;
    } else {
      h_ = curl_easy_init();
      own_ = true;
    }
    if (!h_) throw ConnectionFailure("the network library could not start");
  }
  ~Handle() {
    if (own_)
      curl_easy_cleanup(h_);
    else if (th_)
      th_->busy = false;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CURL* get() const { return h_; }

 private:
  CURL* h_ = nullptr;
  ThreadHandle* th_ = nullptr;
  bool own_ = false;
};

// Owns a libcurl string list. libcurl keeps only the pointer, so the list has to live until the
// transfer is over.
struct Curlist {
  curl_slist* l = nullptr;
  ~Curlist() {
    if (l) curl_slist_free_all(l);
  }
  void add(const std::string& s) {
    // A failed append gives null and leaves the old list whole; keeping `l` until the check lets
    // the destructor still free it.
    curl_slist* n = curl_slist_append(l, s.c_str());
    if (!n) throw std::bad_alloc();
    l = n;
  }
};

bool follows(const RedirectPolicy& policy, const Answer& a) {
  return is_redirect(a.status) && (!policy.needs_location || a.has_header("Location"));
}

// The state of one exchange, shared by the libcurl callbacks and perform. Each hop gets a new one,
// so a body sent again after a redirect starts from its first byte.
struct Context {
  Call* call = nullptr;
  const RedirectPolicy* policy = nullptr;
  Answer answer;
  // The head is a redirect the policy follows.
  bool redirect = false;
  bool head_done = false;
  // An exception must not pass through libcurl's C code, so on_write parks it here and perform
  // throws it again after the transfer.
  std::exception_ptr failure;
  std::size_t upload_pos = 0;
  std::chrono::steady_clock::time_point last_activity;
  // No real count is -1, so the first progress call registers as activity.
  curl_off_t last_dl = -1;
  curl_off_t last_ul = -1;
  bool timed_out = false;
};

// libcurl hands over one header line per call and aborts the transfer unless the full size is
// returned.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* cx = static_cast<Context*>(user);
  std::string_view line(data, size * n);
  cx->last_activity = std::chrono::steady_clock::now();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an informational answer before it is forgotten.
    cx->answer.headers.clear();
    cx->answer.reason.clear();
    // "HTTP/1.1 404 Not Found" loses its first word, then the text after the next space, "Not
    // Found", is the reason. "HTTP/1.1 200" has no second space and gives an empty reason.
    std::string_view rest = strip(line);
    auto sp = rest.find(' ');
    if (sp != std::string_view::npos) {
      rest.remove_prefix(sp + 1);
      auto sp2 = rest.find(' ');
      cx->answer.reason =
          sp2 == std::string_view::npos ? std::string{} : std::string(strip(rest.substr(sp2 + 1)));
    }
    return size * n;
  }
  // Splits at the first colon only, so a URL in a value keeps its own. The blank line that ends
  // the head has no colon and adds nothing.
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    cx->answer.headers.emplace_back(std::string(strip(line.substr(0, colon))),
                                    std::string(strip(line.substr(colon + 1))));
  return size * n;
}

// Runs once per exchange: from on_write at the first body bytes, or from perform when no body
// came. Status and address are read here because libcurl knows them only once the head is in.
void finish_head(Context* cx, CURL* h) {
  if (cx->head_done) return;
  cx->head_done = true;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &cx->answer.status);
  char* eff = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
  cx->answer.url = eff ? eff : cx->call->url;
  cx->redirect = follows(*cx->policy, cx->answer);
  // The caller's on_head never hears of a redirect whose body is skipped.
  if (cx->redirect && cx->policy->skip_body) return;
  if (cx->call->on_head) cx->call->on_head(cx->answer);
}

struct WriteUser {
  Context* cx;
  CURL* h;
};

// Returning 0 for a non-empty block makes libcurl stop with a write error. perform looks at
// `failure` and `redirect` before that code, so a deliberate stop isn't reported as a network
// failure.
size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* wu = static_cast<WriteUser*>(user);
  Context* cx = wu->cx;
  cx->last_activity = std::chrono::steady_clock::now();
  try {
    finish_head(cx, wu->h);
    if (cx->redirect && cx->policy->skip_body) return 0;  // ends the transfer unread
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
  // Gives at most what libcurl's buffer holds; once the body is used up this is 0, which tells
  // libcurl the upload has ended.
  size_t take = std::min(left, size * n);
  std::memcpy(buf, body.data() + cx->upload_pos, take);
  cx->upload_pos += take;
  return take;
}

// The time-out measures silence, not the whole transfer: with timeout_s at 30, a download of ten
// minutes passes as long as no pause exceeds 30 seconds. libcurl also calls this while nothing
// moves, which is how a stall gets noticed.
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
    // libcurl reports only "aborted by callback" for the 1 below; this flag lets perform call it a
    // time-out.
    cx->timed_out = true;
    return 1;
  }
  return 0;
}

// A non-empty text makes perform return a broken Exchange, which the caller can judge; an empty
// one makes it throw ConnectionFailure.
std::string broken_kind(CURLcode rc) {
  switch (rc) {
    case CURLE_GOT_NOTHING:
      return "closed without an answer";
    case CURLE_PARTIAL_FILE:
      return "answer cut short";
    case CURLE_WEIRD_SERVER_REPLY:
      return "malformed answer";
    case CURLE_RECV_ERROR:
      return "connection reset";
    case CURLE_BAD_CONTENT_ENCODING:
      return "bad content encoding";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "protocol error";
    default:
      return {};
  }
}

// A CR, LF or NUL would end a header line early and send the rest as a header of its own, so
// such a request never leaves (BadValue, naming a clean header name only).
void refuse_broken_headers(const Call& call) {
  // The length is given because a plain literal would end at its NUL and leave that character out
  // of the search.
  constexpr std::string_view kBreaks("\r\n\0", 3);
  for (const auto& [k, v] : call.headers) {
    if (k.find_first_of(kBreaks) == std::string::npos &&
        v.find_first_of(kBreaks) == std::string::npos)
      continue;
    const bool clean_name = k.find_first_of(kBreaks) == std::string::npos;
    throw BadValue((clean_name ? "The " + k + " header" : std::string("A request header")) +
                   " holds a line break; the request was not sent.");
  }
}

// One exchange, no redirect followed: a broken exchange gives its kind of breakage.
// Throws ConnectionFailure for network failures, BadValue for a header that would break its
// line, or whatever on_head / on_data threw.
Exchange perform(Call& call, const RedirectPolicy& policy) {
  // Comes first, so a refused request is neither traced nor given a handle.
  refuse_broken_headers(call);
  Handle handle;
  CURL* h = handle.get();
  Context cx;
  cx.call = &call;
  cx.policy = &policy;
  cx.last_activity = std::chrono::steady_clock::now();
  WriteUser wu{&cx, h};
  const ClientIdentity& id = *call.identity;
  // Called for each hop, with the method and address that hop uses.
  if (id.trace) id.trace(RequestTrace{call.method, call.url, call.timeout_s});

  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // follow_redirects drives the hops itself, so that its policy can check each target and drop
  // headers before anything is sent there.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Keeps libcurl from using signals for time-outs, which would not be safe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  (id.tls ? id.tls : TLS())->apply(h);
  // At least 1 ms, because libcurl takes 0 as its own default. A timeout_s of 0.0004 gives 0.4 and
  // is raised to 1.
  long connect_ms = static_cast<long>(std::max(1.0, call.timeout_s * 1000.0));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  // Without this libcurl never calls on_progress and a stalled transfer would not time out.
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
  // "Name;" is libcurl's form for a header with an empty value; "Name:" would remove the header
  // instead.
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
    // Changes only the verb, for methods such as DELETE that come without a body.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  if (call.body) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    // POST mode is used for any method with a body, which on_read supplies at the declared size; a
    // method such as PUT then has its verb put back below.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &cx);
    if (call.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(h);
  // The thread's handle outlives this call, while the buffer and both lists end with it, so their
  // pointers are taken out.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);

  // The callback's exception goes before the result code, which would only show the write error it
  // caused.
  if (cx.failure) std::rethrow_exception(cx.failure);
  // Here the code is normally the write error from on_write's early stop. A redirect without a
  // body ends with CURLE_OK and is returned below.
  if (cx.redirect && policy.skip_body) return Exchange{cx.answer, {}, true};
  if (rc == CURLE_OK) {
    finish_head(&cx, h);  // an answer without a body
    if (cx.failure) std::rethrow_exception(cx.failure);
    return Exchange{cx.answer, {}, cx.redirect};
  }
  if (cx.timed_out || rc == CURLE_OPERATION_TIMEDOUT)
    throw ConnectionFailure("timed out", ETIMEDOUT);
  std::string kind = broken_kind(rc);
  // Bytes that are no HTTP status line come back as "HTTP/0.9".
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && std::strstr(errbuf, "HTTP/0.9"))
    kind = "malformed answer";
  if (!kind.empty()) return Exchange{cx.answer, kind, false};
  std::string msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  // Gives callers an errno to test for a failed connection; 0 means that no particular one is
  // known.
  int err = rc == CURLE_COULDNT_CONNECT ? ECONNREFUSED : 0;
  throw ConnectionFailure(msg, err);
}

}  // namespace

std::string Answer::header(std::string_view name) const {
  // Searched from the end, so the last of several equal headers wins. A missing header and an
  // empty one both give an empty text; has_header tells them apart.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (iequals(it->first, name)) return it->second;
  return {};
}

bool Answer::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

std::int64_t Answer::content_length() const {
  std::string v(strip(header("Content-Length")));
  // Anything but plain digits gives 0, the same as a missing header. Eighteen digits stay below
  // the 64-bit limit of about 9.2e18, so stoll cannot overflow.
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      v.size() > 18)
    return 0;
  return std::stoll(v);
}

void Call::drop_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
}

void Call::set_header(const std::string& name, const std::string& value) {
  // Removes every header of that name, whatever its case, so exactly one remains.
  drop_header(name);
  headers.emplace_back(name, value);
}

// Other 3xx answers, such as 300 and 304, go back to the caller as they are.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Changes `call` in place, so each hop starts from the address, method and headers the last one
// left. With max_hops at 2, two redirects are followed and the third throws, after three requests.
Exchange follow_redirects(Call& call, const RedirectPolicy& policy) {
  for (int hop = 0;; ++hop) {
    Exchange ex = perform(call, policy);
    if (!ex.redirect || !ex.broken.empty()) return ex;
    // The order decides which error wins on the last hop: with limit_first the count is checked
    // before the target, otherwise an error from `next` comes first.
    if (policy.limit_first && hop == policy.max_hops) throw ApiError(508, policy.too_many);
    call.url = policy.next(call, ex.answer);
    if (!policy.limit_first && hop == policy.max_hops) throw ApiError(508, policy.too_many);
  }
}

RedirectPolicy crew_policy(bool skip_body) {
  RedirectPolicy policy;
  policy.max_hops = kCrewMaxRedirects;
  policy.too_many = "The crew centre redirects too many times.";
  policy.skip_body = skip_body;
  policy.next = [](Call& call, const Answer& a) {
    // A Location may be relative, so it is resolved against the address that gave the answer.
    std::string next = resolve_url(call.url, a.header("Location"));
    UrlParts from = split_url(call.url);
    UrlParts to = target_parts(from, a.header("Location"), next);
    if (next.empty() || !local_or_https(to))
      throw ApiError(static_cast<int>(a.status),
                     "the answer redirects to an address that isn't https");
    // Keeps the sign-in from reaching another origin. The header stays gone for the later hops,
    // even if one leads back.
    if (crosses_origin(from, to)) call.drop_header("Authorization");
    // A 303 turns every method but HEAD into GET, while 301 and 302 turn only POST: a PUT answered
    // with 302 stays a PUT with its body. 307 and 308 change nothing.
    bool to_get = a.status == 303 ? call.method != "HEAD"
                                  : (a.status == 301 || a.status == 302) && call.method == "POST";
    if (to_get) {
      call.method = "GET";
      call.body = nullptr;
      // Described the body that has just been dropped.
      call.drop_header("Content-Encoding");
    }
    return next;
  };
  return policy;
}

}  // namespace detail

// ---------------------------------------------------------------- TLS

namespace {

// The file's bytes; empty when it cannot be read or holds more than `max_bytes`.
std::string read_or_empty(const std::filesystem::path& p, std::size_t max_bytes) {
  try {
    return read_bounded(p, max_bytes).value_or(std::string{});
  } catch (const SystemFailure&) {
    return {};
  }
}

std::filesystem::path program_folder() {
  std::error_code ec;
  // The link names the running executable, so the folder doesn't depend on the directory the
  // program was started from.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

// With an empty blob_, apply leaves libcurl's default store in place.
std::shared_ptr<const Tls> Tls::system_only() { return std::make_shared<const Tls>(); }

std::string system_store_path() {
  detail::global_init();
  std::string path = "/etc/ssl/certs/ca-certificates.crt";
  // A new handle still carries libcurl's built-in default; the fixed path serves when libcurl
  // doesn't tell. The text is copied into `path` before the cleanup frees it.
  if (CURL* h = curl_easy_init()) {
    char* def = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CAINFO, &def) == CURLE_OK && def) path = def;
    curl_easy_cleanup(h);
  }
  return path;
}

std::shared_ptr<const Tls> Tls::with_bundle(const std::filesystem::path& bundle) {
  auto tls = std::make_shared<Tls>();
  constexpr std::size_t kMaxPem = std::size_t{16} << 20;
  std::string extra_text = read_or_empty(bundle, kMaxPem);
  // A bundle that is missing, too large or without a certificate leaves the system store alone in
  // use.
  if (extra_text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return tls;
  // libcurl would load either a file or a blob as the store; the blob carries both so
  // the bundle is added to the system's certificates, not put in their place.
  std::string blob = read_or_empty(system_store_path(), kMaxPem);
  // Without the line break, the last END line of one text and the first BEGIN line of the next
  // would run together and not be recognised.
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
  // CURL_BLOB_COPY makes libcurl keep its own copy, so the handle doesn't depend on this object's
  // life. The const_cast only suits the C struct; nothing is written.
  curl_blob b{const_cast<char*>(blob_.data()), blob_.size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &b);
  // The blob already holds the system bundle; loading the file again would only cost time.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
}

std::shared_ptr<const Tls> TLS() {
  // Built on the first call, even when threads race for it, and kept until the program ends, so a
  // bundle changed later isn't read again.
  static const std::shared_ptr<const Tls> kShared =
      Tls::with_bundle(program_folder() / kCaBundleName);
  return kShared;
}

}  // namespace acars::crewcentre
