#pragma once
// Learning an add-on aircraft's switches from the variables that change during a flight,
// and joining what two learnings found.
#include <string>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::aircraft {

// One learning over a flight (X-Plane datarefs, FSUIPC offsets or MSFS input events).
class Learning {
 public:
  virtual ~Learning() = default;
  // The names being watched (at most 64).
  virtual std::vector<std::string> watched() const = 0;
  // The `discovery` record: aircraft, sim, listed, watched, changed[, input_events, ...].
  virtual Json finish() = 0;
};

// The discovery record with the input-event record joined in: both `changed` maps, `listed`
// and `watched` added up, `input_events` taken from the second. Odd parts count as empty.
Json merged(const Json& discovery, const Json& input_events);

}  // namespace acars::aircraft
