#include "acars/cabin/cabin_front.hpp"

#include "acars/base/lang.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::cabin {

namespace fs = std::filesystem;

namespace {

SoundSettings read_now(const SettingsRead& read) {
  const auto record = read ? read() : std::nullopt;
  return cabin::settings(record ? &*record : nullptr);
}

fs::path folder_of(const std::optional<fs::path>& base) { return base ? *base : soundpack::root(); }

}  // namespace

PackCabin::PackCabin(SettingsRead read, SettingsChange change, Log log,
                     std::shared_ptr<Backend> backend, std::shared_ptr<Clock> clock,
                     std::optional<fs::path> base)
    : read_(std::move(read)),
      change_(std::move(change)),
      log_(std::move(log)),
      packs_(log_, clock, base),
      player_(std::move(backend), read_now(read_).volume, folder_of(base) / ".volume", clock,
              log_) {
  player_.set_chime_dir(chime_folder(read_now(read_)));
}

PackCabin::~PackCabin() { player_.close(); }

std::optional<fs::path> PackCabin::chime_folder(const SoundSettings& s) const {
  if (!s.chime) return std::nullopt;
  return packs_.folder() / ".chime";
}

SoundSettings PackCabin::settings() const { return read_now(read_); }

SoundSettings PackCabin::change(const Json& changes) {
  if (change_) change_([&](base::AppSettings& record) { return with_settings(record, changes); });
  const SoundSettings now = settings();
  player_.set_volume(now.volume);
  if (changes.is_object() && changes.contains("chime")) player_.set_chime_dir(chime_folder(now));
  if (!now.on) player_.stop();
  return now;
}

void PackCabin::use_config() {
  const SoundSettings now = settings();
  player_.set_volume(now.volume);
  player_.set_chime_dir(chime_folder(now));
}

void PackCabin::mute(bool muted) {
  muted_.store(muted);
  if (muted) player_.stop();
}

std::vector<std::string> PackCabin::languages() const {
  const auto pack = packs_.in_use();
  return pack ? pack->languages() : std::vector<std::string>{};
}

void PackCabin::on_packs_change(std::function<void()> callback) {
  packs_.set_on_change(std::move(callback));
}

void PackCabin::start_packs(std::shared_ptr<crewcentre::CrewCentre> client, const Json& pilot,
                            const Json* booking) {
  packs_.start(std::move(client), pilot, booking ? *booking : Json());
}

CueDelays PackCabin::prepare_flight(const Json* booking) {
  const bool has_booking = booking && booking->is_object() && !booking->empty();
  const auto [slug, has_key, block] = has_booking
                                          ? soundpack::booked(*booking)
                                          : std::tuple<std::optional<std::string>, bool, Json>{};
  // The pack is fixed now: one that arrives during the flight plays from the next flight on.
  std::optional<Pack> pack;
  if (slug) pack = has_key ? packs_.pack_for(*slug, block) : packs_.pack_for(*slug);
  const std::string type =
      has_booking ? plain_text(member(member(*booking, "aircraft"), "type")) : std::string();
  {
    std::lock_guard lock(mu_);
    flight_booking_ = has_booking ? std::optional<Json>(*booking) : std::nullopt;
    pack_ = pack;
    aircraft_type_ = type;
  }
  muted_.store(false);
  if (!pack) return {};
  const SoundSettings now = settings();
  if (now.on && !now.told) {
    if (log_)
      log_("Cabin announcements from \"" + pack->name() +
           "\" play during this flight. Turn them off or change the volume in Settings \u203a "
           "Cabin sounds; Mute announcements on the Flight tab silences them for one flight.");
    change(Json{{"told", true}});
  }
  return pack->delays();
}

std::optional<CueDelays> PackCabin::pack_delays() const {
  std::lock_guard lock(mu_);
  if (!pack_) return std::nullopt;
  return pack_->delays();
}

std::optional<Json> PackCabin::flight_booking() const {
  std::lock_guard lock(mu_);
  return flight_booking_;
}

void PackCabin::on_cue(const Cue& cue, tracking::FlightTracker& tracker) {
  std::optional<Pack> pack;
  std::string type;
  {
    std::lock_guard lock(mu_);
    pack = pack_;
    type = aircraft_type_;
  }
  const SoundSettings now = settings();
  if (!pack || !now.on) return;
  switch (cue.action) {
    case CueAction::kPlay: {
      std::string caption = pack->caption(cue.name, now.lang);
      if (caption.empty()) caption = cue.caption();
      if (log_) log_("Cabin: " + caption);
      if (muted_.load() || now.volume <= 0) return;
      auto files = pack->files_for(
          cue.name, type.empty() ? std::nullopt : std::optional<std::string>(type), now.lang);
      if (files.empty()) return;
      player_.enqueue(cue.name, std::move(files), cue.ttl_s, cue.interrupt);
      tracker.log("cabin", "Cabin announcement: " + cue.name);
      return;
    }
    case CueAction::kCancel:
      player_.cancel(cue.name, cue.stop);
      return;
    case CueAction::kHold:
    case CueAction::kRelease:
      player_.hold(cue.action == CueAction::kHold);
      return;
  }
}

std::string PackCabin::test() {
  const auto pack = packs_.in_use();
  if (!pack) return base::t("No sound pack on this computer yet.");
  std::string type;
  {
    std::lock_guard lock(mu_);
    type = aircraft_type_;
  }
  auto files = pack->files_for(
      "boarding", type.empty() ? std::nullopt : std::optional<std::string>(type), settings().lang);
  if (files.empty())
    return base::t("{name} has no boarding announcement.", {{"name", pack->name()}});
  player_.test(std::move(files));
  return base::t("Playing the boarding announcement of {name}.", {{"name", pack->name()}});
}

}  // namespace acars::cabin
