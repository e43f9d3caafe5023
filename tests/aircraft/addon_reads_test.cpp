#include "acars/aircraft/addon_reads.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "acars/aircraft/lvars.hpp"
#include "acars/aircraft/mobiflight.hpp"
#include "acars/aircraft/pmdg.hpp"

namespace acars::aircraft {
namespace {

// A reader that records whether it was closed, and may fail on close.
class ProbeReader final : public AddonReader {
 public:
  ProbeReader(bool* closed, bool fail) : closed_(closed), fail_(fail) {}
  std::string_view label() const override { return "Probe"; }
  void refresh(bool) override {}
  ReadingState state(std::string_view) const override { return {ReadingStatus::ok, 1.0}; }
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

}  // namespace
}  // namespace acars::aircraft
