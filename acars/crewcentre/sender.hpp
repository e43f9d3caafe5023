#pragma once
// The live position sender: delivers the flight loop's position reports to the
// crew centre on its own thread "acars-positions", newest first with a bounded
// backlog in one batch, leaves out what the crew centre refuses, backs off after
// failures and hands the answers (online, pause request, dispatch messages) back.
//
// Threads: the flight loop calls offer, saved_backlog and close and reads
// events_sent, online and pause_asked (whole values, no lock needed); the sender's
// thread sends. Its own lock guards the backlog, the pending report, the event
// count, the back-off and the halt; no network call is made under it. Where it
// holds its own lock and the tracker's, its own comes first. on_report, on_message
// and log run on the sending thread without the lock.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/crew_centre.hpp"

namespace acars::tracking {
class FlightTracker;
}

namespace acars::crewcentre {

// Most reports kept in the backlog (the newest survive).
inline constexpr std::size_t kBacklogMax = 299;
// Most flight events attached to one report.
inline constexpr std::size_t kEventsPerReport = 50;
// First back-off, seconds.
inline constexpr double kRetryFirst = 15.0;
// Longest back-off, and the back-off after a 401, seconds.
inline constexpr double kRetryMax = 120.0;
// The newest report carries its age from this many seconds on.
inline constexpr double kLateS = 2;
// Posts of one exchange while the crew centre answers 422.
inline constexpr int kRefusedTries = 5;
// 404 or 405 answers to a batch after which batches stop.
inline constexpr int kBatchMisses = 3;
// Dispatch message ids remembered.
inline constexpr std::size_t kMessagesSeenMax = 200;

// One report waiting to go: (the monotonic time it was offered, the cleaned report).
using BacklogItem = std::pair<double, Json>;
using Backlog = std::vector<BacklogItem>;

// Receives one English log line (the flight loop's teed log).
using SenderLog = std::function<void(const std::string& line)>;
// After every exchange: (true, "") when the crew centre answered, (false, reason) when it failed.
using OnReport = std::function<void(bool good, const std::string& text)>;
// Receives each new dispatch message (a JSON object) once.
using OnMessage = std::function<void(const Json& message)>;

// Everything but the client, booking and tracker; the defaults fit a new flight.
struct SenderOptions {
  // Index of the first event not yet delivered (the tracker's saved count on a resume).
  std::int64_t events_sent = 0;
  // The saved backlog of a resumed flight, oldest first, on the monotonic clock.
  Backlog backlog;
  // Null: the system clock.
  std::shared_ptr<Clock> clock;
  SenderLog log;
  OnReport on_report;
  // Absent: each message is logged as "Message from {sender}: {text}".
  OnMessage on_message;
  // True: a thread sends; false: every offer is sent on the caller's thread.
  bool background = true;
};

// One flight's position uploader. The callbacks are kept by the sending thread until
// it ends (after close, possibly later than the sender object), so they must own what
// they use. Never throws from offer; errors of an exchange are logged and reported.
class PositionSender {
 public:
  // Starts "acars-positions" when options.background. `tracker` (may be null: no events,
  // a private seen-list) gives the event log and keeps the seen dispatch message ids.
  PositionSender(std::shared_ptr<CrewCentre> api, tracking::BookingId booking_id,
                 std::shared_ptr<tracking::FlightTracker> tracker, SenderOptions options = {});
  // close(0): the thread ends after its current exchange without this object waiting for it.
  ~PositionSender();
  PositionSender(const PositionSender&) = delete;
  PositionSender& operator=(const PositionSender&) = delete;

  // Hands over the newest report; takes the lock for a few list operations and wakes
  // the thread, never waits for the network (without a thread it sends at once).
  void offer(const Json& report);
  // The backlog and the pending newest report, oldest first.
  Backlog saved_backlog() const;
  // Ends the thread: with wait_s <= 0 the pending report is abandoned and nothing waits;
  // with wait_s > 0 the pending report is sent once more and close waits at most wait_s
  // seconds (real time) for the thread. Returns whether the thread has ended.
  bool close(double wait_s = 0);

  // Index of the first event not yet delivered; never moves backwards.
  std::int64_t events_sent() const noexcept;
  // True once an answer said the flight is online; never false again.
  bool online() const noexcept;
  // The last pause request id from the pilot's phone, nothing before the first.
  std::optional<std::int64_t> pause_asked() const noexcept;

  struct State;

 private:
  std::shared_ptr<State> st_;
  std::jthread thread_;
};

}  // namespace acars::crewcentre
