#pragma once
// The command-line client that flies a booking in a terminal, over the flight loop.
#include <exception>
#include <string>
#include <vector>

#include "acars/flight/flight_loop.hpp"

namespace acars::flight {

// Thrown by a sleep hook when the pilot interrupted the program from the keyboard.
struct KeyboardInterrupt : std::exception {
  const char* what() const noexcept override { return "interrupted"; }
};

// The command-line client "acars": flies the current booking in a terminal. Gives the exit
// code: 0 done, 1 failure or queued PIREP, 2 option error, 130 interrupted.
int main(const std::vector<std::string>& args);

}  // namespace acars::flight
