/*
 * Turns the flight controller's state and the window's own fields into one JSON record for the web
 * page. Both entry points go through build, which asks screen for the screen to show, checklist
 * for the pre-flight rows (readiness_rows adds those that depend on the booking), and two helpers
 * for the settings and the running flight. snapshot returns the finished record, while
 * snapshot_text has build leave out the chat, log and airline live view and writes them into the
 * text itself. The two paths repeat the key names and list limits of those large parts, so a
 * change to one of them has to be made in both.
 */
#include "acars/web/page/page_state.hpp"

#include <algorithm>
#include <cmath>

#include "acars/base/app.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/panel/hotkey.hpp"
#include "acars/panel/stream_overlay.hpp"
#include "acars/web/page/flight_views.hpp"
#include "acars/web/page/views.hpp"

namespace acars::web {
namespace {

using base::t;

// The label is compared with the row's own untranslated text, so callers pass the English words
// and translate only for display. The result points into `rows` and is valid only while that
// vector lives unchanged; null means no such row.
const flight::StatusRow* row_named(const std::vector<flight::StatusRow>& rows,
                                   std::string_view label) {
  for (const auto& r : rows) {
    if (r.label == label) return &r;
  }
  return nullptr;
}

// `detail` and `optional` are written only when given. A missing `optional` key is read as false
// by the ready test in build, so a failed row holds the flight back unless it is marked here.
Json check_row(bool ok, std::string title, std::optional<std::string> detail = std::nullopt,
               bool optional = false) {
  Json row = {{"ok", ok}, {"title", std::move(title)}};
  if (detail) row["detail"] = std::move(*detail);
  if (optional) row["optional"] = true;
  return row;
}

// The non-empty parts joined with " · ".
std::string dotted(const std::vector<std::string>& parts) {
  std::vector<std::string> kept;
  for (const auto& p : parts) {
    if (!p.empty()) kept.push_back(p);
  }
  return join(kept, " · ");
}

// A null pilot gives an empty list. Memberships without an airline name are skipped, and repeated
// names are kept.
std::vector<std::string> airline_names(const std::shared_ptr<const crewcentre::Pilot>& me) {
  std::vector<std::string> names;
  if (!me) return names;
  for (const auto& m : me->memberships())
    if (!m.airline_name.empty()) names.push_back(m.airline_name);
  return names;
}

// The account's name wins when it is there and not empty; otherwise the name held in the flight
// state is used, which may itself be empty.
std::string pilot_name(const flight::Controller& c, const flight::State& state) {
  if (const auto me = c.me(); me && !me->name().empty()) return me->name();
  return state.name;
}

// The newest kChatShown messages and kLogShown log lines are shown.
constexpr std::size_t kChatShown = 100;
constexpr std::size_t kLogShown = 300;

// Index of the first entry to show: 250 messages with a limit of 100 start at 150, while 40
// messages start at 0. Comparing before subtracting keeps the unsigned difference from wrapping
// round.
std::size_t first_shown(std::size_t size, std::size_t shown) {
  return size > shown ? size - shown : 0;
}

Json settings_block(flight::Controller& c, const WindowFields& w) {
  const auto rec = c.cfg().snapshot();
  // Takes a pointer to one of the settings' getters, so the null test on the snapshot is written
  // once; without a snapshot each of these switches reads as off.
  const auto flag = [&](bool (base::AppSettings::*read)() const) {
    return rec ? ((*rec).*read)() : false;
  };
  Json channels = Json::array();
  for (const auto& ch : flight::kChannels) {
    channels.push_back({{"value", ch.value}, {"label", t(ch.label)}});
  }
  // The empty value stands for no language of the pilot's own, matching the empty string that
  // `lang` gets below when the setting is unset.
  Json langs = Json::array({{{"value", ""}, {"label", t("Same as the website")}}});
  for (const auto& l : base::available()) langs.push_back({{"value", l.code}, {"label", l.name}});
  const auto sounds = c.cabin().settings();
  const auto voice = c.voice().settings();
  Json choices = Json::array({{{"value", ""}, {"label", t("Off")}}});
  for (const auto& h : panel::kChoices) choices.push_back({{"value", h.value}, {"label", h.label}});
  // Without a settings snapshot the channel falls back to stable and the texts to empty. The
  // overlay address is blank while the panel reports an error, the window's voice note takes
  // precedence over the voice's own, and the text size is named only when the scale differs from
  // 1.0.
  return {
      {"channel", rec ? rec->channel() : std::string("stable")},
      {"channels", std::move(channels)},
      {"error_reports", flag(&base::AppSettings::error_reports)},
      {"gate_faults", flag(&base::AppSettings::gate_faults)},
      {"system_faults", flag(&base::AppSettings::system_faults)},
      {"stream_overlay", flag(&base::AppSettings::stream_overlay)},
      {"overlay_url",
       c.panel().error().empty() ? panel::overlay::url(panel::kPort) : std::string()},
      {"lang", rec ? rec->lang().value_or("") : std::string()},
      {"langs", std::move(langs)},
      {"sounds",
       {{"on", sounds.on},
        {"volume", sounds.volume},
        {"lang", sounds.lang},
        {"chime", sounds.chime},
        {"langs", c.cabin().languages()},
        {"lines", c.cabin().lines()},
        {"note", w.sound_note}}},
      {"voice",
       {{"on", voice.on},
        {"volume", voice.volume},
        {"available", c.voice().available()},
        {"captain", voice.captain},
        {"weather_chime", voice.weather_chime},
        {"note", w.voice_note.empty() ? c.voice().note() : w.voice_note}}},
      {"discord", flag(&base::AppSettings::discord_status)},
      {"discord_offered", c.discord().offered()},
      {"server", c.site()},
      {"tod_pause", flag(&base::AppSettings::tod_pause)},
      {"phone_pause", flag(&base::AppSettings::phone_pause)},
      {"text_size", w.text_scale != 1.0 ? w.text_size : std::string()},
      {"panel_hotkey",
       {{"value", rec ? rec->panel_hotkey().value_or("") : std::string()},
        {"note", c.hotkey_note()},
        {"hidden", c.panel().hidden()},
        {"choices", std::move(choices)}}},
      {"store_copy", w.store_copy},
      {"checking_update", c.updates().update_checking()},
  };
}

// Fills a FlightInput and leaves the view itself to flight_view. Fields whose source is absent (no
// sample, booking or tracker) keep their defaults. build calls this only while tracking.
Json flight_record(flight::Controller& c, const WindowFields& w, const flight::State& state,
                   const std::vector<flight::StatusRow>& rows, double now_mono) {
  FlightInput in;
  in.phase = state.phase;
  in.points = state.points;
  in.paused = state.sim_paused;
  if (const auto* sim = row_named(rows, "Simulator")) in.sim_row = *sim;
  in.live = w.live;
  if (const auto sample = c.worker().last_sample()) {
    in.lat = sample->lat;
    in.lon = sample->lon;
    // A fuel figure that is NaN or infinite is left unset instead of being passed on as a number.
    if (std::isfinite(sample->fuel_kg)) in.fuel_kg = sample->fuel_kg;
  }
  if (const auto booking = c.booking()) in.booking = *booking;
  if (const auto tracker = c.worker().live_tracker()) in.figures = figures_of(*tracker);
  in.started_wall = w.started_wall;
  // Both times come from the same monotonic clock, so their difference is seconds of flight: a
  // start at 900 and now at 1500 give 600. With no start recorded it is 0.
  in.elapsed_s = w.started_mono ? now_mono - *w.started_mono : 0;
  in.weather_note = c.weather_note();
  in.finish_allowed = c.worker().finish_allowed();
  in.finishing = c.worker().finish_flag().is_set();
  in.holding = c.worker().holding();
  in.muted = c.cabin().muted();
  in.notes = c.pirep_notes();
  in.profile = w.profile;
  return flight_view(in);
}

}  // namespace

// The order of the tests decides. A running flight beats a summary left from an earlier one, and
// both come before the sign-in tests. Sign-in held in the settings but not yet in the flight state
// gives "loading"; after that the booking alone chooses between "pre" and "none".
std::string screen(const flight::Controller& c, const WindowFields& w) {
  const bool tracking = c.worker().tracking();
  if (w.summary && !tracking) return "summary";
  if (tracking) return "live";
  if (!c.cfg().signed_in()) return "signin";
  if (!c.state().signed_in) return "loading";
  return c.booking() ? "pre" : "none";
}

Json readiness_rows(const flight::Controller& c, const tracking::Booking& booking) {
  Json rows = Json::array();
  const flight::State state = c.state();
  std::optional<Json> seen = c.simulators().pre_seen();
  // What was seen in the simulator counts only for the booking it was read for. After a switch to
  // another booking it is dropped, so the aircraft and airport rows disappear until there is a
  // matching reading.
  if (seen && member(*seen, "booking_id") != booking.id().json()) seen.reset();
  const std::string airport =
      booking.departure() ? booking.departure()->icao.value_or("") : std::string();
  if (state.sim_name && seen) {
    const std::string title = get_string(*seen, "title", "");
    const std::string icao = get_string(*seen, "icao", "");
    const std::string shown = !title.empty() ? title : icao;
    const std::string& booked = state.booked_type;
    // Empty strings become nullopt, so the comparison sees a missing value and not a blank name.
    // As a lambda it runs only in the branches that have already found a booked type.
    const auto verdict = [&] {
      return flight::aircraft_verdict(
          icao.empty() ? std::nullopt : std::optional<std::string_view>(icao),
          title.empty() ? std::nullopt : std::optional<std::string_view>(title), booked,
          &state.aliases);
    };
    // The order matters: nothing read, wrong type, unrecognised type, then success. The
    // unrecognised case is optional and does not block the flight, and a booking without a type
    // accepts whatever is loaded.
    if (shown.empty()) {
      rows.push_back(check_row(false, t("No aircraft read from the simulator yet"),
                               t("Load into the cockpit")));
    } else if (!booked.empty() && verdict() == flight::Verdict::kDifferent) {
      rows.push_back(check_row(
          false,
          t("{shown} is loaded, but {booked} is booked", {{"shown", shown}, {"booked", booked}}),
          t("Load the booked aircraft")));
    } else if (!booked.empty() && verdict() == flight::Verdict::kUnknown) {
      rows.push_back(check_row(false, t("{shown} is not recognised", {{"shown", shown}}),
                               t("You can still fly. Your staff can add it under Fleet."), true));
    } else {
      rows.push_back(check_row(true, t("Aircraft loaded"), shown));
    }
    // Three outcomes: true gives a passed row, false a failed one, and a value that is not a
    // boolean gives no row at all, since the position is then not known.
    const Json& near = member(*seen, "near");
    if (near.is_boolean() && near.get<bool>()) {
      rows.push_back(check_row(true, t("At {airport}", {{"airport", airport}})));
    } else if (near.is_boolean()) {
      rows.push_back(check_row(false, t("Not at {airport} yet", {{"airport", airport}}),
                               t("Park the aircraft at the departure airport")));
    }
  }
  const std::string route = plain_text(member(member(booking.json(), "flight_plan"), "route"));
  // A missing route gives a failed row marked optional, so it is shown but does not stop the
  // checklist from being ready.
  if (!route.empty()) {
    rows.push_back(check_row(true, t("Flight plan"), utf8_cut(route, 80)));
  } else {
    rows.push_back(check_row(false, t("No flight plan yet (optional)"),
                             t("Plan it in SimBrief from the booking to see it here"), true));
  }
  return rows;
}

// Signed out, the list is empty, which build treats as not ready. The rows are in the order the
// page receives them: account, crew centre, simulator, then the booking and its readiness rows.
Json checklist(const flight::Controller& c, double now_mono) {
  Json rows = Json::array();
  const flight::State state = c.state();
  if (!state.signed_in) return rows;
  const auto lines = flight::lines(state, now_mono);
  const auto words = [&](std::string_view label) {
    const auto* r = row_named(lines, label);
    return r ? r->text : std::string();
  };
  const auto booking = c.booking();
  // Without a booking this is a null Json. The conditional yields a temporary, and binding it to a
  // const reference keeps it alive to the end of the function.
  const Json& b = booking ? booking->json() : Json();
  std::string airline = plain_text(member(member(b, "airline"), "name"));
  // The booking's airline comes first; without one, all the pilot's airlines are listed, separated
  // by commas.
  if (airline.empty()) airline = join(airline_names(c.me()), ", ");
  rows.push_back(
      check_row(true, t("Signed in"),
                dotted({pilot_name(c, state), airline, plain_text(member(b, "pilot_id"))})));
  // Compared with false, not tested for truth: an optional that holds nothing differs from false,
  // so an answer that is not known yet does not fail the row.
  if (state.server_ok != false) {
    rows.push_back(check_row(true, t("Crew centre connected"), words("Crew centre")));
  } else {
    rows.push_back(check_row(false, words("Crew centre"), ""));
  }
  if (state.sim_name) {
    rows.push_back(check_row(true, t("Simulator found"), *state.sim_name));
  } else {
    rows.push_back(check_row(false,
                             state.sim_checking ? t("Looking for the simulator…")
                                                : t("Not found yet: start the simulator"),
                             words("Simulator")));
  }
  if (booking) {
    const Json& aircraft = member(b, "aircraft");
    // Empty parts are left out before joining, so a type without a registration gives just the
    // type, with no stray space.
    std::vector<std::string> plane_parts;
    for (const char* key : {"type", "registration"}) {
      if (std::string part = plain_text(member(aircraft, key)); !part.empty()) {
        plane_parts.push_back(std::move(part));
      }
    }
    const std::string plane = join(plane_parts, " ");
    rows.push_back(check_row(true, t("Flight loaded from your booking"),
                             dotted({plain_text(member(b, "flight_number")), plane})));
    for (Json& row : readiness_rows(c, *booking)) rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// The keys whose values are the page state's bulk, which snapshot_text writes straight from
// their sources instead of through copies.
enum class Bulk { kCopied = 1, kLeftOut };

// The page state; when `bulk` leaves them out, the chat and the log are null and the airline
// live view is true where it is shown.
Json build(flight::Controller& c, const WindowFields& w, double now_mono, double now_wall,
           Bulk bulk) {
  // This copy feeds the status rows, the pills and the flight record. screen and checklist fetch
  // the state again themselves, so they may see a slightly later one.
  const flight::State state = c.state();
  const bool tracking = c.worker().tracking();
  const bool signed_in = c.cfg().signed_in();
  const auto booking = c.booking();
  const std::string shown_screen = screen(c, w);
  // The outbox is read first: it also refreshes the board's count of saved PIREPs.
  const flight::OutboxLines outbox = c.outbox().lines();
  Json details = outbox.lines.empty() ? Json::array() : Json(c.outbox().details());
  const auto rows = flight::lines(state, now_mono);

  // Labels are translated only in this output. `rows` keeps the English ones because the pills and
  // flight_record look rows up by them.
  Json status = Json::array();
  for (const auto& r : rows) {
    status.push_back(
        {{"label", t(r.label)}, {"level", flight::level_name(r.level)}, {"words", r.text}});
  }
  const flight::Readiness head = flight::readiness(rows, tracking);
  const auto pill = [&](std::string_view label, std::string text) {
    const auto* r = row_named(rows, label);
    return Json{{"level", r ? flight::level_name(r->level) : std::string_view("idle")},
                {"tip", r ? r->text : std::string()},
                {"text", std::move(text)}};
  };
  Json rec_seconds = nullptr;
  if (tracking && w.started_mono) {
    // Clamped at zero, so a start of 100 with now at 90 gives 0 and not -10. Outside a recording
    // the value stays null.
    rec_seconds = round_to_int64(std::max(0.0, now_mono - *w.started_mono)).value_or(0);
  }

  const std::string name = pilot_name(c, state);
  Json bookings = Json::array();
  for (const Json& b : w.bookings) {
    bookings.push_back({{"id", member(b, "id")}, {"label", flight::booking_label(b)}});
  }
  Json questions = Json::array();
  // The questions are fetched only for the screen without a booking or flight; elsewhere the page
  // gets an empty list.
  if (shown_screen == "none") {
    for (const auto& q : c.bookings().pirep_questions()) {
      questions.push_back({{"id", q.id},
                           {"flight", q.flight},
                           {"airline", q.airline},
                           {"route", q.route},
                           {"question", q.question},
                           {"blocks", q.blocks},
                           {"url", q.url}});
    }
  }
  Json list = checklist(c, now_mono);
  // The emptiness test is needed because all_of is true for an empty list, which would make a
  // signed-out pilot ready. A row passes when it is ok or optional. This must run before `list` is
  // moved into the result.
  const bool ready = !list.empty() && std::all_of(list.begin(), list.end(), [](const Json& r) {
    return r["ok"] == true || r.value("optional", false);
  });
  Json airline_live = nullptr;
  Json chat = nullptr;
  Json log = nullptr;
  if (bulk == Bulk::kLeftOut) {
    // Only a marker here: true tells snapshot_text that there is a live view to write, and it must
    // not reach the page as it is.
    airline_live = signed_in && w.live_answer != nullptr;
  } else {
    if (signed_in && w.live_answer) {
      // Used when the window has no view cache of its own. It is declared outside the inner test
      // because `view` may refer into it.
      LiveViews once;
      if (const auto& view = (w.live_views ? *w.live_views : once).of(w.live_answer)) {
        airline_live = *view;
      }
    }
    chat = Json::array();
    for (std::size_t i = first_shown(w.chat.size(), kChatShown); i < w.chat.size(); ++i) {
      chat.push_back(w.chat[i]);
    }
    log = Json::array();
    for (std::size_t i = first_shown(w.log.size(), kLogShown); i < w.log.size(); ++i) {
      log.push_back(Json::array({w.log[i].first, w.log[i].second}));
    }
  }
  Json store_update = nullptr;
  if (w.store_update) {
    store_update = {{"text", c.updates().store_update_text(*w.store_update)},
                    {"button", t("Open Microsoft Store")}};
  }
  Json sims = Json::array();
  for (const auto& s : flight::sims_for(w.platform)) {
    sims.push_back({{"value", std::string(sim::sim_text(s.kind))}, {"label", t(s.label)}});
  }
  const Prompt* prompt = w.prompts ? w.prompts->first() : nullptr;
  // An empty set to refer to when the window has none, so the version, clipboard and go-to reads
  // below need no null tests. It has to outlive `shots`.
  const OneShots none;
  const OneShots& shots = w.shots ? *w.shots : none;
  const Json& booked = booking ? booking->json() : Json();
  (void)now_wall;

  // Parts that do not apply are sent as null, so the keys stay the same from one record to the
  // next. The weight unit is kg unless the booking says exactly lb, and a summary is held back
  // while tracking, in line with screen. Locals moved in here must not be used afterwards.
  return {
      {"version", base::kAppVersion},
      {"build", base::kBuild},
      {"lang", base::current()},
      {"rtl", base::rtl()},
      {"weight_unit", member(booked, "weight_unit") == "lb" ? "lb" : "kg"},
      {"texts_version", shots.texts_version()},
      {"platform", w.platform},
      {"screen", shown_screen},
      {"signed_in", signed_in},
      {"loading", w.loading},
      {"me", {{"name", name}, {"initials", initials(name)}, {"airlines", airline_names(c.me())}}},
      {"status", std::move(status)},
      {"status_head", {{"level", flight::level_name(head.level)}, {"words", head.headline}}},
      {"pills",
       {{"sim", pill("Simulator", state.sim_name ? *state.sim_name : t("Simulator"))},
        {"crew", pill("Crew centre", t("Crew centre"))},
        {"rec", std::move(rec_seconds)}}},
      {"booking", booking ? booking_view(*booking, now_wall) : Json(nullptr)},
      {"booking_refused",
       c.bookings().booking_refused() ? Json(*c.bookings().booking_refused()) : Json(nullptr)},
      {"bookings", std::move(bookings)},
      {"questions", std::move(questions)},
      {"question_sending", w.question_sending ? Json(*w.question_sending) : Json(nullptr)},
      {"checklist", std::move(list)},
      {"ready", ready},
      {"tracking", tracking},
      {"flight", tracking ? flight_record(c, w, state, rows, now_mono) : Json(nullptr)},
      {"airline_live", std::move(airline_live)},
      {"chat", std::move(chat)},
      {"unread", w.unread},
      {"last_dispatch", w.last_dispatch ? *w.last_dispatch : Json(nullptr)},
      {"alerts", w.alerts},
      {"log", std::move(log)},
      {"outbox",
       {{"lines", outbox.lines},
        {"failed", outbox.needs_attention},
        {"details", std::move(details)},
        {"unreadable", c.store().unreadable()}}},
      {"summary", w.summary && !tracking ? *w.summary : Json(nullptr)},
      {"prompt", prompt ? to_json(*prompt) : Json(nullptr)},
      {"sign", w.sign},
      {"update", w.update_bar ? *w.update_bar : Json(nullptr)},
      {"store_update", std::move(store_update)},
      {"settings", settings_block(c, w)},
      {"sims", std::move(sims)},
      {"sim", std::string(sim::sim_text(c.simulators().sim_kind()))},
      {"teach", w.teach ? *w.teach : Json(nullptr)},
      {"cockpit", w.cockpit ? *w.cockpit : Json(nullptr)},
      {"clipboard", to_json(shots.clipboard())},
      {"efb_busy", w.efb_busy},
      {"efb", w.efb},
      {"starting", w.starting},
      {"compact", w.compact},
      {"goto", to_json(shots.go())},
      {"text_scale", w.text_scale},
      {"about",
       {{"version", base::kAppVersion},
        {"build", base::kBuild},
        {"copyright", t(base::kCopyrightLine)},
        {"credit", t(base::kCreditLine)},
        {"heart", base::kHeart}}},
  };
}

}  // namespace

Json snapshot(flight::Controller& c, const WindowFields& w, double now_mono, double now_wall) {
  return build(c, w, now_mono, now_wall, Bulk::kCopied);
}

// Gives the record as compact JSON text with the same keys as snapshot. The large parts are
// written straight from `w`, which saves building Json copies of them first.
std::string snapshot_text(flight::Controller& c, const WindowFields& w, double now_mono,
                          double now_wall) {
  const Json state = build(c, w, now_mono, now_wall, Bulk::kLeftOut);
  constexpr DumpOptions kCompact{.compact = true};
  LiveViews once;
  // text_of is asked only when build left the true marker, which it does only for a live answer
  // that is not null. `once` is declared before the pointer so that text held by it stays valid
  // until it is written.
  const std::string* view = member(state, "airline_live") == true
                                ? (w.live_views ? *w.live_views : once).text_of(w.live_answer)
                                : nullptr;
  // One buffer for the whole text: the log alone is hundreds of small parts.
  std::string out;
  // An estimate, not a limit: 100 messages and 300 log lines without a live view reserve 64 * 400
  // + 8192 = 33792 bytes. A longer text still fits, as the string grows.
  out.reserve((view ? view->size() : 0) + 64 * (w.chat.size() + w.log.size()) + 8192);
  out += '{';
  for (const auto& [key, value] : state.get_ref<const Json::object_t&>()) {
    // Before the first key the buffer holds just the opening brace, so a size above 1 means a pair
    // has been written and a comma is due.
    if (out.size() > 1) out += ',';
    append_string(out, key, kCompact);
    out += ':';
    // These three names must match the keys in build. If one were renamed there alone, the marker
    // or null would be written in place of the real content.
    if (key == "airline_live") {
      // The view is already JSON text and goes in unquoted and unescaped; a null pointer is
      // written as null.
      out += view ? *view : "null";
    } else if (key == "chat") {
      out += '[';
      for (std::size_t i = first_shown(w.chat.size(), kChatShown); i < w.chat.size(); ++i) {
        // No finished JSON value ends with an opening bracket, so finding one at the end means
        // this is the first element and needs no comma.
        if (out.back() != '[') out += ',';
        append_text(out, w.chat[i], kCompact);
      }
      out += ']';
    } else if (key == "log") {
      out += '[';
      for (std::size_t i = first_shown(w.log.size(), kLogShown); i < w.log.size(); ++i) {
        if (out.back() != '[') out += ',';
        // Each log line becomes an array of its two strings, the same shape build gives it, with
        // both strings escaped by append_string.
        out += '[';
        append_string(out, w.log[i].first, kCompact);
        out += ',';
        append_string(out, w.log[i].second, kCompact);
        out += ']';
      }
      out += ']';
    } else {
      append_text(out, value, kCompact);
    }
  }
  out += '}';
  return out;
}

}  // namespace acars::web
