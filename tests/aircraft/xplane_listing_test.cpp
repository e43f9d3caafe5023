// The X-Plane listing over real HTTP on loopback: against the development X-Plane's web API
// in this process and, once, against the development X-Plane program itself.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "acars/aircraft/xplane_learning.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/files.hpp"
#include "acars/common/process.hpp"
#include "acars/common/thread.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"
#include "tools/xplane_web.hpp"

namespace acars::aircraft {
namespace {

// The feed's and listing's daemon threads are joined before the process ends.
class ListingDaemons final : public ::testing::Environment {
 public:
  // GoogleTest calls this once after the last test, so a thread that outlives the wait fails the
  // run here instead of still running through process exit.
  void TearDown() override { EXPECT_TRUE(wait_for_daemons(10)); }
};
// Registration happens during static initialisation, before the tests start. GoogleTest owns the
// environment and deletes it itself, so nothing here may delete the pointer.
const ::testing::Environment* const kListingDaemons =
    ::testing::AddGlobalTestEnvironment(new ListingDaemons);

using Names = std::vector<std::string>;
using tools::WebApi;
using tools::WebDataref;

// A switch-like dataref of the given type and value.
WebDataref dataref(std::string name, std::string type = "int", Json value = 0) {
  // The id stays null here; numbered() fills it in once the final order of the list is known.
  return WebDataref{Json(), std::move(name), std::move(type), std::move(value)};
}

// The datarefs with ids 1, 2, ... in order.
std::vector<WebDataref> numbered(std::vector<WebDataref> list) {
  // Ids start at 1, so the entry at index 0 is the one a request for /datarefs/1/value means.
  for (std::size_t i = 0; i < list.size(); ++i) list[i].id = 1 + i;
  return list;
}

// Waits up to `seconds` for `done`.
template <class F>
bool listing_done_within(F done, double seconds = 10) {
  // A steady clock, so a change of the system time can neither cut the wait short nor stretch it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    // The deadline is looked at only after a failed check, so `done` runs at least once however
    // short the time is.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(XplaneWebApi, FortySwitchLikeNamesInTheirOrderFromOneRequest) {
  // The list is handed over in an order unlike the expected one, so the result can come only from
  // ranking and sorting, not from the order in which the names were served.
  std::vector<WebDataref> list;
  // Fifty plain switches of equal rank, given in reverse name order.
  for (int i = 49; i >= 0; --i)
    list.push_back(dataref("dev/ovhd/beacon_" + std::to_string(100 + i)));
  // What the listing leaves out, and names that rank first.
  list.push_back(dataref("sim/cockpit2/switches/beacon_on"));
  list.push_back(dataref("dev/fmc/beacon_text", "string"));
  list.push_back(dataref("dev/fmc/beacon_blob", "data"));
  list.push_back(dataref("dev/sound/beacon_volume"));
  list.push_back(dataref("dev/ovhd/pack_sw"));        // shown-watch only: behind the others
  list.push_back(dataref("dev/ovhd/strobe"));         // ranks with the fifty, by name after them
  list.push_back(dataref("dev/ovhd/taxi_light_sw"));  // a switch ending puts it first
  // The ids follow the shuffled order as well, so sorting by id would not give the expected names.
  WebApi api(numbered(list));

  // The second argument of web_getter is its time limit in seconds. The getter knows only the
  // port; the host goes to listed() separately.
  const Names got = listed("127.0.0.1", web_getter(api.port(), 10));
  ASSERT_EQ(got.size(), kMaxListed);
  EXPECT_EQ(got[0], "dev/ovhd/taxi_light_sw");
  // dev/fmc sorts before dev/ovhd, so one of the fmc entries slipping in with the same rank would
  // push beacon_100 off index 1.
  EXPECT_EQ(got[1], "dev/ovhd/beacon_100");
  // One name stands before the beacons, so index k holds beacon number 99 + k: index 39, the last
  // of forty, is 138. The rest fall behind the cut.
  EXPECT_EQ(got[39], "dev/ovhd/beacon_138");
  // Plain datarefs need no look at their value, so the one request for the whole list is enough.
  EXPECT_EQ(api.requests(), Names{"/api/v2/datarefs"});
}

TEST(XplaneWebApi, TwelveArraysAreOpenedEachForItsFirstSixteenElements) {
  std::vector<WebDataref> list;
  // Twenty elements, four more than are listed, so the cut at sixteen shows.
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(i);
  list.push_back(dataref("dev/a/beacon_00", "int_array", twenty));
  // These are beacon_11 to beacon_22, one element each. With beacon_00 that makes thirteen arrays,
  // one more than may be opened.
  for (int i = 1; i <= 12; ++i)
    list.push_back(dataref("dev/a/beacon_" + std::to_string(10 + i), "float_array", Json{0.5}));
  list.push_back(dataref("dev/z/beacon_plain"));
  WebApi api(numbered(list));

  const Names got = listed("localhost", web_getter(api.port(), 10));
  // Sixteen elements of beacon_00, one from each of the eleven arrays beacon_11 to beacon_21, and
  // the plain name: 28. beacon_22 is the array left out.
  ASSERT_EQ(got.size(), 16u + 11u + 1u);
  EXPECT_EQ(got[0], "dev/a/beacon_00[0]");
  EXPECT_EQ(got[15], "dev/a/beacon_00[15]");
  EXPECT_EQ(got[16], "dev/a/beacon_11[0]");
  EXPECT_EQ(got[26], "dev/a/beacon_21[0]");
  EXPECT_EQ(got[27], "dev/z/beacon_plain") << "the 13th array is skipped, plain names go on";
  // One request for the list, then one for the value of each opened array: 1 + 12 = 13.
  EXPECT_EQ(api.requests().size(), 1u + kMaxArrays);
  EXPECT_EQ(api.requests()[1], "/api/v2/datarefs/1/value");
}

TEST(XplaneWebApi, TheAxesFromTheFilteredListAndItsValue) {
  WebApi api(tools::default_datarefs());
  EXPECT_EQ(axes("127.0.0.1", web_getter(api.port(), 10)),
            (Names{"pitch", "roll", "throttle", "yaw"}));
  const Names asked = api.requests();
  // The first request finds the dataref by its name, the second reads its value; the whole list is
  // not fetched for the axes.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "/api/v2/datarefs?filter[name]=sim/joystick/joystick_axis_assignments");
  EXPECT_TRUE(asked[1].ends_with("/value"));
}

TEST(XplaneWebApi, EveryFailureGivesNothing) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. Closing the acceptor leaves a port number with no
  // listener, so a connection is refused at once and does not run into the time limit.
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::uint16_t nobody = closed.local_endpoint().port();
  closed.close();
  EXPECT_THROW(web_getter(nobody, 5)("datarefs"), ConnectionFailure);
  // The getter throws, but listed() and axes() turn the same failure into an empty result, so
  // their callers need no handler.
  EXPECT_TRUE(listed("127.0.0.1", web_getter(nobody, 5)).empty());
  EXPECT_TRUE(axes("127.0.0.1", web_getter(nobody, 5)).empty());

  WebApi api(tools::default_datarefs());
  EXPECT_THROW(web_getter(api.port(), 5)("commands"), ConnectionFailure) << "a 404";
  // The answer now comes after 2 seconds while the getter waits 0.3, so the time limit has to end
  // the request.
  api.set_delay(2);
  const auto t0 = std::chrono::steady_clock::now();
  try {
    web_getter(api.port(), 0.3)("datarefs");
    // Without this line a getter that returned normally would pass, as the checks in the handler
    // would never run.
    ADD_FAILURE() << "no time-out";
  } catch (const ConnectionFailure& e) {
    EXPECT_EQ(e.code(), ETIMEDOUT) << e.what();
  }
  // Staying under the 2 seconds of the delay shows that the getter gave up by itself and did not
  // sit out the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(XplaneListing, PublishesTheAxesBeforeTheNamesAndAsksAtMostFifteenTimes) {
  std::vector<WebDataref> list = tools::default_datarefs();
  // Fourteen arrays are more than kMaxArrays, so the names use up their full allowance of
  // requests.
  for (int i = 0; i < 14; ++i)
    list.push_back(dataref("dev/arr/beacon_" + std::to_string(10 + i), "int_array", Json{1, 0}));
  WebApi api(numbered(list));
  const WebGetter get = web_getter(api.port(), 10);

  // The lister waits on these three until the test lets it go. Without that gate the names could
  // be published before the test has looked at the state in which only the axes are there.
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  Listing listing(
      "127.0.0.1",
      [&](std::string_view host) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return go; });
        return listed(host, get);
      },
      [&](std::string_view host) { return axes(host, get); });
  ASSERT_TRUE(listing_done_within([&] { return !listing.axes().empty(); }));
  // nullopt means that the names are not known yet; an empty list would mean a finished listing
  // that found nothing.
  EXPECT_EQ(listing.names(), std::nullopt) << "the names come last";
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the waiter's check
    // of `go` and its sleep, where it would be lost.
    std::lock_guard lk(mu);
    go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(listing_done_within([&] { return listing.names().has_value(); }));
  EXPECT_EQ(listing.axes(), (Names{"pitch", "roll", "throttle", "yaw"}));
  EXPECT_FALSE(listing.names()->empty());
  // Two requests for the axes, one for the list and twelve for array values make the fifteen.
  EXPECT_EQ(api.requests().size(), 2u + 1u + kMaxArrays);
}

TEST(XplaneListing, AnotherComputerGetsNoListingAndNoThread) {
  // A plain bool without a lock is enough, because the test expects that no thread ever calls the
  // lister.
  bool asked = false;
  auto lister = [&](std::string_view) {
    asked = true;
    return Names{"dev/a/beacon_sw"};
  };
  Listing listing(host_of("192.168.1.20"), lister, lister);
  // The names are an empty list at once, not nullopt, so a caller waiting for has_value() is not
  // held up for another computer.
  EXPECT_EQ(listing.names(), Names{});
  EXPECT_TRUE(listing.axes().empty());
  EXPECT_FALSE(asked);
}

// Add-on variables that take every name and answer the values a test sets.
class Subscriber final : public LearningSource {
 public:
  Names subscribed;
  std::map<std::string, double> values;
  void watch_lvars(const Names& names) override {
    // Names are appended without dropping repeats, so a name subscribed twice would make this list
    // differ from watched().
    subscribed.insert(subscribed.end(), names.begin(), names.end());
  }
  std::map<std::string, double> addon_values() override { return values; }
  std::map<std::string, double> lvar_values() override { return values; }
  std::optional<Names> addon() override { return subscribed; }
};

TEST(XplaneListing, ALearningWatchesTheListedNamesBehindTheCandidates) {
  WebApi api(tools::default_datarefs());
  const WebGetter get = web_getter(api.port(), 10);
  auto listing = std::make_shared<Listing>(
      "127.0.0.1", [&](std::string_view h) { return listed(h, get); },
      [&](std::string_view h) { return axes(h, get); });
  auto src = std::make_shared<Subscriber>();
  VariableLearning learning(src, "Dev 737", {"dev/cockpit/lights/beacon_sw"}, listing);
  // The listing works on its own thread and update() is what takes in its result, so update() is
  // called again on each turn until names have arrived.
  ASSERT_TRUE(listing_done_within([&] {
    learning.update("boarding");
    return learning.listed() > 0;
  }));
  EXPECT_EQ(learning.watched().front(), "dev/cockpit/lights/beacon_sw");
  EXPECT_EQ(src->subscribed, learning.watched());
  const Json block = learning.finish();
  EXPECT_EQ(block["from_xplane"], learning.listed());
  EXPECT_EQ(block["axes"], Json::array({"pitch", "roll", "throttle", "yaw"}));
  // The development aircraft's own switches, array elements, and no noise.
  const Names w = learning.watched();
  // An array dataref is watched by element, each under its own name with the index.
  EXPECT_NE(std::find(w.begin(), w.end(), "dev/cockpit/lights/landing_light_sw[1]"), w.end());
  EXPECT_EQ(std::find(w.begin(), w.end(), "dev/cockpit/sound/volume_knob"), w.end());
}

TEST(XplanePeerWebApi, TheDevelopmentXplaneServesItsDatarefsAtTheGivenPort) {
  const char* peer = test_paths::built("xplane_peer");
  // A build without the peer program skips the test instead of failing it.
  if (peer == nullptr) GTEST_SKIP() << "the development X-Plane is not part of this build";
  test::TempDir dir("xplane-web");
  atomic_write(dir.path() / "booking.json", R"({"departure": {"icao": "EDDF", "lat": 50.0333,
      "lon": 8.5706}, "arrival": {"icao": "EGLL", "lat": 51.4706, "lon": -0.4619},
      "distance_nm": 355, "block_minutes": 95, "aircraft": {"type": "A320"}})");
  atomic_write(dir.path() / "datarefs.json", R"([
      {"name": "dev/peer/beacon_sw", "value_type": "int", "value": 1},
      {"name": "dev/peer/strobe_sw", "value_type": "int_array", "value": [0, 1, 2]},
      {"name": "sim/joystick/joystick_axis_assignments", "value_type": "int_array",
       "value": [0, 36, 11]}])");
  std::uint16_t port = 0;
  {
    // The acceptor only finds a free port. It closes at the end of this block, before the peer
    // starts, because the peer could not bind a port still held here.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor free(io, {boost::asio::ip::address_v4::loopback(), 0});
    port = free.local_endpoint().port();
  }
  DetachedSpec spec;
  // The web port is chosen beforehand because the test has to know where to ask; the other port
  // may be 0, as nothing here connects to it.
  spec.argv = {peer,
               "--bind",
               "127.0.0.1",
               "--port",
               "0",
               "--booking",
               (dir.path() / "booking.json").string(),
               "--web-port",
               std::to_string(port),
               "--datarefs",
               (dir.path() / "datarefs.json").string()};
  DetachedChild child = start_detached(spec);
  const WebGetter get = web_getter(port, 5);
  const bool up = listing_done_within(
      [&] {
        // The getter throws as long as the peer is not listening yet; that counts as not up, and
        // the wait goes on for up to 20 seconds.
        try {
          get("datarefs");
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      20);
  // The results are collected first and checked after the child has been stopped. A failing ASSERT
  // returns from the test at once and would otherwise leave the peer running.
  Names got, kinds;
  if (up) {
    got = listed("127.0.0.1", get);
    kinds = axes("127.0.0.1", get);
  }
  ::kill(child.pid(), SIGTERM);
  child.wait_for(5);
  ASSERT_TRUE(up) << "the development X-Plane did not answer on port " << port;
  // The joystick dataref is an array too, but it serves the axes and does not appear among the
  // names.
  EXPECT_EQ(got, (Names{"dev/peer/beacon_sw", "dev/peer/strobe_sw[0]", "dev/peer/strobe_sw[1]",
                        "dev/peer/strobe_sw[2]"}));
  EXPECT_EQ(kinds, (Names{"flaps", "gear"}));
}

}  // namespace
}  // namespace acars::aircraft
