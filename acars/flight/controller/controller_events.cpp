// The JSON form of each event record, for the web page.
#include "acars/flight/controller/controller_events.hpp"

namespace acars::flight {

namespace {

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

Json seq_json(const crewcentre::updater::SeqMap& seq) {
  Json out = Json::object();
  for (const auto& [name, n] : seq) out[name] = n;
  return out;
}

// One outbox entry as the page shows it: the flight and its booking, never the PIREP itself.
Json entry_json(const crewcentre::OutboxEntry& entry) {
  return {{"flight", member(entry.record, "flight")},
          {"booking_id", member(entry.record, "booking_id")}};
}

// The fields of each record; `kind` is added by page_json.
struct Fields {
  Json operator()(const event::Log& e) const { return {{"text", e.text}}; }
  Json operator()(const event::Moved& e) const { return {{"address", e.address}}; }
  Json operator()(const event::SoundStatus&) const { return Json::object(); }
  Json operator()(const event::WeatherNote& e) const { return {{"text", e.text}}; }
  // The address only: the record also holds the key.
  Json operator()(const event::SignedIn& e) const {
    return {{"url", or_null(e.record.url_as_stored())}};
  }
  Json operator()(const event::NeedCode&) const { return Json::object(); }
  Json operator()(const event::SignInFailed& e) const { return {{"text", e.text}}; }
  // Never the device code: whoever holds it can finish the sign-in.
  Json operator()(const event::BrowserWaiting& e) const {
    return {{"user_code", e.user_code},
            {"verify_url", e.verify_url},
            {"interval", or_null(e.interval)},
            {"expires_in", or_null(e.expires_in)}};
  }
  Json operator()(const event::BrowserFailed& e) const { return {{"text", e.text}}; }
  Json operator()(const event::ProblemSent& e) const { return {{"problem", or_null(e.problem)}}; }
  Json operator()(const event::Outbox& e) const {
    Json sent = Json::array();
    for (const auto& [entry, answer] : e.report.sent) {
      Json one = entry_json(entry);
      one["answer"] = answer;
      sent.push_back(std::move(one));
    }
    Json refused = Json::array();
    for (const auto& entry : e.report.refused) {
      Json one = entry_json(entry);
      one["refused"] = member(entry.record, "refused");
      refused.push_back(std::move(one));
    }
    return {{"sent", sent}, {"refused", refused}, {"waiting", e.report.waiting}};
  }
  Json operator()(const event::Loaded& e) const {
    Json bookings;
    if (e.bookings) bookings = Json(*e.bookings);
    // The pilot's name only: the crew centre's record may hold more than the page may see.
    return {{"pilot", {{"name", e.pilot.name()}}},
            {"booking", e.booking ? e.booking->json() : Json()},
            {"saved", e.saved.has_value()},
            {"bookings", bookings}};
  }
  Json operator()(const event::SignedOut& e) const { return {{"text", e.text}}; }
  Json operator()(const event::Outdated& e) const { return {{"body", e.body}}; }
  Json operator()(const event::Error& e) const { return {{"text", e.text}}; }
  Json operator()(const event::WhatsNew& e) const { return {{"versions", e.versions}}; }
  Json operator()(const event::QuestionAnswered& e) const { return {{"id", e.id}}; }
  Json operator()(const event::QuestionFailed& e) const { return {{"id", e.id}, {"text", e.text}}; }
  Json operator()(const event::SimFound& e) const {
    return {{"sim", sim::sim_text(e.kind)}, {"name", or_null(e.name)}};
  }
  Json operator()(const event::DepartureSeen& e) const {
    return {{"sim", sim::sim_text(e.kind)},
            {"booking_id", e.booking_id.json()},
            {"at_gate", e.at_gate},
            {"seen", or_null(e.seen)}};
  }
  Json operator()(const event::SimConnected& e) const { return {{"name", e.name}}; }
  Json operator()(const event::Report& e) const {
    return {{"accepted", e.accepted}, {"detail", e.detail}};
  }
  Json operator()(const event::Arrived& e) const { return {{"icao", e.icao}}; }
  Json operator()(const event::Live& e) const {
    return {{"sample", tracking::snapshot_to_json(e.sample)},
            {"phase", std::string(tracking::phase_text(e.phase))},
            {"landing_rate_fpm", or_null(e.landing_rate_fpm)},
            {"points", e.points},
            {"flight_level", or_null(e.flight_level)},
            {"landing_g", or_null(e.landing_g)},
            {"max_g", or_null(e.max_g)},
            {"min_g", or_null(e.min_g)}};
  }
  Json operator()(const event::Done& e) const { return {{"result", or_null(e.result)}}; }
  Json operator()(const event::Queued& e) const { return {{"text", e.text}}; }
  Json operator()(const event::QueuedSignedOut& e) const { return {{"text", e.text}}; }
  Json operator()(const event::QueuedBlocked& e) const { return {{"text", e.text}}; }
  Json operator()(const event::Failed& e) const { return {{"text", e.text}}; }
  Json operator()(const event::Message& e) const { return {{"message", e.message}}; }
  Json operator()(const event::MessageSent& e) const { return {{"text", e.text}}; }
  Json operator()(const event::MessageFailed& e) const { return {{"text", e.text}}; }
  Json operator()(const event::ConnectedFound& e) const { return {{"bookings", Json(e.bookings)}}; }
  Json operator()(const event::ConnectedNone& e) const { return {{"icao", e.icao}}; }
  Json operator()(const event::UpdateAnswer& e) const {
    return {{"channel", e.channel},
            {"build", e.build ? crewcentre::updater::to_json(*e.build) : Json()},
            {"seq", seq_json(e.seq)}};
  }
  Json operator()(const event::UpdateChecked& e) const { return {{"problem", or_null(e.problem)}}; }
  Json operator()(const event::StoreOffer& e) const { return {{"page", e.page}}; }
  Json operator()(const event::UpdateProgress& e) const {
    return {{"received", e.received}, {"total", e.total}};
  }
  Json operator()(const event::UpdateReady&) const { return Json::object(); }
  Json operator()(const event::UpdateFailed& e) const { return {{"text", e.text}}; }
  Json operator()(const event::StoreUpdate& e) const {
    return {{"version", or_null(e.version)}, {"seq", seq_json(e.seq)}, {"by_hand", e.by_hand}};
  }
  Json operator()(const event::EfbStarted& e) const { return {{"fallback", e.fallback}}; }
};

}  // namespace

Json page_json(const ControllerEvent& e) {
  Json out{{"kind", std::string(kind_name(e))}};
  Json fields = std::visit(Fields{}, e);
  for (auto& [key, value] : fields.items()) out[key] = std::move(value);
  return out;
}

}  // namespace acars::flight
