#pragma once
// Discovery through the MobiFlight module: the runner that converses with the module on a
// thread of its own during a flight and reports what it listed and saw change.
#include <string>
#include <string_view>
#include <utility>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/json.hpp"

namespace acars::aircraft {

// One aircraft's conversation with the MobiFlight module.
class Runner {
 public:
  virtual ~Runner() = default;
  // Takes the current phase word and marks the runner as heard.
  virtual void phase(std::string_view phase_word) = 0;
  // The latest add-on variable values.
  virtual AddonValues values() const = 0;
  // Stops the runner (waiting at most 3 s) and gives the `discovery` record.
  virtual Json finish() = 0;
  // Only asks the runner to stop.
  virtual void close() = 0;
};

// A runner that never starts (no module to talk to): no values, and a `discovery` record
// with nothing listed and the error NO_RUNNER_ERROR.
class NoRunner final : public Runner {
 public:
  static constexpr std::string_view NO_RUNNER_ERROR = "MobiFlight is not available";
  explicit NoRunner(std::string title) : title_(std::move(title)) {}
  void phase(std::string_view) override {}
  AddonValues values() const override { return {}; }
  // {"aircraft": title, "listed": 0, "watched": 0, "changed": {}, "error": NO_RUNNER_ERROR}.
  Json finish() override;
  void close() override {}

 private:
  std::string title_;
};

}  // namespace acars::aircraft
