#pragma once
// L-vars through FSUIPC: the watcher that samples a list of L-var names in rounds on a
// thread of its own.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::aircraft {

// Samples named L-vars of one aircraft.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // The number of completed sampling rounds.
  virtual std::int64_t samples() const = 0;
  // Starts one round unless one runs or a failure is less than 20 s old.
  virtual void sample() = 0;
  // Takes one last round, waiting at most 5 s.
  virtual void last_reading() = 0;
  // The `lvars` record: `aircraft`, `samples`, `names` (name -> `answered`, `values`), `error`.
  virtual Json report() const = 0;
  // Ends the watcher, waiting at most 2 s.
  virtual void close() = 0;
};

// A watcher that never samples: no rounds, and every name reported unanswered.
class NoWatcher final : public Watcher {
 public:
  NoWatcher(std::vector<std::string> names, std::string title)
      : names_(std::move(names)), title_(std::move(title)) {}
  std::int64_t samples() const override { return 0; }
  void sample() override {}
  void last_reading() override {}
  // {"aircraft": title, "samples": 0, "names": {name: {"answered": false, "values": []}}}.
  Json report() const override;
  void close() override {}

 private:
  std::vector<std::string> names_;
  std::string title_;
};

}  // namespace acars::aircraft
