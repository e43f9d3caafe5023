#pragma once
// The controller's dispatch and connected-flight part: the messages passed on (each id once),
// the crew centre's last taken position report, the message poll's skip and its stop, and the
// arrival the connected flight starts from, under a lock of its own. The dispatch poll, the
// position sender and the worker hold shares of it, never the controller.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "acars/common/clock.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::flight {

class Dispatching {
 public:
  // Where the flight arrived: its booking id, the arrival ICAO code (or empty) and the
  // tracker's wall-clock time then.
  struct Arrival {
    tracking::BookingId booking;
    std::string icao;
    std::optional<double> at;
  };

  // A new flight: its arrival is not announced yet.
  void new_flight();
  // The flight arrived: true the first time in a flight, when the arrival is kept.
  bool arrived(Arrival arrival);
  Arrival arrival() const;

  // True the first time a message id is seen; only the last `most` ids are remembered.
  bool first_sight(long long id, std::size_t most);

  // The crew centre took a position report at `now` (monotonic).
  void report_taken(double now);
  // Whether the booking's message list is to be asked at `now`: not while position reports
  // are taken (they bring the messages) or while the list is skipped for the booking.
  bool poll_due(const tracking::BookingId& booking_id, double now, double reports_fresh) const;
  // The crew centre has no message list for the booking: asked again after `until`.
  void skip(const tracking::BookingId& booking_id, double until);
  void unskip();

  // Ends the message poll at its next wait.
  StopFlag& poll_stop() noexcept { return poll_stop_; }

 private:
  mutable std::mutex mu_;
  bool announced_ = false;
  Arrival arrival_;
  std::deque<long long> seen_;
  double report_ok_at_ = -1e300;
  std::optional<std::pair<tracking::BookingId, double>> skip_;
  StopFlag poll_stop_;
};

}  // namespace acars::flight
