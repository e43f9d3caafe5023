#pragma once
// The crew centre's error kinds: refusals answered by (or on the way to) the crew
// centre, and the text they are shown with.
#include <exception>
#include <string>
#include <utility>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"

namespace acars {

// A failure answered by (or on the way to) the crew centre.
class ApiError : public Error {
 public:
  ApiError(int status, const std::string& message, Json data = nullptr)
      : Error(message), status_(status), data_(std::move(data)) {}
  const char* kind() const noexcept override { return "ApiError"; }
  std::string text() const override { return "HTTP " + std::to_string(status_) + ": " + what(); }
  int status() const noexcept { return status_; }
  const Json& data() const noexcept { return data_; }

 private:
  int status_;
  Json data_;
};

// The answer did not come from the crew centre (a firewall, a proxy).
class Blocked : public ApiError {
 public:
  using ApiError::ApiError;
  const char* kind() const noexcept override { return "Blocked"; }
};

// An outside download link gave a web page instead of the file.
class WebPageNotFile : public ApiError {
 public:
  using ApiError::ApiError;
  const char* kind() const noexcept override { return "WebPageNotFile"; }
};

namespace crewcentre {

// The error as the pilot reads it: "HTTP {status}: {message}" for an ApiError,
// the message alone for anything else.
inline std::string error_text(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->text();
  return e.what();
}

}  // namespace crewcentre
}  // namespace acars
