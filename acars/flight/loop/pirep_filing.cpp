#include "acars/flight/loop/pirep_filing.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/crewcentre/sender.hpp"
#include "acars/flight/loop/source_wrappers.hpp"
#include "acars/tracking/motion_check.hpp"
#include "acars/tracking/readings.hpp"
#include "acars/tracking/readings_report.hpp"

namespace acars::flight {

namespace {

std::string problem_of(const Error& e) {
  if (const auto* os = dynamic_cast<const SystemFailure*>(&e)) {
    if (os->code() == ENOSPC) return "the disk is full";
    const std::string message =
        os->code() != 0 ? std::string(std::strerror(os->code())) : std::string(e.what());
    return std::string(e.kind()) + ": " + message;
  }
  return e.shown();
}

void say(const LineLog& log, const std::string& line) {
  if (log) log(line);
}

void close(const FilingHooks& hooks) {
  if (hooks.close_log) hooks.close_log();
}

bool stopped(const FilingHooks& hooks) {
  return (hooks.stop && hooks.stop->is_set()) || (hooks.should_stop && hooks.should_stop());
}

// Waits `seconds` or until stopped; true when stopped. `should_stop` has no wake-up of its
// own, so it is asked every quarter second.
bool wait_or_stop(const FilingHooks& hooks, double seconds) {
  constexpr double kSliceS = 0.25;
  double left = seconds;
  while (left > 0) {
    const double step = hooks.should_stop ? std::min(kSliceS, left) : left;
    if (hooks.stop) {
      if (hooks.stop->wait_for(step)) return true;
    } else {
      SystemClock::shared()->sleep(step);
    }
    if (stopped(hooks)) return true;
    left -= step;
  }
  return false;
}

}  // namespace

std::optional<std::filesystem::path> detail::keep(crewcentre::Store& store,
                                                  const tracking::Booking& booking,
                                                  const crewcentre::CrewCentre& client,
                                                  const Json& pirep,
                                                  const std::optional<std::string>& failed) {
  std::filesystem::path path;
  try {
    path = store.queue_pirep(booking, client.base_url(), pirep, failed);
  } catch (const SystemFailure& e) {
    store.set_keep_problem(utf8_cut(problem_of(e), 200));
    return std::nullopt;
  } catch (const BadValue& e) {
    // A booking the store will not name a file after: nothing was written either.
    store.set_keep_problem(utf8_cut(problem_of(e), 200));
    return std::nullopt;
  }
  store.clear_flight();
  return path;
}

std::string detail::keep_problem(const crewcentre::Store& store) {
  std::string text = store.keep_problem();
  if (text.empty()) text = "unknown error";
  return utf8_cut(text, 200);
}

crewcentre::FlushReport send_saved_pireps(crewcentre::Store& store, crewcentre::CrewCentre& client,
                                          const LineLog& log) {
  const LineLog out =
      log ? log
          : LineLog([](const std::string& line) { std::cout << plain_line(line) << std::endl; });
  auto filer = crewcentre::filer_for(client);
  const crewcentre::PirepCleaning cleaning{
      [](const Json& p) { return tracking::clean_pirep(p); },
      [](const Json& p, const ApiError& e) { return tracking::repair_pirep(p, e.data()); },
  };
  crewcentre::FlushReport report = store.flush(*filer, cleaning, out);
  for (const auto& entry : report.refused) {
    out("File it by hand from the crew centre website; its values are in " + entry.path.string() +
        ".");
  }
  if (report.waiting > 0)
    out(std::to_string(report.waiting) + " saved PIREP(s) still waiting to be sent.");
  return report;
}

std::string detail::fuel_readings(const tracking::FlightTracker& tr) {
  std::vector<std::string> parts;
  auto add = [&parts](const char* label, const std::optional<double>& kg) {
    if (!kg || !std::isfinite(*kg)) return;
    parts.push_back(std::string(label) + " " + fmt_number(*kg, 0));
  };
  add("take-off", tr.fuel_takeoff());
  add("landing", tr.fuel_landing());
  add("block on", tr.fuel_end());
  if (parts.empty()) return {};
  return " (" + join(parts, ", ") + " kg)";
}

std::string pirep_notes(const std::string& notes) {
  return utf8_cut(std::string(strip(utf8_replace_invalid(notes))), kNotesMaxChars);
}

namespace {

bool has_watched(aircraft::Learning* l) { return l && !l->watched().empty(); }

bool empty_record(const Json& j) { return j.is_null() || (j.is_object() && j.empty()); }

std::string number_text(const Json& pirep, const char* key) {
  // A figure nobody measured (absent or null) shows as "?", never as "null".
  return plain_text(member(pirep, key), {.null_text = "?"});
}

}  // namespace

Json complete_pirep(const tracking::FlightTracker& tr, sim::Source& source, CompletionParts& parts,
                    const LineLog& log) {
  Json pirep = tr.pirep();
  Json setup = setup_info(source);
  sim::Source& inner = simulator(source);
  const bool demo = inner.simulator_code() == "demo";
  if (parts.pmdg) {
    setup["pmdg"] = parts.pmdg->report();
    parts.pmdg->close();
  }
  Json inputs;
  if (has_watched(parts.input_learning)) inputs = parts.input_learning->finish();
  std::optional<Json> discovery;
  if (parts.runner) {
    discovery = parts.runner->finish();
    if (!empty_record(inputs)) discovery = aircraft::merged(*discovery, inputs);
  } else if (has_watched(parts.learning)) {
    discovery = parts.learning->finish();
  } else if (!empty_record(inputs)) {
    discovery = inputs;
  }
  if (discovery && discovery->is_object()) {
    const Json sim = discovery->value("sim", Json());
    const bool msfs_like = sim.is_null() || (sim.is_string() && (sim == "" || sim == "msfs"));
    auto aircraft = discovery->find("aircraft");
    if (msfs_like && parts.version_for && aircraft != discovery->end() && aircraft->is_string() &&
        !aircraft->get<std::string>().empty()) {
      if (std::string v = parts.version_for(aircraft->get<std::string>()); !v.empty())
        (*discovery)["version"] = v;
    }
  }
  if (discovery) setup["discovery"] = *discovery;
  if (parts.heard.is_array() && !parts.heard.empty()) {
    Json heard = Json::array();
    for (const auto& h : parts.heard) {
      if (heard.size() >= 60) break;
      heard.push_back(h);
    }
    setup["heard"] = std::move(heard);
  }
  std::optional<Json> addon;
  if (parts.readers) {
    addon = parts.readers->report();
    parts.readers->close();
    setup["addon"] = *addon;
  }
  if (parts.datacheck && !parts.datacheck->is_null()) setup["datacheck"] = *parts.datacheck;
  if (parts.lvars) {
    parts.lvars->last_reading();
    setup["lvars"] = parts.lvars->report();
    parts.lvars->close();
  }
  if (!demo && tr.motion()) {
    if (auto check = tr.motion()->result(); check && !empty_record(*check))
      setup["readings_check"] = *check;
  }
  if (!demo) {
    try {
      // Only the MSFS data block knows refused names; no such connection exists here yet.
      const tracking::SourceReadings readings{inner.simulator_code(), std::nullopt};
      setup["readings"] =
          tracking::report(tracking::Seen(tr.readings_seen()), readings, addon ? &*addon : nullptr);
    } catch (const std::exception&) {
    }
  }
  pirep["setup"] = std::move(setup);
  if (demo) pirep["demo"] = true;
  pirep = tracking::clean_pirep(pirep);
  if (parts.notes) {
    if (std::string notes = pirep_notes(parts.notes()); !notes.empty()) pirep["notes"] = notes;
  }
  say(log, "Arrived. Block time " + number_text(pirep, "flight_minutes") + " min, landing " +
               number_text(pirep, "landing_rate_fpm") + " fpm, fuel used " +
               number_text(pirep, "fuel_used_kg") + " kg" + detail::fuel_readings(tr) +
               ". Filing PIREP...");
  return pirep;
}

Json file_flight(crewcentre::Store& store, crewcentre::CrewCentre& client,
                 const tracking::Booking& booking, Json pirep, const FilingHooks& hooks) {
  // The outbox holds the copy that goes out, so a repair after a 422 removes the items by the
  // indexes the crew centre saw.
  pirep = crewcentre::pirep_within_budget(pirep);
  bool repaired = false, signed_out = false, blocked = false;
  std::optional<std::filesystem::path> queued = detail::keep(store, booking, client, pirep);
  for (int attempt = 1; attempt <= kFilingAttempts; ++attempt) {
    Json sent;
    try {
      Json answer = client.file_pirep(booking.id(), pirep, &sent);
      store.clear_flight();
      if (queued) crewcentre::Store::remove(*queued);
      say(hooks.filed ? hooks.filed : hooks.log,
          "PIREP #" + plain_text(member(answer, "id")) +
              " filed: " + plain_text(member(answer, "status")) + ", " +
              plain_text(member(answer, "points")) + " points.");
      if (const std::string note = plain_text(member(answer, "note")); !note.empty())
        say(hooks.log, utf8_cut(note, 300));
      close(hooks);
      return answer;
    } catch (const ApiError& e) {
      if (e.status() == 422 && !repaired) {
        if (auto fixed = tracking::repair_pirep(sent.is_null() ? pirep : sent, e.data())) {
          repaired = true;
          pirep = std::move(*fixed);
          say(hooks.log,
              "The crew centre couldn't take some readings in the PIREP; filing it again without "
              "them...");
          continue;
        }
      }
      if (crewcentre::is_refusal(e)) {
        const std::string reason = e.what();
        const auto copy = detail::keep(store, booking, client, pirep, reason);
        if (copy && queued && *queued != *copy) crewcentre::Store::remove(*queued);
        const std::string where = copy     ? copy->string()
                                  : queued ? queued->string()
                                           : std::string("the outbox");
        say(hooks.log, "The PIREP was refused; its values are saved in " + where + ".");
        close(hooks);
        throw;
      }
      blocked = dynamic_cast<const Blocked*>(&e) != nullptr;
      signed_out = !blocked && (e.status() == 401 || e.status() == 403);
      const std::string err = crewcentre::error_text(e);
      const std::string n = std::to_string(attempt);
      if (signed_out) {
        say(hooks.log,
            "The crew centre refused the sign-in (" + err + "); retrying (" + n + "/5)...");
      } else if (blocked) {
        say(hooks.log, "A firewall or a proxy answered instead of the crew centre (" + err +
                           "); retrying (" + n + "/5)...");
      } else {
        say(hooks.log, "The crew centre is busy (" + err + "); retrying (" + n + "/5)...");
      }
    } catch (const SystemFailure& e) {
      signed_out = blocked = false;
      say(hooks.log, "Filing failed (" + std::string(e.what()) + "); retrying (" +
                         std::to_string(attempt) + "/5)...");
    }
    if (auto again = detail::keep(store, booking, client, pirep)) queued = again;
    if (stopped(hooks)) break;
    if (wait_or_stop(hooks, kFilingWaitS * attempt)) break;
  }
  const auto last = detail::keep(store, booking, client, pirep);
  if (!last) {
    // Nothing else holds it now: the pilot's copy is the only one.
    say(hooks.log, "The PIREP, to file by hand on the crew centre website: " + to_text(pirep));
    close(hooks);
    std::error_code ec;
    const bool flight_kept = std::filesystem::exists(store.inflight_path(), ec);
    throw Failure(
        "Could not file the PIREP or save it on this computer (" + detail::keep_problem(store) +
        (flight_kept ? "). The flight stays saved and is filed when Norvane starts again; if it "
                       "isn't, file it by hand on the crew centre website."
                     : "). Nothing of it could be saved: file it by hand on the crew centre "
                       "website with the values printed above."));
  }
  close(hooks);
  if (signed_out) {
    throw PirepQueued(
        "PIREP saved on this computer; it will be sent automatically once you sign in again.", true,
        false);
  }
  if (blocked)
    throw PirepQueued("PIREP saved on this computer; it will be sent again automatically.", false,
                      true);
  throw PirepQueued(
      "PIREP saved on this computer; it will be sent automatically when the connection is back.",
      false, false);
}

}  // namespace acars::flight
