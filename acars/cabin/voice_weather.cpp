/*
 * Turns raw METAR reports into spoken English and tells what differs between two of them.
 * `tokens_of` splits a report into groups, and three readers walk these up to the first trend or
 * remark word: one builds the full briefing, one a plain summary for passengers, one the values to
 * compare. The arrival text wraps the briefing with a runway or a "not available" sentence, and
 * the captain's text wraps the summary with altitude and landing time. Groups that no pattern
 * knows are passed over, and an empty string means that nothing could be said. Apart from patterns
 * built once on first use, no state is kept between calls.
 */
#include "acars/cabin/voice_weather.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "acars/common/numbers.hpp"
#include "acars/common/regex.hpp"

namespace acars::cabin::weather {

namespace {

// For figures read one by one, where nine is "niner"; `words` uses the table below, so a count of
// 9 is "nine".
constexpr std::array<std::string_view, 10> kDigits = {"zero", "one", "two",   "three", "four",
                                                      "five", "six", "seven", "eight", "niner"};
constexpr std::array<std::string_view, 20> kOnes = {
    "zero",     "one",     "two",     "three",     "four",     "five",    "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// The first two entries are never read, because `words` takes numbers below 20 from `kOnes`.
constexpr std::array<std::string_view, 10> kTens = {
    "", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Code {
  std::string_view code;
  std::string_view words;
};
// TS and SH are accepted by the weather pattern but absent here; `weather_text` handles both
// before it looks in this table and uses the result unchecked.
constexpr std::array<Code, 6> kDescriptors = {{{"MI", "shallow"},
                                               {"BC", "patches of"},
                                               {"PR", "partial"},
                                               {"DR", "low drifting"},
                                               {"BL", "blowing"},
                                               {"FZ", "freezing"}}};
// Must hold each two-letter kind that `weather_re` accepts, because `weather_text` uses the found
// words without a check. A kind added to the pattern needs an entry here.
constexpr std::array<Code, 22> kKinds = {
    {{"DZ", "drizzle"},       {"RA", "rain"},        {"SN", "snow"},    {"SG", "snow grains"},
     {"IC", "ice crystals"},  {"PL", "ice pellets"}, {"GR", "hail"},    {"GS", "small hail"},
     {"UP", "precipitation"}, {"BR", "mist"},        {"FG", "fog"},     {"FU", "smoke"},
     {"VA", "volcanic ash"},  {"DU", "dust"},        {"SA", "sand"},    {"HZ", "haze"},
     {"PY", "spray"},         {"PO", "dust whirls"}, {"SQ", "squalls"}, {"FC", "funnel cloud"},
     {"SS", "sandstorm"},     {"DS", "duststorm"}}};
constexpr std::array<Code, 4> kCloudAmounts = {{{"FEW", "few clouds"},
                                                {"SCT", "scattered clouds"},
                                                {"BKN", "broken clouds"},
                                                {"OVC", "overcast"}}};
constexpr std::array<Code, 2> kCloudTypes = {{{"CB", "cumulonimbus"}, {"TCU", "towering cumulus"}}};
// Ordered from the least to the most cover: `cabin_weather` compares the indexes to find the
// cloudiest layer.
constexpr std::array<Code, 4> kCabinSky = {{{"FEW", "a few clouds"},
                                            {"SCT", "some clouds"},
                                            {"BKN", "mostly cloudy skies"},
                                            {"OVC", "overcast skies"}}};
// The order is the priority, as the first code found in a group wins: "TSRA" gives thunderstorms,
// "SHRA" showers, and "SHSN" snow.
constexpr std::array<Code, 8> kCabinWeather = {{{"TS", "thunderstorms"},
                                                {"SN", "snow"},
                                                {"SH", "showers"},
                                                {"RA", "rain"},
                                                {"DZ", "drizzle"},
                                                {"FG", "fog"},
                                                {"BR", "mist"},
                                                {"HZ", "haze"}}};
// Clockwise in steps of 45 degrees from north, so a direction divided by 45 and rounded is the
// index.
constexpr std::array<std::string_view, 8> kCompass = {"north", "north east", "east", "south east",
                                                      "south", "south west", "west", "north west"};
// From one of these words on, a report holds remarks or a trend. Reading stops there, so that
// expected values aren't taken for the present weather.
constexpr std::array<std::string_view, 8> kStopWords = {"RMK",   "BECMG", "INTER",  "NOSIG",
                                                        "TEMPO", "TREND", "PROB30", "PROB40"};
// Lower case, as `short_name` lowers each word before it compares.
constexpr std::array<std::string_view, 9> kNameEndings = {"intl.",    "air",       "base",
                                                          "intl",     "airport",   "airfield",
                                                          "regional", "aerodrome", "international"};

// No group of a report is longer; longer tokens are never matched, which also keeps the
// matcher's work small whatever the text.
constexpr std::size_t kMaxGroup = 40;

// A code that isn't in the table gives none; the cloud text relies on this for a missing type or
// "///".
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Code, N>& table, std::string_view code) {
  for (const auto& c : table)
    if (c.code == code) return c.words;
  return std::nullopt;
}

// A whole-token match of `re`, or none.
std::optional<RegexMatch> grab(const std::string& token, const Regex& re) {
  if (token.size() > kMaxGroup) return std::nullopt;
  return re.fullmatch(token);
}
bool matches(const std::string& token, const Regex& re) { return grab(token, re).has_value(); }

bool is_stop(std::string_view t) {
  return std::find(kStopWords.begin(), kStopWords.end(), t) != kStopWords.end();
}

std::string upper_first(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}
std::string lower_first(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Makes an engine spell a code: "EDDF" becomes "E D D F".
std::string spaced_letters(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') continue;
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

// The report's tokens: upper case, "=" as a blank, split at white space.
std::vector<std::string> tokens_of(std::string_view raw) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : raw) {
    if (c == '=') c = ' ';
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no certain content, so it is cleared before the next token is
      // built.
      cur.clear();
    } else {
      cur += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  // Leading report words are removed here, which lets `metar_speech` look for the station in the
  // first token.
  std::size_t skip = 0;
  while (skip < out.size() && (out[skip] == "METAR" || out[skip] == "SPECI")) ++skip;
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(skip));
  return out;
}

// Meant for digit runs that a pattern has already matched and kept short, so neither a bad
// character nor an overflow arises; leading zeros are fine, "015" is 15.
int to_int(const std::string& s) { return std::atoi(s.c_str()); }

// The parts are direction, speed, gust and unit: "24015G27KT" gives 240, 15, 27 and KT.
const Regex& wind_re() {
  static const Regex kRe(R"(^([0-9]{3}|VRB)([0-9]{2,3})(?:G([0-9]{2,3}))?(KT|MPS|KMH)$)");
  return kRe;
}
// Each part is optional, so a bare prefix such as "VC" matches too; `weather_group` sorts those
// out. The third part takes the whole run of kinds, not just the last one.
const Regex& weather_re() {
  static const Regex kRe(
      R"(^(\+|-|VC)?(MI|BC|PR|DR|BL|SH|TS|FZ)?((?:DZ|RA|SN|SG|IC|PL|GR|GS|UP|BR|FG|FU|VA|DU|SA|HZ|PY|PO|SQ|FC|SS|DS)*)$)");
  return kRe;
}
// The dew point may be missing, as in "12/".
const Regex& temperature_re() {
  static const Regex kRe(R"(^(M?[0-9]{2})/(M?[0-9]{2})?$)");
  return kRe;
}

// A weather group's parts, or none when the token is no weather group.
struct WeatherGroup {
  std::string prefix, descriptor;
  std::vector<std::string> kinds;
};
std::optional<WeatherGroup> weather_group(const std::string& token) {
  std::optional<RegexMatch> m;
  if (token.size() < 2 || !(m = grab(token, weather_re()))) return std::nullopt;
  WeatherGroup g{std::string(m->group(1)), std::string(m->group(2)), {}};
  const std::string kinds = std::string(m->group(3));
  // The run is cut in pairs: "+TSRAGR" gives prefix "+", descriptor "TS" and the kinds "RA" and
  // "GR".
  for (std::size_t i = 0; i + 1 < kinds.size(); i += 2) g.kinds.push_back(kinds.substr(i, 2));
  if (g.descriptor.empty() && g.kinds.empty()) return std::nullopt;
  return g;
}

// The place of the intensity depends on the descriptor: "+TSRA" is "thunderstorm with heavy rain",
// "-SHRA" "light rain showers", and "-RASN" "light rain and snow". A descriptor without kinds
// would leave a blank at the end, which is trimmed. `g` must come from `weather_group`, whose
// codes are known to the tables.
std::string weather_text(const WeatherGroup& g) {
  std::vector<std::string> names;
  for (const auto& k : g.kinds) names.emplace_back(*lookup(kKinds, k));
  const std::string phen = join(names, " and ");
  const std::string intensity = g.prefix == "-" ? "light " : g.prefix == "+" ? "heavy " : "";
  std::string out;
  if (g.descriptor == "TS") {
    out = phen.empty() ? intensity + "thunderstorm" : "thunderstorm with " + intensity + phen;
  } else if (g.descriptor == "SH") {
    out = phen.empty() ? intensity + "showers" : intensity + phen + " showers";
  } else if (!g.descriptor.empty()) {
    out = intensity + std::string(*lookup(kDescriptors, g.descriptor)) + " " + phen;
    while (!out.empty() && out.back() == ' ') out.pop_back();
  } else {
    out = intensity + phen;
  }
  if (g.prefix == "VC") out += " in the vicinity";
  return out;
}

// A temperature group's value in words: "M02" is minus two, "M00" zero.
std::string degrees_words(const std::string& t) {
  const bool minus = !t.empty() && t[0] == 'M';
  const int v = to_int(minus ? t.substr(1) : t);
  return words(minus ? -v : v);
}

std::string speed_unit(const std::string& unit, int speed) {
  const bool one = speed == 1;
  if (unit == "KT") return one ? "knot" : "knots";
  if (unit == "MPS") return one ? "metre per second" : "metres per second";
  return one ? "kilometre per hour" : "kilometres per hour";
}

// The miles of a statute-mile visibility in words, or none when its fraction is no fraction.
std::optional<std::string> miles_words(const std::string& whole, const std::string& num,
                                       const std::string& den, const std::string& limit) {
  std::string amount;
  bool fraction = false;
  if (!whole.empty()) amount = words(to_int(whole));
  if (!num.empty()) {
    // Only proper fractions with a denominator of 2, 4, 8 or 16 have words here; others, a zero
    // denominator included, give none.
    const int n = to_int(num), d = to_int(den);
    std::string_view singular, plural;
    switch (d) {
      case 2:
        singular = "half", plural = "halves";
        break;
      case 4:
        singular = "quarter", plural = "quarters";
        break;
      case 8:
        singular = "eighth", plural = "eighths";
        break;
      case 16:
        singular = "sixteenth", plural = "sixteenths";
        break;
      default:
        return std::nullopt;
    }
    if (n <= 0 || n >= d) return std::nullopt;
    const std::string part = words(n) + " " + std::string(n == 1 ? singular : plural);
    amount = amount.empty() ? part : amount + " and " + part;
    fraction = true;
  }
  if (amount.empty()) return std::nullopt;
  const int w = whole.empty() ? 0 : to_int(whole);
  // A whole of 1 with a fraction takes the plural: "1 1/2" reads "one and one half miles", while
  // "3/4" reads "three quarters mile".
  const bool many = w > 1 || (w == 1 && fraction);
  const std::string prefix = limit == "P" ? "more than " : limit == "M" ? "less than " : "";
  return "Visibility " + prefix + amount + (many ? " miles" : " mile");
}

std::string metres_text(int metres) {
  // The tests go from the special ends inwards. From 5000 on the value is cut down to whole
  // kilometres, so 6500 reads "six kilometres"; below that metres are read out, 1500 as "one
  // thousand five hundred metres".
  if (metres >= kMaxVis) return "Visibility ten kilometres or more";
  if (metres < 50) return "Visibility less than fifty metres";
  if (metres >= 5000) return "Visibility " + words(metres / 1000) + " kilometres";
  return "Visibility " + words(metres) + " metres";
}

std::string title_of(std::string_view name, std::string_view letters) {
  const std::string s = short_name(name);
  return !s.empty() ? s : spaced_letters(letters);
}

// A value that is no object, a missing key and a value that is no string all give "", so callers
// test one case only.
std::string text_member(const Json& j, const char* key) {
  if (!j.is_object()) return "";
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The names a briefing or an announcement is titled with.
std::string name_for(const Json& answer, const ArrivalNames& arrival) {
  std::string name = short_name(text_member(answer, "name"));
  if (name.empty()) name = short_name(arrival.name);
  return name;
}

}  // namespace

// Anything but a digit is skipped, so a sign or a point leaves no trace; "013" gives "zero one
// three".
std::string digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (!out.empty()) out += ' ';
    out += kDigits[static_cast<std::size_t>(c - '0')];
  }
  return out;
}

// Builds the number from its hundreds and thousands by calling itself on the parts: 12500 is
// "twelve thousand five hundred". From one million on it reads the digits one by one.
std::string words(std::int64_t n) {
  if (n < 0) {
    // The smallest value has no positive twin; its digits read the same.
    if (n == INT64_MIN) return "minus " + digits(std::to_string(n));
    return "minus " + words(-n);
  }
  if (n < 20) return std::string(kOnes[static_cast<std::size_t>(n)]);
  if (n < 100) {
    std::string out(kTens[static_cast<std::size_t>(n / 10)]);
    if (n % 10) out += " " + std::string(kOnes[static_cast<std::size_t>(n % 10)]);
    return out;
  }
  if (n < 1000) {
    std::string out = std::string(kOnes[static_cast<std::size_t>(n / 100)]) + " hundred";
    if (n % 100) out += " " + words(n % 100);
    return out;
  }
  if (n < 1'000'000) {
    std::string out = words(n / 1000) + " thousand";
    if (n % 1000) out += " " + words(n % 1000);
    return out;
  }
  return digits(std::to_string(n));
}

// Trims and raises the text before matching, so " 25r " gives "25R". Numbers outside 1 to 36 and
// other suffixes give none, and a leading zero stays as written.
std::optional<std::string> runway_of(const Json& answer) {
  std::string r = text_member(answer, "runway");
  const auto first = r.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  r = r.substr(first, r.find_last_not_of(" \t\r\n\f\v") - first + 1);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const Regex kRe(R"(^(0?[1-9]|[12][0-9]|3[0-6])([LCR]?)$)");
  if (!matches(r, kRe)) return std::nullopt;
  return r;
}

// Expects the upper-case form that `runway_of` gives; "25R" reads "two five right" and "07" "zero
// seven". Text that is no runway gives "".
std::string runway_words(std::string_view runway) {
  static const Regex kRe(R"(^(0?[1-9]|[12][0-9]|3[0-6])([LCR]?)$)");
  std::optional<RegexMatch> m;
  const std::string r(runway);
  if (!(m = grab(r, kRe))) return "";
  std::string out = digits(std::string(m->group(1)));
  const std::string side = std::string(m->group(2));
  if (side == "L") out += " left";
  if (side == "C") out += " center";
  if (side == "R") out += " right";
  return out;
}

// Drops ending words from the back: "Munich International Airport" becomes "Munich". At least one
// word is kept, so a name that is just "Airport" stays, and runs of white space become one blank.
std::string short_name(std::string_view name) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  const auto ending = [](std::string w) {
    for (char& c : w)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(kNameEndings.begin(), kNameEndings.end(), w) != kNameEndings.end();
  };
  while (parts.size() > 1 && ending(parts.back())) parts.pop_back();
  return join(parts, " ");
}

// Collects each kind of group in its own variable while it walks the tokens, then speaks them in a
// fixed order whatever their order in the report. For wind, temperature and pressure the first
// group counts and later ones are ignored.
std::string metar_speech(std::string_view metar, std::string_view name) {
  std::vector<std::string> tokens = tokens_of(metar);
  std::string station;
  std::size_t i = 0;
  static const Regex kStationRe(R"(^[A-Z][A-Z0-9]{3}$)");
  if (i < tokens.size() && matches(tokens[i], kStationRe)) station = tokens[i++];

  static const Regex kTimeRe(R"(^[0-9]{6}Z$)");
  static const Regex kVaryingRe(R"(^([0-9]{3})V([0-9]{3})$)");
  static const Regex kMetresRe(R"(^([0-9]{4})(?:NDV)?$)");
  static const Regex kSingleRe(R"(^[0-9]$)");
  static const Regex kFractionRe(R"(^[0-9]/[0-9]{1,2}SM$)");
  static const Regex kMilesRe(R"(^([PM])?([0-9]{1,2})?(?: ?([0-9])/([0-9]{1,2}))?SM$)");
  static const Regex kRvrRe(R"(^R[0-9]{2}[LRC]?/.*$)");
  static const Regex kVvRe(R"(^VV([0-9]{3})$)");
  static const Regex kCloudRe(R"(^(FEW|SCT|BKN|OVC)([0-9]{3}|///)(CB|TCU|///)?$)");
  static const Regex kPressureRe(R"(^([QA])([0-9]{4})$)");

  std::optional<std::string> wind, varying, visibility, temperature, pressure;
  std::vector<std::string> weather, clouds;
  bool cavok = false;
  std::optional<RegexMatch> m;
  for (; i < tokens.size(); ++i) {
    std::string t = tokens[i];
    if (is_stop(t)) break;
    // A report marked as missing gives no speech at all, even if groups came before this word.
    if (t == "NIL") return "";
    if (matches(t, kTimeRe) || t == "AUTO" || t == "COR" || t == "CCA" || t == "CCB") continue;
    if (!wind && (m = grab(t, wind_re()))) {
      const std::string dir = std::string(m->group(1));
      const int speed = to_int(std::string(m->group(2)));
      // "00000KT" is spoken as calm; a zero speed with another direction is still read out in
      // full.
      if (speed == 0 && (dir == "000" || dir == "VRB")) {
        wind = "Wind calm";
      } else {
        // "24015G27KT" becomes "Wind two four zero at fifteen knots, gusting twenty seven": the
        // direction by digits, the speeds as numbers.
        wind = (dir == "VRB" ? "Wind variable" : "Wind " + digits(dir)) + " at " + words(speed) +
               " " + speed_unit(std::string(m->group(4)), speed);
        if (m->matched(3)) *wind += ", gusting " + words(to_int(std::string(m->group(3))));
      }
      continue;
    }
    // Tried only once a wind is known, since this text is added to the wind sentence after the
    // loop.
    if (wind && !varying && (m = grab(t, kVaryingRe))) {
      varying = "varying between " + digits(std::string(m->group(1))) + " and " +
                digits(std::string(m->group(2)));
      continue;
    }
    if (t == "CAVOK") {
      // Replaces a visibility read earlier, and the flag clears the cloud layers after the loop,
      // since the phrase already covers both.
      visibility = "Ceiling and visibility OK";
      cavok = true;
      continue;
    }
    if (!visibility && (m = grab(t, kMetresRe))) {
      visibility = metres_text(to_int(std::string(m->group(1))));
      continue;
    }
    // Miles with a fraction come as two tokens. "1" and "1/2SM" are joined to "1 1/2SM" and the
    // second one is consumed; a lone digit without a fraction after it is left as it is.
    if (matches(t, kSingleRe) && i + 1 < tokens.size() && matches(tokens[i + 1], kFractionRe)) {
      t += " " + tokens[++i];
    }
    if (!visibility && (m = grab(t, kMilesRe))) {
      // A fraction without words gives none here, which leaves the visibility open for a later
      // group.
      visibility = miles_words(std::string(m->group(2)), std::string(m->group(3)),
                               std::string(m->group(4)), std::string(m->group(1)));
      continue;
    }
    // Runway visual range, recent weather and wind shear groups are left out of the speech: "RERA"
    // tells of rain that is over.
    if (matches(t, kRvrRe) || (t.size() > 3 && (t.starts_with("RE") || t.starts_with("WS"))))
      continue;
    if (t == "NSC") {
      clouds.emplace_back("No significant cloud");
      continue;
    }
    if (t == "NCD") {
      clouds.emplace_back("No cloud detected");
      continue;
    }
    if (t == "SKC" || t == "CLR") {
      clouds.emplace_back("Sky clear");
      continue;
    }
    if ((m = grab(t, kVvRe))) {
      // Heights are coded in hundreds of feet, here and in the cloud groups: "VV002" is two
      // hundred feet.
      clouds.push_back("Vertical visibility " + words(to_int(std::string(m->group(1))) * 100) +
                       " feet");
      continue;
    }
    if ((m = grab(t, kCloudRe))) {
      const std::string amount = std::string(m->group(1)), height = std::string(m->group(2)),
                        type = std::string(m->group(3));
      std::string text(*lookup(kCloudAmounts, amount));
      if (const auto kind = lookup(kCloudTypes, type)) {
        // "Overcast" has no noun to replace, so the type follows a comma. The other amounts lose "
        // clouds" for the type: "BKN025CB" becomes "broken cumulonimbus at two thousand five
        // hundred feet".
        if (amount == "OVC") {
          text += ", " + std::string(*kind);
        } else {
          text = text.substr(0, text.find(" clouds")) + " " + std::string(*kind);
        }
      }
      // A height of "///" was not measured and is left unsaid.
      if (height == "000") {
        text += " below one hundred feet";
      } else if (height != "///") {
        text += " at " + words(to_int(height) * 100) + " feet";
      }
      clouds.push_back(std::move(text));
      continue;
    }
    if (!temperature && (m = grab(t, temperature_re()))) {
      temperature = "Temperature " + degrees_words(std::string(m->group(1)));
      if (m->matched(2)) *temperature += ", dew point " + degrees_words(std::string(m->group(2)));
      continue;
    }
    if (!pressure && (m = grab(t, kPressureRe))) {
      const std::string d = std::string(m->group(2));
      // "Q1013" reads "QNH one zero one three", and "A2992" "Altimeter two niner niner two".
      pressure = std::string(m->group(1)) == "Q"
                     ? "QNH " + digits(d)
                     : "Altimeter " + digits(d.substr(0, 2)) + " " + digits(d.substr(2));
      continue;
    }
    if (t == "NSW") {
      weather.emplace_back("No significant weather");
      continue;
    }
    // Last, after the groups with a fixed form; a token that is no weather group either is dropped
    // silently.
    if (const auto g = weather_group(t)) weather.push_back(weather_text(*g));
  }
  if (wind && varying) *wind += ", " + *varying;
  if (cavok) clouds.clear();

  std::vector<std::string> parts;
  if (wind) parts.push_back(*wind);
  if (visibility) parts.push_back(*visibility);
  if (!weather.empty()) parts.push_back(join(weather, ", "));
  if (!clouds.empty()) parts.push_back(join(clouds, ", "));
  if (temperature) parts.push_back(*temperature);
  if (pressure) parts.push_back(*pressure);
  // A title alone would say nothing, so the result is empty, and `arrival_text` takes that as
  // weather not available.
  if (parts.empty()) return "";
  std::vector<std::string> sentences;
  const std::string title = title_of(name, station);
  if (!title.empty()) sentences.push_back(title + " weather");
  // The weather and cloud texts are built in lower case and become sentences of their own here.
  for (auto& p : parts) sentences.push_back(upper_first(std::move(p)));
  return join(sentences, ". ") + ".";
}

// Gives one sentence in everyday words, such as "Light showers, some clouds, a light wind from the
// west, and twelve degrees." Pressure, visibility and cloud heights are left out.
std::string cabin_weather(std::string_view metar) {
  static const Regex kSkyRe(R"(^(FEW|SCT|BKN|OVC)[0-9]{3}.*$)");
  std::optional<std::string> wind, temperature, condition;
  std::optional<int> sky;  // -1 clear, else the index of the amount
  bool amount_seen = false;
  std::optional<RegexMatch> m;
  for (const std::string& t : tokens_of(metar)) {
    if (is_stop(t)) break;
    if (!wind && (m = grab(t, wind_re())) && std::string(m->group(4)) != "KMH") {
      int speed = to_int(std::string(m->group(2)));
      // A metre per second is close to two knots, so doubling is near enough for the coarse steps
      // below: 5 becomes 10, "a light wind".
      if (std::string(m->group(4)) == "MPS") speed *= 2;
      wind = speed < 3    ? "almost no wind"
             : speed < 12 ? "a light wind"
             : speed < 22 ? "a moderate wind"
                          : "a strong wind";
      if (std::string(m->group(1)) != "VRB") {
        // 240 / 45 is 5.33, rounded to 5, south west. 350 / 45 rounds to 8, and the remainder by 8
        // turns it back to 0, north.
        const auto point =
            static_cast<std::int64_t>(round_half_even(to_int(std::string(m->group(1))) / 45.0));
        *wind +=
            " from the " + std::string(kCompass[static_cast<std::size_t>(((point % 8) + 8) % 8)]);
      }
      continue;
    }
    if (t == "CAVOK" || t == "SKC" || t == "CLR" || t == "NSC" || t == "NCD") {
      // A clear-sky word never overrides a cloud layer already seen.
      if (!amount_seen) sky = -1;
      continue;
    }
    if ((m = grab(t, kSkyRe))) {
      // The search needs no end test, as the pattern admits just the four amounts of the table.
      int index = 0;
      while (kCabinSky[static_cast<std::size_t>(index)].code != std::string(m->group(1))) ++index;
      // The cloudiest layer wins: FEW020 and then BKN045 give "mostly cloudy skies". A clear sky,
      // -1, ranks below each amount.
      if (!sky || *sky < index) sky = index;
      amount_seen = true;
      continue;
    }
    if (!temperature && (m = grab(t, temperature_re()))) {
      temperature = degrees_words(std::string(m->group(1))) + " degrees";
      continue;
    }
    if (!condition && weather_group(t)) {
      // A group with none of these codes leaves the condition open for the next group. The
      // intensity comes from the first character, so "VCTS" has none.
      for (const auto& c : kCabinWeather) {
        if (t.find(c.code) == std::string::npos) continue;
        const std::string intensity = t[0] == '-' ? "light " : t[0] == '+' ? "heavy " : "";
        condition = intensity + std::string(c.words);
        break;
      }
    }
  }
  std::vector<std::string> parts;
  if (condition) parts.push_back(*condition);
  if (sky)
    parts.emplace_back(*sky < 0 ? "clear skies" : kCabinSky[static_cast<std::size_t>(*sky)].words);
  if (wind) parts.push_back(*wind);
  if (temperature) parts.push_back(*temperature);
  if (parts.empty()) return "";
  std::string out = parts[0];
  for (std::size_t k = 1; k < parts.size(); ++k)
    out += (k + 1 == parts.size() ? ", and " : ", ") + parts[k];
  return upper_first(out) + ".";
}

// Builds the announcement so that it can be spoken whatever is missing: without a name the landing
// time and the weather are left out, without a time or a readable report just that part.
std::string captain_text(const Json& answer, const ArrivalNames& arrival, double altitude_ft,
                         std::optional<double> minutes_left) {
  std::string name = name_for(answer, arrival);
  if (name.empty()) name = spaced_letters(arrival.icao);
  std::vector<std::string> out{"Ladies and gentlemen, this is your captain speaking."};

  // Rounded to whole thousands, 36400 being "thirty six thousand feet". A value that isn't finite
  // counts as 1, and the bounds keep the conversion to an integer in range.
  const double thousands = std::isfinite(altitude_ft) ? round_half_even(altitude_ft / 1000) : 1;
  const auto level = static_cast<std::int64_t>(std::clamp(thousands, 1.0, 1e6));
  std::string cruise = "We are now cruising at " + words(level) + " thousand feet";
  if (!name.empty() && minutes_left && std::isfinite(*minutes_left)) {
    // Rounded to steps of five minutes, with five as the least. 83 / 5 is 16.6, rounded to 17, so
    // 85 minutes, read "one hour and twenty five minutes"; 62 gives exactly "one hour".
    const double steps = round_half_even(std::clamp(*minutes_left, 0.0, 1e7) / 5);
    const auto total = std::max<std::int64_t>(5, static_cast<std::int64_t>(steps) * 5);
    std::string duration;
    if (total < 60) {
      duration = words(total) + " minutes";
    } else {
      const auto hours = total / 60, rest = total % 60;
      duration = hours == 1 ? "one hour" : words(hours) + " hours";
      if (rest) duration += " and " + words(rest) + " minutes";
    }
    cruise += ", and we expect to land in " + name + " in about " + duration;
  }
  out.push_back(cruise + ".");
  const std::string metar = text_member(answer, "metar");
  // The sentence follows a colon here, so its capital is lowered again.
  if (const std::string sentence = cabin_weather(metar); !sentence.empty() && !name.empty())
    out.push_back("The weather in " + name + ": " + lower_first(sentence));
  out.emplace_back(
      "Please keep your seat belt fastened while seated. Sit back and enjoy the flight.");
  return join(out, " ");
}

namespace {

struct Wind {
  std::optional<int> dir;  // none for variable
  // In knots, as is the gust; `parts_of` doubles metres per second.
  int speed = 0;
  std::optional<int> gust;
  // The written form for the change list: direction 50, speed 8 and gust 20 give "050/08G20".
  std::string shown() const {
    char buf[64];
    std::string out =
        dir ? (std::snprintf(buf, sizeof buf, "%03d", *dir), std::string(buf)) : "VRB";
    std::snprintf(buf, sizeof buf, "/%02d", speed);
    out += buf;
    if (gust) out += "G" + std::to_string(*gust);
    return out;
  }
};

// The values of one report that are compared. An absent wind, pressure or visibility was not
// reported and isn't compared; an empty weather list counts as no weather.
struct Parts {
  std::optional<Wind> wind;
  std::optional<std::pair<char, std::string>> pressure;
  std::optional<int> vis;
  // The visibility as written in miles, kept so that the change list shows the report's own unit;
  // empty when the report gave metres.
  std::string vis_text;
  std::vector<std::string> weather;
};

Parts parts_of(std::string_view metar) {
  static const Regex kSingleRe(R"(^[0-9]$)");
  static const Regex kFractionRe(R"(^([0-9])/([0-9]{1,2})SM$)");
  static const Regex kMilesRe(R"(^([PM])?(?:([0-9]{1,2})|([0-9])/([0-9]{1,2}))SM$)");
  static const Regex kQRe(R"(^Q([0-9]{4})$)");
  static const Regex kARe(R"(^A([0-9]{2})([0-9]{2})$)");
  static const Regex kMetresRe(R"(^[0-9]{4}$)");
  Parts p;
  const auto tokens = tokens_of(metar);
  std::optional<RegexMatch> m;
  std::optional<std::string> whole;  // a single-digit token passed over for the fraction after it
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (is_stop(t)) break;
    if (!p.vis && matches(t, kSingleRe) && i + 1 < tokens.size() &&
        matches(tokens[i + 1], kFractionRe)) {
      whole = t;
      continue;
    }
    if (!p.vis && (m = grab(t, kMilesRe))) {
      const std::string limit = std::string(m->group(1));
      std::optional<double> miles;
      std::string written;
      if (m->matched(2)) {
        miles = to_int(std::string(m->group(2)));
        written = std::string(m->group(2));
      } else if (to_int(std::string(m->group(4))) != 0) {
        miles = static_cast<double>(to_int(std::string(m->group(3)))) /
                to_int(std::string(m->group(4)));
        written = std::string(m->group(3)) + "/" + std::string(m->group(4));
        // For "2 1/2SM" the kept "2" is added to 0.5, giving 2.5 miles, written "2 1/2 SM".
        if (limit.empty() && whole) {
          *miles += to_int(*whole);
          written = *whole + " " + written;
        }
      }
      whole.reset();
      if (limit == "P") {
        // "More than" counts as the upper limit, and longer distances are capped to it below, so
        // two reports of good visibility compare as equal.
        p.vis = kMaxVis;
      } else if (miles) {
        p.vis = static_cast<int>(std::min<double>(kMaxVis, std::round(*miles * kSmMetres)));
      }
      if (p.vis)
        p.vis_text = (limit == "P"   ? "more than "
                      : limit == "M" ? "less than "
                                     : "") +
                     written + " SM";
      continue;
    }
    whole.reset();
    if (!p.wind && (m = grab(t, wind_re())) && std::string(m->group(4)) != "KMH") {
      const int factor = std::string(m->group(4)) == "MPS" ? 2 : 1;
      Wind w;
      if (std::string(m->group(1)) != "VRB") w.dir = to_int(std::string(m->group(1)));
      w.speed = to_int(std::string(m->group(2))) * factor;
      if (m->matched(3)) w.gust = to_int(std::string(m->group(3))) * factor;
      p.wind = w;
      continue;
    }
    // A Q group replaces an A group, and an A group is taken only when no pressure is set. A
    // report with both thus gives Q in either order.
    if ((m = grab(t, kQRe))) {
      p.pressure = std::pair{'Q', std::string(m->group(1))};
      continue;
    }
    if ((m = grab(t, kARe))) {
      if (!p.pressure)
        p.pressure = std::pair{'A', std::string(m->group(1)) + "." + std::string(m->group(2))};
      continue;
    }
    if (t == "CAVOK") {
      p.vis = kMaxVis;
      continue;
    }
    if (matches(t, kMetresRe)) {
      if (!p.vis) p.vis = std::min(kMaxVis, to_int(t));
      continue;
    }
    // Kept as the raw token, since the change list shows the codes and not the words.
    if (t != "NSW" && weather_group(t)) p.weather.push_back(t);
  }
  return p;
}

bool wind_changed(const Wind& a, const Wind& b) {
  if (a.dir.has_value() != b.dir.has_value()) return true;
  if (a.dir && b.dir) {
    // The turn is measured the short way round: 350 and 10 differ by 340, which leaves 20.
    const int d = std::abs(*a.dir - *b.dir) % 360;
    if (std::min(d, 360 - d) >= kWindTurnDeg) return true;
  }
  if (std::abs(a.speed - b.speed) >= kWindChangeKt) return true;
  // A gust that appears is a change by itself; one that ends is not, and only the other tests can
  // then report the wind.
  if (!a.gust && b.gust) return true;
  return a.gust && b.gust && std::abs(*a.gust - *b.gust) >= kWindChangeKt;
}

std::string vis_shown(int vis, const std::string& text) {
  if (!text.empty()) return text;
  if (vis >= kMaxVis) return "10 km or more";
  return std::to_string(vis) + " m";
}

}  // namespace

std::vector<std::string> weather_changes(std::string_view old_metar, std::string_view new_metar) {
  const Parts was = parts_of(old_metar), now = parts_of(new_metar);
  std::vector<std::string> out;
  if (was.wind && now.wind && wind_changed(*was.wind, *now.wind))
    out.push_back("wind " + now.wind->shown() + " (was " + was.wind->shown() + ")");
  // Compared only in the same unit, as the values are text: a Q and an A pressure say nothing
  // about each other.
  if (was.pressure && now.pressure && was.pressure->first == now.pressure->first &&
      was.pressure->second != now.pressure->second)
    out.push_back(std::string(now.pressure->first == 'Q' ? "QNH " : "altimeter ") +
                  now.pressure->second + " (was " + was.pressure->second + ")");
  // Matters only when one side is below 5000 m: 6000 to 4000 is listed, 9000 to 6000 is not.
  if (was.vis && now.vis && *was.vis != *now.vis && std::min(*was.vis, *now.vis) < 5000)
    out.push_back("visibility " + vis_shown(*now.vis, now.vis_text) + " (was " +
                  vis_shown(*was.vis, was.vis_text) + ")");
  // The lists are compared in order. When "-RA" ends the text is "weather none now (was -RA)";
  // when it starts there is no "was" part.
  if (was.weather != now.weather) {
    std::string text = "weather " + (now.weather.empty() ? "none now" : join(now.weather, " "));
    if (!was.weather.empty()) text += " (was " + join(was.weather, " ") + ")";
    out.push_back(std::move(text));
  }
  return out;
}

std::string arrival_text(const Json& answer, const ArrivalNames& arrival) {
  if (!answer.is_object()) return "";
  const std::string name = name_for(answer, arrival);
  std::string briefing;
  if (const auto it = answer.find("metar"); it != answer.end() && it->is_string())
    briefing = metar_speech(it->get<std::string>(), name);
  if (!briefing.empty()) {
    // A runway is spoken only after a briefing and only when it is valid; the answer for missing
    // weather never names one.
    if (const auto runway = runway_of(answer))
      return briefing + " Expect runway " + runway_words(*runway) + ".";
    return briefing;
  }
  std::string title = name;
  // Without a name the code is spelled out, the answer's own before the arrival's. With neither
  // there is nothing to name, and the text is empty.
  if (title.empty()) {
    std::string icao = text_member(answer, "icao");
    if (icao.empty()) icao = arrival.icao;
    title = spaced_letters(icao);
  }
  return title.empty() ? "" : title + " weather is not available.";
}

}  // namespace acars::cabin::weather
