#pragma once
// The command-line client that flies a booking in a terminal, over the flight loop.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acars/flight/loop/flight_loop.hpp"

namespace acars::flight {

// Thrown by a sleep hook when the pilot interrupted the program from the keyboard.
struct Interrupted : std::exception {
  const char* what() const noexcept override { return "interrupted"; }
};

// What the command line flies on an open source (`run` with the pilot's hooks).
using CliFlight = std::function<void(const std::shared_ptr<sim::Source>& source)>;
// The command line's flight step: runs `flight` on `source` and turns how it ended into the
// exit code: 0 done; 130 interrupted, also when the interrupt cut the filing short and the
// PIREP waits in the outbox; 1 for a queued PIREP, one of the program's errors or anything
// else thrown, each with its line. An interrupt says the flight is saved only when
// `flight_saved` (when given) says so. Closes the source whatever happened.
int fly_source(std::shared_ptr<sim::Source> source, const CliFlight& flight,
               const StopFlag& interrupted, const std::function<bool()>& flight_saved = {});

// The command-line client "acars": flies the current booking in a terminal. Gives the exit
// code: 0 done, 1 failure or queued PIREP, 2 option error, 130 interrupted.
int main(const std::vector<std::string>& args);

}  // namespace acars::flight
