#pragma once
// The flight loop's data cross-check: started once per flight for MSFS where FSUIPC can be
// read beside it and the crew centre asks for it, offered every tick's sample, closed when
// tracking ends, and its result for the PIREP's `setup` block.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/sim/fsuipc_check.hpp"
#include "acars/sim/sources.hpp"

namespace acars::crewcentre {
class CrewCentre;
}

namespace acars::flight {

// Opens the cross-check's FSUIPC source; empty means `open_fsuipc`, where MSFS and FSUIPC
// can both be read (Windows). Given, it stands for such a computer.
using FsuipcOpener = std::function<std::shared_ptr<sim::Source>()>;

namespace detail {
// An FsuipcCheck over `open_fsuipc`, `background` and `clock` when the inner source is MSFS
// on a computer that also reads FSUIPC and the crew centre switches the check on; nothing in
// every other case and on any failure.
std::unique_ptr<sim::FsuipcCheck> data_check(crewcentre::CrewCentre* client, sim::Source& source,
                                             bool background, std::shared_ptr<Clock> clock,
                                             const FsuipcOpener& open_fsuipc = {});
}  // namespace detail

// The cross-check of one flight, or none. Used on the flight loop's thread.
class DataCheck {
 public:
  DataCheck() = default;
  // The flight's check as detail::data_check sets it up.
  DataCheck(crewcentre::CrewCentre* client, sim::Source& source, bool background,
            std::shared_ptr<Clock> clock, const FsuipcOpener& open_fsuipc = {});
  explicit DataCheck(std::unique_ptr<sim::FsuipcCheck> check);

  // Offers the tick's sample with the phase word and the tick's moments. A failure closes the
  // check without waiting and drops it for the rest of the flight, silently.
  void sample(const sim::Snapshot& sample, const std::string& phase_word,
              const std::vector<std::string>& moments);
  // Closes the check, waiting up to its kCloseWait for the thread; later calls do nothing.
  void close();
  // The `datacheck` block: the check's result, nothing when none ran or no pair was fed.
  std::optional<Json> result() const;
  // Whether a check runs (set up and not dropped).
  bool running() const noexcept { return check_ != nullptr; }

 private:
  std::unique_ptr<sim::FsuipcCheck> check_;
  bool closed_ = false;
};

}  // namespace acars::flight
