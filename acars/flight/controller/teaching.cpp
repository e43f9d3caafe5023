#include "acars/flight/controller/teaching.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/aircraft/mobiflight.hpp"
#include "acars/aircraft/xplane_learning.hpp"
#include "acars/flight/controller/teach_source.hpp"
#include "acars/flight/loop/source_wrappers.hpp"
#include "acars/sim/addon_links.hpp"

namespace acars::flight {

namespace {

// A learning's variables as the teaching reader reads them.
class LearningVariables final : public aircraft::VariableSource {
 public:
  explicit LearningVariables(std::shared_ptr<aircraft::LearningSource> source)
      : source_(std::move(source)) {}
  void watch_lvars(const std::vector<std::string>& names) override { source_->watch_lvars(names); }
  aircraft::AddonValues addon_values() override {
    const auto values = source_->addon_values();
    return aircraft::AddonValues(values.begin(), values.end());
  }

 private:
  std::shared_ptr<aircraft::LearningSource> source_;
};

// A MobiFlight runner as a teaching reader.
class RunnerReader final : public aircraft::HiddenReader {
 public:
  explicit RunnerReader(std::shared_ptr<aircraft::Runner> runner) : runner_(std::move(runner)) {}
  aircraft::AddonValues values() override { return runner_->values(); }
  std::string phase() const override { return phase_; }
  void set_phase(std::string_view phase) override {
    phase_ = phase;
    runner_->phase(phase);
  }
  std::string error() const override {
    std::string own = runner_->error();
    if (!own.empty()) return own;
    auto discovery = runner_->discovery();
    return discovery ? discovery->error() : std::string();
  }
  void close() override { runner_->close(); }

 private:
  std::shared_ptr<aircraft::Runner> runner_;
  std::string phase_ = "teach";
};

// What choosing the hidden reader asks of the simulator connection inside `source`.
class SourceChannels final : public aircraft::HiddenChannels {
 public:
  explicit SourceChannels(sim::Source& source) : source_(source) {}

  std::optional<Json> learning_list(crewcentre::CrewCentre& api) override {
    return detail::xplane_learning(&api, source_);
  }
  std::vector<std::string> names_for(const Json& list, std::string_view title) override {
    return aircraft::names_for(list, title);
  }
  std::optional<std::string> local_host() override { return sim::listing_host(simulator(source_)); }
  std::shared_ptr<aircraft::VariableSource> variables() override {
    return std::make_shared<LearningVariables>(sim::learning_source(simulator(source_)));
  }
  std::shared_ptr<aircraft::NameListing> xplane_listing(const std::string& host) override {
    return std::make_shared<aircraft::Listing>(host);
  }
  std::pair<std::shared_ptr<aircraft::VariableSource>, std::shared_ptr<aircraft::NameListing>>
  input_events() override {
    sim::Source& inner = simulator(source_);
    if (inner.simconnect_view() == nullptr || inner.input_event_listing() == nullptr) return {};
    std::shared_ptr<aircraft::InputEventSource> inputs = sim::input_source(inner);
    auto listing = std::make_shared<aircraft::InputListing>(inputs);
    auto learning = std::make_shared<aircraft::InputLearning>(std::move(inputs));
    return {std::make_shared<LearningVariables>(std::move(learning)), std::move(listing)};
  }
  bool discovers() override { return detail::discovers(source_); }
  std::shared_ptr<aircraft::HiddenReader> mobiflight(std::string_view title) override {
    aircraft::RunnerOptions o;
    o.make_link = sim::mobiflight_links();
    o.choose = [](const std::vector<std::string>& listed, bool can_tell) {
      return aircraft::for_teaching(listed, can_tell);
    };
    o.client = std::string(aircraft::kTeachClient);
    return std::make_shared<RunnerReader>(
        std::make_shared<aircraft::ModuleRunner>(std::string(title), std::move(o)));
  }

 private:
  sim::Source& source_;
};

// A teaching session's connection over one simulator source.
class SimTeachSource final : public aircraft::TeachSource {
 public:
  explicit SimTeachSource(std::shared_ptr<sim::Source> source)
      : source_(std::move(source)), channels_(*source_) {}
  std::optional<aircraft::Snapshot> read() override { return source_->read(); }
  void close() override { source_->close(); }
  std::string sim_code() override { return flight::sim_code(*source_); }
  std::string profile_sim() override { return flight::profile_sim(*source_); }
  bool input_events() override { return simulator(*source_).simconnect_view() != nullptr; }
  bool xplane() override { return simulator(*source_).xplane_link() != nullptr; }
  aircraft::HiddenChannels* channels() override { return &channels_; }

 private:
  std::shared_ptr<sim::Source> source_;
  SourceChannels channels_;
};

}  // namespace

std::shared_ptr<aircraft::TeachSource> sim_teach_source(std::shared_ptr<sim::Source> source) {
  return std::make_shared<SimTeachSource>(std::move(source));
}

Teaching::Teaching(Needs needs) : needs_(std::move(needs)) {}

aircraft::TeachKit Teaching::kit() const {
  aircraft::TeachKit kit;
  kit.settings = needs_.cfg;
  kit.api = [settings = kit.settings, identity = needs_.identity] {
    const auto record = settings->snapshot();
    const auto key = record ? record->key() : std::nullopt;
    if (!key) throw MissingKey("not signed in");
    return std::make_unique<crewcentre::CrewCentre>(record->url(), *key, identity);
  };
  kit.clock = needs_.clock;
  kit.tracking = needs_.tracking;
  return kit;
}

std::shared_ptr<aircraft::TeachSource> Teaching::source(sim::SimKind kind) const {
  return sim_teach_source(
      needs_.open(kind, tracking::Booking(Json::object()), [](const std::string&) {}));
}

// Teaching keeps the simulator as its text: it lives below the simulator layer.
std::optional<std::string> Teaching::blocked(const aircraft::TeachKit& kit, sim::SimKind kind) {
  return aircraft::blocked(kit, sim::sim_text(kind));
}

std::shared_ptr<aircraft::Session> Teaching::session(aircraft::TeachKit kit, sim::SimKind kind,
                                                     aircraft::Session::Opener open) {
  return aircraft::Session::make(std::move(kit), std::string(sim::sim_text(kind)), std::move(open));
}

bool Teaching::offer_due(const aircraft::TeachKit& kit, std::string_view title,
                         std::optional<sim::SimKind> sim) noexcept {
  std::optional<std::string> code;
  if (sim) code = std::string(sim::sim_text(*sim));
  return aircraft::offer_due_after_flight(kit, title, code);
}

}  // namespace acars::flight
