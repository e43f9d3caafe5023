/*
 * Decides, one call at a time, whether the PIREP still waits for the pilot's after-landing
 * checklist. The first `waiting` call starts the clock and fetches the checklist; later calls look
 * at the file-now request, then the time limit, then the checklist again at intervals. Each of
 * these can end the hold through `stop`, which clears `enabled_`, so `waiting` gives false from
 * then on.
 */
#include "acars/flight/loop/gate_hold.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "acars/base/lang.hpp"
#include "acars/crewcentre/crew_centre.hpp"

namespace acars::flight {

GateHold::GateHold(ChecklistFn checklist, tracking::Booking booking, std::shared_ptr<Clock> clock,
                   Log log, std::function<bool()> file_now, bool enabled)
    : checklist_(std::move(checklist)),
      booking_(std::move(booking)),
      clock_(clock ? std::move(clock) : SystemClock::shared()),
      log_(std::move(log)),
      file_now_(std::move(file_now)),
      enabled_(enabled) {}

// The lambda holds its own shared pointer, so the client lives at least as long as the hold. A
// null client gives an empty function; `open_phases` then finds nothing and the first `waiting`
// call ends the hold.
GateHold::GateHold(std::shared_ptr<crewcentre::CrewCentre> client, tracking::Booking booking,
                   std::shared_ptr<Clock> clock, Log log, std::function<bool()> file_now,
                   bool enabled)
    : GateHold(client ? ChecklistFn([client](const tracking::BookingId& id) {
                 return client->efb_checklist(id);
               })
                      : ChecklistFn(),
               std::move(booking), std::move(clock), std::move(log), std::move(file_now), enabled) {
}

bool GateHold::stop(const std::string& why) {
  if (!why.empty() && log_) log_(why);
  enabled_ = false;
  active_ = false;
  return false;
}

std::vector<std::string> GateHold::open_phases() {
  std::vector<std::string> titles;
  if (!checklist_ || !booking_.has_id()) return titles;
  try {
    auto answer = checklist_(booking_.id());
    if (!answer || !answer->is_object()) return titles;
    auto cl = answer->find("checklist");
    if (cl == answer->end() || !cl->is_object()) return titles;
    // An answer for another booking counts as nothing open.
    if (!answer->contains("booking_id") || (*answer)["booking_id"] != booking_.id().json())
      return titles;
    if (cl->contains("filed") && truthy((*cl)["filed"])) return titles;
    auto phases = cl->find("phases");
    if (phases == cl->end() || !phases->is_array()) return titles;
    for (const Json& p : *phases) {
      if (!p.is_object()) continue;
      auto key = opt_string(p, "key");
      if (!key || std::find(kAfterLandingPhases.begin(), kAfterLandingPhases.end(), *key) ==
                      kAfterLandingPhases.end()) {
        continue;
      }
      if (p.contains("done") && truthy(p["done"])) continue;
      auto title = opt_string(p, "title");
      titles.push_back(title && !title->empty() ? *title : *key);
    }
  } catch (const std::exception&) {
    // A throw midway drops the titles found so far. An empty list ends the hold, so a failed
    // request does not keep the PIREP waiting.
    titles.clear();
  }
  return titles;
}

bool GateHold::waiting() {
  if (!enabled_) return false;
  double now = clock_->monotonic();
  if (!began_) {
    began_ = now;
    checked_ = now;
    auto open = open_phases();
    if (open.empty()) return stop();
    active_ = true;
    std::string joined;
    for (const auto& title : open) joined += (joined.empty() ? "" : ", ") + title;
    if (log_) {
      log_(
          base::t("Parked. Finish your checklist ({phases}) and your PIREP is filed, or press File "
                  "PIREP now.",
                  {{"phases", joined}}));
    }
    return true;
  }
  if (file_now_ && file_now_()) return stop(base::t("Filing your PIREP now."));
  if (now - *began_ >= kGateHoldS)
    return stop(base::t("10 minutes at the gate: filing your PIREP now."));
  // With calls every 5 s, those at 5 and 10 s skip the request and the one at 15 s makes it and
  // starts the next interval.
  if (now - *checked_ >= kChecklistPollS) {
    checked_ = now;
    if (open_phases().empty()) return stop(base::t("Checklist done. Filing your PIREP."));
  }
  return true;
}

}  // namespace acars::flight
