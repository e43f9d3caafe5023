/*
 * Checks how a raw METAR becomes speech and text: the full briefing, the arrival message, the
 * short form for passengers, the captain's announcement and the list of changes between two
 * reports. Expected texts are compared word for word, so a change of wording or rounding in the
 * weather code needs a change here too. Most cases sit in tables whose loops go on after a
 * mismatch. The last test feeds malformed text through the same functions and asks just that
 * nothing throws.
 */
#include "acars/cabin/voice_weather.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace acars::cabin::weather {
namespace {

using V = std::vector<std::string>;

// Shared by several tests, so an edit here changes several expected texts. It has a gust, a
// varying direction, a cumulonimbus layer and a negative dew point, which the briefing speaks and
// the passenger text leaves out.
const char* HEATHROW =
    "METAR EGLL 121250Z 27012G25KT 240V300 9999 -RA FEW012 BKN030CB 15/M02 Q1009 NOSIG";

// Every worked example of the spoken weather, one row each: what is asked and what it gives.
TEST(SpokenWeather, WorkedExamples) {
  struct Case {
    std::string what;
    std::function<std::string()> got;
    std::string want;
  };
  // A report of NIL counts as no weather: the arrival text must say that it is not available
  // instead of reading out a station with nothing after it.
  const Json frankfurt_answer = {{"metar", "EDDF NIL"}};
  // The spoken name is the shortened one, "Frankfurt Main", and it takes the place of the letters
  // E D D F in the arrival texts.
  const ArrivalNames frankfurt{"EDDF", "Frankfurt Main International Airport"};
  // Passes no airport name, so a station in the report is spelled letter by letter, as in "K J F K
  // weather".
  const auto brief = [](const char* metar) { return metar_speech(metar); };
  // The lambdas delay each call until the loop below runs it. The number rows fix the limits of
  // the wording: 1013 is spoken without an "and", while 1000000 is too large for words and falls
  // back to single digits. Digits use "niner" for nine, but words keep "nine", as in "ninety
  // nine".
  const Case cases[] = {
      {"words 1013", [] { return words(1013); }, "one thousand thirteen"},
      {"words 250", [] { return words(250); }, "two hundred fifty"},
      {"words 99", [] { return words(99); }, "ninety nine"},
      {"words -7", [] { return words(-7); }, "minus seven"},
      {"words 1000000", [] { return words(1'000'000); }, "one zero zero zero zero zero zero"},
      {"digits", [] { return digits("a9-0"); }, "niner zero"},
      {"runway 09", [] { return runway_words("09"); }, "zero niner"},
      {"runway 36C", [] { return runway_words("36C"); }, "three six center"},
      {"runway 37", [] { return runway_words("37"); }, ""},
      {"short name Dubai", [] { return short_name("Dubai International Airport"); }, "Dubai"},
      {"short name Ramstein", [] { return short_name("Ramstein Air Base"); }, "Ramstein"},
      {"short name keeps one word", [] { return short_name("Airport"); }, "Airport"},
      {"Heathrow briefing", [] { return metar_speech(HEATHROW, "London Heathrow Airport"); },
       "London Heathrow weather. Wind two seven zero at twelve knots, gusting twenty five, varying "
       "between two four zero and three zero zero. Visibility ten kilometres or more. Light rain. "
       "Few clouds at one thousand two hundred feet, broken cumulonimbus at three thousand feet. "
       "Temperature fifteen, dew point minus two. QNH one zero zero niner."},
      {"Kennedy briefing",
       [&] { return brief("KJFK 121251Z 31008KT 1 1/2SM BR OVC004 08/07 A2992 RMK AO2"); },
       "K J F K weather. Wind three one zero at eight knots. Visibility one and one half miles. "
       "Mist. Overcast at four hundred feet. Temperature eight, dew point seven. Altimeter two "
       "niner niner two."},
      {"Paris briefing", [&] { return brief("LFPG 121230Z VRB02KT CAVOK 21/12 Q1020"); },
       "L F P G weather. Wind variable at two knots. Ceiling and visibility OK. Temperature twenty "
       "one, dew point twelve. QNH one zero two zero."},
      {"Frankfurt fog",
       [&] { return brief("EDDF 121220Z 00000KT 0350 R25L/0600N FZFG VV001 M02/M02 Q1025"); },
       "E D D F weather. Wind calm. Visibility three hundred fifty metres. Freezing fog. Vertical "
       "visibility one hundred feet. Temperature minus two, dew point minus two. QNH one zero two "
       "five."},
      {"less than a quarter mile", [&] { return brief("M1/4SM"); },
       "Visibility less than one quarter mile."},
      {"three quarters", [&] { return brief("3/4SM"); }, "Visibility three quarters mile."},
      // A first token of four characters is the station, so a lone "P6SM" would be one.
      {"more than six", [&] { return brief("KORD P6SM"); },
       "K O R D weather. Visibility more than six miles."},
      {"a third is no fraction", [&] { return brief("1/3SM"); }, ""},
      {"weather groups", [&] { return brief("+TSRA -TS FZFG RASN VCSH"); },
       "Thunderstorm with heavy rain, light thunderstorm, freezing fog, rain and snow, showers in "
       "the vicinity."},
      {"cumulonimbus", [&] { return brief("SCT025CB"); },
       "Scattered cumulonimbus at two thousand five hundred feet."},
      // The example reads "overcast at one thousand feet, towering cumulus", but the rule puts
      // the type after the amount's words and before the height; the rule holds.
      {"overcast towering cumulus", [&] { return brief("OVC010TCU"); },
       "Overcast, towering cumulus at one thousand feet."},
      {"metres in the wind", [&] { return brief("27001MPS 0040"); },
       "Wind two seven zero at one metre per second. Visibility less than fifty metres."},
      {"no usable METAR",
       [&] {
         // A METAR that is a number and not text must be treated like a missing one, not end in a
         // type error.
         return arrival_text(Json{{"metar", 5}}, frankfurt);
       },
       "Frankfurt Main weather is not available."},
      {"NIL", [&] { return arrival_text(frankfurt_answer, frankfurt); },
       "Frankfurt Main weather is not available."},
      {"runway 27L",
       [&] {
         // The runway is trimmed and its case ignored: " 27l " is read as 27L and spoken "two
         // seven left".
         return arrival_text(Json{{"metar", "EDDF 27005KT"}, {"runway", " 27l "}}, frankfurt);
       },
       "Frankfurt Main weather. Wind two seven zero at five knots. Expect runway two seven left."},
      {"runway 27X",
       [&] {
         // X is no runway side, so the whole runway sentence is dropped while the weather before
         // it stays.
         return arrival_text(Json{{"metar", "EDDF 27005KT"}, {"runway", "27X"}}, frankfurt);
       },
       "Frankfurt Main weather. Wind two seven zero at five knots."},
      {"no name, the icao",
       [&] {
         // With an empty name the station code is spelled out, so the sentence still has a
         // subject.
         return arrival_text(Json::object(), {"EDDK", ""});
       },
       "E D D K weather is not available."},
      {"not a map", [&] { return arrival_text(Json::array(), frankfurt); }, ""},
      {"passengers at Heathrow", [] { return cabin_weather(HEATHROW); },
       "Light rain, mostly cloudy skies, a moderate wind from the west, and fifteen degrees."},
      {"passengers, metres per second", [] { return cabin_weather("33004MPS CAVOK 38/10"); },
       "Clear skies, a light wind from the north west, and thirty eight degrees."},
      // The example leaves the direction out of "almost no wind", but the rule gives every
      // wind with a direction its compass point, and 000 is a direction; the rule holds.
      {"passengers, calm", [] { return cabin_weather("00002KT FEW020 SCT040 +SHRA"); },
       "Heavy showers, some clouds, and almost no wind from the north."},
      {"passengers, variable", [] { return cabin_weather("VRB25KT"); }, "A strong wind."},
      {"passengers, nothing", [] { return cabin_weather("RMK 27010KT"); }, ""},
  };
  // The row's name is printed on a mismatch, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(c.got(), c.want) << c.what;
}

// Covers the announcement with a known and an unknown time to landing, then its rounding. Without
// the minutes the landing clause goes, but the altitude and the weather stay.
TEST(SpokenWeather, TheCaptainsAnnouncement) {
  // The answer carries the airport's name while the names passed beside it hold just the code. The
  // name from the answer must win; the table below sends an empty answer and gets "E G L L"
  // instead.
  const Json answer = {{"name", "London Heathrow Airport"}, {"metar", HEATHROW}};
  const ArrivalNames heathrow{"EGLL", ""};
  // 47.3 minutes are rounded to the nearest five: 47.3 / 5 is 9.46, which gives 9 and so forty
  // five.
  EXPECT_EQ(captain_text(answer, heathrow, 35'000, 47.3),
            "Ladies and gentlemen, this is your captain speaking. We are now cruising at thirty "
            "five thousand feet, and we expect to land in London Heathrow in about forty five "
            "minutes. The weather in London Heathrow: light rain, mostly cloudy skies, a moderate "
            "wind from the west, and fifteen degrees. Please keep your seat belt fastened while "
            "seated. Sit back and enjoy the flight.");
  EXPECT_EQ(captain_text(answer, heathrow, 35'000, std::nullopt),
            "Ladies and gentlemen, this is your captain speaking. We are now cruising at thirty "
            "five thousand feet. The weather in London Heathrow: light rain, mostly cloudy skies, "
            "a moderate wind from the west, and fifteen degrees. Please keep your seat belt "
            "fastened while seated. Sit back and enjoy the flight.");
  struct Case {
    double altitude_ft;
    std::optional<double> minutes;
    std::string middle;
  };
  // Exact halves go to the even neighbour: 34,500 ft becomes 34 thousand but 35,500 ft becomes 36,
  // and 37.5 minutes (7.5 fives) become forty but 32.5 (6.5 fives) become thirty. Small values are
  // raised to one thousand feet and five minutes. 152 minutes round to 150, spoken as two hours
  // and thirty minutes.
  const Case cases[] = {
      {34'500, 37.5, "thirty four thousand feet, and we expect to land in E G L L in about forty"},
      {35'500, 32.5, "thirty six thousand feet, and we expect to land in E G L L in about thirty"},
      {200, 1, "one thousand feet, and we expect to land in E G L L in about five minutes"},
      {30'000, 60, "thirty thousand feet, and we expect to land in E G L L in about one hour."},
      {30'000, 152, "in about two hours and thirty minutes."},
  };
  for (const auto& c : cases) {
    const std::string text = captain_text(Json::object(), heathrow, c.altitude_ft, c.minutes);
    // Looks for the part under test alone, so the fixed sentences around it are compared in just
    // one place, above.
    EXPECT_NE(text.find(c.middle), std::string::npos) << text;
    EXPECT_EQ(text.find("The weather in"), std::string::npos) << "no METAR, no weather";
  }
}

TEST(SpokenWeather, Changes) {
  // The changes come in a fixed order: wind, pressure, visibility, weather. The cloud base and the
  // temperature differ here too, yet neither is listed. Each entry gives the new value first and
  // the old one in brackets.
  EXPECT_EQ(weather_changes(HEATHROW, "EGLL 121320Z 24018G30KT 3000 +TSRA BKN010CB 14/10 Q1006"),
            (V{"wind 240/18G30 (was 270/12G25)", "QNH 1006 (was 1009)",
               "visibility 3000 m (was 10 km or more)", "weather +TSRA (was -RA)"}));
  // The equal wind is left out. "1 1/2SM" spans two tokens and must be read as one visibility, and
  // a pressure from an A group is called altimeter and shown with two decimals.
  EXPECT_EQ(weather_changes("KJFK 31008KT 1 1/2SM BR A2992", "KJFK 31008KT 3/4SM FG A2990"),
            (V{"altimeter 29.90 (was 29.92)", "visibility 3/4 SM (was 1 1/2 SM)",
               "weather FG (was BR)"}));
  struct Case {
    std::string old_metar, new_metar;
    V want;
  };
  // An empty list means that the difference is too small to report. Directions are compared around
  // the circle, so 350 to 010 is 20 degrees and not 340, and speeds in MPS are doubled into knots
  // before they are compared.
  const Case cases[] = {
      {"35010KT", "01010KT", {}},                                  // 20 degrees the short way
      {"35010KT", "02010KT", {"wind 020/10 (was 350/10)"}},        // 30 degrees
      {"27010G20KT", "27010KT", {}},                               // a gust that went away
      {"27010KT", "27010G15KT", {"wind 270/10G15 (was 270/10)"}},  // a gust that came
      {"27005MPS", "VRB10KT", {"wind VRB/10 (was 270/10)"}},       // variable, and MPS doubled
      {"Q1009 A2992", "A2992 Q1009", {}},                          // the Q group counts
      {"9999", "6000", {}},                                        // both 5,000 m or more
      {"CAVOK -RA", "CAVOK", {"weather none now (was -RA)"}},
      {"NSW", "BR", {"weather BR"}},
      {"P6SM", "2SM", {"visibility 2 SM (was more than 6 SM)"}},
      {"1 1/0SM", "1/2SM", {}},  // a zero denominator gives no visibility
  };
  for (const auto& c : cases)
    EXPECT_EQ(weather_changes(c.old_metar, c.new_metar), c.want)
        << c.old_metar << " -> " << c.new_metar;
}

TEST(SpokenWeather, AnyTextIsReadWithoutAFailure) {
  // Cut-off groups, a zero denominator, a number of twenty digits that overflows 64 bits, bytes
  // that are not UTF-8 and a text of 5,001 characters, which would expose a reader whose recursion
  // grows with the length.
  const std::string odd[] = {"",
                             "=",
                             "METAR",
                             "METAR SPECI",
                             "R",
                             "9",
                             "9 1/2SM",
                             "1/0SM",
                             "M",
                             "+",
                             "VC",
                             "99999999999999999999KT",
                             std::string(5000, 'R') + "A",
                             "\xFF\xFE\x00SM",
                             "27099999KT 99999/99999"};
  for (const auto& t : odd) {
    // The same text serves as report, name, code and runway, so each reader meets it. The results
    // are thrown away because no particular wording is promised for such input.
    EXPECT_NO_THROW({
      (void)metar_speech(t, t);
      (void)cabin_weather(t);
      (void)weather_changes(t, t + " " + t);
      (void)arrival_text(Json{{"metar", t}, {"runway", t}}, {t, t});
    }) << t;
  }
}

}  // namespace
}  // namespace acars::cabin::weather
