// Stand-in until the flight worker is merged: the lead replaces this file.
#include "acars/flight/controller.hpp"

namespace acars::flight {

void Controller::start() { throw RuntimeError("the flight worker is built elsewhere"); }

}  // namespace acars::flight
