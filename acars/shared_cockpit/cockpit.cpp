#include "acars/shared_cockpit/cockpit.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"
#include "acars/shared_cockpit/msfs_side.hpp"
#include "acars/shared_cockpit/websocket.hpp"
#include "acars/shared_cockpit/xplane_side.hpp"
#include "acars/sim/sources.hpp"
#include "acars/sim/xplane_udp.hpp"

namespace acars::cockpit {

namespace {

constexpr std::size_t kNameMax = 80;
constexpr double kBeaconWait = 1.0;

const Json* block_member(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

std::string block_text(const Json* v) {
  return v ? plain_text(*v, {.texts_and_numbers = true}) : std::string();
}

// The airline's aircraft profiles; a failed fetch gives none.
std::vector<aircraft::AircraftProfile> fetched_profiles(crewcentre::CrewCentre& api) {
  try {
    const Json list = api.aircraft_profiles();
    Json maps = Json::array();
    if (list.is_array())
      for (const auto& entry : list)
        if (entry.is_object()) maps.push_back(entry);
    return aircraft::read_profiles(maps);
  } catch (const std::exception&) {
    return {};
  }
}

Json page_seat(const std::optional<Seat>& seat) {
  return seat ? Json(std::string(seat_name(*seat))) : Json(nullptr);
}

Json page_request(const std::optional<Request>& r) {
  if (!r) return nullptr;
  return Json{{"n", r->n},
              {"what", std::string(what_name(r->what))},
              {"kind", std::string(kind_name(r->kind))},
              {"at", nullptr}};
}

Json page_log(const std::vector<LogLine>& log) {
  Json out = Json::array();
  for (const auto& line : log) out.push_back(Json::array({line.time, line.text}));
  return out;
}

}  // namespace

std::optional<std::string_view> request_seat(std::string_view word) noexcept {
  if (word == "take_host" || word == "give_host") return "host";
  if (word == "take_control" || word == "give_control") return "control";
  if (word == "take_controls" || word == "give_controls") return "fly";
  return std::nullopt;
}

std::string_view this_platform() noexcept {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::optional<std::string> sim_for(sim::SimKind kind, std::string_view platform,
                                   std::optional<sim::SimKind> connected) {
  using sim::SimKind;
  // The sides and the switch tables go by the simulator's text.
  const auto side = [](SimKind k) { return std::string(sim::sim_text(k)); };
  if (kind == SimKind::kMsfs || kind == SimKind::kXplane) return side(kind);
  if (kind != SimKind::kAuto) return std::nullopt;
  if (connected == SimKind::kMsfs || connected == SimKind::kXplane) return side(*connected);
  if (connected == SimKind::kInfinite || connected == SimKind::kDemo) return std::nullopt;
  return side(platform == "windows" ? SimKind::kMsfs : SimKind::kXplane);
}

CockpitAircraft cockpit_for(std::string_view sim, std::string_view title, std::string_view model,
                            const std::vector<aircraft::AircraftProfile>& profiles) {
  auto icao = sim::aircraft_icao(model);
  if (!icao) icao = sim::aircraft_icao(title);
  CockpitAircraft out{{}, {{}, Profile("", {})}, std::nullopt};
  if (!profiles.empty()) {
    if (const auto* m = aircraft::match(
            profiles, title, icao ? std::optional<std::string_view>(*icao) : std::nullopt, sim))
      out.matched = *m;
  }
  if (out.matched) {
    out.name = out.matched->pattern;
  } else if (icao) {
    out.name = ascii_upper(*icao);
  } else {
    out.name = utf8_cut(aircraft::normal_title(title), kNameMax);
  }
  out.list = for_aircraft(sim, out.name, out.matched ? &*out.matched : nullptr);
  return out;
}

sim::XplaneAddress xplane_address(const sim::BeaconListen& listen) {
  if (auto found = sim::find_xplane(kBeaconWait, listen)) return {found->address, found->port};
  return {std::string(sim::kXplaneHost), sim::kXplanePort};
}

std::unique_ptr<SimSide> open_side(const std::string& sim) {
  if (sim == "msfs") return std::make_unique<MsfsSide>(windows_msfs_link());
  const sim::XplaneAddress at = xplane_address();
  return std::make_unique<XPlaneSide>(xplane_socket(at.host), std::vector<Switch>{}, at);
}

Cockpit::Cockpit(std::shared_ptr<CockpitApp> app, CockpitParts parts)
    : app_(std::move(app)), parts_(std::move(parts)) {
  if (!parts_.clock) parts_.clock = SystemClock::shared();
  if (!parts_.loop_clock) parts_.loop_clock = SystemClock::shared();
  if (parts_.platform.empty()) parts_.platform = this_platform();
  if (!parts_.open_side) parts_.open_side = open_side;
  if (!parts_.channel) {
    parts_.channel = [](Channel::GetUrl get_url) {
      return relay_path(std::make_shared<Channel>(std::move(get_url)));
    };
  }
  if (!parts_.direct) {
    parts_.direct = [] { return direct_path(std::make_unique<Direct>(Direct::Options{})); };
  }
}

Cockpit::~Cockpit() {
  if (auto r = current()) r->stop();
  if (watching_) watching_->stop();
}

std::shared_ptr<Runner> Cockpit::current() const {
  std::lock_guard<std::mutex> hold(runner_lock_);
  return runner_;
}

bool Cockpit::linked() const { return current() != nullptr; }

std::optional<Json> Cockpit::offer() {
  const auto booking = app_->booking();
  if (!booking) return std::nullopt;
  const Json* block = block_member(booking->json(), "cockpit");
  if (!block || !block->is_object()) return std::nullopt;
  const Json* seat = block_member(*block, "seat");
  if (!seat || !seat->is_string() || !seat_from(seat->get<std::string>())) return std::nullopt;
  return *block;
}

std::optional<std::string> Cockpit::chosen() const {
  return sim_for(app_->sim_kind(), parts_.platform, app_->flight_sim());
}

bool Cockpit::waiting_for_crew() {
  const auto block = offer();
  if (!block || block_text(block_member(*block, "seat")) != "captain" || !chosen()) return false;
  const auto r = current();
  return !r || !r->state().peer;
}

std::optional<std::vector<double>> Cockpit::following_flight() {
  const auto r = current();
  return r ? r->following_flight() : std::nullopt;
}

bool Cockpit::extras_on() {
  const auto r = current();
  return r && r->extras_on();
}

std::unique_ptr<SimSide> Cockpit::opened(const std::string& sim) {
  try {
    return parts_.open_side(sim);
  } catch (const std::exception& e) {
    error_ = base::t("The simulator didn't answer: {error}",
                     {{"error", utf8_cut(e.what(), kErrorText)}});
    return nullptr;
  }
}

void Cockpit::link() {
  const auto block = offer();
  if (!block || linked() || watching_) return;
  const auto sim = chosen();
  if (!sim) {
    error_ = base::t("Choose MSFS or X-Plane in Simulator first.");
    return;
  }
  auto side = opened(*sim);
  if (!side) return;
  const auto booking = app_->booking();
  std::shared_ptr<crewcentre::CrewCentre> api = app_->api();
  const tracking::BookingId id = booking->id();
  std::string relay = block_text(block_member(*block, "relay"));
  if (relay.empty()) relay = kDefaultRelay;
  const std::string seat = block_text(block_member(*block, "seat"));
  const Json* extras_value = block_member(*block, "extras");
  const bool extras = extras_value && extras_value->is_boolean() && extras_value->get<bool>();
  const Json* simbrief = block_member(booking->json(), "simbrief");
  const std::string ofp = simbrief ? block_text(block_member(*simbrief, "ofp_id")) : std::string();
  std::optional<RolesNow> roles;
  if (agreed_ && agreed_->booking == to_text(id.json())) roles = agreed_->roles;
  auto clock = parts_.loop_clock;
  const std::string& code = *sim;
  Prepare prepare = [api, code, seat, extras, ofp, roles, clock](const std::string& title,
                                                                 const std::string& model) {
    const CockpitAircraft ac = cockpit_for(code, title, model, fetched_profiles(*api));
    Prepared p;
    p.link = std::make_unique<Link>(seat, ac.list.profile, clock);
    p.link->set_extras(extras);
    if (roles) p.link->restore_roles(roles->host, roles->control, roles->e);
    p.hello = p.link->hello(code, ac.name, "", ofp);
    p.switches = ac.list.switches;
    return p;
  };
  auto channel = parts_.channel([api, id, relay] {
    const Json answer = api->cockpit_ticket(id);
    return ws_url(api->base_url(), relay, block_text(block_member(answer, "ticket")));
  });
  auto runner = std::make_shared<Runner>(std::move(side), std::move(channel), std::move(prepare),
                                         Runner::Options{clock});
  try {
    runner->set_direct(parts_.direct());
  } catch (const std::exception&) {
    // Without its socket the direct path is left out: everything goes by the relay.
  }
  error_.clear();
  copied_ = 0;
  {
    std::lock_guard<std::mutex> hold(runner_lock_);
    runner_ = runner;
  }
  runner->start_relay();
  runner->start();
}

void Cockpit::unlink(double wait_s) {
  std::shared_ptr<Runner> r;
  {
    std::lock_guard<std::mutex> hold(runner_lock_);
    r = std::move(runner_);
  }
  if (!r) return;
  const auto roles = r->roles();
  r->stop();
  if (wait_s > 0) r->wait_closed(wait_s);
  const auto booking = app_->booking();
  if (roles && booking) agreed_ = Roles{to_text(booking->id().json()), *roles};
}

void Cockpit::press(std::string_view word) {
  const auto seat = request_seat(word);
  if (auto r = current(); r && seat) r->press(*seat);
}

void Cockpit::sync() {
  if (auto r = current()) r->sync();
}

void Cockpit::answer(bool accept) {
  if (auto r = current()) r->answer(accept);
}

void Cockpit::unwatch(std::int64_t user) {
  if (auto r = current()) r->unwatch(user);
}

void Cockpit::watch(const tracking::BookingId& booking, const std::string& label) {
  if (linked() || watching_) return;
  if (app_->tracking()) {
    app_->tell(base::t("Finish your own flight first. Then you can watch."));
    return;
  }
  const auto sim = chosen();
  if (!sim) {
    error_ = base::t("Choose MSFS or X-Plane in Simulator first.");
    return;
  }
  auto side = opened(*sim);
  if (!side) return;
  std::shared_ptr<crewcentre::CrewCentre> api = app_->api();
  auto clock = parts_.loop_clock;
  const std::string& code = *sim;
  WatchPrepare prepare = [api, code, clock](const std::string& title, const std::string& model) {
    const CockpitAircraft ac = cockpit_for(code, title, model, fetched_profiles(*api));
    WatchPrepared p;
    p.watcher = std::make_unique<Watcher>(ac.list.profile, clock);
    p.hello = Link("captain", ac.list.profile, clock).hello(code, ac.name, "", "");
    p.switches = ac.list.switches;
    return p;
  };
  auto channel = parts_.channel([api, booking] {
    const Json answer = api->cockpit_watch(booking);
    std::string relay = block_text(block_member(answer, "relay"));
    if (relay.empty()) relay = kDefaultRelay;
    return ws_url(api->base_url(), relay, block_text(block_member(answer, "ticket")));
  });
  watching_ =
      std::make_shared<WatchRunner>(std::move(side), std::move(channel), std::move(prepare), clock);
  watching_flight_ = utf8_cut(label, kWatchLabel);
  error_.clear();
  watching_->start_relay();
  watching_->start();
}

void Cockpit::stop_watching(double wait_s) {
  auto w = std::move(watching_);
  watching_.reset();
  if (!w) return;
  w->stop();
  if (wait_s > 0) w->wait_closed(wait_s);
}

void Cockpit::step() {
  const auto r = current();
  if (!r) return;
  const auto booking = app_->booking();
  if (!booking || !offer()) {
    const double now = parts_.clock->monotonic();
    if (!missing_since_) missing_since_ = now;
    if (!booking || now - *missing_since_ >= kMissingS) {
      missing_since_.reset();
      unlink();
    }
    return;
  }
  missing_since_.reset();
  for (const auto& line : r->new_log_lines(copied_))
    app_->log(base::t("Shared cockpit: {text}", {{"text", line}}));
}

Json Cockpit::snapshot() {
  const std::string sim = chosen().value_or("");
  if (watching_) {
    Json out{{"seat", "watcher"},
             {"linked", true},
             {"error", error_},
             {"sim", sim},
             {"flight", watching_flight_}};
    const Json page = page_json(watching_->state());
    for (const auto& [key, value] : page.items()) out[key] = value;
    return out;
  }
  const auto block = offer();
  if (!block) return nullptr;
  const auto r = current();
  Json out{{"seat", block_text(block_member(*block, "seat"))},
           {"other", block_text(block_member(*block, "other"))},
           {"linked", r != nullptr},
           {"error", error_},
           {"sim", sim}};
  if (r) {
    const Json page = page_json(r->state());
    for (const auto& [key, value] : page.items()) out[key] = value;
  }
  return out;
}

Json page_json(const RunnerState& s) {
  Json out{{"connection", s.connection}};
  if (s.preparing) {
    out["peer"] = false;
    out["preparing"] = true;
    out["problems"] = Json::array();
    out["log"] = Json::array();
    out["switches"] = 0;
    out["differ"] = 0;
    out["question"] = nullptr;
    out["asked"] = nullptr;
    return out;
  }
  Json watchers = Json::array();
  for (const auto& [user, name] : s.watchers) watchers.push_back(Json::array({user, name}));
  out["extras"] = s.extras;
  out["paused"] = s.paused;
  out["weather"] = s.weather;
  out["watchers"] = watchers;
  out["peer"] = s.peer;
  out["peer_name"] = s.peer_name;
  out["direct"] = s.direct;
  out["seat"] = page_seat(s.seat);
  out["host"] = page_seat(s.host);
  out["control"] = page_seat(s.control);
  out["problems"] = s.problems;
  out["switches"] = s.switches;
  out["differ"] = s.differ;
  out["delay_ms"] = s.delay_ms ? Json(*s.delay_ms) : Json(nullptr);
  out["aircraft"] = s.aircraft;
  out["refused"] = s.refused;
  out["question"] = page_request(s.question);
  out["asked"] = page_request(s.asked);
  out["log"] = page_log(s.log);
  return out;
}

Json page_json(const WatchState& s) {
  Json out{{"connection", s.connection}};
  if (s.preparing) {
    out["preparing"] = true;
    out["pilots"] = Json::array();
    out["problems"] = Json::array();
    out["log"] = Json::array();
    out["switches"] = 0;
    out["differ"] = 0;
    return out;
  }
  Json pilots = Json::array();
  for (const auto& [seat, name] : s.pilots)
    pilots.push_back(Json::array({std::string(seat_name(seat)), name}));
  out["ended"] = s.ended;
  out["pilots"] = pilots;
  out["host"] = page_seat(s.host);
  out["problems"] = s.problems;
  out["aircraft"] = s.aircraft;
  out["switches"] = s.switches;
  out["differ"] = s.differ;
  out["log"] = page_log(s.log);
  return out;
}

}  // namespace acars::cockpit
