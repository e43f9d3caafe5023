#pragma once
// The services a desktop window hands the controller when it runs as the pilot's program.
#include "acars/base/config.hpp"
#include "acars/flight/controller/services.hpp"

namespace acars::flight {

// The user folder's settings files, the system clock, this build's version and the machine's
// identity with the crew centre's trust store.
ControllerServices program_services(const base::FolderInUse& folder);

}  // namespace acars::flight
