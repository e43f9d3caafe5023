#pragma once
// A simulator source as the add-on parts below it see it: the learning's variable and input-
// event operations and the local X-Plane's host, and the PMDG feed's SimConnect link.
#include <memory>
#include <optional>
#include <string>

#include "acars/aircraft/addon_reads.hpp"
#include "acars/aircraft/mobiflight.hpp"
#include "acars/aircraft/pmdg.hpp"
#include "acars/aircraft/xplane_learning.hpp"
#include "acars/sim/sources.hpp"

namespace acars::sim {

// The add-on operations of `source` for a learning (its add-on list for X-Plane and FSUIPC);
// BadValue when the source has none. The source must outlive what this gives.
std::shared_ptr<aircraft::LearningSource> learning_source(Source& source);
// The input events of `source`; BadValue when it cannot list them. The source must outlive it.
std::shared_ptr<aircraft::InputEventSource> input_source(Source& source);
// The X-Plane source's host when that is this computer; nothing for any other source.
std::optional<std::string> listing_host(Source& source);

// The SimConnect calls of the PMDG feed. This build has no SimConnect library, so opening
// fails with the loader's ConnectionFailure.
std::unique_ptr<aircraft::pmdg::ClientData> windows_client_data();
// The feed's links over windows_client_data.
aircraft::pmdg::LinkMaker pmdg_links();

// The SimConnect calls of the MobiFlight discovery. This build has no SimConnect library, so
// opening fails with the loader's ConnectionFailure.
std::unique_ptr<aircraft::ModuleCalls> mobiflight_calls();
// The discovery's links over mobiflight_calls.
aircraft::ModuleLinkMaker mobiflight_links();

// The add-on channel of `source` for its readers; nullptr when it reads no add-on variables.
// The source must outlive it.
std::shared_ptr<aircraft::SourceChannel> source_channel(Source& source);

}  // namespace acars::sim
