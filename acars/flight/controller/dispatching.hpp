#pragma once
// The controller's dispatch and connected-flight part: dispatch messages (both roads, each id
// passed on once), the message poll on `acars-dispatch`, the crew centre's position reports, and
// the connected flight from the arrival gate with its wait on `acars-connected`. Its threads
// hold shares of the part's `Line`, never the part or the controller; it reaches the rest of the
// controller only through the named members of Dispatching::Needs.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/base/settings.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/flight/controller/event_queue.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::flight {

class Dispatching {
 public:
  static constexpr double kPollS = 20.0;
  static constexpr double kRecheckS = 600.0;
  static constexpr double kReportsFreshS = 45.0;
  static constexpr double kConnectPollS = 15;
  static constexpr double kConnectWaitS = 1800;
  static constexpr int kConnectLoadTries = 3;

  // What the part's threads use of the rest: shares only, callable on any thread, since the
  // threads may outlive the controller.
  struct Shares {
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<base::SettingsStore> cfg;
    std::shared_ptr<Clock> clock;
    // A new client for the signed-in record; throws MissingKey while signed out.
    std::function<std::unique_ptr<crewcentre::CrewCentre>()> client;
    // The current booking, or null.
    std::function<std::shared_ptr<const tracking::Booking>()> booking;
    // Ends the fault drills (a "gate_fault_off" message).
    std::function<void()> gate_off;
  };
  // What the part needs of the controller: the shares, and what it asks the window's side on
  // the window's thread.
  struct Needs {
    Shares shares;
    std::function<bool()> tracking;
    // Starts tracking the current booking.
    std::function<void()> start;
    std::function<void()> refresh;
    // Asks the next refresh for the booking, and offers its saved flight afresh.
    std::function<void(const tracking::BookingId&)> pick;
    // The front end's hooks of the wait.
    std::function<void(const std::string& icao)> waiting;
    std::function<void()> waited;
    std::function<void(const std::vector<Json>& found)> choose;
  };

  // Where the flight arrived: its booking id, the arrival ICAO code (or empty) and the
  // tracker's wall-clock time then.
  struct Arrival {
    tracking::BookingId booking;
    std::string icao;
    std::optional<double> at;
  };

  // What the flight worker, the poll and the position sender hold: the messages passed on,
  // the crew centre's last taken report, the poll's skip and stop and the arrival, under a lock
  // of its own.
  class Line {
   public:
    explicit Line(Shares shares);
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // A new flight: its arrival is not announced yet.
    void new_flight();
    // The flight arrived: true the first time in a flight, when the arrival is kept.
    bool arrived(Arrival arrival);
    Arrival arrival() const;

    // A dispatch message from any road: passed on once per id; "gate_fault_off" ends the drills.
    void message(const Json& message);
    // The position sender's answer: `report`, and an accepted one holds the poll off.
    void report(bool accepted, const std::string& detail);
    // One poll of the booking's message list.
    void ask();
    // Ends the message poll at its next wait.
    StopFlag& poll_stop() noexcept { return poll_stop_; }

   private:
    // True the first time a message id is seen; only the last `most` ids are remembered.
    bool first_sight(long long id, std::size_t most);
    // Whether the booking's message list is to be asked at `now`: not while position reports
    // are taken (they bring the messages) or while the list is skipped for the booking.
    bool poll_due(const tracking::BookingId& booking_id, double now) const;

    const Shares shares_;
    mutable std::mutex mu_;
    bool announced_ = false;
    Arrival arrival_;
    std::deque<long long> seen_;
    double report_ok_at_ = -1e300;
    std::optional<std::pair<tracking::BookingId, double>> skip_;
    StopFlag poll_stop_;
  };

  explicit Dispatching(Needs needs);
  Dispatching(const Dispatching&) = delete;
  Dispatching& operator=(const Dispatching&) = delete;

  // Starts the message poll, every kPollS.
  void start();
  // Shutdown's step: the connected-flight wait and the poll end; a poll blocked on the network
  // finishes on its own share.
  void end();
  // A share of the line: a caller on another thread holds it while the window closes.
  std::shared_ptr<Line> line() const noexcept { return line_; }

  // Sends the pilot's message to dispatch on a thread; false when it cannot start.
  bool send_message(std::string_view text);

  // ---- the connected flight, on the window's thread
  // A flight starts: the question and a running wait are over.
  void new_flight();
  // The connected-flight question for the arrival airport.
  std::string connected_question(std::string_view icao) const;
  // The pilot's answer to it, and what it was (nothing while unanswered).
  void answer_connected(bool yes);
  std::optional<bool> connected() const noexcept { return connected_; }
  // The flight's result: the crew centre's answer to the filed PIREP, or nothing.
  void connected_done(const std::optional<Json>& result);
  // Ends a running wait or a pending start.
  void stop_connected();
  // Starts the chosen booking as the connected flight: it is loaded by the next refresh.
  void connected_pick(const tracking::BookingId& booking_id);
  // What a refresh loaded.
  void connected_loaded(const tracking::Booking* booking);
  // The base handlers of `connected_found` and `connected_none`.
  void connected_found(const std::vector<Json>& found);
  void connected_none(const std::string& icao);
  // The bookings that may follow the finished one from `icao`, lowest id first.
  static std::vector<Json> next_bookings(const Json& bookings, const tracking::BookingId& finished,
                                         std::string_view icao, std::optional<double> arrival);

 private:
  void log(const std::string& text) const;
  void wait_for_connected();
  // The wait's thread: `connected_found` or `connected_none`, nothing once stopped.
  static void look_for_connected(const Shares& shares, const tracking::BookingId& finished,
                                 const std::string& icao, std::optional<double> arrival,
                                 const std::shared_ptr<StopFlag>& stop);

  const Needs needs_;
  const std::shared_ptr<Line> line_;
  std::optional<bool> connected_;
  std::optional<Json> connected_result_;
  // The running wait's flag; set when none runs.
  std::shared_ptr<StopFlag> connected_stop_;
  std::optional<tracking::BookingId> connected_pending_;
  int connected_tries_ = 0;
};

}  // namespace acars::flight
