// The controller's side of the simulator: opening a source for a chosen kind.
#include <memory>

#include "acars/base/lang.hpp"
#include "acars/flight/controller.hpp"
#include "acars/sim/xplane_source.hpp"

namespace acars::flight {

using base::t;

namespace {

// The demo flight runs this much faster than real time, a sample every half second.
constexpr double DEMO_SPEEDUP = 120;
constexpr double DEMO_INTERVAL_S = 0.5;

std::shared_ptr<sim::Source> open_xplane(const LogFn& log) {
  auto source = std::make_shared<sim::XPlaneSource>(std::nullopt);
  const auto computer = source->computer();
  const std::string address = source->addr().host;
  if (computer && !computer->empty() && address != "127.0.0.1" && address != "localhost") {
    log(t("Connected to X-Plane on {computer} ({address}).", {{"computer", *computer}, {"address", address}}));
  } else {
    log(t("Connected to X-Plane."));
  }
  return source;
}

}  // namespace

std::shared_ptr<sim::Source> Controller::open_source(const std::string& kind, const Json& booking, const LogFn& log) {
  if (kind == "demo") return std::make_shared<sim::DemoSource>(booking, DEMO_SPEEDUP, -160, DEMO_INTERVAL_S);
  // Off Windows, and for every kind not named above, X-Plane is the simulator to open; it
  // answers a source even before X-Plane replies.
  return open_xplane(log);
}

}  // namespace acars::flight
