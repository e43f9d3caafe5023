/*
 * Runs an optional FSUIPC cross-check beside the flight without letting its standard exceptions
 * reach the loop. The check exists only if the simulator suits it and the crew centre asks for it;
 * otherwise each method does nothing.
 */
#include "acars/flight/loop/data_check.hpp"

#include <exception>
#include <utility>

#include "acars/crewcentre/crew_centre.hpp"
#include "acars/flight/loop/source_wrappers.hpp"
#include "acars/sim/fsuipc_source.hpp"

namespace acars::flight {

namespace detail {

std::unique_ptr<sim::FsuipcCheck> data_check(crewcentre::CrewCentre* client, sim::Source& source,
                                             bool background, std::shared_ptr<Clock> clock,
                                             const FsuipcOpener& open_fsuipc) {
  const bool both = open_fsuipc ? simulator(source).simulator_code() == "msfs" : reads_both(source);
  // Tested before the crew centre is asked, so an unsuitable setup makes no call to it. If that
  // call throws, there is no check.
  if (!both || client == nullptr) return nullptr;
  try {
    if (!client->data_check()) return nullptr;
    FsuipcOpener opener =
        open_fsuipc ? open_fsuipc : FsuipcOpener([] { return sim::open_fsuipc(); });
    return std::make_unique<sim::FsuipcCheck>(std::move(opener), background, std::move(clock));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace detail

DataCheck::DataCheck(crewcentre::CrewCentre* client, sim::Source& source, bool background,
                     std::shared_ptr<Clock> clock, const FsuipcOpener& open_fsuipc)
    : check_(detail::data_check(client, source, background, std::move(clock), open_fsuipc)) {}

DataCheck::DataCheck(std::unique_ptr<sim::FsuipcCheck> check) : check_(std::move(check)) {}

void DataCheck::sample(const sim::Snapshot& sample, const std::string& phase_word,
                       const std::vector<std::string>& moments) {
  if (!check_ || closed_) return;
  try {
    check_->sample(sample, phase_word, moments);
  } catch (const std::exception&) {
    // A failed sample ends the check for good: it is closed and dropped, so result then returns
    // nothing.
    try {
      check_->close(0);
    } catch (const std::exception&) {
    }
    check_.reset();
  }
}

void DataCheck::close() {
  if (!check_ || closed_) return;
  // Set before closing, so a close that throws is not tried again. The check itself is kept, and
  // result can still be read afterwards.
  closed_ = true;
  try {
    check_->close();
  } catch (const std::exception&) {
  }
}

std::optional<Json> DataCheck::result() const {
  if (!check_) return std::nullopt;
  return check_->result();
}

}  // namespace acars::flight
