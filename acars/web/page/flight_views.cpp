#include "acars/web/page/flight_views.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/base/lang.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/web/page/views.hpp"

namespace acars::web {
namespace {

Json whole_or_null(std::optional<double> x) {
  if (!x || !std::isfinite(*x)) return nullptr;
  if (const auto n = round_to_int64(*x)) return *n;
  return nullptr;
}

}  // namespace

TrackerFigures figures_of(const tracking::FlightTracker& tracker) {
  const auto lock = tracker.lock();
  return TrackerFigures{tracker.block_off(), tracker.fuel_start(), tracker.fuel_added(),
                        tracker.fuel_added_air(), tracker.arrival_watch().cue()};
}

void profile_add(std::vector<std::pair<double, double>>& profile, std::pair<double, double> point,
                 std::size_t max) {
  profile.push_back(point);
  if (profile.size() <= max) return;
  std::vector<std::pair<double, double>> kept;
  kept.reserve(profile.size() / 2 + 1);
  for (std::size_t i = 0; i < profile.size(); i += 2) kept.push_back(profile[i]);
  profile = std::move(kept);
}

Json flight_view(const FlightInput& in) {
  std::optional<double> dep_lat, dep_lon, arr_lat, arr_lon;
  if (in.booking) {
    if (const auto& d = in.booking->departure()) dep_lat = d->lat, dep_lon = d->lon;
    if (const auto& a = in.booking->arrival()) arr_lat = a->lat, arr_lon = a->lon;
  }
  const auto togo = miles(in.lat, in.lon, arr_lat, arr_lon);
  const auto total = miles(dep_lat, dep_lon, arr_lat, arr_lon);
  Json progress = nullptr;
  if (togo && total && *total > 1) progress = std::clamp(1 - *togo / *total, 0.0, 1.0);

  Json fuel_used = nullptr;
  if (in.figures && in.figures->block_off && in.figures->fuel_start && in.fuel_kg) {
    const double used =
        *in.figures->fuel_start + in.figures->fuel_added + in.figures->fuel_added_air - *in.fuel_kg;
    if (used >= 0) fuel_used = whole_or_null(used);
  }

  const flight::Level level = in.sim_row ? in.sim_row->level : flight::Level::kOk;
  const bool worrying = level == flight::Level::kWarn || level == flight::Level::kBad;

  Json profile = Json::array();
  const std::size_t skip = in.profile.size() > 600 ? in.profile.size() - 600 : 0;
  for (std::size_t i = skip; i < in.profile.size(); ++i) {
    profile.push_back(Json::array({in.profile[i].first, in.profile[i].second}));
  }

  const std::string phase(in.phase ? tracking::phase_text(*in.phase) : "");
  return {{"phase", phase},
          {"phase_label",
           in.phase ? base::t(capitalised(phase)) : base::t("Waiting for the simulator…")},
          {"step", phase_step(in.phase)},
          {"live", in.live},
          {"togo_nm", whole_or_null(togo)},
          {"progress", std::move(progress)},
          {"fuel_used", std::move(fuel_used)},
          {"since", in.started_wall ? time_of_day(*in.started_wall) : std::string()},
          {"elapsed", in.started_wall ? whole_or_null(std::max(0.0, in.elapsed_s)) : Json(0)},
          {"points", in.points},
          {"weather_note", in.weather_note},
          {"paused", in.paused},
          {"away", in.figures ? away(in.figures->cue) : std::string()},
          {"sim_level", std::string(flight::level_name(level))},
          {"sim_words", worrying ? in.sim_row->text : std::string()},
          {"finish_allowed", in.finish_allowed},
          {"finishing", in.finishing},
          {"holding", in.holding},
          {"muted", in.muted},
          {"notes", utf8_cut(in.notes, 2000)},
          {"profile", std::move(profile)}};
}

Json summary(const SummaryInput& in) {
  const Json& b = in.booking ? in.booking->json() : Json();
  Json out = {{"kind", in.kind},
              {"text", in.kind == "queued" ? in.text : std::string()},
              {"flight", plain_text(member(b, "flight_number"))},
              {"dep", plain_text(member(member(b, "departure"), "icao"))},
              {"arr", plain_text(member(member(b, "arrival"), "icao"))},
              {"arrived", time_of_day(in.now_wall)},
              {"notes", in.notes}};

  const Json* answer = in.result && in.result->is_object() ? &*in.result : nullptr;
  if (answer) {
    out["status"] = base::pirep_status(get_string(*answer, "status", ""));
    out["points"] = member(*answer, "points");
    out["note"] = utf8_cut(plain_text(member(*answer, "note")), 300);
    const auto id = int_value(member(*answer, "id"));
    const auto slug = in.booking ? in.booking->airline_slug() : std::nullopt;
    if (id && slug) out["url"] = in.site + "/va/" + *slug + "/pireps/" + std::to_string(*id);
  }

  if (const tracking::FlightTracker* tr = in.tracker) {
    if (tr->block_on() && tr->block_off()) {
      const double minutes = (*tr->block_on() - *tr->block_off()) / 60.0;
      out["minutes"] = std::max<std::int64_t>(1, round_to_int64(minutes).value_or(1));
    }
    out["landing"] = whole_or_null(tr->landing_rate_fpm());
    out["g"] = tr->landing_g() && std::isfinite(*tr->landing_g())
                   ? Json(round_half_even(*tr->landing_g(), 2))
                   : Json(nullptr);
    out["touchdown_kt"] = whole_or_null(tr->touchdown_speed_kt());
    out["bounces"] = tr->bounces();
    try {
      if (const auto used = tr->fuel_used()) out["fuel_used"] = *used;
    } catch (const std::exception&) {
      // A fuel figure that cannot be told is left out, as when there is none.
    }
    double flown = 0;
    const auto& track = tr->track();
    for (std::size_t i = 1; i < track.size(); ++i) {
      // A point kept in another shape has no position of its own.
      if (track[i - 1].other || track[i].other) continue;
      flown += miles(track[i - 1].lat, track[i - 1].lon, track[i].lat, track[i].lon).value_or(0);
    }
    out["flown_nm"] = flown > 0 ? whole_or_null(flown) : Json(nullptr);
    std::int64_t passed = 0;
    for (const auto& [code, count] : tr->checks().entries()) passed += count == 0 ? 1 : 0;
    out["checks_passed"] = passed;
    Json remarks = Json::array();
    std::vector<const tracking::FlightEvent*> checks;
    for (const auto& e : tr->event_log()) {
      if (e.kind == "check") checks.push_back(&e);
    }
    const std::size_t first = checks.size() > 8 ? checks.size() - 8 : 0;
    for (std::size_t i = first; i < checks.size(); ++i) {
      Json event = {{"text", checks[i]->text}};
      if (checks[i]->said) event["said"] = *checks[i]->said;
      remarks.push_back(utf8_cut(base::said(event), 160));
    }
    out["remarks"] = std::move(remarks);
    std::int64_t hold_minutes = 0;
    bool held = false;
    for (const auto& hold : tr->arrival_watch().holds()) {
      held = true;
      hold_minutes += hold.other ? get_int(*hold.other, "minutes", 0) : hold.minutes;
    }
    out["hold_minutes"] = held ? Json(hold_minutes) : Json(nullptr);
    if (const auto notice = tr->arrival_watch().away()) {
      const std::string airport = notice->icao.empty() ? base::t("the arrival") : notice->icao;
      out["diversion"] =
          base::t("You landed {nm} nm from {airport}: the PIREP is filed as a diversion.",
                  {{"nm", thousands(notice->nm)}, {"airport", airport}});
    }
    Json better = Json::array();
    try {
      for (const auto& said : tr->feedback()) better.push_back(utf8_cut(base::said(said), 200));
    } catch (const std::exception&) {
      better = Json::array();
    }
    out["better"] = std::move(better);
  }

  const Json& feedback = answer ? member(*answer, "feedback") : Json();
  if (feedback.is_object()) {
    Json costs = Json::array();
    const Json& entries = member(feedback, "costs");
    if (entries.is_array()) {
      for (std::size_t i = 0; i < std::min<std::size_t>(2, entries.size()); ++i) {
        const Json& c = entries[i];
        if (!c.is_object() || !is_int(member(c, "points"))) continue;
        costs.push_back(
            {{"text", utf8_cut(plain_text(member(c, "text")), 160)}, {"points", c["points"]}});
      }
    }
    out["costs"] = std::move(costs);
    const std::string tip(strip(get_string(feedback, "tip", "")));
    if (!tip.empty()) out["tip"] = utf8_cut(tip, 400);
    Json better = Json::array();
    const Json& lines = member(feedback, "better");
    if (lines.is_array()) {
      for (const Json& line : lines) {
        if (better.size() == 2) break;
        if (line.is_string() && !strip(line.get<std::string>()).empty()) {
          better.push_back(utf8_cut(line.get<std::string>(), 200));
        }
      }
    }
    if (!better.empty()) out["better"] = std::move(better);
  }
  return out;
}

}  // namespace acars::web
