#pragma once
// The tracker's parts, held together so that a part's step reaches the parts it reads. Each part
// header declares its steps over (TrackerCore&, Parts&); FlightTracker owns one Parts and runs the
// steps in feed's order.
#include <bitset>
#include <memory>
#include <set>
#include <string>

#include "acars/tracking/arrival_watch.hpp"
#include "acars/tracking/flight_data.hpp"
#include "acars/tracking/motion_check.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_air.hpp"
#include "acars/tracking/tracker_aircraft.hpp"
#include "acars/tracking/tracker_checks.hpp"
#include "acars/tracking/tracker_core.hpp"
#include "acars/tracking/tracker_ground.hpp"
#include "acars/tracking/tracker_landing.hpp"
#include "acars/tracking/tracker_narration.hpp"
#include "acars/tracking/tracker_readings.hpp"
#include "acars/tracking/tracker_resume.hpp"
#include "acars/tracking/tracker_stats.hpp"
#include "acars/tracking/tracker_track.hpp"

namespace acars::tracking {

// The parts that hold saved fields; a saved state copies them whole under the mutex.
struct SavedParts {
  GroundPart ground;
  AirPart air;
  NarrationPart narration;
  LandingPart landing;
  ChecksPart rules;
  StatsPart stats;
  TrackPart track;
  AircraftPart watchers;
};

struct Parts : SavedParts {
  ReadingsPart readings;
  // The pending rebase of a resumed flight and the wait for the aircraft after a gap.
  ResumePart resume;
  // The arrival watch and the flight-data recorder, each with its saved values.
  std::shared_ptr<ArrivalWatch> watch = std::make_shared<ArrivalWatch>();
  std::shared_ptr<FlightData> recorder = std::make_shared<FlightData>();
};

}  // namespace acars::tracking
