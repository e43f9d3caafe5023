#pragma once
// The X-Plane side: the own aircraft read through subscribed datarefs over UDP and moved by
// dataref writes, commands and placements.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "acars/shared_cockpit/sides.hpp"
#include "acars/sim/xplane_link.hpp"

namespace acars::cockpit {

// Fixed subscriptions; switch i is subscribed at kFixedCount + i.
inline constexpr std::size_t kFixedCount = 104;
inline constexpr std::size_t kNameLetters = 48;
inline constexpr std::size_t kXplaneModelMax = 8;
inline constexpr std::int32_t kXpSideRate = 20;
inline constexpr double kFeetPerMetre = 3.28084;
inline constexpr double kKnotsPerMps = 1.943844;
inline constexpr double kHpaPerInhg = 33.8639;
// Where each group starts among the fixed subscriptions.
namespace xp_at {
inline constexpr std::size_t kPosition = 0, kControls = 12, kFuel = 21, kPayload = 30,
                             kEngines = 31, kFlight = 35, kSky = 41, kPaused = 47, kTitle = 48,
                             kIcao = 96;
}

// The 104 fixed datarefs in subscription order.
const std::vector<std::string>& fixed_datarefs();

// X-Plane's UDP socket with the context it lives in.
struct XplaneSocket {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket sock{io};
};

// A non-blocking socket bound to any free port: on 127.0.0.1 when X-Plane's host is
// 127.0.0.1, else on every address. SystemFailure when it cannot be bound.
std::unique_ptr<XplaneSocket> xplane_socket(const std::string& xplane_host);

class XPlaneSide final : public SimSide {
 public:
  // Subscribes the fixed datarefs and uses `switches`. ConnectionFailure when X-Plane's host
  // cannot be resolved; SystemFailure when a send fails.
  explicit XPlaneSide(std::unique_ptr<XplaneSocket> socket,
                      const std::vector<Switch>& switches = {},
                      const sim::XplaneAddress& address = {"127.0.0.1", 49000});

  std::string_view sim() const override { return "xplane"; }
  void poll() override;
  void use(const std::vector<Switch>& switches) override;
  std::vector<Slot> values() const override;
  std::optional<Position> pos() const override;
  std::optional<Controls> ctl() const override;
  std::optional<Flight> flight() const override;
  std::vector<Slot> engines() const override;
  std::optional<AircraftState> state() const override;
  Sky sky() const override;
  std::optional<bool> paused() const override;
  std::string title() const override;
  std::string model() const override;
  bool names_whole() const override;
  void apply(const SideAction& action) override;
  void close() override;

  bool following() const noexcept { return following_; }
  // The local port X-Plane answers to.
  std::uint16_t port() const;

 private:
  std::optional<std::vector<double>> group(std::size_t from, std::size_t count) const;
  std::string text(std::size_t from, std::size_t count) const;
  bool answered(std::size_t from, std::size_t count) const;
  void send(const std::vector<std::uint8_t>& packet);
  void dref(std::string_view name, double value);
  void cmnd(std::string_view path);
  void subscribe(std::size_t index, const std::string& name, std::int32_t rate);
  void follow(bool on);
  void place(const Position& p);
  void load(const side::Load& l);

  std::unique_ptr<XplaneSocket> socket_;
  boost::asio::ip::udp::endpoint xplane_;
  std::vector<Slot> got_;
  std::vector<Switch> switches_;
  bool following_ = false;
};

// X-Plane's earth speeds (east, up, south, metres per second) of a position's body speeds.
std::array<double, 3> earth_speeds(const Position& p);

}  // namespace acars::cockpit
