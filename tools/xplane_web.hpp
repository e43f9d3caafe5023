#pragma once
// The development X-Plane's local web API: the few routes of X-Plane's own that the program
// asks (the dataref list, filtered by name or not, and one dataref's value), served over real
// HTTP on loopback from a thread of its own. Used by tools/xplane_peer and by the tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::tools {

// One dataref as the web API lists it. `id` is kept as given, so a test can serve an id that
// is no number; a value route exists only for whole-number ids.
struct WebDataref {
  Json id;
  std::string name;
  std::string value_type;
  Json value;
};

// Datarefs from a JSON list of {"name", "value_type", "value"[, "id"]}; an entry without an id
// gets 1000 plus its place. BadValue for anything else.
std::vector<WebDataref> datarefs_from(const Json& list);
// The development aircraft's own: a few of X-Plane's, its cockpit switches and its joystick
// axis assignments (pitch, roll, yaw and throttle).
std::vector<WebDataref> default_datarefs();

// The server; answers until destroyed.
class WebApi {
 public:
  // Binds 127.0.0.1 at `port` (0: a free one); throws std::system_error when it cannot.
  explicit WebApi(std::vector<WebDataref> datarefs, std::uint16_t port = 0);
  ~WebApi();
  WebApi(const WebApi&) = delete;
  WebApi& operator=(const WebApi&) = delete;

  std::uint16_t port() const;
  // Every request target received, in order.
  std::vector<std::string> requests() const;
  // Seconds each answer waits before it is sent.
  void set_delay(double seconds);

 private:
  struct Server;
  std::shared_ptr<Server> server_;
};

}  // namespace acars::tools
