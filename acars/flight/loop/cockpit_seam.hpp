#pragma once
// The seam to the shared cockpit: the cockpit object a front end may offer, and the source
// that follows the captain's flight from the second seat. The base cockpit offers nothing and
// relays no figures, so the following source then reads straight through.
#include <memory>
#include <optional>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/sim/sources.hpp"

namespace acars::flight {

// Seconds after following starts in which a jump onto the host's position is a placement.
inline constexpr double kPlacedS = 5.0;

// A front end's shared cockpit; this base offers nothing and never waits.
class Cockpit {
 public:
  virtual ~Cockpit() = default;
  // The current booking's `cockpit` record when its seat is a shared-cockpit role, else nothing.
  virtual std::optional<Json> offer() { return std::nullopt; }
  // True while the captain's seat waits for its first officer (no automatic start then).
  virtual bool waiting_for_crew() { return false; }
  // While this pilot follows the host with fresh figures: vertical speed, indicated airspeed,
  // ground speed, load factor, height above ground, touchdown rate, pressure altitude,
  // on-ground and, when his state is fresh, engines running. Called on the flight worker.
  virtual std::optional<std::vector<double>> following_flight() { return std::nullopt; }
  // Whether the shared cockpit's extras are on. Called on the flight worker.
  virtual bool extras_on() { return false; }
};

// Reads through `source`; while the cockpit follows the captain's flight, each sample takes
// the captain's flight figures and early jumps onto his position are marked placed. Every
// other operation, closing included, goes to the wrapped source.
class FollowingSource final : public sim::SourceWrapper {
 public:
  // Throws BadValue when `source` is null; `cockpit` may be null.
  FollowingSource(std::shared_ptr<sim::Source> source, std::shared_ptr<Cockpit> cockpit);

  std::optional<sim::Snapshot> read() override;

  // The wrapped source.
  sim::Source& wraps() const { return inner(); }
  const std::shared_ptr<Cockpit>& cockpit() const noexcept { return cockpit_; }

 private:
  struct Unplaced {
    double t = 0;
    double lat = 0;
    double lon = 0;
    double groundspeed_kt = 0;
  };

  std::shared_ptr<Cockpit> cockpit_;
  std::optional<double> airborne_vs_;
  std::optional<bool> host_on_ground_;
  std::optional<double> touchdown_;
  std::optional<double> started_;
  std::optional<Unplaced> last_unplaced_;
};

}  // namespace acars::flight
