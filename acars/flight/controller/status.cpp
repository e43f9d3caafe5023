#include "acars/flight/controller/status.hpp"

#include <algorithm>

#include "acars/common/text.hpp"
#include "acars/tracking/aircraft_types.hpp"

namespace acars::flight {

using base::t;

const std::array<std::vector<std::string_view>, 17> kFamilies{{
    {"A319", "A19N"},
    {"A320", "A20N"},
    {"A321", "A21N"},
    {"A332", "A333", "A338", "A339"},
    {"A359", "A35K"},
    {"B37M", "B736", "B737"},
    {"B738", "B38M"},
    {"B39M", "B3XM", "B739"},
    {"B772", "B77L"},
    {"B773", "B77W"},
    {"B788", "B789", "B78X"},
    {"E170", "E175", "E75L", "E75S"},
    {"E190", "E195", "E290", "E295"},
    {"CRJ7", "CRJ9", "CRJX"},
    {"DH8D", "DH8C"},
    {"AT72", "AT75", "AT76"},
    {"GL5T", "GL7T", "GLEX"},
}};

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::kOk:
      return "ok";
    case Level::kWarn:
      return "warn";
    case Level::kBad:
      return "bad";
    case Level::kIdle:
      return "idle";
  }
  return "";
}

std::string_view verdict_name(Verdict verdict) noexcept {
  switch (verdict) {
    case Verdict::kMatch:
      return "match";
    case Verdict::kDifferent:
      return "different";
    case Verdict::kUnknown:
      return "unknown";
  }
  return "";
}

namespace detail {

std::string span(double seconds) {
  // NaN and negatives read 0; the cap keeps the cast defined for absurd clocks.
  const long long n = seconds > 0 ? static_cast<long long>(std::min(seconds, 1e15)) : 0;
  if (n < 120) return t("{n} s", {{"n", n}});
  return t("{n} min", {{"n", n / 60}});
}

std::string ago(double seconds) { return t("{span} ago", {{"span", span(seconds)}}); }

}  // namespace detail

namespace {

bool known(const std::optional<std::string>& text) { return text && !text->empty(); }

StatusRow account_row(const State& s) {
  if (!s.signed_in)
    return {"Account", Level::kBad, t("Not signed in: sign in so your flights are logged")};
  if (s.name.empty()) return {"Account", Level::kOk, t("Signed in")};
  return {"Account", Level::kOk, t("Signed in as {name}", {{"name", s.name}})};
}

StatusRow server_row(const State& s, double now) {
  if (!s.server_ok) {
    return {"Crew centre", Level::kIdle,
            s.signed_in ? t("Connecting…") : t("Connects once you sign in")};
  }
  if (*s.server_ok) {
    return {"Crew centre", Level::kOk,
            t("Connected · last contact {ago}", {{"ago", detail::ago(now - s.server_at)}})};
  }
  if (s.tracking) {
    return {"Crew centre", Level::kWarn,
            t("Can't reach it: the flight is recorded on this computer and sent when the "
              "connection is back")};
  }
  return {"Crew centre", Level::kBad, t("Can't reach it: check your internet connection")};
}

StatusRow simulator_row(const State& s, double now, base::Platform platform) {
  if (!s.tracking) {
    if (s.sim_name)
      return {"Simulator", Level::kOk, t("{name} found: ready", {{"name", *s.sim_name}})};
    if (s.sim_checking) return {"Simulator", Level::kIdle, t("Looking for the simulator…")};
    if (platform == base::Platform::kMacos)
      return {"Simulator", Level::kWarn, t("Not found: start X-Plane")};
    // Neither FSUIPC nor administrator rights exist here: X-Plane is reached over UDP.
    if (platform == base::Platform::kOther) {
      return {"Simulator", Level::kWarn,
              t("Not found: start X-Plane. ACARS reads it on this computer (127.0.0.1, UDP port "
                "49000) or finds it on the network by its beacon; let UDP port 49000 through the "
                "firewall")};
    }
    return {"Simulator", Level::kWarn,
            t("Not found: start the simulator (and FSUIPC or XPUIPC if you use them). Run ACARS, "
              "FSUIPC and the "
              "simulator all normally, or all as administrator")};
  }
  const std::string name = s.sim_name ? *s.sim_name : t("simulator");
  if (!s.sim_seen) {
    if (s.sim_connected_at && now - *s.sim_connected_at >= kSimNoDataHintS) {
      return {"Simulator", Level::kWarn,
              t("Connected to {name}, but no data yet. Load into the cockpit; if it stays empty, "
                "end and load the "
                "flight again in {name}, or restart Norvane.",
                {{"name", name}})};
    }
    return {"Simulator", Level::kWarn,
            t("Connected to {name}, waiting for data…", {{"name", name}})};
  }
  const double quiet = now - *s.sim_seen;
  if (quiet >= kSimQuietBadS) {
    return {"Simulator", Level::kBad,
            t("No data from {name} for {span}: is it running? Nothing is recorded until it's back",
              {{"name", name}, {"span", detail::span(quiet)}})};
  }
  if (quiet >= kSimQuietWarnS) {
    return {"Simulator", Level::kWarn,
            t("No data from {name} for {span} (loading or paused?)",
              {{"name", name}, {"span", detail::span(quiet)}})};
  }
  if (s.sim_paused) return {"Simulator", Level::kWarn, t("{name} is paused", {{"name", name}})};
  return {"Simulator", Level::kOk, t("Receiving data from {name}", {{"name", name}})};
}

std::optional<StatusRow> aircraft_row(const State& s) {
  const bool title = known(s.aircraft_title);
  const bool type = known(s.aircraft_icao);
  if (!s.tracking || (!title && !type)) return std::nullopt;
  const std::string shown = title ? *s.aircraft_title : *s.aircraft_icao;
  const auto verdict =
      aircraft_verdict(s.aircraft_icao, s.aircraft_title, s.booked_type, &s.aliases);
  if (verdict != Verdict::kDifferent) return StatusRow{"Aircraft", Level::kOk, shown};
  // Both names, so the pilot sees which type the title was taken for.
  const std::string both =
      title && type ? *s.aircraft_title + " (" + *s.aircraft_icao + ")" : shown;
  return StatusRow{
      "Aircraft", Level::kWarn,
      t("{shown} is loaded, but {booked} is booked", {{"shown", both}, {"booked", s.booked_type}})};
}

StatusRow flight_row(const State& s) {
  if (s.tracking) {
    return {"Flight", Level::kOk,
            t("Recording {booking} · {phase} · {points} track points",
              {{"booking", s.booking},
               {"phase", t(s.phase ? std::string(tracking::phase_text(*s.phase)) : "waiting")},
               {"points", s.points}})};
  }
  if (!s.booking.empty()) {
    return {"Flight", Level::kOk,
            s.start_flight ? t("{booking} booked: press Start flight", {{"booking", s.booking}})
                           : t("{booking} booked: press Start tracking", {{"booking", s.booking}})};
  }
  if (s.signed_in)
    return {"Flight", Level::kWarn, t("No booking: book a flight on the crew centre")};
  return {"Flight", Level::kIdle, "—"};
}

// The verdict for one candidate type against the booked type (both upper case).
Verdict same_aircraft(std::string_view candidate, std::string_view booked) {
  if (candidate == booked) return Verdict::kMatch;
  for (const auto& family : kFamilies) {
    const auto has = [&](std::string_view type) {
      return std::find(family.begin(), family.end(), type) != family.end();
    };
    if (has(candidate) && has(booked)) return Verdict::kMatch;
  }
  return Verdict::kDifferent;
}

// Lower case, each run of white space one blank.
std::string alias_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (char c : ascii_lower(text)) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  if (blank) out += ' ';
  return out;
}

}  // namespace

std::vector<StatusRow> lines(const State& state, double now, base::Platform platform) {
  std::vector<StatusRow> rows;
  rows.push_back(account_row(state));
  rows.push_back(server_row(state, now));
  rows.push_back(simulator_row(state, now, platform));
  if (auto row = aircraft_row(state)) rows.push_back(std::move(*row));
  rows.push_back(flight_row(state));
  if (state.saved_pireps == 1) {
    rows.push_back({"Saved", Level::kWarn, t("1 PIREP waiting to be sent from this computer")});
  } else if (state.saved_pireps > 1) {
    rows.push_back(
        {"Saved", Level::kWarn,
         t("{n} PIREPs waiting to be sent from this computer", {{"n", state.saved_pireps}})});
  }
  return rows;
}

Readiness readiness(const std::vector<StatusRow>& rows, bool flying) {
  long long bad = 0, warn = 0, idle = 0;
  for (const auto& row : rows) {
    if (row.label == "Saved") continue;
    bad += row.level == Level::kBad;
    warn += row.level == Level::kWarn;
    idle += row.level == Level::kIdle;
  }
  if (bad > 0) {
    if (flying)
      return {Level::kBad,
              bad == 1 ? t("1 thing needs a look") : t("{n} things need a look", {{"n", bad}})};
    return {Level::kBad, bad == 1 ? t("1 thing to fix before you fly")
                                  : t("{n} things to fix before you fly", {{"n", bad}})};
  }
  if (warn > 0) {
    return {Level::kWarn, warn == 1 ? t("Almost ready: 1 thing to check")
                                    : t("Almost ready: {n} things to check", {{"n", warn}})};
  }
  if (idle > 0) return {Level::kIdle, t("Checking…")};
  return {Level::kOk,
          flying ? t("All working: recording your flight") : t("All set: ready to fly")};
}

bool airborne(const State& state) noexcept {
  return state.phase && tracking::kAirborne.contains(*state.phase);
}

std::vector<std::string> ready_to_start(const State& state) {
  std::vector<std::string> warnings;
  if (!state.sim_name) warnings.push_back(t("The simulator wasn't found yet."));
  if (state.server_ok == false) {
    warnings.push_back(
        t("The crew centre can't be reached (the flight will be recorded on this computer and sent "
          "later)."));
  }
  return warnings;
}

Verdict aircraft_verdict(std::optional<std::string_view> icao,
                         std::optional<std::string_view> title, std::string_view booked,
                         const std::vector<AircraftAlias>* aliases) {
  const std::string want = ascii_upper(booked);
  if (want.empty()) return Verdict::kUnknown;
  const std::string loaded = icao ? ascii_upper(strip(*icao)) : std::string();
  if (!loaded.empty() &&
      (same_aircraft(loaded, want) == Verdict::kMatch || tracking::real_type(loaded))) {
    return same_aircraft(loaded, want);
  }
  if (aliases && !aliases->empty()) {
    const std::string text = alias_text(std::string(title.value_or("")) + " " + loaded);
    bool hit = false;
    std::size_t best_length = 0;
    std::string best_type;
    for (const auto& alias : *aliases) {
      if (alias.pattern.empty() || text.find(alias.pattern) == std::string::npos) continue;
      const std::size_t length = utf8_length(alias.pattern);
      std::string type = ascii_upper(alias.type);
      if (!hit || length > best_length || (length == best_length && type > best_type)) {
        hit = true;
        best_length = length;
        best_type = std::move(type);
      }
    }
    if (hit) return same_aircraft(best_type, want);
  }
  if (title) {
    if (auto guessed = tracking::guess_type(title)) return same_aircraft(*guessed, want);
    if (ascii_upper(*title).find(want) != std::string::npos) return Verdict::kMatch;
  }
  return Verdict::kUnknown;
}

}  // namespace acars::flight
