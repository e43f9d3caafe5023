#pragma once
// A teaching session's connection over one simulator source: the simulator codes of the flight
// loop's rules and the channels its hidden reader of the aircraft's own variables is chosen from.
#include <memory>

#include "acars/aircraft/teach.hpp"
#include "acars/sim/sources.hpp"

namespace acars::flight {

// The teaching connection over `source`, which it closes once.
std::shared_ptr<aircraft::TeachSource> sim_teach_source(std::shared_ptr<sim::Source> source);

}  // namespace acars::flight
