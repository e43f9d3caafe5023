#pragma once
// The records that leave the computer as error, crash and problem reports, and the
// scrubbing that hides personal data in them first.
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "acars/common/json.hpp"

namespace acars::base {

inline constexpr std::size_t kReportHead = 4000;
inline constexpr std::size_t kReportTail = 12000;
inline constexpr std::size_t kReportTraceChars = 16000;
inline constexpr std::size_t kReportErrorChars = 300;
inline constexpr std::size_t kReportOsChars = 80;
inline constexpr std::size_t kReportSimChars = 40;
inline constexpr long kWindows11Build = 22000;

// The record of one error (texts in characters, scrubbed).
struct CrashReport {
  std::string error;      // "Kind: message", at most 300 characters
  std::string traceback;  // "Norvane ACARS {version} build {build}" and the trace
  std::string version;
  std::string build;
  std::string os;   // at most 80 characters
  std::string sim;  // at most 40 characters; empty for the main thread and native crashes
  bool native = false;
  std::optional<double> kept_at;  // wall-clock seconds, only in a kept record

  // The record as kept (native and kept_at only when set).
  Json to_json() const;
  // The six fields that are sent to the crew centre.
  Json to_send() const;
  // A record from JSON; nothing unless it is an object with a non-empty `error` text.
  static std::optional<CrashReport> from_json(const Json& j);
  friend bool operator==(const CrashReport&, const CrashReport&) = default;
};

// The system name for reports, e.g. "Linux 6.1.0-18-amd64" or "Windows 11 (build 22631)".
std::string os_name();
// The name for a given system, release text and Windows build number (0: unknown).
std::string os_name(std::string_view system, std::string_view release, long windows_build = 0);

// `text` with home paths, user names in profile paths, e-mail addresses, keys, passwords,
// bearer tokens and long tokens hidden. `home` defaults to the home folder.
std::string scrub(std::string_view text);
std::string scrub(std::string_view text, std::string_view home);
// Only the secret rules of scrub: keys, passwords, tokens and bearer values (for log lines).
std::string scrub_secrets(std::string_view text);

// A text of at most 16,000 characters whole; a longer one as its first 4,000 characters,
// a line "[... n characters left out ...]" and its last 12,000.
std::string head_tail(std::string_view text);
// The last `n` characters of UTF-8 `text`.
std::string last_chars(std::string_view text, std::size_t n);

// "Kind: message" of an error: the kind of our errors, the type name of others.
std::string describe_error(const std::exception_ptr& error);

// The report of an error: `trace` is the stack trace text (describe_error when empty).
CrashReport build(const std::exception_ptr& error, std::string_view trace = {},
                  std::string_view sim = {});
// The same from the error's kind and message.
CrashReport build(std::string_view kind_and_message, std::string_view trace,
                  std::string_view sim = {});

}  // namespace acars::base
