/*
 * Supplies the default implementations behind a flight's add-on parts by joining the aircraft
 * readers to the simulator links. standard_kit only fills a struct with callbacks, so no folder is
 * scanned and no link opened until one of them is called. The other functions each build or update
 * one object on demand and keep no state between calls. Package lookups share kit_folders, and
 * L-var watching shares fsuipc_watcher. A null result means that the part does not apply to this
 * connection or title.
 */
#include "acars/flight/loop/addon_kit.hpp"

#include <filesystem>
#include <string_view>
#include <utility>

#include "acars/aircraft/addon_reads.hpp"
#include "acars/aircraft/lvars.hpp"
#include "acars/aircraft/package_scan.hpp"
#include "acars/aircraft/pmdg.hpp"
#include "acars/panel/sim_panel.hpp"
#include "acars/sim/addon_links.hpp"
#include "acars/sim/fsuipc_lvars.hpp"
#include "acars/sim/sources.hpp"

namespace acars::flight {

namespace {

// Passed as a function rather than as a list, so the code that receives it decides when the
// folders are looked up.
std::vector<std::filesystem::path> kit_folders() { return panel::sim_panel::community_folders(); }

// Has the shape FsuipcReader takes as its watcher factory, so the reader and the kit's watch
// callback build their watchers the same way.
std::shared_ptr<aircraft::Watcher> fsuipc_watcher(const std::vector<std::string>& names,
                                                  std::string_view title) {
  return std::make_shared<aircraft::LvarWatcher>(names, title, sim::lvar_opener());
}

// The channel comes first because every reader here needs one; a source without it gives null. Any
// code other than "xplane" or "fsuipc" falls through to the SimConnect reader, so a new simulator
// code needs its own branch above that return.
std::unique_ptr<aircraft::AddonReader> channel_reader(std::string_view code, sim::Source& inner) {
  std::shared_ptr<aircraft::SourceChannel> channel = sim::source_channel(inner);
  if (!channel) return nullptr;
  if (code == "xplane") return std::make_unique<aircraft::XplaneReader>(std::move(channel));
  if (code == "fsuipc") return std::make_unique<aircraft::OffsetReader>(std::move(channel));
  return std::make_unique<aircraft::SimconnectReader>(std::move(channel));
}

}  // namespace

AddonKit standard_kit() {
  AddonKit kit;
  kit.package_name = [](std::string_view title) {
    return aircraft::package_scan::package_name(title, kit_folders);
  };
  kit.pmdg_family = [](std::string_view title) { return aircraft::pmdg::family(title); };
  kit.readers = [](const aircraft::AircraftProfile& profile, bool on) {
    return std::make_shared<aircraft::ProfileReaders>(profile, on);
  };
  kit.source_reader = channel_reader;
  kit.mobiflight_reader = [](std::shared_ptr<aircraft::Runner> runner) {
    return std::make_unique<aircraft::MobiflightReader>(std::move(runner));
  };
  kit.fsuipc_reader = [](const std::vector<std::string>& names, std::string_view title) {
    return std::make_unique<aircraft::FsuipcReader>(names, title, fsuipc_watcher);
  };
  kit.watch = [](const Json& probes, std::string_view title) -> std::shared_ptr<aircraft::Watcher> {
    std::vector<std::string> names = aircraft::lvars::probes_for(probes, title);
    // Probes that yield no name for this title make no watcher, so callers must accept null.
    if (names.empty()) return nullptr;
    return fsuipc_watcher(names, title);
  };
  kit.pmdg_start = [](std::string_view title, const Log& log) -> std::shared_ptr<aircraft::Feed> {
    return aircraft::pmdg::start(title, log, aircraft::pmdg::process_environment(),
                                 sim::pmdg_links());
  };
  return kit;
}

std::shared_ptr<aircraft::Runner> standard_runner(const std::string& title,
                                                  const std::vector<std::string>& extra) {
  aircraft::RunnerOptions o;
  o.make_link = sim::mobiflight_links();
  o.extra = extra;
  // Captures nothing and takes the title as an argument, so the runner can keep it and call it
  // after this function has returned.
  o.more = [](std::string_view t) { return aircraft::package_names(t, kit_folders); };
  return std::make_shared<aircraft::ModuleRunner>(title, std::move(o));
}

std::string standard_version(const std::string& aircraft) {
  return aircraft::package_scan::version_for(aircraft, kit_folders);
}

std::shared_ptr<aircraft::Learning> standard_learning(sim::Source& inner, const std::string& title,
                                                      const Json& candidates,
                                                      const std::vector<std::string>& extra,
                                                      const std::string& sim) {
  const bool fsuipc = sim == "fsuipc";
  aircraft::NameRule good;
  // For FSUIPC a name is kept only if it parses as an offset. For other simulators the rule stays
  // an empty function, and names_for gets no extra filter from here.
  if (fsuipc) good = [](std::string_view name) { return aircraft::offset_spec(name).has_value(); };
  std::vector<std::string> names = aircraft::names_for(candidates, title, good);
  // The extra names go after the candidates and do not pass through the rule, so the caller must
  // have filtered them already, as AddonParts::tick does.
  names.insert(names.end(), extra.begin(), extra.end());
  std::shared_ptr<aircraft::LearningSource> variables;
  try {
    // The string parameter sim does not hide the namespace here, because a name before :: is
    // looked up only among namespaces and types.
    variables = sim::learning_source(inner);
  } catch (const std::exception&) {
    return nullptr;
  }
  std::shared_ptr<aircraft::NameListing> listing;
  // FSUIPC learning gets a null listing and works from the names above alone.
  if (!fsuipc) listing = std::make_shared<aircraft::Listing>(sim::listing_host(inner));
  return std::make_shared<aircraft::VariableLearning>(std::move(variables), title, names,
                                                      std::move(listing), sim);
}

std::shared_ptr<aircraft::Learning> standard_input_learning(sim::Source& source,
                                                            const std::string& title) {
  try {
    // One input source serves both the listing and the learning. The listing must take its copy of
    // the pointer first, since the next statement moves it away. Both steps sit inside the try, so
    // a failure in either gives null.
    std::shared_ptr<aircraft::InputEventSource> inputs = sim::input_source(source);
    auto listing = std::make_shared<aircraft::InputListing>(inputs);
    return std::make_shared<aircraft::VariableLearning>(
        std::make_shared<aircraft::InputLearning>(std::move(inputs)), title,
        std::vector<std::string>{}, std::move(listing), "msfs");
  } catch (const std::exception&) {
    return nullptr;
  }
}

void standard_learning_update(aircraft::Learning& learning, const std::string& phase_word) {
  // A learning of another type, such as a test's fake, is left alone.
  if (auto* variables = dynamic_cast<aircraft::VariableLearning*>(&learning))
    variables->update(phase_word);
}

}  // namespace acars::flight
