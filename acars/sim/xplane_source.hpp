#pragma once
// Reading X-Plane 11 or 12 over its UDP interface: a fixed table of datarefs subscribed with
// RREF at three rates, the latest value of each kept as replies come in, the touchdown rate
// caught on every reply, and a Snapshot built from the values on each read.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "acars/common/clock.hpp"
#include "acars/sim/sources.hpp"
#include "acars/sim/xplane_datarefs.hpp"
#include "acars/sim/xplane_link.hpp"
#include "acars/sim/xplane_udp.hpp"

namespace acars::sim {

// ---- the dataref table's rates ----

inline constexpr int kBaseHz = 10;
inline constexpr int kFastHz = 50;
inline constexpr int kSlowHz = 1;

// Replies per second of a rate class.
constexpr int hz_of(Rate rate) {
  return rate == Rate::kFast ? kFastHz : rate == Rate::kSlow ? kSlowHz : kBaseHz;
}

// ---- constants ----

inline constexpr int kNameLetters = 48;
inline constexpr int kTailLetters = 12;
inline constexpr int kIcaoLetters = 8;
inline constexpr double kGearLoadN = 1.0;
inline constexpr double kTouchdownVsWindow = 1.0;
inline constexpr std::array<ModeEntry, 3> kSeatbeltModes{{{0, "off"}, {1, "auto"}, {2, "on"}}};
inline constexpr int kMaxResetsPerRead = 1000;
inline constexpr std::int32_t kAddonBase = 10000;
inline constexpr int kAddonHz = 2;
inline constexpr double kNameSteadyS = 2.5;
inline constexpr double kSilenceS = 3.0;
inline constexpr double kResubscribeS = 5.0;
inline constexpr double kFirstWaitS = 5.0;
inline constexpr std::size_t kReplyReadMax = 2048;
// Once X-Plane has answered, one read takes at most this many datagrams and this many real
// seconds; what is left waits for the next read.
inline constexpr int kDrainMaxDatagrams = 1000;
inline constexpr double kDrainMaxS = 0.05;
// Seconds a reading every sample needs may go without a value, while the others come, before
// its subscription is sent again.
inline constexpr double kReaskS = 3.0;

// The text of the failure when X-Plane never answered (English only).
inline constexpr std::string_view kNoXplaneData =
    "No data from X-Plane. Is it running and reachable on UDP 49000?";

// What a test or a tool changes about a source; the program keeps the defaults.
struct XplaneOptions {
  std::shared_ptr<Clock> clock = SystemClock::shared();
  // Where the beacon is listened for when the source has no host.
  BeaconListen beacon;
  double beacon_timeout_s = 1.5;
  // Real seconds the first draining waits for X-Plane's first reply.
  double first_wait_s = kFirstWaitS;
  // Where skipped add-on names are logged (once each); the app log when empty.
  std::function<void(const std::string&)> log;
  // The most datagrams, and real seconds, one read spends once X-Plane has answered (it takes
  // at least one datagram).
  int drain_max_datagrams = kDrainMaxDatagrams;
  double drain_max_s = kDrainMaxS;
};

// ---- the source ----

class XPlaneSource final : public Source,
                           public AddonVariables,
                           public ProfileVariables,
                           public XplaneLink {
 public:
  // Talks to `host` (a dotted address or a host name, resolved once here) on `port`, or on the
  // port that `host` names after a colon (xplane_address); without a host finds X-Plane by its
  // beacon, else 127.0.0.1:49000. Opens the socket and subscribes the whole table without
  // waiting for a reply. Throws ConnectionFailure when the host is not an address xplane_address
  // reads or cannot be resolved, or the socket cannot be made.
  explicit XPlaneSource(const std::optional<std::string>& host, std::uint16_t port = kXplanePort,
                        XplaneOptions options = {});
  ~XPlaneSource() override;
  XPlaneSource(const XPlaneSource&) = delete;
  XPlaneSource& operator=(const XPlaneSource&) = delete;

  // One sample; nullopt while X-Plane is silent, in a replay, or before the position has
  // been received. Throws ConnectionFailure kNoXplaneData when the first 5 s bring no reply, and
  // any socket error other than a connection reset.
  std::optional<Snapshot> read() override;
  // Stops every subscription (rate 0), then closes the socket; a send failure still closes
  // it and is thrown.
  void close() override;
  std::string simulator_code() const override { return "xplane"; }

  AddonVariables* addon_variables() override { return this; }
  ProfileVariables* profile_variables() override { return this; }
  XplaneLink* xplane_link() override { return this; }

  // AddonVariables: only names in the dataref form that fit an RREF are taken.
  bool watch_lvars(const std::vector<std::string>& names) override;
  std::map<std::string, double> lvar_values() override;
  std::map<std::string, double> addon_values() override;
  bool reads_lvars() override { return true; }
  std::vector<std::string> lvars_refused() override { return {}; }
  std::vector<std::string> addon() override { return addon_; }
  // ProfileVariables.
  bool watch_profile(const std::vector<std::string>& names) override;

  // XplaneLink.
  boost::asio::ip::udp::socket& sock() override { return sock_; }
  XplaneAddress addr() override { return addr_; }
  std::optional<std::string> computer() override { return computer_; }
  std::optional<boost::asio::ip::udp::endpoint> endpoint() override { return target_; }

  // Takes the datagrams waiting, within the read's bounds (the first step of read). Throws as
  // read does.
  void drain();
  // Applies one datagram from `sender`: ignored unless it comes from X-Plane's address and
  // port and is an RREF reply. True when it was taken as a reply.
  bool take(const boost::asio::ip::udp::endpoint& sender, std::span<const std::uint8_t> datagram);
  // The current add-on index base.
  std::int32_t addon_base() const noexcept { return addon_base_; }

 private:
  struct Texts {
    std::optional<std::string> last;
    double since = 0;
  };

  void locate(const std::optional<std::string>& host, std::uint16_t port);
  void subscribe_all();
  void subscribe_addon(std::size_t position);
  void ask_again(double now);
  void apply(std::span<const RrefValue> records);
  void capture_touchdown();
  std::optional<std::string> steady(Texts& seen, std::size_t first, int letters, double now);
  std::vector<std::string> usable(const std::vector<std::string>& names);
  Snapshot build(double now, std::optional<double> peak_g);
  // The field groups of build, in its order.
  void motion_fields(Snapshot& s) const;
  void engines_running(Snapshot& s, std::optional<std::size_t> engines) const;
  void control_fields(Snapshot& s, std::optional<double> peak_g) const;
  void light_fields(Snapshot& s) const;
  void warning_fields(Snapshot& s) const;
  void identity_fields(Snapshot& s, double now);
  void air_fields(Snapshot& s) const;
  void engine_readings(Snapshot& s, std::optional<std::size_t> engines) const;
  void system_fields(Snapshot& s) const;
  std::optional<double> v(std::size_t index) const { return values_[index]; }

  XplaneOptions options_;
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket sock_;
  XplaneAddress addr_;
  std::optional<boost::asio::ip::udp::endpoint> target_;
  std::optional<std::string> computer_;
  bool by_beacon_ = false;

  std::array<std::optional<double>, kDatarefCount> values_{};
  std::optional<double> peak_g_;
  std::optional<bool> was_airborne_;
  std::optional<double> airborne_vs_;
  std::optional<std::pair<double, double>> last_sink_;  // (time, vs)
  std::optional<double> touchdown_;
  Texts icao_, name_, tail_;
  std::optional<double> last_reply_;
  double last_subscribe_ = 0;
  // Per table entry: when it last gave a value or was last asked for.
  std::array<double, kDatarefCount> heard_{};

  std::vector<std::string> addon_;
  std::int32_t addon_base_ = kAddonBase;
  std::vector<std::string> profile_names_;
  std::map<std::string, double> addon_values_;
  std::set<std::string> moved_;
  std::set<std::string> skipped_;
};

}  // namespace acars::sim
