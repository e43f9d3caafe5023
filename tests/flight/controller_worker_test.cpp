// The flight worker through a window-free front end: a demo flight filed on the development
// crew centre, the opening that waits for the simulator, the one final event of each ending,
// the live state, and the fault drills against an independent UDP listener in X-Plane's place.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "acars/common/thread.hpp"
#include "acars/crewcentre/errors.hpp"
#include "acars/flight/loop/filing_errors.hpp"
#include "acars/flight/loop/gate_fault.hpp"
#include "acars/sim/xplane_link.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/flight/headless_controller.hpp"
#include "tests/sim/udp_peer.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::flight::test {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using crewcentre::test::devcrew;
using crewcentre::test::seconds_since;
using crewcentre::test::test_identity;
using tracking::FlightTracker;
using tracking::Phase;
using tracking::Snapshot;

// The drill's entry in the controller's settings record.
std::optional<base::settings::LiveFault> live_fault(const Controller& c,
                                                    base::settings::Drill drill) {
  // With no settings record there is nothing to ask, so the answer is nullopt and a caller's
  // EXPECT_FALSE holds for that case too.
  return c.cfg().read([drill](const std::optional<base::AppSettings>& r) {
    return r ? r->live_fault(drill) : std::nullopt;
  });
}

// Booking 4711 of the development crew centre, short enough for a demo flight of seconds.
Json short_booking() {
  return Json::parse(R"({"id": 4711, "flight_number": "NVA123",
    "departure": {"icao": "EDDF", "lat": 50.0333, "lon": 8.5706},
    "arrival": {"icao": "EDDK", "lat": 50.8659, "lon": 7.1427},
    "distance_nm": 75, "block_minutes": 24, "aircraft": {"type": "A320"}})");
}

Json worker_sign_in() { return Json{{"url", devcrew().https_base()}, {"key", "dev-token"}}; }

// The rig's services on the real clock (the flight loop runs on it too).
ControllerServices real_time(Rig& rig) {
  // Only the clock is replaced. Tests that call on_update directly use the rig's own services
  // instead, so they can advance time by hand.
  ControllerServices s = rig.services(test_identity());
  s.clock = SystemClock::shared();
  return s;
}

// Sums the five kinds of ending, so a test expecting 1 notices a missing ending as well as a
// second one of another kind.
int final_events(const SimController& c) {
  int n = 0;
  n += c.count<event::Done>() + c.count<event::Queued>() + c.count<event::QueuedSignedOut>() +
       c.count<event::QueuedBlocked>() + c.count<event::Failed>();
  return n;
}

// Taken from the steady clock, so the samples of successive reads never go back in time.
double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Level at FL300 between the airports, moving slowly.
Snapshot cruising(double t) {
  // The numbers agree with each other: 30000 ft less 29650 ft above ground leaves terrain at 350
  // ft, and the position lies between the two airports of short_booking. A tracker that joins in
  // flight on this sample is in cruise, which FaultFlight checks.
  Snapshot s;
  s.t = t;
  s.lat = 50.4;
  s.lon = 7.9;
  s.altitude_ft = 30000;
  s.agl_ft = 29650;
  s.heading = 300;
  s.on_ground = false;
  s.fuel_kg = 5000;
  s.groundspeed_kt = 450;
  s.ias_kt = 280;
  s.vs_fpm = 0;
  s.engines_running = true;
  s.engines = std::vector<bool>{true, true};
  s.paused = false;
  s.sim_rate = 1;
  return s;
}

// An X-Plane connection whose X-Plane is a listener on loopback; it reads a cruise sample
// (or nothing when `silent`), and a read may throw `fail_with`.
class FakeXplane final : public sim::Source, public sim::XplaneLink {
 public:
  // Local port 0 lets the system choose a free port for sending. The port argument is the
  // listener's, handed out later by addr().
  explicit FakeXplane(std::uint16_t port) : sock_(io_, udp::endpoint(udp::v4(), 0)), port_(port) {}
  std::optional<Snapshot> read() override {
    // The exchange takes the request back as it is seen, so one read is held and the following
    // ones run freely. The wait is limited so that a test which never sets held cannot block the
    // worker for good.
    if (hold_read.exchange(false)) {
      reading = true;
      held.wait_for(10);
      reading = false;
    }
    // Checked after the hold and not reset by a read, so once a test sets it, each later read
    // fails as well. The text is what the Failed event is expected to carry.
    if (lost) throw ConnectionFailure("X-Plane stopped answering");
    return cruising(now_s());
  }
  void close() override {
    // The flag tells a test that the worker closed its source. Closing the socket also makes later
    // sends over this link fail, while read() goes on working since it does not use the socket.
    closed = true;
    sock_.close();
  }
  std::string simulator_code() const override { return "xplane"; }
  sim::XplaneLink* xplane_link() override { return this; }
  // This and addr() both look at the reading flag, so a sender that takes either one during a held
  // read leaves its mark. The mark is never cleared and can be checked after the read is over.
  udp::socket& sock() override {
    if (reading) met_in_read = true;
    return sock_;
  }
  sim::XplaneAddress addr() override {
    if (reading) met_in_read = true;
    return {"127.0.0.1", port_};
  }
  std::optional<std::string> computer() override { return std::nullopt; }

  std::atomic<bool> lost{false};
  std::atomic<bool> closed{false};
  // The next read waits for `held`; the link used while it waits is told by met_in_read.
  std::atomic<bool> hold_read{false}, reading{false}, met_in_read{false};
  StopFlag held;

 private:
  // Must stay declared before the socket: members are built in this order and destroyed in
  // reverse, and the socket needs its io_context for its whole life.
  asio::io_context io_;
  udp::socket sock_;
  std::uint16_t port_;
};

// The DREF datagrams an independent listener received, as (dataref, value).
struct DrefListener {
  // Blocks until the peer prints its first line, which is the port it listens on. A FakeXplane can
  // therefore be built from port as soon as this object exists.
  DrefListener() : peer({"listen", "200", "60"}) {
    auto line = peer.line();
    if (!line) throw std::runtime_error("listener did not start");
    port = static_cast<std::uint16_t>(std::stoi(*line));
  }
  // Waits up to `seconds` until `count` DREF datagrams came; gives those seen.
  std::vector<std::pair<std::string, float>> wait_for(std::size_t count, double seconds) {
    // The count is a total since the listener started, because drefs grows over the calls and
    // keeps the order of arrival. After wait_for(2, 10), a call of wait_for(4, 10) waits for two
    // more and gives the first two again at indexes 0 and 1.
    const auto t0 = std::chrono::steady_clock::now();
    while (drefs.size() < count && seconds_since(t0) < seconds) {
      // Waiting in half-second pieces lets the loop look at the time limit again when nothing
      // arrives. The whole wait can run over the limit by up to one such piece.
      auto line = peer.line(0.5);
      if (!line) continue;
      // The datagram's bytes are the hex text after the first space. Without a space, npos + 1
      // wraps to 0 and the whole line is taken.
      const std::string hex_bytes = line->substr(line->find(' ') + 1);
      std::string bytes;
      // Two digits make one byte, so 44 52 45 46 becomes DREF. An odd digit at the end is left
      // out.
      for (std::size_t i = 0; i + 1 < hex_bytes.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex_bytes.substr(i, 2), nullptr, 16)));
      // A datagram holds the four letters, one more byte, a four-byte float at offset 5 and the
      // dataref's name from offset 9. Ten bytes is the least that holds the float and one byte of
      // name; anything else is passed over without being counted.
      if (bytes.rfind("DREF", 0) != 0 || bytes.size() < 10) continue;
      float value = 0;
      std::memcpy(&value, bytes.data() + 5, sizeof value);
      // Building the string from a C pointer ends the name at its first zero byte, so whatever
      // fills the datagram after it does not get into the comparison.
      drefs.emplace_back(std::string(bytes.c_str() + 9), value);
    }
    return drefs;
  }
  sim::testing::UdpPeer peer;
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, float>> drefs;
};

// The code must be one that gate_fault knows, since the result is dereferenced without a check.
std::string dataref(std::string_view code) { return std::string(*gate_fault::dataref_of(code)); }

class ControllerWorker : public ::testing::Test {
 protected:
  // The tests share one development crew centre. Without the reset, PIREPs, scripted answers and
  // recorded requests of an earlier test would enter the counts of the next.
  void SetUp() override { devcrew().reset(); }
};

// ---------------------------------------------------------------- a whole flight

TEST_F(ControllerWorker, ADemoFlightConnectsGoesLiveArrivesOnceAndFilesOnTheCrewCentre) {
  Rig rig;
  Json record = worker_sign_in();
  // Both drills are switched on so that the check for fault requests further down shows a rule of
  // demo flights, not just a setting that was off.
  record["gate_faults"] = true;
  record["system_faults"] = true;
  rig.settings(record);
  SimController c(real_time(rig), {});
  c.set_booking(booked(short_booking()));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.worker().start(sim::SimKind::kDemo));
  EXPECT_FALSE(c.worker().start(sim::SimKind::kDemo)) << "one worker at a time";
  EXPECT_TRUE(c.state().tracking);

  ASSERT_TRUE(c.drain_until<event::Done>(240)) << testing::PrintToString(c.texts<event::Log>());
  const double took = seconds_since(t0);
  // Waiting for the worker's end and draining once more collects whatever was posted after Done.
  // Only then do the count of final events and the look at the last event prove that nothing
  // followed it.
  ASSERT_TRUE(c.worker().wait(5));
  c.drain();
  EXPECT_FALSE(c.worker().tracking());

  ASSERT_EQ(c.texts<event::SimConnected>(), std::vector<std::string>{"Demo flight"});
  EXPECT_EQ(c.state().sim_name, "Demo flight");
  EXPECT_EQ(c.texts<event::Arrived>(), std::vector<std::string>{"EDDK"});
  // At most four a second, also while the loop samples 40 times a second near the ground.
  const int lives = c.count<event::Live>();
  EXPECT_GT(lives, 4);
  // One is added for the Live event that may come right at the start, before a quarter second has
  // passed. A flight of 30.5 s may have 122 + 1 = 123 events.
  EXPECT_LE(lives, static_cast<int>(took * 4) + 1);
  EXPECT_EQ(final_events(c), 1);
  ASSERT_TRUE(std::holds_alternative<event::Done>(c.seen.back()));

  const auto answer = std::get<event::Done>(c.seen.back()).result;
  ASSERT_TRUE(answer);
  const Json pireps = devcrew().state()["pireps"];
  ASSERT_EQ(pireps.size(), 1u);
  // The id in the Done event has to be that of the report stored at the crew centre, so the event
  // carries the server's answer and not something made up locally.
  EXPECT_EQ((*answer)["id"], pireps[0]["id"]);
  EXPECT_EQ(pireps[0]["booking_id"], 4711);
  // The loop's line of the filing comes once, marked, so a window that tells the answer itself
  // can leave it out; no other line is marked.
  std::vector<std::string> filed;
  for (const auto& e : c.seen) {
    const auto* log = std::get_if<event::Log>(&e);
    if (log != nullptr && log->kind == event::LogKind::kFiled) filed.push_back(log->text);
  }
  ASSERT_EQ(filed.size(), 1u) << testing::PrintToString(c.texts<event::Log>());
  // A result of 0 from rfind with start 0 means the line begins with this text; what follows the
  // colon is left open.
  EXPECT_EQ(filed[0].rfind("PIREP #" + to_text((*answer)["id"]) + " filed: ", 0), 0u) << filed[0];
  for (const auto& r : devcrew().requests())
    EXPECT_FALSE(r["path"].get<std::string>().ends_with("-fault"))
        << "a demo flight gets no fault drills";

  // The live state stays for the summary; the board follows the live events.
  auto tracker = c.worker().live_tracker();
  ASSERT_TRUE(tracker);
  EXPECT_EQ(tracker->phase(), Phase::kArrived);
  ASSERT_TRUE(c.worker().last_sample());
  // Replays the events in the order they came, so the last one decides the phase that the state
  // shows afterwards.
  for (const auto& live : c.data_of<event::Live>()) c.worker().apply_live(live);
  EXPECT_EQ(c.state().phase, Phase::kArrived);
  EXPECT_GT(c.state().points, 0);
  EXPECT_EQ(rig.feed->status(), (Json{{"state", "idle"}}))
      << "the panel goes idle when the worker ends";

  // The worker already reported that it is not tracking. The flag in the controller's state is a
  // separate one, and it is checked after this call.
  c.worker().finish_state();
  EXPECT_FALSE(c.state().tracking);
}

// A clock a second later at each reading: a demo flight read through it is read as on a machine
// where every tick takes a second, two simulated minutes at the window's speed-up.
class SecondEachRead final : public Clock {
 public:
  // The post-increment gives 1000, 1001, 1002 and so on, whoever asks. The counter is mutable
  // because reading a clock is const, and atomic so that two threads never get the same value.
  double monotonic() const override { return 1000.0 + reads_++; }
  double wall() const override { return SystemClock::shared()->wall(); }
  // Returns at once and moves nothing: on this clock time passes only by being read.
  void sleep(double) override {}

 private:
  mutable std::atomic<int> reads_{0};
};

TEST_F(ControllerWorker, ADemoFlightReadSlowlyStartsAtTheGateAndFiles) {
  Rig rig;
  rig.settings(worker_sign_in());
  auto clock = std::make_shared<SecondEachRead>();
  // Only the demo source gets the slow clock. The controller keeps the real one from real_time, so
  // its own waits and limits stay normal.
  SimController c(real_time(rig), [clock](sim::SimKind, const tracking::Booking& booking) {
    return std::make_shared<sim::DemoSource>(booking, 120, -160, 0.5, clock);
  });
  c.set_booking(booked(short_booking()));
  // The departure wait's word that the engines run tells that the flight left the gate before
  // it was tracked: it would never end.
  bool engines_told = false;
  c.also = [&](const ControllerEvent& e) {
    if (const auto* log = std::get_if<event::Log>(&e))
      engines_told = engines_told || log->text.starts_with("Shut down the engines");
  };
  ASSERT_TRUE(c.worker().start(sim::SimKind::kDemo));
  const auto t0 = std::chrono::steady_clock::now();
  // Drained by hand because there are two ways out besides the time limit: the flight is filed, or
  // the log tells of the engines. Waiting for Done alone would use up the full 240 s in the second
  // case.
  while (!engines_told && c.count<event::Done>() == 0 && seconds_since(t0) < 240) {
    c.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The controller is declared before engines_told and outlives it, so the handler, which holds
  // that variable by reference, is taken away once the loop is over.
  c.also = nullptr;
  const auto logs = testing::PrintToString(c.texts<event::Log>());
  EXPECT_FALSE(engines_told) << logs;
  ASSERT_EQ(c.count<event::Done>(), 1) << logs;
  // Done alone does not mean filed: a flight stopped before it was tracked also ends with Done,
  // but with an empty result.
  EXPECT_TRUE(std::get<event::Done>(c.seen.back()).result) << logs;
  EXPECT_EQ(c.texts<event::Arrived>(), std::vector<std::string>{"EDDK"});
  ASSERT_EQ(devcrew().state()["pireps"].size(), 1u);
}

// ---------------------------------------------------------------- the opening

TEST_F(ControllerWorker, AStopBeforeTheSimulatorAnswersEndsWithDoneWithinFiveSeconds) {
  Rig rig;
  rig.settings(worker_sign_in());
  SimController c(real_time(rig),
                  [](sim::SimKind, const tracking::Booking&) -> std::shared_ptr<sim::Source> {
                    throw ConnectionFailure("X-Plane is not answering");
                  });
  c.set_booking(booked(short_booking()));
  ASSERT_TRUE(c.worker().start(sim::SimKind::kXplane));
  // Two 5-second retries, told once.
  while (*c.openings < 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = std::chrono::steady_clock::now();
  c.worker().request_stop(true);
  ASSERT_TRUE(c.drain_until<event::Done>(5));
  // The limit is the length of one retry pause, so a worker that first slept through a whole pause
  // before looking at the stop would miss it.
  EXPECT_LT(seconds_since(t0), 5.0);
  ASSERT_TRUE(c.worker().wait(2));
  c.drain();
  EXPECT_EQ(c.texts<event::Log>(),
            (std::vector<std::string>{
                "Connecting to the simulator...",
                "X-Plane is not answering ACARS keeps trying: start the simulator and tracking "
                "begins by itself.",
                "Tracking stopped. Your booking is still open."}));
  EXPECT_EQ(final_events(c), 1);
  ASSERT_TRUE(std::holds_alternative<event::Done>(c.seen.back()));
  // No result, because nothing was filed; this is how a stopped flight differs from a filed one,
  // though both end with Done.
  EXPECT_FALSE(std::get<event::Done>(c.seen.back()).result);
  EXPECT_EQ(c.count<event::SimConnected>(), 0);
  EXPECT_EQ(rig.feed->status(), (Json{{"state", "idle"}}));
}

// ---------------------------------------------------------------- the one final event

TEST_F(ControllerWorker, EachFailureEndsInItsOneEvent) {
  // Each case throws from the source maker, so the worker ends before there is any flight. The
  // reported field tells whether the thread error hook must be called as well.
  struct Case {
    std::function<void()> fail;
    std::string_view kind;
    std::string text;
    bool reported;
  };
  // The two flags of PirepQueued choose the event: true, true gives signed out, false, true gives
  // blocked, and false, false gives plain queued. Those keep the bare text and are not reported,
  // while ApiError and BadValue become Failed with the type's name in front and do reach the hook.
  const Case cases[] = {
      {[] { throw PirepQueued("Saved; sign in again to send it.", true, true); },
       kind_name<event::QueuedSignedOut>(), "Saved; sign in again to send it.", false},
      {[] { throw PirepQueued("A firewall blocked it.", false, true); },
       kind_name<event::QueuedBlocked>(), "A firewall blocked it.", false},
      {[] { throw PirepQueued("Sent later.", false, false); }, kind_name<event::Queued>(),
       "Sent later.", false},
      {[] { throw ApiError(422, "Refused"); }, kind_name<event::Failed>(), "ApiError: Refused",
       true},
      {[] { throw BadValue("odd booking"); }, kind_name<event::Failed>(), "BadValue: odd booking",
       true},
  };
  // Atomic, since the hook counts from the worker's thread while the test reads from its own.
  std::atomic<int> reports{0};
  set_thread_error_hook([&](const std::string& thread, const std::exception_ptr&) {
    EXPECT_EQ(thread, "acars-flight");
    ++reports;
  });
  for (const auto& k : cases) {
    Rig rig;
    rig.settings(worker_sign_in());
    SimController c(real_time(rig),
                    [&](sim::SimKind, const tracking::Booking&) -> std::shared_ptr<sim::Source> {
                      k.fail();
                      // Not reached, since each case throws; it only gives the lambda a return of
                      // the right type.
                      return nullptr;
                    });
    c.set_booking(booked(short_booking()));
    // The rig and the controller are new for each case, but the count of reports runs on, so only
    // its growth belongs to this case.
    const int before = reports;
    ASSERT_TRUE(c.worker().start(sim::SimKind::kXplane));
    ASSERT_TRUE(c.worker().wait(10)) << k.kind;
    c.drain();
    EXPECT_EQ(final_events(c), 1) << k.text;
    EXPECT_EQ(kind_name(c.seen.back()), k.kind) << k.text;
    EXPECT_EQ(text_of_event(c.seen.back()), k.text);
    EXPECT_EQ(reports - before, k.reported ? 1 : 0) << k.text;
  }
  // The hook refers to the local counter, so it has to be removed before the counter goes out of
  // scope.
  set_thread_error_hook({});
}

// A simulator whose second read finds it gone, and whose closing takes a moment.
class LostOnSecondRead final : public sim::Source {
 public:
  std::optional<Snapshot> read() override {
    // The first read succeeds so that the flight gets past its opening, where a connection failure
    // would only lead to another try. The second read and those after it fail.
    if (++reads_ > 1) throw ConnectionFailure("X-Plane stopped answering");
    return cruising(now_s());
  }
  // The pause widens the gap between the failure and the end of the worker. If Failed were posted
  // before the source was closed, the handler would find the worker still tracking.
  void close() override { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
  std::string simulator_code() const override { return "xplane"; }

 private:
  int reads_ = 0;
};

TEST_F(ControllerWorker, TheFinalEventComesAfterTheWorkersEndSteps) {
  Rig rig;
  rig.settings(worker_sign_in());
  SimController c(real_time(rig), [](sim::SimKind, const tracking::Booking&) {
    return std::make_shared<LostOnSecondRead>();
  });
  // A window's handler: a refresh and a probe follow the flight only when no worker runs.
  std::optional<bool> tracking_then;
  c.also = [&](const ControllerEvent& e) {
    visit_event(e, [&](const event::Failed&) { tracking_then = c.worker().tracking(); });
  };
  c.set_booking(booked(short_booking()));
  ASSERT_TRUE(c.worker().start(sim::SimKind::kXplane));
  ASSERT_TRUE(c.drain_until<event::Failed>(20));
  // First that the handler ran at all, then what it saw: an empty value would otherwise pass for a
  // false one.
  ASSERT_TRUE(tracking_then);
  EXPECT_FALSE(*tracking_then);
  EXPECT_EQ(c.texts<event::Failed>(), std::vector<std::string>{"X-Plane stopped answering"});
  EXPECT_TRUE(c.worker().start(sim::SimKind::kXplane))
      << "the handler may start the next flight at once";
  // The new flight has a LostOnSecondRead of its own and may already be failing when the stop
  // comes. Either ending is fine here; it only has to end.
  c.worker().request_stop(false);
  EXPECT_TRUE(c.worker().wait(10));
}

TEST_F(ControllerWorker, AnOpeningPastTheCloseWaitIsLeftBehindWithinIt) {
  Rig rig;
  rig.settings(worker_sign_in());
  // Both flags are shared and captured by value because the source maker is still running in the
  // worker after the controller has been destroyed.
  auto release = std::make_shared<StopFlag>();
  auto returned = std::make_shared<StopFlag>();
  ControllerServices services = real_time(rig);
  std::thread left;
  // Receives the thread that the closing controller gives up on. A std::thread that is still
  // joinable when destroyed ends the program, so the test has to keep it and join it.
  services.left_worker = [&left](std::thread worker) { left = std::move(worker); };
  // A simulator's library that takes 25 s to answer and cannot be interrupted.
  auto c = std::make_unique<SimController>(
      std::move(services),
      [release, returned](sim::SimKind, const tracking::Booking&) -> std::shared_ptr<sim::Source> {
        release->wait_for(25);
        returned->set();
        return nullptr;
      });
  c->set_booking(booked(short_booking()));
  ASSERT_TRUE(c->worker().start(sim::SimKind::kXplane));
  while (*c->openings < 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto t0 = std::chrono::steady_clock::now();
  c.reset();
  const double took = seconds_since(t0);
  // The lower bound shows that closing did wait for the worker; the upper one that it gave up at
  // its limit and did not sit out the 25 s of the source maker.
  EXPECT_GE(took, kCloseWaitS - 0.1);
  EXPECT_LT(took, kCloseWaitS + 1);
  // Frees the source maker early, so the thread can be joined without waiting for the rest of the
  // 25 s.
  release->set();
  EXPECT_TRUE(returned->wait_for(5));
  // The worker left behind ends on its own share.
  ASSERT_TRUE(left.joinable()) << "the worker was left behind";
  left.join();
  // The short jobs shutdown had no time left for end on their own.
  EXPECT_TRUE(wait_for_daemons(10));
}

TEST_F(ControllerWorker, ASimulatorLostInFlightFailsWithItsTextAndTheSourceIsClosed) {
  Rig rig;
  rig.settings(worker_sign_in());
  DrefListener xplane;
  auto source = std::make_shared<FakeXplane>(xplane.port);
  SimController c(real_time(rig), [&](sim::SimKind, const tracking::Booking&) { return source; });
  c.set_booking(booked(short_booking()));
  // FakeXplane gives nothing but cruise samples, so the flight could not begin at a gate. A
  // tracker that has joined in flight lets the worker carry on from the cruise.
  auto resume = std::make_shared<FlightTracker>();
  resume->join_in_flight(cruising(now_s()));
  ASSERT_TRUE(c.worker().start(sim::SimKind::kXplane, resume));
  ASSERT_TRUE(c.drain_until<event::Live>(30)) << testing::PrintToString(c.texts<event::Log>());
  EXPECT_EQ(c.texts<event::SimConnected>(), std::vector<std::string>{"X-Plane"});
  // Set only after the first Live event, so the loss falls into the tracked flight. During the
  // opening a connection failure is retried instead of ending in Failed.
  source->lost = true;
  ASSERT_TRUE(c.drain_until<event::Failed>(30)) << testing::PrintToString(c.texts<event::Log>());
  ASSERT_TRUE(c.worker().wait(25));
  c.drain();
  EXPECT_EQ(c.texts<event::Failed>(), std::vector<std::string>{"X-Plane stopped answering"});
  EXPECT_EQ(final_events(c), 1);
  EXPECT_TRUE(source->closed);
}

// A shared cockpit whose seat is offered, counting the questions.
class OfferingCockpit final : public Cockpit {
 public:
  std::optional<Json> offer() override {
    // Tests read this count to tell how often a worker asked, so it goes up at each question,
    // whatever becomes of the offer.
    ++asked;
    return Json{{"role", "captain"}};
  }
  std::atomic<int> asked{0};
};

TEST_F(ControllerWorker, ACoPilotFollowsWithoutDrillsReportsOrArrivalAndASharedSeatIsFollowed) {
  // A gate fault is ready at the crew centre and both drills are switched on below. If no fault
  // appears, it is because of the co-pilot's role and not for want of one.
  devcrew().script(
      Json{{"path", "/api/v1/bookings/4711/gate-fault"}},
      Json{{"json", {{"fault", {{"code", "beacon"}, {"text", "Beacon lamp"}, {"note", "n"}}}}}},
      -1);
  Rig rig;
  Json record = worker_sign_in();
  record["gate_faults"] = true;
  record["system_faults"] = true;
  rig.settings(record);
  DrefListener xplane;
  auto source = std::make_shared<FakeXplane>(xplane.port);
  SimController c(real_time(rig), [&](sim::SimKind, const tracking::Booking&) { return source; });
  auto cockpit = std::make_shared<OfferingCockpit>();
  c.shared_cockpit = cockpit;
  Json booking = short_booking();
  // This entry in the booking is what makes the flight a co-pilot's; the rest is the same booking
  // as in the other tests.
  booking["copilot"] = Json{{"captain", "Ada"}};
  c.set_booking(booked(booking));
  ASSERT_TRUE(c.worker().start(sim::SimKind::kXplane));
  ASSERT_TRUE(c.drain_until<event::Live>(30)) << testing::PrintToString(c.texts<event::Log>());
  // One more second of live flight gives a drill or a position report, if one were wrongly sent,
  // time to show up in the requests.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  c.worker().request_stop(true);
  ASSERT_TRUE(c.worker().wait(20));
  c.drain();
  EXPECT_EQ(c.texts<event::Log>()[1],
            "Following NVA123 as co-pilot: the cabin sounds play from your simulator. Ada's ACARS "
            "records the flight "
            "and files the PIREP.");
  EXPECT_EQ(cockpit->asked, 1);
  EXPECT_EQ(c.texts<event::SimConnected>(), std::vector<std::string>{"X-Plane"})
      << "named by the simulator inside";
  EXPECT_EQ(c.count<event::Arrived>(), 0);
  EXPECT_EQ(final_events(c), 1);
  for (const auto& r : devcrew().requests()) {
    const std::string path = r["path"];
    EXPECT_FALSE(path.ends_with("-fault") || path.ends_with("/position") ||
                 path.ends_with("/positions"))
        << path;
  }
  // Nothing should arrive, so a passing run uses up the whole half second here.
  EXPECT_TRUE(xplane.wait_for(1, 0.5).empty()) << "no fault reached the simulator";
  EXPECT_TRUE(source->closed);

  // A demo flight is never wrapped for the shared cockpit.
  Rig demo_rig;
  demo_rig.settings(worker_sign_in());
  SimController d(real_time(demo_rig), {});
  d.shared_cockpit = cockpit;
  d.set_booking(booked(short_booking()));
  ASSERT_TRUE(d.worker().start(sim::SimKind::kDemo));
  ASSERT_TRUE(d.drain_until<event::Live>(30));
  d.worker().request_stop(false);
  ASSERT_TRUE(d.worker().wait(20));
  // The same cockpit object served both flights, so a count still at 1 means that the demo flight
  // did not ask.
  EXPECT_EQ(cockpit->asked, 1);
}

// ---------------------------------------------------------------- the update hook

TEST_F(ControllerWorker, LiveComesFourTimesASecondAndTheArrivalOnceButNeverForACoPilot) {
  Rig rig;
  SimController c(rig.services(), {});
  Json booking = short_booking();
  c.set_booking(booked(booking));
  auto tracker = std::make_shared<FlightTracker>();
  Snapshot s = cruising(1);
  for (int i = 0; i < 64; ++i) {  // two seconds of fast sampling, in steps the clock adds exactly
    c.worker().on_update(s, *tracker);
    rig.clock->advance(1.0 / 32);
  }
  c.drain();
  // The first call sends at once, and the next Live is due 0.25 s later, which is eight steps of
  // 1/32 s. Of the 64 calls those with i = 0, 8, 16 up to 56 send one, which makes 8.
  EXPECT_EQ(c.count<event::Live>(), 8);
  EXPECT_EQ(c.count<event::Arrived>(), 0);
  // Compares pointers: the worker gives out the very tracker that the update came with, not a
  // copy.
  EXPECT_EQ(c.worker().live_tracker(), tracker);
  EXPECT_EQ(c.worker().last_sample(), s);

  // Written straight into the tracker's state, so the flight has arrived without flying an
  // approach and landing.
  state_of(*tracker).phase = Phase::kArrived;
  // The load factors come with the event: the window never reads the worker's tracker.
  state_of(*tracker).landing_g = 1.31;
  using tracking::TrackerProbe;
  tracking::FlightFacts& facts = TrackerProbe::fields(TrackerProbe::parts(*tracker).stats).facts;
  facts.keep_extreme("max_g", 1.62, 2, true);
  facts.keep_extreme("min_g", 0.71, 2, false);
  // The clock now stands at 2.0 s and the last Live went out at 1.75 s, so another is due at the
  // first of these calls. All three see the arrived phase, yet Arrived may come only once.
  for (int i = 0; i < 3; ++i) c.worker().on_update(s, *tracker);
  c.drain();
  EXPECT_EQ(c.texts<event::Arrived>(), std::vector<std::string>{"EDDK"});
  // The last event has to be a Live, so the arrival must have been posted before it.
  const auto live = std::get<event::Live>(c.seen.back());
  EXPECT_EQ(live.phase, Phase::kArrived);
  EXPECT_EQ(live.landing_g, 1.31);
  EXPECT_EQ(live.max_g, 1.62);
  EXPECT_EQ(live.min_g, 0.71);
  // The panel shows the flight.
  EXPECT_EQ(rig.feed->status()["state"], "flying");
  EXPECT_EQ(rig.feed->status()["flight"], "NVA123");
  EXPECT_EQ(rig.feed->status()["altitude_ft"], 30000);
  EXPECT_EQ(rig.feed->status()["departure"], "EDDF");
  EXPECT_EQ(rig.feed->status()["arrival"], "EDDK");
  EXPECT_EQ(rig.feed->status()["phase"], "arrived");
  EXPECT_EQ(rig.feed->status()["groundspeed_kt"], 450);
  EXPECT_EQ(rig.feed->status()["block_seconds"], nullptr) << "no block-off yet";

  booking["copilot"] = Json{{"captain", "Ada"}};
  Rig other;
  SimController d(other.services(), {});
  d.set_booking(booked(booking));
  // The tracker has already arrived and this controller has not announced it, so only the co-pilot
  // entry in the booking holds the Arrived event back.
  d.worker().on_update(s, *tracker);
  d.drain();
  EXPECT_EQ(d.count<event::Arrived>(), 0);
  EXPECT_EQ(d.count<event::Live>(), 1);
}

TEST_F(ControllerWorker, FinishIsAllowedAfterLandingUntilPressedAndAgainWhileHolding) {
  Rig rig;
  SimController c(rig.services(), {});
  c.set_booking(booked(short_booking()));
  auto release = std::make_shared<StopFlag>();
  // The launched body only waits, so a worker counts as running while the test sets the phase and
  // the flags itself, with no flight loop changing them.
  ASSERT_TRUE(c.worker().launch([release] { release->wait(); }));
  auto tracker = std::make_shared<FlightTracker>();
  c.worker().on_update(cruising(1), *tracker);
  struct Step {
    Phase phase;
    bool finish, hold, file_now;
    bool allowed, holding;
  };
  // Finish opens with the landing and closes once pressed, as in the second taxi-in row. A gate
  // hold after the press opens it again and counts as holding, until the order to file now ends
  // both.
  const Step steps[] = {
      {Phase::kCruise, false, false, false, false, false},
      {Phase::kLanded, false, false, false, true, false},
      {Phase::kTaxiIn, false, false, false, true, false},
      {Phase::kTaxiIn, true, false, false, false, false},
      {Phase::kArrived, true, true, false, true, true},
      {Phase::kArrived, true, true, true, false, false},
  };
  for (const auto& st : steps) {
    // The phase goes into the controller's state and the tracker supplies only the gate hold; the
    // tracker's own phase is left alone through all the steps.
    c.update_state([&](State& s) { s.phase = st.phase; });
    // Both flags are set or cleared in each step, so no row inherits a press from the row before.
    st.finish ? c.worker().finish_flag().set() : c.worker().finish_flag().clear();
    st.file_now ? c.worker().file_now_flag().set() : c.worker().file_now_flag().clear();
    tracker->set_gate_hold(st.hold);
    EXPECT_EQ(c.worker().finish_allowed(), st.allowed)
        << tracking::phase_text(st.phase) << st.finish << st.hold << st.file_now;
    EXPECT_EQ(c.worker().holding(), st.holding)
        << tracking::phase_text(st.phase) << st.finish << st.hold << st.file_now;
  }
  release->set();
  ASSERT_TRUE(c.worker().wait(5));
  EXPECT_FALSE(c.worker().finish_allowed()) << "nothing to finish without a worker";
  EXPECT_FALSE(c.worker().holding());
}

// ---------------------------------------------------------------- fault drills

// The real clock, put forward by hand.
class ShiftedClock final : public Clock {
 public:
  // Both readings get the same shift, so monotonic and wall time move forward together, while
  // sleep() still takes real time.
  double monotonic() const override { return real_.monotonic() + shift_.load(); }
  double wall() const override { return real_.wall() + shift_.load(); }
  void sleep(double seconds) override { real_.sleep(seconds); }
  // Reading and storing the shift are two steps, so only one thread may put the clock forward;
  // others may read it meanwhile.
  void advance(double seconds) { shift_ = shift_.load() + seconds; }

 private:
  SystemClock real_;
  std::atomic<double> shift_{0};
};

// A resumed cruise on a fake X-Plane with the system faults switched on: the fault is asked
// once the drawn time passed, from its own thread.
struct FaultFlight {
  explicit FaultFlight(Json record) {
    // Adds the crew centre's address and key to the drill settings that the test passed in.
    record.update(worker_sign_in());
    rig.settings(record);
    ControllerServices s = rig.services(test_identity());
    s.clock = clock;
    // The lambda keeps a pointer to this object and uses its source member. The members are ready
    // by now, because their initialisers run before the constructor's body.
    c = std::make_unique<SimController>(
        std::move(s), [this](sim::SimKind, const tracking::Booking&) { return source; });
    c->set_booking(booked(short_booking()));
    auto tracker = std::make_shared<FlightTracker>();
    tracker->join_in_flight(cruising(now_s()));
    EXPECT_EQ(tracker->phase(), Phase::kCruise);
    EXPECT_TRUE(c->worker().start(sim::SimKind::kXplane, tracker));
  }
  ~FaultFlight() {
    // Runs also after a test has stopped the worker itself, and when a failed assertion leaves the
    // test early. The worker has to end before the members it uses are destroyed.
    c->worker().request_stop(true);
    c->worker().wait(30);
  }
  // Drains until `n` more live events came.
  void lives(int n) {
    // Counts from what has been drained so far: with 5 Live events seen, lives(2) waits for 7.
    // Events already queued but not yet drained count as new ones.
    const int want = c->count<event::Live>() + n;
    const auto t0 = std::chrono::steady_clock::now();
    while (c->count<event::Live>() < want && seconds_since(t0) < 30) {
      c->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A failed ASSERT leaves only this helper and not the test that called it, which then goes on
    // to its own checks.
    ASSERT_GE(c->count<event::Live>(), want) << testing::PrintToString(c->texts<event::Log>());
  }
  Rig rig;
  std::shared_ptr<ShiftedClock> clock = std::make_shared<ShiftedClock>();
  DrefListener xplane;
  std::shared_ptr<FakeXplane> source = std::make_shared<FakeXplane>(xplane.port);
  // Declared last and therefore destroyed first, while the rig, the clock, the listener and the
  // source are still there. The source in turn comes after the listener, whose port it needs.
  std::unique_ptr<SimController> c;
};

const Json kSlats = {
    {"fault", {{"code", "slats"}, {"message", "ECAM"}, {"text", "Slats jammed"}, {"note", "n"}}}};

TEST_F(ControllerWorker, ASystemFaultDueAfterTheFlightEndedIsRepairedBeforeTheSourceCloses) {
  // The delay keeps the answer out while the test stops the flight, so the fault arrives when
  // there is no flight left to have it.
  devcrew().script(Json{{"path", "/api/v1/bookings/4711/system-fault"}},
                   Json{{"json", kSlats}, {"delay_s", 1.5}});
  FaultFlight f(Json{{"system_faults", true}});
  f.lives(2);  // the first cruise sample above the floor drew the time
  // One second past the longest time that can be drawn, so the fault is due whatever the draw was.
  f.clock->advance(FlightWorker::kSystemFaultAfterMaxS + 1);
  f.lives(2);  // the request left for its thread
  f.c->worker().request_stop(true);
  ASSERT_TRUE(f.c->worker().wait(30));
  f.c->drain();
  EXPECT_EQ(final_events(*f.c), 1);
  // Applied once the slow answer came, then repaired at once since the flight had ended.
  const auto drefs = f.xplane.wait_for(2, 10);
  ASSERT_EQ(drefs.size(), 2u);
  EXPECT_EQ(drefs[0], std::make_pair(dataref("slats"), gate_fault::kFailNow));
  EXPECT_EQ(drefs[1], std::make_pair(dataref("slats"), gate_fault::kWorks));
  EXPECT_TRUE(f.source->closed);
  EXPECT_FALSE(live_fault(*f.c, gate_fault::kSystemLive)) << "the repaired fault is forgotten";
  // The check before looked at the record in memory; this one makes sure that the saved settings
  // have lost the entry too.
  EXPECT_FALSE(f.rig.saved().contains("system_fault_live"));
  int asked = 0;
  for (const auto& r : devcrew().requests())
    asked += r["path"] == "/api/v1/bookings/4711/system-fault";
  EXPECT_EQ(asked, 1);
}

TEST_F(ControllerWorker, GateFaultOffRepairsTheGateAndTheSystemFaultOfAResumedFlight) {
  // The remembered faults carry booking 4711, the same as short_booking, so they belong to the
  // flight being resumed.
  FaultFlight f(Json{{"gate_faults", true},
                     {"system_faults", true},
                     {"gate_fault_live", {{"booking", 4711}, {"code", "beacon"}}},
                     {"system_fault_live", {{"booking", 4711}, {"code", "slats"}}}});
  f.lives(1);
  // A resumed flight asks for no new gate fault; both faults of before the restart are applied
  // again.
  auto drefs = f.xplane.wait_for(2, 10);
  ASSERT_EQ(drefs.size(), 2u);
  EXPECT_EQ(drefs[0], std::make_pair(dataref("beacon"), gate_fault::kFailNow));
  EXPECT_EQ(drefs[1], std::make_pair(dataref("slats"), gate_fault::kFailNow));
  // Waits for one more update, so the tracker is read after the loop has gone on with the faults
  // applied.
  f.lives(1);
  EXPECT_TRUE(tracking::core_of(*f.c->worker().live_tracker()).speed_check_off())
      << "no approach speed check with the slats failed";

  // Goes in through the dispatch line as a message from the crew centre would. The kind is what
  // starts the repair, and this one message ends both drills.
  f.c->dispatching().line()->message(
      Json{{"from", "Dispatch"}, {"text", "Fixed."}, {"kind", "gate_fault_off"}});
  drefs = f.xplane.wait_for(4, 10);
  // The list still starts with the two failures, so the repairs are at indexes 2 and 3, the gate
  // fault first.
  ASSERT_EQ(drefs.size(), 4u);
  EXPECT_EQ(drefs[2], std::make_pair(dataref("beacon"), gate_fault::kWorks));
  EXPECT_EQ(drefs[3], std::make_pair(dataref("slats"), gate_fault::kWorks));
  EXPECT_FALSE(live_fault(*f.c, gate_fault::kLive));
  EXPECT_FALSE(live_fault(*f.c, gate_fault::kSystemLive));
  f.lives(1);
  EXPECT_FALSE(tracking::core_of(*f.c->worker().live_tracker()).speed_check_off());
  int asked = 0;
  for (const auto& r : devcrew().requests())
    asked += r["path"] == "/api/v1/bookings/4711/gate-fault";
  EXPECT_EQ(asked, 0);
  f.c->drain();
  EXPECT_EQ(f.c->count<event::Message>(), 1) << "the message is shown too";
}

TEST_F(ControllerWorker, ARepairFromAnotherThreadWaitsForTheFlightsRead) {
  // Neither drill is switched on here, yet the remembered fault is applied again: the settings
  // only decide about new ones.
  FaultFlight f(Json{{"gate_fault_live", {{"booking", 4711}, {"code", "beacon"}}}});
  f.lives(1);
  // The worker's own use of the link has to be over before a read is held, so that only the
  // dispatch thread can set met_in_read.
  ASSERT_EQ(f.xplane.wait_for(1, 10).size(), 1u);
  // The dispatch thread's repair comes while the worker is inside a read.
  f.source->hold_read = true;
  while (!f.source->reading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Needs a thread of its own, because the repair is expected to block until the read is over, and
  // it is this test's thread that ends the read.
  std::thread dispatch([&] {
    f.c->dispatching().line()->message(
        Json{{"from", "Dispatch"}, {"text", "Fixed."}, {"kind", "gate_fault_off"}});
  });
  // Gives the dispatch thread time to reach the link while the read is still held. Without the
  // pause the check below could pass merely because the repair started late.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  f.source->held.set();
  dispatch.join();
  EXPECT_FALSE(f.source->met_in_read) << "the link was used while the flight read it";
  const auto drefs = f.xplane.wait_for(2, 10);
  ASSERT_EQ(drefs.size(), 2u);
  EXPECT_EQ(drefs[1], std::make_pair(dataref("beacon"), gate_fault::kWorks));
  EXPECT_FALSE(live_fault(*f.c, gate_fault::kLive));
}

TEST_F(ControllerWorker, ARepairThatCannotReachTheSimulatorKeepsTheFaultRemembered) {
  FaultFlight f(Json{{"system_fault_live", {{"booking", 4711}, {"code", "gen_2"}}}});
  f.lives(1);
  ASSERT_EQ(f.xplane.wait_for(1, 10).size(), 1u);
  f.source->close();  // the simulator's link is gone: a send answers false
  f.c->worker().gate_off();
  // The entry still has the booking and the code it started with. After a repair that reached the
  // simulator, as in the tests above, live_fault gives nothing.
  EXPECT_EQ(live_fault(*f.c, gate_fault::kSystemLive),
            (base::settings::LiveFault{true, Json(4711), "gen_2"}))
      << "the next flight repairs it";
}

}  // namespace
}  // namespace acars::flight::test
