#include "acars/sim/kind.hpp"

#include <gtest/gtest.h>

#include <string>

#include "acars/sim/sources.hpp"

namespace acars::sim {
namespace {

static_assert(sim_text(SimKind::kXplane) == "xplane");
static_assert(sim_kind_of("demo") == SimKind::kDemo);

TEST(SimKind, EachKindHasTheTextTheSettingsAndThePageCarry) {
  struct Row {
    SimKind kind;
    const char* text;
  };
  const Row rows[] = {
      {SimKind::kAuto, "auto"},     {SimKind::kFsuipc, "fsuipc"},     {SimKind::kMsfs, "msfs"},
      {SimKind::kXplane, "xplane"}, {SimKind::kInfinite, "infinite"}, {SimKind::kDemo, "demo"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(sim_text(r.kind), r.text);
    EXPECT_EQ(sim_kind_of(r.text), r.kind) << r.text;
  }
}

TEST(SimKind, OnlyTheExactTextNamesAKind) {
  for (const char* text : {"", "AUTO", "Xplane", "xplane ", "p3d", "X-Plane", "none"})
    EXPECT_EQ(sim_kind_of(text), std::nullopt) << '"' << text << '"';
}

TEST(SimKind, EverySimulatorButTheAutomaticChoiceHasADisplayName) {
  EXPECT_EQ(sim_name(sim_text(SimKind::kAuto)), std::nullopt);
  for (const SimKind kind :
       {SimKind::kFsuipc, SimKind::kMsfs, SimKind::kXplane, SimKind::kInfinite, SimKind::kDemo})
    EXPECT_TRUE(sim_name(sim_text(kind))) << sim_text(kind);
}

}  // namespace
}  // namespace acars::sim
