#include "acars/panel/stream_overlay.hpp"

#include <cstdio>

#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"
#include "acars/panel/panel_feed.hpp"

namespace acars::panel::overlay {

std::string url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/overlay"; }

namespace {

std::string cut_text(const Json& status, std::string_view key, std::size_t most) {
  const Json& v = member(status, key);
  return v.is_string() ? utf8_cut(v.get<std::string>(), most) : std::string();
}

// "taxi out" as "Taxi Out".
std::string title_case(std::string_view text) {
  std::string out(text);
  bool start = true;
  for (char& c : out) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ';
  }
  return out;
}

std::string with_commas(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string altitude_text(const Json& status) {
  if (auto fl = opt_int(status, "flight_level")) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "FL%03lld", static_cast<long long>(*fl));
    return buf;
  }
  if (auto alt = opt_int(status, "altitude_ft")) return with_commas(*alt) + " ft";
  return {};
}

std::string unit_text(const Json& status, std::string_view key, std::string_view unit) {
  if (auto n = opt_int(status, key)) return std::to_string(*n) + " " + std::string(unit);
  return {};
}

}  // namespace

Json view(const Json& status, bool hidden) {
  if (hidden) return Json{{"state", "hidden"}};
  if (!status.is_object() || opt_string(status, "state") != "flying")
    return Json{{"state", "idle"}};
  const std::string phase = cut_text(status, "phase", 40);
  Json out = Json::object();
  out["state"] = "flying";
  out["dir"] = base::rtl() ? "rtl" : "ltr";
  out["labels"] = Json{{"Altitude", base::t("Altitude")},
                       {"Ground speed", base::t("Ground speed")},
                       {"Landing", base::t("Landing")}};
  out["flight"] = cut_text(status, "flight", 12);
  out["departure"] = cut_text(status, "departure", 4);
  out["arrival"] = cut_text(status, "arrival", 4);
  out["phase"] = phase.empty() ? std::string() : base::t(title_case(phase));
  out["altitude"] = altitude_text(status);
  out["groundspeed"] = unit_text(status, "groundspeed_kt", "kt");
  out["landing"] = unit_text(status, "landing_fpm", "fpm");
  return out;
}

bool origin_ok(std::string_view origin, int port) {
  const std::string o = ascii_lower(strip(origin));
  const std::string p = ":" + std::to_string(port);
  return o.empty() || o == "http://127.0.0.1" + p || o == "http://localhost" + p;
}

Answer answer(const Request& request, std::string_view path, bool overlay_on,
              const std::string& status_text, bool hidden, int port) {
  if (!overlay_on) return error_answer(404);
  if (!host_ok(request.header("host").value_or("")) ||
      !origin_ok(request.header("origin").value_or(""), port))
    return error_answer(403);
  Answer a;
  std::string type;
  if (path == "/overlay") {
    type = "text/html; charset=utf-8";
    a.body = std::string(page());
  } else if (path == "/overlay.js") {
    type = "text/javascript; charset=utf-8";
    a.body = std::string(script());
  } else {
    type = "application/json";
    Json status;
    try {
      status = parse_json(status_text);
    } catch (const std::exception&) {
      status = nullptr;
    }
    a.body = to_text(view(status, hidden), {.compact = true});
  }
  a.headers = {{"Content-Type", type},
               {"Cache-Control", "no-store"},
               {"Content-Security-Policy", std::string(kCsp)},
               {"X-Content-Type-Options", "nosniff"},
               {"Referrer-Policy", "no-referrer"}};
  return a;
}

std::string_view page() {
  return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Norvane</title>
<style>
html, body { margin: 0; padding: 0; overflow: hidden; background: transparent; }
body { font: 600 18px/1.3 Inter, "IBM Plex Sans Arabic", "Segoe UI", system-ui, sans-serif; color: #eef2fa; }
#strip { position: fixed; top: 12px; left: 12px; display: inline-flex; align-items: center; gap: 22px;
  padding: 12px 18px; border-radius: 12px; background: rgba(13,19,36,.86);
  border: 1px solid rgba(148,163,202,.24); width: max-content; }
#strip[hidden] { display: none; }
[dir="rtl"] #strip { left: auto; right: 12px; }
#route { font-size: 22px; font-weight: 700; }
#flight { font-size: 15px; color: #b4bfd6; }
#phase { font-size: 15px; color: #22d3ee; }
.label { display: block; font-size: 12px; font-weight: 500; color: #7b88a5; }
.value { display: block; direction: ltr; unicode-bidi: isolate; font-variant-numeric: tabular-nums; }
</style>
</head>
<body>
<div id="strip" hidden aria-live="polite">
  <div><div id="route"><span id="dep"></span> &#8594; <span id="arr"></span></div><div id="flight"></div></div>
  <div id="phase"></div>
  <div><span class="label" id="l-alt">Altitude</span><span class="value" id="alt"></span></div>
  <div><span class="label" id="l-gs">Ground speed</span><span class="value" id="gs"></span></div>
  <div id="landing-cell"><span class="label" id="l-land">Landing</span><span class="value" id="land"></span></div>
</div>
<script src="/overlay.js"></script>
</body>
</html>
)";
}

std::string_view script() {
  return R"("use strict";
(function () {
  var strip = document.getElementById("strip");
  function set(id, text) { document.getElementById(id).textContent = text == null ? "" : String(text); }
  function show(r) {
    if (!r || r.state !== "flying") { strip.hidden = true; return; }
    document.documentElement.dir = r.dir === "rtl" ? "rtl" : "ltr";
    var labels = r.labels || {};
    set("dep", r.departure); set("arr", r.arrival); set("flight", r.flight); set("phase", r.phase);
    set("l-alt", labels["Altitude"] || "Altitude");
    set("l-gs", labels["Ground speed"] || "Ground speed");
    set("l-land", labels["Landing"] || "Landing");
    set("alt", r.altitude); set("gs", r.groundspeed); set("land", r.landing);
    document.getElementById("landing-cell").hidden = !r.landing;
    strip.hidden = false;
  }
  function poll() {
    fetch("/overlay.json", { cache: "no-store" })
      .then(function (a) { return a.ok ? a.json() : null; })
      .then(show, function () { strip.hidden = true; })
      .then(function () { setTimeout(poll, 1000); });
  }
  poll();
})();
)";
}

}  // namespace acars::panel::overlay
