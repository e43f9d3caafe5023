#pragma once
// The program's own add-on parts for a flight: the profile wrapper's readers, watcher, feed and
// package names, and the MobiFlight runner over this build's SimConnect link.
#include <memory>
#include <string>
#include <vector>

#include "acars/aircraft/mobiflight.hpp"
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

}  // namespace acars::flight
