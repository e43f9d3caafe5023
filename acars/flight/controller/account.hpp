#pragma once
// The controller's sign-in and account part: the number of the current browser sign-in
// attempt, which the browser polls hold a share of so that a newer attempt or a cancel ends
// them, and what removal reaches outside the user folder, under a lock of its own.
#include <atomic>
#include <mutex>

#include "acars/flight/controller/removal.hpp"

namespace acars::flight {

class Account {
 public:
  std::atomic<int>& browser_attempt() noexcept { return attempt_; }
  const std::atomic<int>& browser_attempt() const noexcept { return attempt_; }

  // Unset parts do nothing.
  void use_removal(removal::Parts parts) {
    std::lock_guard lock(mu_);
    removal_ = std::move(parts);
  }
  removal::Parts removal_parts() const {
    std::lock_guard lock(mu_);
    return removal_;
  }

 private:
  mutable std::mutex mu_;
  std::atomic<int> attempt_{0};
  removal::Parts removal_;
};

}  // namespace acars::flight
