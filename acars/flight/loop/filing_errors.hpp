#pragma once
// The filing's error kind: the PIREP could not be filed now and waits in the outbox.
#include <string>

#include "acars/common/errors.hpp"

namespace acars {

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

}  // namespace acars
