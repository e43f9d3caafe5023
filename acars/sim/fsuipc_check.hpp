#pragma once
// The SimConnect and FSUIPC cross-check of an MSFS flight: the flight loop offers its samples,
// a thread "fsuipc-check" reads FSUIPC beside them and compares the pairs in a CrossCheck.
//
// Threads: the flight loop calls sample, close and result; the check's thread takes the
// one-place mailbox, opens and reads FSUIPC and feeds the comparison. One lock guards the
// mailbox and the comparison. The FSUIPC source belongs to the comparing thread; the thread
// keeps its own share of the state, so a read still hanging after close has stopped waiting
// finishes on that share, closes the source and frees it.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/sim/crosscheck.hpp"
#include "acars/sim/sources.hpp"

namespace acars::sim {

class FsuipcCheck {
 public:
  // Samples offered to the comparison per second at most.
  static constexpr double kRateHz = 2.0;
  // Least seconds between tries to open FSUIPC.
  static constexpr double kRetry = 30.0;
  // Seconds after a touchdown before its values are compared.
  static constexpr double kTouchdownSettle = 1.5;
  // The readings of a touchdown comparison.
  static constexpr std::array<std::string_view, 2> kTouchdownReadings{"touchdown_vs_fpm",
                                                                      "sim_td_g"};
  // Default seconds close waits for the thread.
  static constexpr double kCloseWait = 2.0;

  // Opens a new FSUIPC source; null (or a failure) when FSUIPC cannot be reached.
  using Opener = std::function<std::shared_ptr<Source>()>;

  // With `background` the thread starts at once; without, every accepted sample is compared
  // on the caller's thread.
  FsuipcCheck(Opener open_fsuipc, bool background,
              std::shared_ptr<Clock> clock = SystemClock::shared(), double rate_hz = kRateHz,
              double retry_s = kRetry);
  // close(0).
  ~FsuipcCheck();
  FsuipcCheck(const FsuipcCheck&) = delete;
  FsuipcCheck& operator=(const FsuipcCheck&) = delete;

  // Offers the tick's SimConnect sample with the phase text and the tick's moment names.
  // No input or output; never waits for FSUIPC.
  void sample(const Snapshot& sample, const std::optional<std::string>& phase,
              const std::vector<std::string>& moments);
  // Stops the check, waiting at most `wait_s` seconds (real time) for the thread; the FSUIPC
  // source is closed now when the thread has ended (or there is none), else by the thread.
  // Gives whether the thread has ended.
  bool close(double wait_s = kCloseWait);
  // The comparison's result; nothing when no pair was fed.
  std::optional<Json> result() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
  std::jthread thread_;
  // The caller's side: when a touchdown comparison is due, and the last offer.
  std::optional<double> touchdown_due_;
  double last_offer_;
  double interval_s_;
};

}  // namespace acars::sim
