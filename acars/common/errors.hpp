#pragma once
// One small exception hierarchy. Texts shown to the pilot are built as
// "Kind: message", so every class carries a stable kind name.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "acars/common/json.hpp"
#include "acars/common/text.hpp"

namespace acars {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* kind() const noexcept = 0;
  // "Kind: message", the form every front end and report shows.
  std::string shown() const { return std::string(kind()) + ": " + what(); }
  // The message with what a kind adds to it (the crew centre's HTTP status), as logs and reports
  // give it.
  virtual std::string text() const { return what(); }
};

// The kind of any error for short English log lines: ours by name, every other "Error".
inline std::string error_kind(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->kind();
  return "Error";
}

// "Kind: message" of any error, cut to `max_chars` code points: the short text a failure
// travels as.
inline std::string failure_text(const std::exception& e, std::size_t max_chars) {
  return utf8_cut(error_kind(e) + ": " + e.what(), max_chars);
}

// The plain words a failed file operation with errno `code` is reported with, as the pilot's
// notes name it.
inline std::string os_error_kind(int code) {
  switch (code) {
    case ENOENT:
      return "file not found";
    case EEXIST:
      return "already exists";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ENOTDIR:
      return "not a folder";
    case EISDIR:
      return "is a folder";
    case EAGAIN:
      return "in use";
    case ETIMEDOUT:
      return "timed out";
    case ENAMETOOLONG:
      return "name too long";
    default:
      return "system failure";
  }
}

// A failure of the program's own logic that fits no narrower kind.
class Failure : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "Failure"; }
};

// A value outside what its reader accepts.
class BadValue : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "BadValue"; }
};

// A value of another type than its reader expects.
class WrongType : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "WrongType"; }
};

// A key or entry that is not there; the message names it.
class MissingKey : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "MissingKey"; }
};

// An operating-system failure; `code` is the errno value (0 when unknown).
class SystemFailure : public Error {
 public:
  explicit SystemFailure(const std::string& message, int code = 0) : Error(message), code_(code) {}
  const char* kind() const noexcept override { return "SystemFailure"; }
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// An operating-system failure as text: what was tried, the system's words, its number.
inline std::string system_text(std::string_view what, int code) {
  return std::string(what) + ": " + std::strerror(code) + " (error " + std::to_string(code) + ")";
}

// Network and socket failures; like the OS errors they pass up unchanged.
class ConnectionFailure : public SystemFailure {
 public:
  using SystemFailure::SystemFailure;
  const char* kind() const noexcept override { return "ConnectionFailure"; }
};

}  // namespace acars
