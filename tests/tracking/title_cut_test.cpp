// Over-long aircraft titles are cut by code points, never inside a character:
// the type search counts characters, not bytes, and the aircraft record keeps
// whole characters only.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "acars/common/text.hpp"
#include "acars/tracking/aircraft_types.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TitleCut, TypeSearchCountsCharactersNotBytes) {
  struct Case {
    const char* label;
    std::string title;
    std::optional<std::string_view> type;
  } cases[] = {
      // 3-byte characters: 1,500 bytes but 505 characters, all inside the cut.
      {"three-byte filler, type inside", repeated("\xe2\x9c\x88", kTitleMaxChars - 12) + " A321",
       "A321"},
      // 4-byte characters up to the last code point the search reads.
      {"four-byte filler, type ends at the cut",
       repeated("\xf0\x9f\x98\x80", kTitleMaxChars - 5) + " A321", "A321"},
      // One character more and the type's last digit falls beyond the cut.
      {"four-byte filler, type cut", repeated("\xf0\x9f\x98\x80", kTitleMaxChars - 4) + " A321",
       std::nullopt},
      {"two-byte filler, type cut", repeated("\xc3\xa9", kTitleMaxChars - 4) + " A321",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(guess_type(c.title), c.type) << c.label;
}

TEST(TitleCut, AircraftRecordKeepsWholeCharacters) {
  struct Case {
    const char* label;
    std::string title;
    std::string kept;
  } cases[] = {
      {"two-byte characters", repeated("\xc3\xa9", 200), repeated("\xc3\xa9", 128)},
      {"a character across byte 128", std::string(127, 'T') + "\xe2\x9c\x88\xe2\x9c\x88",
       std::string(127, 'T') + "\xe2\x9c\x88"},
      {"four-byte characters", repeated("\xf0\x9f\x98\x80", 129),
       repeated("\xf0\x9f\x98\x80", 128)},
      {"a broken character at the cut", std::string(127, 'T') + "\xe2\x9c" + "xyz",
       std::string(127, 'T') + "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    FlightTracker tr([] { return 1777638896.0; });
    Snapshot s{};
    s.t = 1;
    s.on_ground = true;
    s.aircraft_title = c.title;
    note_aircraft(tr, s);
    ASSERT_TRUE(tr.aircraft() && tr.aircraft()->title()) << c.label;
    const std::string title = *tr.aircraft()->title();
    EXPECT_EQ(title, c.kept) << c.label;
    EXPECT_TRUE(utf8_valid(title)) << c.label;
    EXPECT_EQ(utf8_length(title), 128u) << c.label;
    ASSERT_FALSE(tr.event_log().empty()) << c.label;
    EXPECT_EQ(tr.event_log().back().text, "Aircraft: " + c.kept) << c.label;
  }
}

}  // namespace
}  // namespace acars::tracking
