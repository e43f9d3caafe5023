#pragma once
// The flight's saves off the loop's thread: the loop takes a copy of the tracker's state under
// its mutex and hands it over; a worker makes the record and writes it. At most one save waits
// (a newer one takes its place), and `finish` returns once the last one handed over is written.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "acars/common/json.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/tracker_state.hpp"

namespace acars::crewcentre {
class Store;
}

namespace acars::flight {

class FlightSaver {
 public:
  // With `background`, the saves are written on the thread "acars-save"; without, each at once
  // by `save` on the caller's thread.
  FlightSaver(std::shared_ptr<crewcentre::Store> store, tracking::Booking booking, bool background);
  // Writes the save in hand first.
  ~FlightSaver();
  FlightSaver(const FlightSaver&) = delete;
  FlightSaver& operator=(const FlightSaver&) = delete;

  // Saves the flight: the tracker's state (StateTable::take), the crew centre's address and the
  // unsent positions. A failure to write leaves the previous file, as Store::save_flight does.
  void save(tracking::StateCopy state, std::string url, Json backlog);
  // Waits until every save handed over is written or replaced by a later one that is: whatever
  // the caller writes or clears next is what stays on disk.
  void finish();
  // How many saves reached Store::save_flight (replaced ones never do).
  std::size_t written() const;

 private:
  struct Job {
    tracking::StateCopy state;
    std::string url;
    Json backlog;
  };
  void write(Job& job);
  void run(const std::stop_token& stop);

  std::shared_ptr<crewcentre::Store> store_;
  tracking::Booking booking_;

  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::optional<Job> waiting_;
  bool writing_ = false;
  std::size_t written_ = 0;
  // Last: started once the members it uses are made, and joined before they go.
  std::jthread worker_;
};

}  // namespace acars::flight
