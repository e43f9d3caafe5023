#pragma once
// One small exception hierarchy. Texts shown to the pilot are built as
// "Kind: message", so every class carries a stable kind name.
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
};

// The kind of any error for short English log lines: ours by name, every other "Error".
inline std::string error_kind(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->kind();
  return "Error";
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

// A failure answered by (or on the way to) the crew centre.
class ApiError : public Error {
 public:
  ApiError(int status, const std::string& message, Json data = nullptr)
      : Error(message), status_(status), data_(std::move(data)) {}
  const char* kind() const noexcept override { return "ApiError"; }
  int status() const noexcept { return status_; }
  const Json& data() const noexcept { return data_; }

 private:
  int status_;
  Json data_;
};

// The answer did not come from the crew centre (a firewall, a proxy).
ACARS_ERROR_KIND(Blocked, ApiError);
// An outside download link gave a web page instead of the file.
ACARS_ERROR_KIND(WebPageNotFile, ApiError);

// The PIREP waits in the outbox.
class PirepQueued : public Error {
 public:
  PirepQueued(const std::string& message, bool signed_out, bool blocked)
      : Error(message), signed_out_(signed_out), blocked_(blocked) {}
  const char* kind() const noexcept override { return "PirepQueued"; }
  bool signed_out() const noexcept { return signed_out_; }
  bool blocked() const noexcept { return blocked_; }

 private:
  bool signed_out_;
  bool blocked_;
};

#undef ACARS_ERROR_KIND

}  // namespace acars
