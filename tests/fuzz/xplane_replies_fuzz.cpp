// Feeds arbitrary datagrams to the X-Plane source's reply handling and builds a sample from
// whatever they left, as a read would. The first byte picks the sender: X-Plane or another.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <boost/asio/ip/address_v4.hpp>

#include "acars/common/clock.hpp"
#include "acars/sim/xplane_source.hpp"

namespace {

acars::sim::XPlaneSource& source() {
  static auto clock = std::make_shared<acars::FakeClock>();
  static acars::sim::XPlaneSource* s = [] {
    acars::sim::XplaneOptions o;
    o.clock = clock;
    o.first_wait_s = 0;
    o.log = [](const std::string&) {};
    // The discard port: subscriptions go nowhere.
    auto* made = new acars::sim::XPlaneSource("127.0.0.1", 9, o);
    made->watch_lvars({"addon/one", "addon/two[3]"});
    return made;
  }();
  clock->advance(0.02);
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& s = source();
  const boost::asio::ip::udp::endpoint sender(
      boost::asio::ip::make_address_v4(data[0] & 1 ? "127.0.0.2" : "127.0.0.1"), 9);
  s.take(sender, std::span<const std::uint8_t>(data + 1, size - 1));
  try {
    (void)s.read();
  } catch (const std::exception&) {
    // No reply yet from X-Plane: the read fails as it should.
  }
  (void)s.lvar_values();
  return 0;
}
