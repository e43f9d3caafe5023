// What teaching an aircraft uses of the controller, for both windows.
#include "acars/flight/controller/controller.hpp"

namespace acars::flight {

namespace {

// A teaching session's connection over one simulator source.
class SimTeachSource final : public aircraft::TeachSource {
 public:
  // Shares ownership, so the source lives at least as long as the teaching session's connection.
  explicit SimTeachSource(std::shared_ptr<sim::Source> source) : source_(std::move(source)) {}
  std::optional<aircraft::Snapshot> read() override { return source_->read(); }
  void close() override { source_->close(); }
  std::string sim_code() override { return source_->simulator_code(); }
  std::string profile_sim() override { return source_->simulator_code(); }
  // Input events depend on the source having a SimConnect view, not on its simulator code.
  bool input_events() override { return source_->simconnect_view() != nullptr; }
  bool xplane() override { return source_->xplane_link() != nullptr; }

 private:
  std::shared_ptr<sim::Source> source_;
};

}  // namespace

aircraft::TeachKit Controller::teach_kit() {
  aircraft::TeachKit kit;
  // This pointer owns nothing: the settings store must outlive the kit and every copy of the
  // pointer, including the one in the api callback.
  kit.settings = std::shared_ptr<base::SettingsStore>(std::shared_ptr<void>(), &cfg());
  kit.api = [settings = kit.settings, identity = services().identity] {
    // Settings are read on each call, so a later sign-in or changed address takes effect without a
    // new kit.
    const auto record = settings->snapshot();
    const auto key = record ? record->key() : std::nullopt;
    if (!key) throw MissingKey("not signed in");
    return std::make_unique<crewcentre::CrewCentre>(record->url(), *key, identity);
  };
  kit.clock = services().clock;
  // Holds the bare controller, which must therefore outlive the kit.
  kit.tracking = [this] { return tracking(); };
  return kit;
}

std::shared_ptr<aircraft::TeachSource> Controller::teach_source(const std::string& kind) {
  // Teaching needs no flight, so an empty booking is passed and the connection messages are
  // dropped; a failed opening still throws to the caller.
  return std::make_shared<SimTeachSource>(
      open_source(kind, tracking::Booking(Json::object()), [](const std::string&) {}));
}

}  // namespace acars::flight
