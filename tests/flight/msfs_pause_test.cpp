// The top-of-descent pause reaches MSFS through the source's SimConnect block.
#include <gtest/gtest.h>

#include <memory>

#include "acars/flight/loop/tod_pause.hpp"
#include "acars/sim/sources_msfs.hpp"
#include "tests/sim/simconnect_fake_link.hpp"

namespace acars::flight {
namespace {

using sim::testing::FakeLink;

TEST(MsfsPause, ThePauseSetEventGoesThroughTheWrappedSourcesBlock) {
  for (bool can_send : {true, false}) {
    auto link = std::make_shared<FakeLink>();
    // With the send operation switched off, pause must return false and the link must record no
    // event.
    if (!can_send) link->off = {sim::LinkOp::kSendEvent};
    sim::MsfsOptions options;
    options.clock = std::make_shared<FakeClock>();
    options.link_maker = [&] { return link; };
    // Pausing through the wrapper, not the MsfsSource itself, proves the call still reaches the
    // link underneath.
    sim::SourceWrapper wrapped(std::make_shared<sim::MsfsSource>(options));
    EXPECT_EQ(tod_pause::pause(wrapped), can_send);
    const auto sent = link->of("send_event");
    // Fatal on mismatch, because sent[0] below would read past the end of an empty list.
    ASSERT_EQ(sent.size(), can_send ? 1u : 0u);
    if (can_send) {
      EXPECT_EQ(sent[0].name, "PAUSE_SET");
      EXPECT_EQ(sent[0].value, 1);
    }
  }
}

}  // namespace
}  // namespace acars::flight
