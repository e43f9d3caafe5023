/*
 * Turns an error into a report record with personal data hidden, and converts such records to and
 * from JSON. build() takes its text from describe_error() or the caller, scrubs message and trace,
 * then cuts the fields to their limits. scrub() applies a fixed series of replacements whose order
 * matters, using one shared set of compiled patterns. The remaining helpers count in UTF-8
 * characters rather than bytes, so a cut does not split a character.
 */
#include "acars/base/reports.hpp"

#include <cxxabi.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "acars/base/app.hpp"
#include "acars/base/config.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"

namespace acars::base {

namespace {

struct ScrubRules {
  // The leading folder is captured and kept, and only the user name is replaced:
  // C:\Users\pilot\log becomes C:\Users\…\log. Runs of backslashes match too, as in paths escaped
  // inside JSON.
  Regex windows_profile{R"(([A-Za-z]:\\+(?:Users|Documents and Settings)\\+)[^\\"'\s]+)",
                        RegexOptions{.ignore_case = true}};
  Regex unix_home{R"((/(?:Users|home)/)[^/"'\s]+)"};
  Regex email{R"([\w.+-]{1,64}@[\w-]{1,253}\.[\w.-]{1,253})"};
  // "password": "..." and 'api_key': '...' as JSON and single-quoted record dumps write them.
  Regex quoted_secret{
      R"((["'][\w-]*(?:key|password|passwd|token|secret)["']\s*:\s*)(["'])(?:[^"'\\]|\\.)*(["']))",
      RegexOptions{.ignore_case = true}};
  // Hides everything up to the next blank: token=abc rest becomes token=<hidden> rest.
  Regex marked_secret{R"((bearer\s+|token[=:]\s*|key[=:]\s*|password[=:]\s*)\S+)",
                      RegexOptions{.ignore_case = true}};
  Regex long_token{R"(\b[A-Za-z0-9_\-]{32,}\b)"};
};

// Compiled on the first call and shared afterwards; the language makes this first construction
// thread-safe.
const ScrubRules& rules() {
  static const ScrubRules kR;
  return kR;
}

// `what` must not be empty: an empty match would leave `pos` where it is and the loop would not
// end. Inserted text is not searched again.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto hit = text.find(what, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(with);
    pos = hit + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string secrets_only(std::string text) {
  // Quoted names need their own rule, because marked_secret expects the = or : directly after the
  // word, where these have a quote.
  text = rules().quoted_secret.sub(text, "$1$2<hidden>$3");
  return rules().marked_secret.sub(text, "$1<hidden>");
}

std::string head_of_report() {
  return "Norvane ACARS " + std::string(kAppVersion) + " build " + std::string(kBuild);
}

}  // namespace

// Extends the sent form, so `native` and `kept_at` stay out of what to_send() gives.
Json CrashReport::to_json() const {
  Json j = to_send();
  if (native) j["native"] = true;
  if (kept_at) j["kept_at"] = *kept_at;
  return j;
}

Json CrashReport::to_send() const {
  return Json{{"error", error},     {"traceback", traceback},
              {"version", version}, {"build", build},
              {"os", os},           {"sim", sim}};
}

// Only `error` is required; other absent texts become empty, so an incomplete record can still be
// loaded.
std::optional<CrashReport> CrashReport::from_json(const Json& j) {
  const auto error = opt_string(j, "error");
  if (!j.is_object() || !error || error->empty()) return std::nullopt;
  CrashReport r;
  r.error = *error;
  r.traceback = get_string(j, "traceback", "");
  r.version = get_string(j, "version", "");
  r.build = get_string(j, "build", "");
  r.os = get_string(j, "os", "");
  r.sim = get_string(j, "sim", "");
  r.native = get_bool(j, "native", false);
  r.kept_at = opt_real(j, "kept_at");
  return r;
}

std::string os_name(std::string_view system, std::string_view release, long windows_build) {
  // Build 22631 gives "Windows 11 (build 22631)" and 19045 gives "Windows 10 (build 19045)". With
  // build 0 the name and release are joined, and strip removes the blank an empty release leaves.
  if (system == "Windows" && windows_build > 0) {
    return std::string(windows_build >= kWindows11Build ? "Windows 11" : "Windows 10") +
           " (build " + std::to_string(windows_build) + ")";
  }
  return std::string(strip(std::string(system) + " " + std::string(release)));
}

std::string os_name() {
#ifdef _WIN32
  // The build number is the third part of the version text "10.0.22631".
  return os_name("Windows", "", 0);
#else
  struct utsname u {};
  if (::uname(&u) != 0) return "";
  return os_name(u.sysname, u.release, 0);
#endif
}

std::string scrub(std::string_view text) { return scrub(text, home_folder().string()); }

std::string scrub(std::string_view text, std::string_view home) {
  std::string out(text);
  // The home folder goes first, while its path is still intact; the profile rules would alter it.
  // The length test spares short homes such as "/", which would turn every slash into "~".
  if (home.size() > 3) out = replace_all(out, home, "~");
  out = rules().windows_profile.sub(out, "$1…");
  out = rules().unix_home.sub(out, "$1…");
  out = rules().email.sub(out, "<email>");
  out = secrets_only(std::move(out));
  // Runs last to catch long tokens that no label marked as secret.
  return rules().long_token.sub(out, "<hidden>");
}

std::string scrub_secrets(std::string_view text) { return secrets_only(std::string(text)); }

std::string last_chars(std::string_view text, std::size_t n) {
  const std::size_t total = utf8_length(text);
  if (total <= n) return std::string(text);
  std::size_t pos = 0;
  // Steps over the surplus from the front: for "abcde" and n = 2 it skips three characters and
  // returns "de".
  for (std::size_t skip = total - n; skip > 0 && pos < text.size(); --skip) utf8_next(text, pos);
  return std::string(text.substr(pos));
}

std::string head_tail(std::string_view text) {
  const std::size_t total = utf8_length(text);
  if (total <= kReportTraceChars) return std::string(text);
  // Head and tail limits add up to kReportTraceChars, so the count left out is at least 1 here. A
  // text of 20,000 characters keeps 4,000 and 12,000 and reports 4,000 left out.
  return utf8_cut(text, kReportHead) + "\n[... " +
         std::to_string(total - kReportHead - kReportTail) + " characters left out ...]\n" +
         last_chars(text, kReportTail);
}

std::string describe_error(const std::exception_ptr& error) {
  try {
    if (!error) return "Error: unknown error";
    // Rethrowing is the way to reach the type and message behind an exception_ptr.
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return std::string(e.kind()) + ": " + e.text();
  } catch (const std::exception& e) {
    std::string kind = typeid(e).name();
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free. If demangling fails, the raw
    // type name stays in use.
    std::unique_ptr<char, void (*)(void*)> nice(
        abi::__cxa_demangle(kind.c_str(), nullptr, nullptr, &status), std::free);
    if (status == 0 && nice) kind = nice.get();
    return kind + ": " + e.what();
  } catch (...) {
    return "Error: unknown error";
  }
}

CrashReport build(const std::exception_ptr& error, std::string_view trace, std::string_view sim) {
  const std::string what = describe_error(error);
  return build(what, trace.empty() ? std::string_view(what) : trace, sim);
}

CrashReport build(std::string_view kind_and_message, std::string_view trace, std::string_view sim) {
  CrashReport r;
  // Scrubbing comes before the cut: a 40-character token cut to 20 first would be too short for
  // the long_token rule and stay readable.
  r.error = utf8_cut(scrub(kind_and_message), kReportErrorChars);
  r.traceback = last_chars(scrub(head_of_report() + "\n" + std::string(trace)), kReportTraceChars);
  r.version = std::string(kAppVersion);
  r.build = std::string(kBuild);
  r.os = utf8_cut(os_name(), kReportOsChars);
  r.sim = utf8_cut(sim, kReportSimChars);
  return r;
}

}  // namespace acars::base
