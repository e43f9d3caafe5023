#include "acars/aircraft/addon_reads.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "acars/aircraft/lvars.hpp"
#include "acars/aircraft/mobiflight.hpp"
#include "acars/aircraft/pmdg.hpp"
#include "acars/common/clock.hpp"
#include "tests/support/fake_mobiflight.hpp"

namespace acars::aircraft {
namespace {

// A reader that records whether it was closed, and may fail on close.
class ProbeReader final : public AddonReader {
 public:
  ProbeReader(bool* closed, bool fail) : closed_(closed), fail_(fail) {}
  std::string_view label() const override { return "Probe"; }
  void refresh(bool) override {}
  ReadingState state(std::string_view) const override { return {ReadingStatus::kOk, 1.0}; }
  std::string problem() const override { return {}; }
  void close() override {
    *closed_ = true;
    if (fail_) throw std::runtime_error("cannot close");
  }

 private:
  bool* closed_;
  bool fail_;
};

TEST(NoReaders, ReadsNothingAndClosesWhatItIsGiven) {
  NoReaders none;
  Readers& r = none;
  bool closed = false, closed_failing = false;
  r.add(std::make_unique<ProbeReader>(&closed, false));
  EXPECT_NO_THROW(r.add(std::make_unique<ProbeReader>(&closed_failing, true)));
  EXPECT_NO_THROW(r.add(nullptr));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(closed_failing);
  r.refresh(true);
  r.refresh(false);
  EXPECT_TRUE(r.names().empty());
  EXPECT_TRUE(r.values().empty());  // the added reader's value is not served
  EXPECT_EQ(r.notice(), std::nullopt);
  EXPECT_EQ(r.report(), Json::parse(R"({"on": false, "readers": {}, "switches": {}})"));
  r.close();
  r.close();
}

TEST(NoReaders, ReportsWhetherReadingWasSwitchedOn) {
  for (bool on : {true, false}) {
    NoReaders none(on);
    EXPECT_EQ(none.report(),
              (Json{{"on", on}, {"readers", Json::object()}, {"switches", Json::object()}}))
        << on;
  }
}

TEST(NoRunner, NeverStarts) {
  NoRunner none("Fenix A320");
  Runner& r = none;
  r.phase("taxi out");
  r.phase("");
  EXPECT_TRUE(r.values().empty());
  const Json d = r.finish();
  EXPECT_EQ(d, Json::parse(R"({"aircraft": "Fenix A320", "listed": 0, "watched": 0, "changed": {},
                              "error": "MobiFlight is not available"})"));
  r.close();
  EXPECT_EQ(r.finish(), d);
}

TEST(NoWatcher, ReportsEveryNameUnanswered) {
  NoWatcher none({"A32NX_PARK_BRAKE", "L:XMLVAR_LT"}, "FlyByWire A320");
  Watcher& w = none;
  w.sample();
  w.last_reading();
  EXPECT_EQ(w.samples(), 0);
  EXPECT_EQ(w.report(), Json::parse(R"({"aircraft": "FlyByWire A320", "samples": 0, "names": {
      "A32NX_PARK_BRAKE": {"answered": false, "values": []},
      "L:XMLVAR_LT": {"answered": false, "values": []}}})"));
  w.close();
  EXPECT_EQ(NoWatcher({}, "").report(),
            Json::parse(R"({"aircraft": "", "samples": 0, "names": {}})"));
}

TEST(NoFeed, ReceivesNothing) {
  NoFeed none("PMDG 737-800");
  Feed& f = none;
  tracking::Snapshot s;
  s.beacon = true;
  f.compare(s);
  EXPECT_EQ(f.family(), "");
  EXPECT_EQ(f.applied(), Json::object());
  EXPECT_EQ(f.report(),
            Json::parse(R"({"aircraft": "PMDG 737-800", "updates": 0, "turned_on": false,
                                        "last": null, "compared": {}})"));
  f.close();
}

// A reader that answers from a table of states; a name without a row waits.
class TableReader final : public AddonReader {
 public:
  TableReader(std::string label, std::map<std::string, ReadingState> states,
              std::string problem = {})
      : label_(std::move(label)), states_(std::move(states)), problem_(std::move(problem)) {}
  std::string_view label() const override { return label_; }
  void refresh(bool) override {}
  ReadingState state(std::string_view name) const override {
    auto it = states_.find(std::string(name));
    return it == states_.end() ? ReadingState{} : it->second;
  }
  std::string problem() const override { return problem_; }
  void close() override {}

 private:
  std::string label_;
  std::map<std::string, ReadingState> states_;
  std::string problem_;
};

VariableEntry entry(const char* name) {
  VariableEntry e;
  e.name = name;
  return e;
}

AircraftProfile lights_profile() {
  AircraftProfile p;
  p.title = "Dev A320";
  p.pattern = "dev a320";
  p.lvars[FieldId::beacon] = entry("L_BEACON");
  p.lvars[FieldId::strobes] = entry("L_STROBE");
  p.lvars[FieldId::parking_brake] = entry("L_PARK");
  p.lvars[FieldId::nav_lights] = entry("L_NAV");
  p.switches[FieldId::nav_lights] = true;
  p.flap_lvar.emplace();
  p.flap_lvar->name = "L_FLAPS";
  return p;
}

const ReadingState kFailed{ReadingStatus::kFailed, 0.0};
ReadingState ok(double v) { return {ReadingStatus::kOk, v}; }

TEST(ProfileReaders, ANotANumberFallsThroughToTheNextReader) {
  auto clock = std::make_shared<FakeClock>();
  ProfileReaders r(lights_profile(), true, clock);
  r.add(std::make_unique<TableReader>(
      "First",
      std::map<std::string, ReadingState>{
          {"L_BEACON", ok(std::numeric_limits<double>::quiet_NaN())}, {"L_STROBE", ok(1)}}));
  r.add(std::make_unique<TableReader>(
      "Second", std::map<std::string, ReadingState>{{"L_BEACON", ok(0)}, {"L_STROBE", ok(0)}}));
  EXPECT_EQ(r.values(), (AddonValues{{"L_BEACON", 0.0}, {"L_STROBE", 1.0}}));
  const Json block = r.report();
  EXPECT_EQ(block["switches"]["beacon"], "Second");
  EXPECT_EQ(block["switches"]["strobes"], "First");
  EXPECT_EQ(block["switches"]["parking_brake"], "simulator");
  EXPECT_EQ(block["switches"]["nav_lights"], "simulator");
  EXPECT_EQ(block["flaps"], "simulator");
  EXPECT_EQ(block["readers"], (Json{{"First", "ok"}, {"Second", "ok"}}));
  EXPECT_EQ(block["on"], true);
}

TEST(ProfileReaders, TheNoticeIsDecidedOnceAtSixtySeconds) {
  auto clock = std::make_shared<FakeClock>();
  ProfileReaders r(lights_profile(), true, clock);
  r.add(std::make_unique<TableReader>(
      "SimConnect",
      std::map<std::string, ReadingState>{
          {"L_BEACON", kFailed}, {"L_STROBE", kFailed}, {"L_PARK", kFailed}, {"L_NAV", kFailed}},
      "the simulator turned down 4 variable(s)"));
  r.add(std::make_unique<TableReader>(
      "MobiFlight",
      std::map<std::string, ReadingState>{{"L_BEACON", kFailed},
                                          {"L_PARK", kFailed},
                                          {"L_NAV", kFailed}}));  // strobes: still waiting
  EXPECT_EQ(r.failed(), (std::vector<std::string>{"parking_brake", "beacon", "nav_lights"}));
  clock->advance(59.9);
  EXPECT_EQ(r.notice(), std::nullopt);
  clock->advance(0.1);
  EXPECT_EQ(r.notice(),
            "Not reported on this aircraft: Beacon. Norvane couldn't read them from the add-on "
            "(SimConnect: the simulator turned down 4 variable(s)).");
  EXPECT_EQ(r.notice(), std::nullopt);
  EXPECT_EQ(r.report()["switches"]["beacon"], "not reported");
}

TEST(ProfileReaders, SwitchedOffNamesEverySwitchWithoutAFallback) {
  auto clock = std::make_shared<FakeClock>();
  ProfileReaders r(lights_profile(), false, clock);
  clock->advance(60);
  EXPECT_EQ(r.notice(),
            "Not reported on this aircraft: Beacon, Strobe lights. Norvane couldn't read them "
            "from the add-on (add-on reading is switched off).");
  EXPECT_EQ(r.report()["on"], false);
  ProfileReaders none(lights_profile(), true, clock);
  EXPECT_EQ(none.why(), "no reader for them on this simulator");
}

TEST(ProfileReaders, AReaderThatThrowsCountsAsFailedAndOthersGoOn) {
  class Throwing final : public AddonReader {
   public:
    std::string_view label() const override { return "Broken"; }
    void refresh(bool) override { throw std::runtime_error("gone"); }
    ReadingState state(std::string_view) const override { throw std::runtime_error("gone"); }
    std::string problem() const override { return {}; }
    void close() override { throw std::runtime_error("gone"); }
  };
  ProfileReaders r(lights_profile(), true, std::make_shared<FakeClock>());
  r.add(std::make_unique<Throwing>());
  r.add(std::make_unique<TableReader>("Good",
                                      std::map<std::string, ReadingState>{{"L_BEACON", ok(1)}}));
  EXPECT_NO_THROW(r.refresh(false));
  EXPECT_EQ(r.values(), (AddonValues{{"L_BEACON", 1.0}}));
  EXPECT_NO_THROW(r.close());
}

// A watcher whose passes the test completes by hand.
class HandWatcher final : public Watcher {
 public:
  std::int64_t samples() const override { return done; }
  void sample() override { ++asked; }
  void last_reading() override {}
  std::map<std::string, double> values() const override { return vals; }
  std::string failed() const override { return fail; }
  Json report() const override { return Json::object(); }
  void close() override { closed = true; }
  int asked = 0;
  std::int64_t done = 0;
  std::map<std::string, double> vals;
  std::string fail;
  bool closed = false;
};

TEST(FsuipcReader, PacesItsPassesAndWaitsOnlyBeforeTheFirst) {
  auto clock = std::make_shared<FakeClock>();
  auto watcher = std::make_shared<HandWatcher>();
  std::vector<std::string> given;
  FsuipcReader r(
      {"L:A_BEACON", "0x0D0C:H", "IE:LIGHT", std::string(45, 'X')}, "Dev",
      [&](const std::vector<std::string>& names, std::string_view) {
        given = names;
        return watcher;
      },
      clock);
  EXPECT_EQ(given, (std::vector<std::string>{"A_BEACON"}));
  r.refresh(false);
  EXPECT_EQ(watcher->asked, 1);
  EXPECT_EQ(r.state("L:A_BEACON").status, ReadingStatus::kWait);
  EXPECT_EQ(r.state("0x0D0C:H").status, ReadingStatus::kFailed);
  EXPECT_EQ(r.state(std::string(45, 'X')).status, ReadingStatus::kFailed);
  watcher->done = 1;
  EXPECT_EQ(r.state("L:A_BEACON").status, ReadingStatus::kFailed);
  watcher->vals = {{"A_BEACON", 1.0}};
  clock->advance(2);
  r.refresh(false);
  EXPECT_EQ(watcher->asked, 1);
  EXPECT_EQ(r.state("L:A_BEACON").value, 1.0);
  clock->advance(1);
  r.refresh(true);  // switch checks are near: 3 s after the last pass
  EXPECT_EQ(watcher->asked, 2);
  watcher->fail = "UIPCError: gone";
  EXPECT_EQ(r.state("L:A_BEACON").status, ReadingStatus::kFailed);
  EXPECT_EQ(r.problem(), "UIPCError: gone");
  r.close();
  EXPECT_TRUE(watcher->closed);

  FsuipcReader too_long({std::string(45, 'X')}, "Dev",
                        [&](const auto&, std::string_view) { return watcher; });
  EXPECT_EQ(too_long.problem(), "the variable names are too long for FSUIPC");
  FsuipcReader offsets({"0x0D0C:H"}, "Dev", [&](const auto&, std::string_view) { return watcher; });
  EXPECT_EQ(offsets.problem(), "");
}

// A runner over a discovery that was started by hand.
class HeldRunner final : public Runner {
 public:
  explicit HeldRunner(std::shared_ptr<Discovery> d) : d_(std::move(d)) {}
  void phase(std::string_view) override {}
  AddonValues values() const override { return d_->values(); }
  Json finish() override { return d_->report("t"); }
  void close() override {}
  std::shared_ptr<const Discovery> discovery() const override { return d_; }

 private:
  std::shared_ptr<Discovery> d_;
};

TEST(MobiflightReader, KeepsWatchedUnlistedNamesAndFailsOtherUnlistedOnes) {
  std::vector<std::string> names(1000, "SYS_LIGHT");
  auto module = std::make_shared<testing::FakeModule>(names);
  std::shared_ptr<ListCache> cache = std::make_shared<ListCache>();
  DiscoveryOptions o;
  o.clock = std::make_shared<FakeClock>();
  o.cache = cache;
  o.title = "Dev";
  o.extra = {"L_BEACON"};
  o.more = [](std::string_view) { return std::vector<std::string>{}; };
  auto d = std::make_shared<Discovery>(testing::module_links(module)(), o);
  MobiflightReader r(std::make_shared<HeldRunner>(d));
  EXPECT_EQ(r.state("L_BEACON").status, ReadingStatus::kWait);  // not ready yet
  d->start();
  ASSERT_TRUE(d->ready());
  module->push_values({{"L_BEACON", 1.0f}});
  d->update("taxi out");
  r.refresh(false);
  EXPECT_EQ(r.state("L_BEACON").status, ReadingStatus::kOk);
  EXPECT_EQ(r.state("L_BEACON").value, 1.0);
  EXPECT_EQ(r.state("L_OTHER").status, ReadingStatus::kFailed);
  EXPECT_EQ(r.state("IE:LIGHT").status, ReadingStatus::kFailed);
  EXPECT_EQ(r.problem(), "");
}

}  // namespace
}  // namespace acars::aircraft
