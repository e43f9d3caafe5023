// The top-of-descent pause and the fault drills against an independent UDP listener in the
// place of X-Plane.
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <stdexcept>

#include "acars/flight/loop/gate_fault.hpp"
#include "acars/flight/loop/tod_pause.hpp"
#include "acars/sim/xplane_link.hpp"
#include "acars/sim/xplane_udp.hpp"
#include "tests/sim/udp_peer.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::flight {
namespace {

using sim::testing::hex;
using sim::testing::UdpPeer;
using tracking::FlightTracker;
using tracking::Phase;
using tracking::Snapshot;
namespace asio = boost::asio;
using asio::ip::udp;

// An X-Plane connection whose X-Plane is a listener on loopback.
class FakeXplane final : public sim::Source, public sim::XplaneLink {
 public:
  // Port 0 lets the system pick a free local port for sending. The port given is the listener's,
  // which addr() hands out as the target. With code "msfs" the object still offers a working link,
  // so a refusal must come from the simulator code.
  explicit FakeXplane(std::uint16_t port, std::string code = "xplane")
      : sock_(io_, udp::endpoint(udp::v4(), 0)), port_(port), code_(std::move(code)) {}
  std::optional<Snapshot> read() override { return std::nullopt; }
  void close() override { sock_.close(); }
  std::string simulator_code() const override { return code_; }
  sim::XplaneLink* xplane_link() override { return this; }
  udp::socket& sock() override { return sock_; }
  sim::XplaneAddress addr() override { return {"127.0.0.1", port_}; }
  std::optional<std::string> computer() override { return std::nullopt; }

 private:
  // Must be declared before sock_, which is built on it: members are constructed in this order and
  // destroyed in reverse.
  asio::io_context io_;
  udp::socket sock_;
  std::uint16_t port_;
  std::string code_;
};

// A listener for `count` datagrams and its port.
struct Listener {
  explicit Listener(int count) : peer({"listen", std::to_string(count), "5"}) {
    // The peer's first line is the port it listens on. Reading it here also means that the
    // listener is up before a test sends anything.
    auto line = peer.line();
    if (!line) throw std::runtime_error("listener did not start");
    port = static_cast<std::uint16_t>(std::stoi(*line));
  }
  // The next datagram's bytes in hex; empty when none came.
  std::string next() {
    auto line = peer.line(5);
    if (!line) return {};
    // Drops everything up to the first space. Without a space, npos + 1 wraps to 0 and the whole
    // line is returned.
    return line->substr(line->find(' ') + 1);
  }
  UdpPeer peer;
  std::uint16_t port = 0;
};

// ---- top-of-descent pause

TEST(TodPause, OfflineNetworks) {
  // Case and surrounding spaces do not matter, and an empty text counts as offline. A missing,
  // null or numeric network does not.
  const struct {
    Json booking;
    bool offline;
  } cases[] = {
      {Json::object(), false},
      {{{"network", "Offline "}}, true},
      {{{"network", "  OFFLINE"}}, true},
      {{{"network", ""}}, true},
      {{{"network", "vatsim"}}, false},
      {{{"network", 0}}, false},
      {{{"network", nullptr}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tod_pause::offline(tracking::Booking(c.booking)), c.offline) << c.booking.dump();
  EXPECT_FALSE(tod_pause::offline(tracking::Booking()));
}

class TodDue : public ::testing::Test {
 protected:
  // Puts the tracker straight into cruise through the test probe instead of flying there. Both
  // values matter: the phase selects the rule, and cruised is what a descent needs to be due.
  TodDue() : tr([] { return 1.8e9; }) {
    tr.use_booking(booking);
    state_of(tr).phase = Phase::kCruise;
    state_of(tr).cruised = true;
  }
  // A sample at FL350 `nm` north of the arrival.
  Snapshot at(double nm, double altitude_ft = 35000) const {
    // Bisects for the latitude offset whose distance, by the tracker's own formula, is nm. The
    // bracket of 0 to 10 degrees covers about 600 nm, and 100 halvings shrink it to rounding
    // error. lo stays on the near side, so the result does not overshoot nm.
    double lo = 0, hi = 10;
    for (int i = 0; i < 100; ++i) {
      const double mid = (lo + hi) / 2;
      (tracking::distance_nm(51.0 + mid, 7.0, 51.0, 7.0) < nm ? lo : hi) = mid;
    }
    Snapshot s;
    s.t = 100;
    s.lat = 51.0 + lo;
    s.lon = 7.0;
    s.altitude_ft = altitude_ft;
    s.on_ground = false;
    return s;
  }
  const tracking::Booking booking{
      Json{{"network", "offline"},
           {"arrival", {{"icao", "EDDK"}, {"lat", 51.0}, {"lon", 7.0}, {"elevation_ft", 1000}}}}};
  FlightTracker tr;
};

TEST_F(TodDue, CruiseIsDueAtTheDescentDistanceAndOnlyOnce) {
  // (35,000 - 1,000) ft / 1,000 x 3 nm.
  EXPECT_FALSE(tod_pause::due(tr, at(102.2), booking));
  // A refusal must leave the flag alone, or the real top of descent would be missed.
  EXPECT_FALSE(tr.tod_paused());
  EXPECT_TRUE(tod_pause::due(tr, at(101.9), booking));
  EXPECT_TRUE(tr.tod_paused());
  // At 50 nm the distance rule is met by far; only the flag set by the call before holds it back.
  EXPECT_FALSE(tod_pause::due(tr, at(50), booking));
}

TEST_F(TodDue, DescentAfterCruiseIsDueInsideTheMargin) {
  state_of(tr).phase = Phase::kDescent;
  // 30,000 ft: 90 nm + 40 nm margin.
  EXPECT_FALSE(tod_pause::due(tr, at(130.5, 30000), booking));
  // The field's 1,000 ft is not taken off here. With it the limit would be 87 + 40 = 127 nm, and
  // 129.5 nm would not be due.
  EXPECT_TRUE(tod_pause::due(tr, at(129.5, 30000), booking));
}

TEST_F(TodDue, NeverForOnlineGroundPausedOrOtherPhases) {
  // At 10 nm and FL350 the distance rule is met, so each refusal below comes from the one
  // condition changed. Each change is undone or made on a copy before the next.
  Snapshot close = at(10);
  tr.set_online_seen(true);
  EXPECT_FALSE(tod_pause::due(tr, close, booking));
  tr.set_online_seen(false);
  Snapshot ground = close;
  ground.on_ground = true;
  EXPECT_FALSE(tod_pause::due(tr, ground, booking));
  Snapshot paused = close;
  paused.paused = true;
  EXPECT_FALSE(tod_pause::due(tr, paused, booking));
  Json online = booking.json();
  online["network"] = "ivao";
  EXPECT_FALSE(tod_pause::due(tr, close, tracking::Booking(online)));
  state_of(tr).phase = Phase::kClimb;
  EXPECT_FALSE(tod_pause::due(tr, close, booking));
  state_of(tr).phase = Phase::kDescent;
  // A descent that no cruise came before, such as after a short climb, is not a top of descent.
  state_of(tr).cruised = false;
  EXPECT_FALSE(tod_pause::due(tr, close, booking));
  EXPECT_FALSE(tr.tod_paused());
}

TEST(TodPauseSend, XplaneGetsThePauseCommandThroughWrappers) {
  Listener xp(1);
  auto inner = std::make_shared<FakeXplane>(xp.port);
  // Two wrappers deep, so the link must be passed on by each layer and not just by the outermost
  // one.
  sim::SourceWrapper outer(std::make_shared<sim::SourceWrapper>(inner));
  EXPECT_TRUE(tod_pause::pause(outer));
  EXPECT_EQ(xp.next(), hex(sim::cmnd("sim/operation/pause_on")));
}

TEST(TodPauseSend, OtherSimulatorsAndClosedLinksAreNotPaused) {
  // This source does offer a link, so the refusal rests on its simulator code alone.
  FakeXplane msfs(9, "msfs");
  EXPECT_FALSE(tod_pause::pause(msfs));
  FakeXplane closed(9);
  // Sending on a closed socket must come back as false and not as an exception that would reach
  // the flight loop.
  closed.close();
  EXPECT_FALSE(tod_pause::pause(closed));
  sim::DemoSource demo({{"departure", {{"icao", "EDDF"}, {"lat", 50.03}, {"lon", 8.57}}},
                        {"arrival", {{"icao", "EDDK"}, {"lat", 50.87}, {"lon", 7.14}}},
                        {"distance_nm", 80},
                        {"block_minutes", 40}});
  EXPECT_FALSE(tod_pause::pause(demo));
}

// ---- fault drills

struct Drill {
  // Collects what a drill saves, logs and shows. The three callbacks capture this, so a Drill must
  // stay where it was built; a copy's callbacks would write into the original.
  base::AppSettings settings;
  int saves = 0;
  std::vector<std::string> logged;
  std::vector<Json> shown;
  gate_fault::Save save = [this] { ++saves; };
  gate_fault::Log log = [this](const std::string& l) { logged.push_back(l); };
  gate_fault::Show show = [this](const Json& m) { shown.push_back(m); };
};

gate_fault::AskFault answering(Json fault) {
  // Gives the same fault for whichever booking is asked. A null fault is therefore an answer that
  // holds JSON null, which differs from no answer at all.
  return [fault](const tracking::BookingId&) -> std::optional<Json> { return fault; };
}

const tracking::Booking kDrillBooking(Json{{"id", 4711}});

TEST(GateFault, AppliedFaultIsShownFailedAndRemembered) {
  Listener xp(1);
  FakeXplane source(xp.port);
  Drill d;
  auto code = gate_fault::start(
      &d.settings, d.save,
      answering({{"code", "beacon"}, {"text", "Beacon inoperative"}, {"note", "Check the MEL"}}),
      kDrillBooking, source, d.log, d.show, /*ask_now=*/true, /*resume=*/false);
  EXPECT_EQ(code, "beacon");
  // The value 6 switches the failure on; the repairs further down send 0 to the same dataref.
  EXPECT_EQ(xp.next(), hex(sim::dref("sim/operation/failures/rel_lites_beac", 6.0f)));
  EXPECT_EQ(d.logged, std::vector<std::string>{"Beacon inoperative. Check the MEL"});
  ASSERT_EQ(d.shown.size(), 1u);
  EXPECT_EQ(d.shown[0], (Json{{"from", "Norvane"}, {"text", "Beacon inoperative. Check the MEL"}}));
  // The booking id is stored with the code so that a later start can tell whether the fault
  // belongs to the flight being resumed.
  EXPECT_EQ(d.settings.json()["gate_fault_live"], (Json{{"booking", 4711}, {"code", "beacon"}}));
  EXPECT_EQ(d.saves, 1);
}

TEST(GateFault, FaultThatCannotBeAppliedIsShownButNotRemembered) {
  const struct {
    std::string sim;
    std::string code;
  } cases[] = {{"msfs", "beacon"}, {"xplane", "no_such_system"}};
  // The first case has a known code but the wrong simulator, the second the right simulator but an
  // unknown code. In both the pilot still sees the message, while nothing is stored because there
  // is nothing to repair later.
  for (const auto& c : cases) {
    FakeXplane source(9, c.sim);
    Drill d;
    auto code = gate_fault::start(&d.settings, d.save,
                                  answering({{"code", c.code}, {"text", "T"}, {"note", ""}}),
                                  kDrillBooking, source, d.log, d.show, true, false);
    EXPECT_FALSE(code) << c.sim;
    EXPECT_EQ(d.shown.size(), 1u) << c.sim;
    EXPECT_FALSE(d.settings.live_fault(gate_fault::kLive)) << c.sim;
    EXPECT_EQ(d.saves, 0);
  }
}

TEST(GateFault, FailingOrOddAnswersGiveNothing) {
  FakeXplane source(9);
  const gate_fault::AskFault asks[] = {
      [](const tracking::BookingId&) -> std::optional<Json> {
        // A failing request must be swallowed by ask(), as a drill may not end the flight.
        throw std::runtime_error("offline");
      },
      answering(nullptr),
      answering({{"text", "no code"}}),
      answering({{"code", 12}}),
  };
  for (const auto& a : asks) {
    Drill d;
    EXPECT_FALSE(gate_fault::ask(a, kDrillBooking, source, d.log, d.show));
    // An answer without a usable text code, such as the number 12, is dropped before the pilot
    // sees a line.
    EXPECT_TRUE(d.logged.empty());
  }
}

TEST(GateFault, WithoutSettingsNothingIsSaved) {
  Listener xp(1);
  FakeXplane source(xp.port);
  Drill d;
  // Both the settings and the show callback are null here. The fault must still reach the
  // simulator and its code be returned; only the remembering falls away.
  auto code = gate_fault::start(nullptr, d.save,
                                answering({{"code", "apu"}, {"text", "APU"}, {"note", "n"}}),
                                kDrillBooking, source, d.log, nullptr, true, false);
  EXPECT_EQ(code, "apu");
  EXPECT_EQ(xp.next(), hex(sim::dref("sim/operation/failures/rel_apu", 6.0f)));
  EXPECT_EQ(d.saves, 0);
}

TEST(GateFault, LeftOverIsReappliedOnResumeOfTheSameBookingElseRepaired) {
  {
    Listener xp(1);
    FakeXplane source(xp.port);
    Drill d;
    d.settings.set_live_fault(gate_fault::kLive, Json(4711), "slats");
    // The stored booking 4711 matches and resume is true, so the old fault is sent again with 6
    // and stays remembered. It comes from the settings, since the crew centre's answer is null.
    EXPECT_EQ(gate_fault::start(&d.settings, d.save, answering(nullptr), kDrillBooking, source,
                                d.log, d.show, true, true),
              "slats");
    EXPECT_EQ(xp.next(), hex(sim::dref("sim/operation/failures/rel_fc_slt", 6.0f)));
    EXPECT_TRUE(d.settings.live_fault(gate_fault::kLive));
  }
  {
    Listener xp(1);
    FakeXplane source(xp.port);
    Drill d;
    // Booking 99 is not 4711, so even with resume true the fault belongs to another flight: it is
    // repaired with 0, forgotten and saved once.
    d.settings.set_live_fault(gate_fault::kLive, Json(99), "slats");
    EXPECT_FALSE(
        gate_fault::left_over(&d.settings, d.save, gate_fault::kLive, kDrillBooking, source, true));
    EXPECT_EQ(xp.next(), hex(sim::dref("sim/operation/failures/rel_fc_slt", 0.0f)));
    EXPECT_FALSE(d.settings.live_fault(gate_fault::kLive));
    EXPECT_EQ(d.saves, 1);
  }
}

TEST(GateFault, RepairThatCannotReachTheSimulatorKeepsTheFaultRemembered) {
  FakeXplane closed(9);
  closed.close();
  Drill d;
  d.settings.set_live_fault(gate_fault::kSystemLive, Json(99), "gen_2");
  // Forgetting happens only after the repair could be sent. Dropping the entry here would leave
  // the failure active in the simulator with no record to repair it from.
  EXPECT_FALSE(gate_fault::left_over(&d.settings, d.save, gate_fault::kSystemLive, kDrillBooking,
                                     closed, false));
  EXPECT_TRUE(d.settings.live_fault(gate_fault::kSystemLive));
  EXPECT_FALSE(gate_fault::clear_and_forget(&d.settings, d.save, gate_fault::kSystemLive, closed));
  EXPECT_TRUE(d.settings.live_fault(gate_fault::kSystemLive));
  // A code the program never applies has nothing to repair and is dropped.
  d.settings.set_live_fault(gate_fault::kLive, Json(99), "mystery");
  // Succeeds on the same closed link, because no datagram is needed for a code without a dataref.
  EXPECT_TRUE(gate_fault::clear_and_forget(&d.settings, d.save, gate_fault::kLive, closed));
  EXPECT_FALSE(d.settings.live_fault(gate_fault::kLive));
}

TEST(SystemFault, LineJoinsMessageTextAndNote) {
  // Five characters over the limit: the message part is cut to 40 before the colon is added.
  const std::string long_message(45, 'M');
  const struct {
    Json fault;
    std::string line;
  } cases[] = {
      {{{"code", "x"}, {"message", "M"}, {"text", "T"}, {"note", "N"}}, "M: T. N"},
      {{{"code", "x"}, {"note", "N"}}, "N"},
      {{{"code", "x"}, {"message", long_message}, {"text", "T"}}, std::string(40, 'M') + ": T."},
  };
  for (const auto& c : cases) {
    FakeXplane source(9, "msfs");
    Drill d;
    // The line is logged although the simulator is MSFS, where the fault cannot be applied, so no
    // code is returned and nothing is remembered.
    EXPECT_FALSE(gate_fault::in_flight(&d.settings, d.save, answering(c.fault), kDrillBooking,
                                       source, d.log, d.show));
    EXPECT_EQ(d.logged, std::vector<std::string>{c.line});
    EXPECT_FALSE(d.settings.live_fault(gate_fault::kSystemLive));
  }
}

TEST(SystemFault, AppliedFaultIsRememberedAndClearedAtTheEnd) {
  // Two datagrams are expected in order: the failure, then its repair.
  Listener xp(2);
  FakeXplane source(xp.port);
  Drill d;
  EXPECT_EQ(gate_fault::in_flight(&d.settings, d.save,
                                  answering({{"code", "wx_radar"}, {"text", "Radar"}}),
                                  kDrillBooking, source, d.log, d.show),
            "wx_radar");
  EXPECT_EQ(xp.next(), hex(sim::dref("sim/operation/failures/rel_wxr_radar", 6.0f)));
  // Stored under its own key, apart from the gate fault, so the two kinds can be live and cleared
  // independently.
  EXPECT_EQ(d.settings.json()["system_fault_live"],
            (Json{{"booking", 4711}, {"code", "wx_radar"}}));
  // Sends the repair first and then drops the entry, so the settings keep the fault until it has
  // gone out.
  EXPECT_TRUE(gate_fault::clear_and_forget(&d.settings, d.save, gate_fault::kSystemLive, source));
  EXPECT_EQ(xp.next(), hex(sim::dref("sim/operation/failures/rel_wxr_radar", 0.0f)));
  EXPECT_FALSE(d.settings.live_fault(gate_fault::kSystemLive));
}

}  // namespace
}  // namespace acars::flight
