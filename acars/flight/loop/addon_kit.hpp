#pragma once
// The program's own add-on parts for a flight: the profile wrapper's readers, watcher, feed and
// package names, the MobiFlight runner over this build's SimConnect link, and switch learning.
#include <memory>
#include <string>
#include <vector>

#include "acars/aircraft/mobiflight.hpp"
#include "acars/aircraft/xplane_learning.hpp"
#include "acars/common/json.hpp"
#include "acars/flight/loop/source_wrappers.hpp"

namespace acars::flight {

// The add-on reading of this build: ProfileReaders over the source's channel, MobiFlight and
// FSUIPC; the FSUIPC L-var watcher; the PMDG feed; the Community packages' names.
AddonKit standard_kit();
// A MobiFlight runner for a title over this build's SimConnect link, with package names for a
// cut-off list. Here the link fails with the library loader's text.
std::shared_ptr<aircraft::Runner> standard_runner(const std::string& title,
                                                  const std::vector<std::string>& extra);
// The package version of an MSFS aircraft from the Community folders.
std::string standard_version(const std::string& aircraft);

// The X-Plane or FSUIPC learning of a title over the simulator connection `inner`: the
// candidates' names that fit the simulator's name form, then `extra`; for X-Plane also the
// listing of a local X-Plane's datarefs. Nothing when the connection reads no add-on variables.
std::shared_ptr<aircraft::Learning> standard_learning(sim::Source& inner, const std::string& title,
                                                      const Json& candidates,
                                                      const std::vector<std::string>& extra,
                                                      const std::string& sim);
// The MSFS input-event learning of a title; nothing when the source lists no input events or
// the listing cannot be asked for.
std::shared_ptr<aircraft::Learning> standard_input_learning(sim::Source& source,
                                                            const std::string& title);
// Tells a learning made by the two above the phase word.
void standard_learning_update(aircraft::Learning& learning, const std::string& phase_word);

}  // namespace acars::flight
