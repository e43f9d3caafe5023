#include "acars/flight/controller/program_services.hpp"

#include <memory>
#include <string>

#include "acars/base/app.hpp"
#include "acars/base/machine.hpp"
#include "acars/common/clock.hpp"
#include "acars/crewcentre/crew_centre.hpp"

namespace acars::flight {

ControllerServices program_services(const base::FolderInUse& folder) {
  ControllerServices services;
  services.folder = folder.path;
  services.files = std::make_shared<base::SettingsFiles>(folder.path);
  services.clock = SystemClock::shared();
  services.version = std::string(base::kAppVersion);
  services.identity.version = services.version;
  services.identity.machine = [machine = base::fingerprint(folder.path)] { return machine; };
  services.identity.tls = crewcentre::TLS();
  return services;
}

}  // namespace acars::flight
