#pragma once
// The seam to the shared cockpit: the cockpit object a front end may offer, and the source
// that follows the captain's flight from the second seat. Until the shared cockpit is built,
// the cockpit offers nothing and the following source reads straight through.
#include <memory>
#include <optional>

#include "acars/common/json.hpp"
#include "acars/sim/sources.hpp"

namespace acars::flight {

// A front end's shared cockpit; this base offers nothing and never waits.
class Cockpit {
 public:
  virtual ~Cockpit() = default;
  // The current booking's `cockpit` record when its seat is a shared-cockpit role, else nothing.
  virtual std::optional<Json> offer() { return std::nullopt; }
  // True while the captain's seat waits for its first officer (no automatic start then).
  virtual bool waiting_for_crew() { return false; }
};

// Reads through `source` while the cockpit follows the captain's flight; every other
// operation, closing included, goes to the wrapped source.
class FollowingSource final : public sim::SourceWrapper {
 public:
  // Throws ValueError when `source` is null; `cockpit` may be null.
  FollowingSource(std::shared_ptr<sim::Source> source, std::shared_ptr<Cockpit> cockpit);

  // The wrapped source's sample, unchanged while no captain's values are relayed.
  std::optional<sim::Snapshot> read() override;

  // The wrapped source.
  sim::Source& wraps() const { return inner(); }
  const std::shared_ptr<Cockpit>& cockpit() const noexcept { return cockpit_; }

 private:
  std::shared_ptr<Cockpit> cockpit_;
};

}  // namespace acars::flight
