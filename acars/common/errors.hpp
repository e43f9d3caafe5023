#pragma once
// One small exception hierarchy. Texts shown to the pilot are built as
// "Kind: message", so every class carries a stable kind name.
#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

#include "acars/common/json.hpp"

namespace acars {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* kind() const noexcept = 0;
  // "Kind: message", the form every front end and report shows.
  std::string shown() const { return std::string(kind()) + ": " + what(); }
  // The message with what a kind adds to it (the crew centre's HTTP status), as logs and reports give it.
  virtual std::string text() const { return what(); }
};

// The kind of any error for short English log lines: ours by name, every other "Error".
inline std::string error_kind(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->kind();
  return "Error";
}

// The kind name a failed file operation with errno `code` is reported with, as the pilot's notes name it.
inline std::string os_error_kind(int code) {
  switch (code) {
    case ENOENT: return "FileNotFoundError";
    case EEXIST: return "FileExistsError";
    case EACCES:
    case EPERM: return "PermissionError";
    case ENOTDIR: return "NotADirectoryError";
    case EISDIR: return "IsADirectoryError";
    case EAGAIN: return "BlockingIOError";
    case ETIMEDOUT: return "TimeoutError";
    default: return "OSError";
  }
}

#define ACARS_ERROR_KIND(Name, Base)                       \
  class Name : public Base {                               \
   public:                                                 \
    using Base::Base;                                      \
    const char* kind() const noexcept override { return #Name; } \
  }

ACARS_ERROR_KIND(RuntimeError, Error);
ACARS_ERROR_KIND(ValueError, Error);
ACARS_ERROR_KIND(TypeError, Error);
ACARS_ERROR_KIND(KeyError, Error);

// An operating-system failure; `code` is the errno value (0 when unknown).
class OSError : public Error {
 public:
  explicit OSError(const std::string& message, int code = 0) : Error(message), code_(code) {}
  const char* kind() const noexcept override { return "OSError"; }
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Network and socket failures; like the OS errors they pass up unchanged.
class ConnectionError : public OSError {
 public:
  using OSError::OSError;
  const char* kind() const noexcept override { return "ConnectionError"; }
};

#undef ACARS_ERROR_KIND

}  // namespace acars
