/*
 * Answers questions about an aircraft type from constant tables: flap lever names, flap and gear
 * speed limits, approach speeds and tail pitch limits, and guesses the type from a free-text
 * title. Tables with shared values are written as rows, expanded to one entry per type at compile
 * time and checked by static_assert. Most lookups normalise the code with NormCode and scan with
 * find_type, giving nullopt for an unlisted type. Title guessing cuts and cleans the text, asks a
 * mutex-guarded cache and then runs the ordered patterns. The tables are immutable; the cache is
 * the state that changes between calls.
 */
#include "acars/tracking/aircraft_types.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "acars/common/numbers.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"

namespace acars::tracking {

// ---------------------------------------------------------------- tables

constexpr std::array<std::string_view, 268> kRealTypes = {
    "A124", "A140", "A148", "A158", "A19N", "A20N", "A21N", "A225", "A306", "A30B", "A310", "A318",
    "A319", "A320", "A321", "A332", "A333", "A337", "A338", "A339", "A342", "A343", "A345", "A346",
    "A359", "A35K", "A388", "A3ST", "A400", "A748", "AC68", "AC90", "AN12", "AN24", "AN26", "AN28",
    "AN30", "AN32", "AN72", "AT43", "AT45", "AT46", "AT72", "AT75", "AT76", "ATP",  "B06",  "B190",
    "B212", "B350", "B37M", "B38M", "B39M", "B3XM", "B461", "B462", "B463", "B703", "B712", "B720",
    "B721", "B722", "B732", "B733", "B734", "B735", "B736", "B737", "B738", "B739", "B741", "B742",
    "B743", "B744", "B748", "B74D", "B74R", "B74S", "B752", "B753", "B762", "B763", "B764", "B772",
    "B773", "B778", "B779", "B77L", "B77W", "B788", "B789", "B78X", "BA11", "BCS1", "BCS3", "BE20",
    "BE36", "BE55", "BE58", "BE9L", "BELF", "BLCF", "BN2P", "C130", "C150", "C152", "C17",  "C172",
    "C182", "C208", "C210", "C25A", "C25B", "C25C", "C500", "C510", "C550", "C56X", "C680", "C700",
    "C750", "C919", "CL2T", "CL30", "CL35", "CL44", "CL60", "CONC", "CONI", "CRJ1", "CRJ2", "CRJ7",
    "CRJ9", "CRJX", "D228", "D328", "DA40", "DA42", "DA62", "DC10", "DC3",  "DC6",  "DC85", "DC86",
    "DC87", "DC91", "DC92", "DC93", "DC94", "DC95", "DH2T", "DH8A", "DH8B", "DH8C", "DH8D", "DHC2",
    "DHC3", "DHC4", "DHC6", "DHC7", "DOVE", "DV20", "E110", "E120", "E135", "E145", "E170", "E190",
    "E195", "E290", "E295", "E35L", "E50P", "E545", "E55P", "E75L", "E75S", "EC35", "EC45", "EUFI",
    "F100", "F16",  "F27",  "F28",  "F2TH", "F35",  "F50",  "F70",  "F900", "FA18", "FA50", "FA7X",
    "G159", "G280", "GLEX", "GLF4", "GLF5", "GLF6", "H160", "H25B", "H25C", "HDJT", "HERN", "I114",
    "IL18", "IL62", "IL76", "IL86", "IL96", "J328", "JS31", "JS32", "JS41", "K35R", "L101", "L188",
    "LJ35", "LJ45", "LJ60", "MD11", "MD81", "MD82", "MD83", "MD87", "MD88", "MD90", "N262", "P28A",
    "P28B", "P68",  "PA31", "PA34", "PA44", "PA46", "PC12", "PC24", "PC6T", "RJ1H", "RJ70", "RJ85",
    "S210", "S22T", "S58T", "S601", "S61",  "S76",  "S92",  "SB20", "SC7",  "SF34", "SF50", "SH33",
    "SH36", "SR20", "SR22", "SU95", "T134", "T144", "T154", "T204", "TBM7", "TBM8", "TBM9", "TRIS",
    "Y12",  "YK40", "YK42", "YS11",
};

// Serves twice: as the type list of the first flap layout row and as the test in airbus_config for
// types whose position 1 can also read 1+F. Adding a type changes both, and the total asserted for
// the flap layouts.
constexpr std::array<std::string_view, 18> kAirbus1F = {
    "A318", "A319", "A320", "A321", "A19N", "A20N", "A21N", "A332", "A333",
    "A338", "A339", "A342", "A343", "A345", "A346", "A359", "A35K", "A388",
};

namespace {

// One row of the lever table: a layout and the types that share it.
struct LayoutRow {
  // Names in lever order, starting with the retracted position, so a lever index is a direct
  // subscript.
  Lever names;
  std::span<const std::string_view> types;
};

// One row of the placard table.
struct SpeedRow {
  // One limit per extended position, so entry 0 belongs to lever index 1; the retracted position
  // has no limit and no entry.
  std::span<const int> vfe_kt;
  // The gear-extended limit handed out by vle, independent of the flap position.
  int vle_kt;
  std::span<const std::string_view> types;
};

// One row of the approach-speed table.
struct ApproachRow {
  int kt;
  std::span<const std::string_view> types;
};

// Each table is written one row per shared value and expanded per type at compile time.
constexpr std::string_view kLever1[] = {"UP", "1", "2", "5", "10", "15", "25", "30", "40"};
// Nine names on this lever mean indexes 0..8, which is why the B738 row of the speed table lists
// eight limits.
constexpr std::string_view kLeverTypes1[] = {"B732", "B733", "B734", "B735", "B736", "B737",
                                             "B738", "B739", "B37M", "B38M", "B39M", "B3XM"};
constexpr std::string_view kLever2[] = {"UP", "1", "5", "15", "20", "25", "30"};
constexpr std::string_view kLeverTypes2[] = {"B752", "B753", "B762", "B763", "B764", "B772",
                                             "B773", "B77L", "B77W", "B778", "B779"};
constexpr std::string_view kLever3[] = {"UP", "1", "5", "10", "20", "25", "30"};
constexpr std::string_view kLeverTypes3[] = {"B741", "B742", "B743", "B74S", "B744", "B748"};
constexpr std::string_view kLever4[] = {"UP", "1", "5", "10", "15", "17", "18", "20", "25", "30"};
constexpr std::string_view kLeverTypes4[] = {"B788", "B789", "B78X"};
constexpr std::string_view kLever5[] = {"0", "1", "2", "3", "4", "5", "FULL"};
constexpr std::string_view kLeverTypes5[] = {"E170", "E75S", "E75L", "E190",
                                             "E195", "E290", "E295"};
// Position "1" is a stop of its own here, so "8" has index 2. The matching speed row therefore
// starts with two equal limits, 230 and 230.
constexpr std::string_view kLever6[] = {"0", "1", "8", "20", "30", "45"};
constexpr std::string_view kLeverTypes6[] = {"CRJ7", "CRJ9", "CRJX"};
constexpr std::string_view kLever7[] = {"0", "8", "20", "30", "45"};
constexpr std::string_view kLeverTypes7[] = {"CRJ2"};
constexpr std::string_view kLever8[] = {"0", "5", "10", "15", "35"};
constexpr std::string_view kLeverTypes8[] = {"DH8D"};
// The same labels can serve unrelated types, since a row is grouped by its lever and not by its
// maker.
constexpr std::string_view kLever9[] = {"0", "5", "15", "35"};
constexpr std::string_view kLeverTypes9[] = {"DH8A", "DH8B", "DH8C", "C750"};
constexpr std::string_view kLever10[] = {"0", "1", "2", "3", "4"};
constexpr std::string_view kLeverTypes10[] = {"BCS1", "BCS3"};
constexpr std::string_view kLever11[] = {"0", "9", "18", "22", "45"};
constexpr std::string_view kLeverTypes11[] = {"E135", "E145"};
constexpr std::string_view kLever12[] = {"0", "18", "24", "30", "33"};
constexpr std::string_view kLeverTypes12[] = {"B461", "B462", "B463", "RJ70", "RJ85", "RJ1H"};
constexpr std::string_view kLever13[] = {"0", "8", "15", "25", "42"};
constexpr std::string_view kLeverTypes13[] = {"F70", "F100"};
constexpr std::string_view kLever14[] = {"UP", "10", "20", "30"};
constexpr std::string_view kLeverTypes14[] = {"C172", "C182"};
constexpr std::string_view kLever15[] = {"0", "10", "25", "40"};
constexpr std::string_view kLeverTypes15[] = {"P28A"};
constexpr std::string_view kLever16[] = {"UP", "T/O", "LDG"};
constexpr std::string_view kLeverTypes16[] = {"DA40", "DA42", "DA62"};
constexpr std::string_view kLever17[] = {"0", "15", "30", "40"};
constexpr std::string_view kLeverTypes17[] = {"PC12"};
constexpr std::string_view kLever18[] = {"UP", "TO", "LDG"};
constexpr std::string_view kLeverTypes18[] = {"TBM7", "TBM8", "TBM9"};
constexpr std::string_view kLever19[] = {"UP", "APPR", "DN"};
constexpr std::string_view kLeverTypes19[] = {"BE36", "BE58", "BE9L", "BE20", "B350"};
constexpr std::string_view kLever20[] = {"UP", "10", "20", "FULL"};
constexpr std::string_view kLeverTypes20[] = {"C208"};
constexpr std::string_view kLever21[] = {"0", "15", "35"};
constexpr std::string_view kLeverTypes21[] = {"C25C"};
constexpr std::string_view kLever22[] = {"0", "20", "30", "45"};
constexpr std::string_view kLeverTypes22[] = {"CL60"};
constexpr std::string_view kLever23[] = {"0", "6", "16", "30"};
constexpr std::string_view kLeverTypes23[] = {"GLEX"};
constexpr std::string_view kLever24[] = {"0", "15/0", "15/15", "15/20", "30/40"};
constexpr std::string_view kLeverTypes24[] = {"A310"};
constexpr std::string_view kLever25[] = {"UP", "0/EXT", "T/O", "28", "35", "50"};
constexpr std::string_view kLeverTypes25[] = {"MD11"};
constexpr std::string_view kLever26[] = {"0", "15", "30"};
// Three names, so the matching speed row carries two limits: index 1 gives 185 and index 2 gives
// 150.
constexpr std::string_view kLeverTypes26[] = {"AT72", "AT75", "AT76"};
constexpr std::string_view kLever27[] = {"0", "15", "25", "35"};
constexpr std::string_view kLeverTypes27[] = {"AT43", "AT45", "AT46"};
// The first row must refer to kAirbusFive itself and not to a copy with equal text, because
// flap_names recognises the layout by the address of its data. The row count is part of the type:
// a larger count than the rows written would add empty rows.
constexpr std::array<LayoutRow, 28> kFlapLayouts = {{
    {kAirbusFive, kAirbus1F},  {kLever1, kLeverTypes1},   {kLever2, kLeverTypes2},
    {kLever3, kLeverTypes3},   {kLever4, kLeverTypes4},   {kLever5, kLeverTypes5},
    {kLever6, kLeverTypes6},   {kLever7, kLeverTypes7},   {kLever8, kLeverTypes8},
    {kLever9, kLeverTypes9},   {kLever10, kLeverTypes10}, {kLever11, kLeverTypes11},
    {kLever12, kLeverTypes12}, {kLever13, kLeverTypes13}, {kLever14, kLeverTypes14},
    {kLever15, kLeverTypes15}, {kLever16, kLeverTypes16}, {kLever17, kLeverTypes17},
    {kLever18, kLeverTypes18}, {kLever19, kLeverTypes19}, {kLever20, kLeverTypes20},
    {kLever21, kLeverTypes21}, {kLever22, kLeverTypes22}, {kLever23, kLeverTypes23},
    {kLever24, kLeverTypes24}, {kLever25, kLeverTypes25}, {kLever26, kLeverTypes26},
    {kLever27, kLeverTypes27},
}};

// For an A320, lever index 1 gives 230 and index 4 gives 177. A lever with six positions is mapped
// onto these four limits in vfe_for.
constexpr int kVfe0[] = {230, 200, 185, 177};
constexpr std::string_view kVfeTypes0[] = {"A318", "A319", "A320", "A19N", "A20N"};
constexpr int kVfe1[] = {235, 215, 195, 190};
constexpr std::string_view kVfeTypes1[] = {"A321", "A21N"};
constexpr int kVfe2[] = {240, 196, 186, 180};
constexpr std::string_view kVfeTypes2[] = {"A332", "A333", "A338", "A339", "A342", "A343"};
// The first three extended positions share 250, yet each needs its own entry, since the subscript
// is the lever index minus one.
constexpr int kVfe3[] = {250, 250, 250, 210, 200, 190, 175, 162};
constexpr std::string_view kVfeTypes3[] = {"B736", "B737", "B738", "B739",
                                           "B37M", "B38M", "B39M", "B3XM"};
constexpr int kVfe4[] = {255, 235, 215, 195, 185, 170};
constexpr std::string_view kVfeTypes4[] = {"B772", "B773", "B77L", "B77W"};
constexpr int kVfe5[] = {280, 260, 240, 230, 205, 180};
constexpr std::string_view kVfeTypes5[] = {"B744"};
constexpr int kVfe6[] = {240, 220, 210, 195, 190, 162};
constexpr std::string_view kVfeTypes6[] = {"B752", "B753"};
constexpr int kVfe7[] = {230, 215, 200, 180, 180, 165};
constexpr std::string_view kVfeTypes7[] = {"E170", "E75S", "E75L", "E190", "E195"};
constexpr int kVfe8[] = {230, 230, 220, 185, 170};
constexpr std::string_view kVfeTypes8[] = {"CRJ7", "CRJ9"};
constexpr int kVfe9[] = {200, 181, 172, 158};
constexpr std::string_view kVfeTypes9[] = {"DH8D"};
constexpr int kVfe10[] = {185, 150};
constexpr std::string_view kVfeTypes10[] = {"AT72", "AT75", "AT76"};
// Lever names "9" and "18" have limits 250 and 200, and "22" repeats the 200, to stay in step with
// the five names of this lever.
constexpr int kVfe11[] = {250, 200, 200, 145};
constexpr std::string_view kVfeTypes11[] = {"E135", "E145"};
constexpr int kVfe12[] = {210, 210, 185};
constexpr std::string_view kVfeTypes12[] = {"GLEX"};
// Covers fewer types than the flap layouts do. CRJX, for example, has lever names but no row here,
// so vfe and vle give nullopt for it.
constexpr std::array<SpeedRow, 13> kSpeedRows = {{
    {kVfe0, 280, kVfeTypes0},
    {kVfe1, 280, kVfeTypes1},
    {kVfe2, 250, kVfeTypes2},
    {kVfe3, 320, kVfeTypes3},
    {kVfe4, 270, kVfeTypes4},
    {kVfe5, 320, kVfeTypes5},
    {kVfe6, 270, kVfeTypes6},
    {kVfe7, 265, kVfeTypes7},
    {kVfe8, 220, kVfeTypes8},
    {kVfe9, 215, kVfeTypes9},
    {kVfe10, 185, kVfeTypes10},
    {kVfe11, 250, kVfeTypes11},
    {kVfe12, 250, kVfeTypes12},
}};

// The numeral at the end of these lists is the row's position in kApproachRows, not a speed: list
// 0 goes with 85 knots and list 16 with 165.
constexpr std::string_view kVappTypes0[] = {"DHC6"};
constexpr std::string_view kVappTypes1[] = {"C208"};
constexpr std::string_view kVappTypes2[] = {"TBM7", "TBM8", "TBM9", "SF50"};
constexpr std::string_view kVappTypes3[] = {"PC12"};
constexpr std::string_view kVappTypes4[] = {"DH8A", "DH8B", "BE9L", "C510"};
constexpr std::string_view kVappTypes5[] = {"DH8C", "BE20", "E50P"};
constexpr std::string_view kVappTypes6[] = {"AT43", "AT45", "AT46", "B350", "C25A", "C25B", "B190"};
constexpr std::string_view kVappTypes7[] = {"AT72", "AT75", "AT76", "SF34", "JS41",
                                            "D328", "PC24", "HDJT", "C25C"};
constexpr std::string_view kVappTypes8[] = {"B461", "B462", "RJ70", "RJ85", "J328", "E55P", "C56X"};
constexpr std::string_view kVappTypes9[] = {"A318", "E170", "DH8D", "BCS1", "E135",
                                            "B463", "RJ1H", "F70",  "C680", "C700"};
constexpr std::string_view kVappTypes10[] = {"A319", "A19N", "B736", "E75S", "E75L", "E190", "E290",
                                             "BCS3", "B712", "B721", "B732", "B735", "E145", "F100",
                                             "SU95", "A3ST", "CL35", "G280", "LJ35", "LJ45"};
constexpr std::string_view kVappTypes11[] = {"A320", "A20N", "B737", "B37M", "B752", "B762", "E195",
                                             "E295", "CRJ7", "A306", "A30B", "A310", "MD81", "MD82",
                                             "MD83", "MD87", "MD88", "MD90", "B722", "B733", "C919",
                                             "A337", "C750", "CL60", "GLF6", "GLEX", "LJ60"};
constexpr std::string_view kVappTypes12[] = {"A321", "A21N", "A332", "A333", "A338",
                                             "A339", "A359", "B763", "B772", "B788",
                                             "CRJ2", "CRJ9", "A342", "A343", "B734"};
constexpr std::string_view kVappTypes13[] = {"A35K", "A388", "B738", "B38M", "B753", "B764",
                                             "B77L", "B789", "CRJX", "A345", "B74S"};
constexpr std::string_view kVappTypes14[] = {"B739", "B39M", "B3XM", "B773", "B77W",
                                             "B778", "B779", "B78X", "L101", "A346"};
constexpr std::string_view kVappTypes15[] = {"B744", "DC10", "B741", "B742", "B743", "BLCF"};
constexpr std::string_view kVappTypes16[] = {"B748", "MD11"};
// Speeds rise by 5 knots from row to row, from 85 to 165. To change a type's speed, move its code
// to another list; leaving it in both fails the uniqueness check below.
constexpr std::array<ApproachRow, 17> kApproachRows = {{
    {85, kVappTypes0},
    {90, kVappTypes1},
    {95, kVappTypes2},
    {100, kVappTypes3},
    {105, kVappTypes4},
    {110, kVappTypes5},
    {115, kVappTypes6},
    {120, kVappTypes7},
    {125, kVappTypes8},
    {130, kVappTypes9},
    {135, kVappTypes10},
    {140, kVappTypes11},
    {145, kVappTypes12},
    {150, kVappTypes13},
    {155, kVappTypes14},
    {160, kVappTypes15},
    {165, kVappTypes16},
}};

// Sums the type lists of the rows. It gives the size the expanded table must have, and the asserts
// below compare it with the written number.
template <class Rows>
constexpr std::size_t type_count(const Rows& rows) {
  std::size_t n = 0;
  for (const auto& r : rows) n += r.types.size();
  return n;
}

// Compares each pair once by starting j after i. The quadratic cost falls on the compiler, since
// the calls are in static_assert.
template <class Table>
constexpr bool unique_types(const Table& table) {
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::size_t j = i + 1; j < table.size(); ++j)
      if (table[i].type == table[j].type) return false;
  return true;
}

// The same pairwise check for a plain list of codes, which have no type member.
constexpr bool unique_codes(std::span<const std::string_view> codes) {
  for (std::size_t i = 0; i < codes.size(); ++i)
    for (std::size_t j = i + 1; j < codes.size(); ++j)
      if (codes[i] == codes[j]) return false;
  return true;
}

// One entry per type of each row, made by `make(type, row)`.
template <class Out, std::size_t N, class Rows, class Make>
constexpr std::array<Out, N> expand(const Rows& rows, Make make) {
  // N has to equal the number of types in the rows. A smaller N would write past the array, which
  // a constant expression rejects; a larger one would leave entries with an empty type at the end.
  std::array<Out, N> out{};
  std::size_t k = 0;
  for (const auto& r : rows)
    for (auto t : r.types) out[k++] = make(t, r);
  return out;
}

}  // namespace

// Adding or removing a type means changing the number here and in the matching table below. The
// assert catches the case where the count is too large, which expand would accept.
static_assert(type_count(kFlapLayouts) == 105);
static_assert(type_count(kSpeedRows) == 42);
static_assert(type_count(kApproachRows) == 138);

// The entries hold views of the row arrays above, not copies. Those arrays have static storage, so
// a Lever handed to a caller stays valid for the whole run.
constexpr std::array<FlapLever, 105> kFlapLevers =
    expand<FlapLever, 105>(kFlapLayouts, [](std::string_view t, const LayoutRow& r) {
      return FlapLever{t, r.names};
    });
constexpr std::array<SpeedLimit, 42> kSpeedLimits =
    expand<SpeedLimit, 42>(kSpeedRows, [](std::string_view t, const SpeedRow& r) {
      return SpeedLimit{t, r.vfe_kt, r.vle_kt};
    });
constexpr std::array<ApproachSpeed, 138> kApproachSpeeds =
    expand<ApproachSpeed, 138>(kApproachRows, [](std::string_view t, const ApproachRow& r) {
      return ApproachSpeed{t, r.kt};
    });

// Touchdown limits in degrees. A type listed here but not in the lift-off table, such as A346 or
// B753, gets no lift-off limit at all instead of the default.
constexpr std::array<PitchLimit, 15> kTailPitch = {{
    {"A319", 13.9},
    {"A19N", 13.9},
    {"A320", 11.7},
    {"A20N", 11.7},
    {"A321", 9.7},
    {"A21N", 9.7},
    {"A346", 9.5},
    {"B736", 13.8},
    {"B737", 12.4},
    {"B738", 9.2},
    {"B739", 8.5},
    {"B39M", 8.5},
    {"B753", 8.5},
    {"B773", 8.5},
    {"B77W", 8.5},
}};

// Where a type is in both tables, its lift-off limit is the higher one: 11.0 against 9.2 for the
// B738. B744 is listed here alone, so its touchdown limit is the default.
constexpr std::array<PitchLimit, 11> kTailPitchLiftoff = {{
    {"A319", 15.5},
    {"A19N", 15.5},
    {"A320", 13.5},
    {"A20N", 13.5},
    {"A321", 11.2},
    {"A21N", 11.2},
    {"B736", 16.2},
    {"B737", 14.7},
    {"B738", 11.0},
    {"B739", 10.0},
    {"B744", 12.5},
}};

// Compared with a stripped, upper-cased code. GLID is not in kRealTypes, so it is accepted through
// this list and not through real_type.
constexpr std::array<std::string_view, 7> kSpeedbrakeTypes = {"B461", "B462", "B463", "GLID",
                                                              "RJ1H", "RJ70", "RJ85"};
// These go into a regular expression unescaped and are searched in a lower-cased title with single
// blanks. New words must be lower case, and a character special to regular expressions would
// change the pattern.
constexpr std::array<std::string_view, 7> kSpeedbrakeWords = {
    "bae 146", "bae146", "bae-146", "avro rj70", "avro rj85", "avro rj100", "glider"};

// The first matching pattern wins, so a longer name must come before one it contains: BELUGAXL
// before BELUGA, CITATIONXLS before CITATIONX, TWINOTTER before OTTER, SR22T before SR22. Patterns
// see upper-case letters and digits without separators, so a hyphen or blank in one would keep it
// from matching.
constexpr std::array<TitlePattern, 120> kTitlePatternsExtended = {{
    {R"(A346|A340600|A3406\d\d)", "A346"},
    {R"(A345|A340500|A3405\d\d)", "A345"},
    {R"(A342|A340200|A3402\d\d)", "A342"},
    {R"(A343|A340300|A3403\d\d|A340)", "A343"},
    {R"(A306|A300600|A300B4600|A3006\d\d)", "A306"},
    {R"(A30B|A300B[24])", "A30B"},
    {R"(AIRBUSA300|INIBUILDSA300)", "A306"},
    {R"(A310)", "A310"},
    {R"(A337|BELUGAXL)", "A337"},
    {R"(A3ST|BELUGA)", "A3ST"},
    {R"(BCS1|A220100|A2201\d\d|CS100)", "BCS1"},
    {R"(BCS3|A220300|A2203\d\d|CS300|A220)", "BCS3"},
    {R"(B732|737200)", "B732"},
    {R"(B733|737300)", "B733"},
    {R"(B734|737400)", "B734"},
    {R"(B735|737500)", "B735"},
    {R"(BLCF|DREAMLIFTER|747LCF)", "BLCF"},
    {R"(B74S|747SP)", "B74S"},
    {R"(B741|747100)", "B741"},
    {R"(B742|747200)", "B742"},
    {R"(B743|747300)", "B743"},
    {R"(B712|717200|717)", "B712"},
    {R"(B721|727100)", "B721"},
    {R"(B722|727200|727)", "B722"},
    {R"(MD11)", "MD11"},
    {R"(DC10)", "DC10"},
    {R"(L1011|L101|TRISTAR)", "L101"},
    {R"(MD81)", "MD81"},
    {R"(MD83)", "MD83"},
    {R"(MD87)", "MD87"},
    {R"(MD88)", "MD88"},
    {R"(MD90)", "MD90"},
    {R"(MD82|MD80)", "MD82"},
    {R"(E145|ERJ145|EMB145)", "E145"},
    {R"(E135|ERJ135|EMB135)", "E135"},
    {R"(B461|146100)", "B461"},
    {R"(B463|146300)", "B463"},
    {R"(B462|146200|BAE146)", "B462"},
    {R"(RJ1H|AVRORJ100)", "RJ1H"},
    {R"(RJ85|AVRORJ85)", "RJ85"},
    {R"(RJ70|AVRORJ70)", "RJ70"},
    {R"(F100|FOKKER100)", "F100"},
    {R"(F70|FOKKER70)", "F70"},
    {R"(FOKKERF28|FOKKER28)", "F28"},
    {R"(FOKKERF50|FOKKER50)", "F50"},
    {R"(CONC|CONCORDE)", "CONC"},
    {R"(C919)", "C919"},
    {R"(SU95|SSJ100|SUPERJET)", "SU95"},
    {R"(A225|AN225|MRIYA)", "A225"},
    {R"(A124|AN124|RUSLAN)", "A124"},
    {R"(IL76)", "IL76"},
    {R"(TU154|T154)", "T154"},
    {R"(C130|HERCULES)", "C130"},
    {R"(J328|328JET)", "J328"},
    {R"(D328|DO328|DORNIER328)", "D328"},
    {R"(SF34|SAAB340)", "SF34"},
    {R"(JS41|JETSTREAM41)", "JS41"},
    {R"(B190|BEECH1900|1900D)", "B190"},
    {R"(TBM9\d\d|TBM9)", "TBM9"},
    {R"(TBM850|TBM8)", "TBM8"},
    {R"(TBM700|TBM7)", "TBM7"},
    {R"(DA62)", "DA62"},
    {R"(DA42)", "DA42"},
    {R"(DA40)", "DA40"},
    {R"(DV20|KATANA)", "DV20"},
    {R"(SR22T|S22T)", "S22T"},
    {R"(SR22)", "SR22"},
    {R"(SR20)", "SR20"},
    {R"(SF50|VISIONJET)", "SF50"},
    {R"(B350|KINGAIR350|KINGAIRB350)", "B350"},
    {R"(BE20|KINGAIR200|KINGAIR250|KINGAIRB200)", "BE20"},
    {R"(BE9L|KINGAIRC90|KINGAIR90)", "BE9L"},
    {R"(BE36|BONANZA)", "BE36"},
    {R"(BE58|BARON58|BARON)", "BE58"},
    {R"(PC12)", "PC12"},
    {R"(PC24)", "PC24"},
    {R"(PC6T|PILATUSPORTER)", "PC6T"},
    {R"(HDJT|HONDAJET|HA420)", "HDJT"},
    {R"(C56X|CITATIONXLS|CITATIONEXCEL)", "C56X"},
    {R"(C750|CITATIONX)", "C750"},
    {R"(C700|LONGITUDE)", "C700"},
    {R"(C680|SOVEREIGN)", "C680"},
    {R"(C25C|CJ4)", "C25C"},
    {R"(C25B|CJ3)", "C25B"},
    {R"(C25A|CJ2)", "C25A"},
    {R"(C510|CITATIONMUSTANG)", "C510"},
    {R"(E55P|PHENOM300)", "E55P"},
    {R"(E50P|PHENOM100)", "E50P"},
    {R"(CL35|CHALLENGER350|CL350)", "CL35"},
    {R"(CL60|CHALLENGER6\d\d|CL650|CL604)", "CL60"},
    {R"(GLF6|GULFSTREAMG650|G650)", "GLF6"},
    {R"(GLEX|GLOBALEXPRESS|GLOBAL[56]000)", "GLEX"},
    {R"(GL7T|GLOBAL7500|GLOBAL8000)", "GL7T"},
    {R"(GL5T|GLOBAL5500)", "GL5T"},
    {R"(LJ35|LEARJET35|LEAR35)", "LJ35"},
    {R"(LJ45|LEARJET45)", "LJ45"},
    {R"(LJ60|LEARJET60)", "LJ60"},
    {R"(C172|CESSNA172|SKYHAWK)", "C172"},
    {R"(C152|CESSNA152)", "C152"},
    {R"(C150|CESSNA150)", "C150"},
    {R"(C182|CESSNA182|SKYLANE)", "C182"},
    {R"(C210|CENTURION)", "C210"},
    {R"(P28A|PA28|CHEROKEE|WARRIOR|ARCHER)", "P28A"},
    {R"(PA34|SENECA)", "PA34"},
    {R"(PA44|SEMINOLE)", "PA44"},
    {R"(DHC6|TWINOTTER)", "DHC6"},
    {R"(DHC2|BEAVER)", "DHC2"},
    {R"(DHC3|OTTER)", "DHC3"},
    {R"(DC3)", "DC3"},
    {R"(A400)", "A400"},
    {R"(GLOBEMASTER)", "C17"},
    {R"(K35R|KC135)", "K35R"},
    {R"(F16)", "F16"},
    {R"(FA18|F18|HORNET)", "FA18"},
    {R"(F35)", "F35"},
    {R"(EUFI|EUROFIGHTER|TYPHOON)", "EUFI"},
    {R"(B06|BELL206|JETRANGER)", "B06"},
    {R"(EC35|H135|EC135)", "EC35"},
    {R"(EC45|H145|EC145)", "EC45"},
    {R"(H160)", "H160"},
}};

// Tried after the extended list, again in order: 777300ER must precede 777300, and the NEO names
// must precede the plain ones. The digit check added in title_patterns separates the rest: in
// 737800, "7378" is followed by a 0, so B38M is passed over and B738 matches. In 737MAX10,
// "737MAX" is followed by a 1, so the search goes on to B3XM.
constexpr std::array<TitlePattern, 52> kTitlePatterns = {{
    {R"(A20N|A320NEO|A320\d{3}N)", "A20N"},
    {R"(A21N|A321NEO|A321\d{3}N)", "A21N"},
    {R"(A19N|A319NEO|A319\d{3}N)", "A19N"},
    {R"(A318)", "A318"},
    {R"(A319)", "A319"},
    {R"(A320)", "A320"},
    {R"(A321)", "A321"},
    {R"(A339|A330900|A3309\d\d)", "A339"},
    {R"(A338|A330800|A3308\d\d)", "A338"},
    {R"(A333|A330300|A3303\d\d)", "A333"},
    {R"(A332|A330200|A3302\d\d|A330)", "A332"},
    {R"(A35K|A3501000|A35010\d\d)", "A35K"},
    {R"(A359|A350)", "A359"},
    {R"(A388|A380)", "A388"},
    {R"(B38M|737MAX8|7378MAX|737MAX|7378)", "B38M"},
    {R"(B39M|737MAX9|7379)", "B39M"},
    {R"(B3XM|737MAX10|73710)", "B3XM"},
    {R"(B37M|737MAX7|7377)", "B37M"},
    {R"(B736|737600)", "B736"},
    {R"(B737|737700)", "B737"},
    {R"(B738|737800)", "B738"},
    {R"(B739|737900)", "B739"},
    {R"(B748|7478)", "B748"},
    {R"(B744|747400|747)", "B744"},
    {R"(B753|757300)", "B753"},
    {R"(B752|757200|757)", "B752"},
    {R"(B764|767400)", "B764"},
    {R"(B762|767200)", "B762"},
    {R"(B763|767300|767)", "B763"},
    {R"(B77W|777300ER|77W)", "B77W"},
    {R"(B77L|777200LR|777F)", "B77L"},
    {R"(B773|777300)", "B773"},
    {R"(B779|7779)", "B779"},
    {R"(B778|7778)", "B778"},
    {R"(B772|777200|777)", "B772"},
    {R"(B78X|78710)", "B78X"},
    {R"(B789|7879)", "B789"},
    {R"(B788|7878|787)", "B788"},
    {R"(E195E2|E295)", "E295"},
    {R"(E190E2|E290)", "E290"},
    {R"(E175|ERJ175)", "E75L"},
    {R"(E170|ERJ170)", "E170"},
    {R"(E190|ERJ190)", "E190"},
    {R"(E195|ERJ195)", "E195"},
    {R"(CRJ1000|CRJX)", "CRJX"},
    {R"(CRJ900|CRJ9)", "CRJ9"},
    {R"(CRJ700|CRJ7)", "CRJ7"},
    {R"(CRJ200|CRJ2)", "CRJ2"},
    {R"(Q400|DH8D|DHC8400|DASH8400)", "DH8D"},
    {R"(ATR72|AT76|AT75|AT72)", "AT76"},
    {R"(ATR42|AT46|AT45|AT43)", "AT46"},
    {R"(C208|CESSNA208|CARAVAN)", "C208"},
}};
// real_type uses a binary search, which would miss codes in an unsorted list. New codes have to go
// in at their sorted place.
static_assert(std::ranges::is_sorted(kRealTypes));
// Comparing neighbours is enough to find duplicates, because the list was just shown to be sorted.
static_assert(std::ranges::adjacent_find(kRealTypes) == kRealTypes.end());
static_assert(unique_codes(kAirbus1F));
// find_type returns the first match, so a type listed twice would silently hide its second entry.
// These checks turn that into a compile error.
static_assert(unique_types(kFlapLevers));
static_assert(unique_types(kSpeedLimits));
static_assert(unique_types(kApproachSpeeds));
static_assert(unique_types(kTailPitch));
static_assert(unique_types(kTailPitchLiftoff));

// ---------------------------------------------------------------- helpers

namespace {

// Longer than any code in the tables; such a code can only miss.
constexpr std::size_t kMaxCode = 8;

// The code upper-cased (and stripped when asked); "" for a missing or over-long code. Held in
// place: the placard and lever lookups run on every sample.
class NormCode {
 public:
  // Blanks are stripped before the length is measured, so padding does not count towards the limit
  // when stripping was asked for. Without it, blanks stay part of the code and make the lookup
  // miss.
  NormCode(TypeCode code, bool strip_blanks) noexcept {
    if (!code) return;
    const std::string_view c = strip_blanks ? strip(*code) : *code;
    // Keeps the loop below inside buf_. The code is dropped rather than cut, because a cut code
    // could equal some other type.
    if (c.size() > kMaxCode) return;
    for (const char ch : c)
      buf_[n_++] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  // The view points into this object, so it must not outlive it. A temporary passed straight to
  // find_type is fine, since it lives until the end of the full expression.
  operator std::string_view() const noexcept { return {buf_.data(), n_}; }
  bool empty() const noexcept { return n_ == 0; }

 private:
  std::array<char, kMaxCode> buf_{};
  std::size_t n_ = 0;
};

NormCode norm_code(TypeCode code, bool strip_blanks) noexcept {
  return NormCode(code, strip_blanks);
}

// The pointer returned leads into the table and not into the code, so it stays usable after the
// code is gone. nullptr means an empty or unlisted code.
template <class Table>
const typename Table::value_type* find_type(const Table& table, std::string_view code) {
  // Needed before the loop, which reads code[0] once the sizes agree.
  if (code.empty()) return nullptr;
  // The first letter sorts out most entries before a comparison of the whole code.
  for (const auto& e : table)
    if (e.type.size() == code.size() && e.type[0] == code[0] && e.type == code) return &e;
  return nullptr;
}

bool contains_code(std::span<const std::string_view> codes, std::string_view code) {
  return !code.empty() && std::ranges::find(codes, code) != codes.end();
}

// The title as the pattern searches see it: at most kTitleMaxChars code points of valid UTF-8.
std::string prepare_title(std::string_view title) {
  // A code point takes at most 4 bytes; cutting the bytes first keeps huge titles cheap.
  std::string_view head = title.substr(0, std::min(title.size(), kTitleMaxChars * 4));
  // The byte cut above can split the last code point, so invalid bytes are replaced before the
  // code points are counted and cut.
  return utf8_cut(utf8_replace_invalid(head), kTitleMaxChars);
}

// Compiled at the first call and kept; initialising a function-local static is safe when several
// threads arrive together.
const Regex& registration_re() {
  static const Regex kRe{kRegistration};
  return kRe;
}

const Regex& sub_model_re() {
  static const Regex kRe{kSubModel};
  return kRe;
}

struct CompiledPattern {
  Regex re;
  std::string_view type;
};

// Both title lists in search order, each pattern not followed by a digit.
const std::vector<CompiledPattern>& title_patterns() {
  // Compiling the 172 patterns is done once, at the first title that has to be searched; later
  // searches reuse them.
  static const std::vector<CompiledPattern> kAll = [] {
    std::vector<CompiledPattern> v;
    v.reserve(kTitlePatternsExtended.size() + kTitlePatterns.size());
    for (std::span<const TitlePattern> list :
         {std::span<const TitlePattern>(kTitlePatternsExtended),
          std::span<const TitlePattern>(kTitlePatterns)})
      for (const auto& p : list)
        v.push_back(CompiledPattern{Regex("(?:" + std::string(p.pattern) + ")(?!\\d)"), p.type});
    return v;
  }();
  return kAll;
}

// Reduces the text to A-Z and 0-9, so "A320-200", "A320 200" and "A320200" look the same to the
// patterns. Lower-case letters are dropped too, so the caller must upper-case first.
std::optional<std::string_view> search_patterns(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char ch : text)
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) compact.push_back(ch);
  // A title without such characters, for instance one in another script, has no type.
  if (compact.empty()) return std::nullopt;
  for (const auto& p : title_patterns())
    if (p.re.contains(compact)) return p.type;
  return std::nullopt;
}

std::optional<std::string_view> guess_uncached(std::string_view title) {
  std::vector<std::string> kept;
  // Upper-casing comes first because search_patterns discards lower-case letters.
  for (auto& word : split_whitespace(ascii_upper(title))) {
    std::string_view w = word;
    constexpr std::string_view kPunct = "()[],;:";
    // Punctuation around a word is ignored for the registration test alone; a word that is kept
    // goes on with its punctuation, which search_patterns removes later.
    auto first = w.find_first_not_of(kPunct);
    w = first == std::string_view::npos ? std::string_view{}
                                        : w.substr(first, w.find_last_not_of(kPunct) - first + 1);
    // A word that is a registration as a whole is left out, since its letters and digits could
    // otherwise be read as a type. The test has to come before the move below, because w is a view
    // of word.
    if (registration_re().fullmatch(w)) continue;
    kept.push_back(std::move(word));
  }
  const std::string joined = join(kept, " ");
  if (auto t = search_patterns(joined)) return t;
  // Second try, with the parts that match kSubModel removed. It runs after the full text has
  // failed, so text that already names a type is not altered.
  return search_patterns(sub_model_re().sub(joined, ""));
}

// Remembers recent answers of guess_type; titles repeat on every sample.
class GuessCache {
 public:
  // Bounds the memory used when titles keep changing.
  static constexpr std::size_t kMaxEntries = 64;

  // Two levels of optional: the outer one is empty when the title is not remembered, the inner one
  // when it is remembered as having no type. Keeping the second case saves repeating a search that
  // runs through the whole pattern list.
  std::optional<std::optional<std::string_view>> find(const std::string& title) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(title);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  // Titles and answers are stored together; the answers are views of the pattern tables' literals,
  // so they stay valid after the map is cleared.
  void put(const std::string& title, std::optional<std::string_view> type) {
    std::lock_guard lock(mutex_);
    // A full cache is emptied instead of evicting one entry: the 65th title starts it afresh, and
    // titles still in use come back at their next lookup.
    if (map_.size() >= kMaxEntries) map_.clear();
    // If two threads worked out the same title, emplace keeps the first entry; both answers are
    // the same.
    map_.emplace(title, type);
  }

 private:
  // Guards map_ in both methods. It is released between find and put, so the slow pattern search
  // runs without the lock.
  std::mutex mutex_;
  std::unordered_map<std::string, std::optional<std::string_view>> map_;
};

GuessCache& guess_cache() {
  static GuessCache cache;
  return cache;
}

const Regex& speedbrake_words_re() {
  static const Regex kRe = [] {
    std::vector<std::string> words(kSpeedbrakeWords.begin(), kSpeedbrakeWords.end());
    // The word boundary stops a match in the middle of a word, and the digit check keeps "avro
    // rj70" from matching "avro rj700". "bae 146-300" still matches, because a hyphen follows.
    return Regex("\\b(?:" + join(words, "|") + ")(?!\\d)");
  }();
  return kRe;
}

template <class Names>
bool airbus_six(const Names& names) noexcept {
  // Compares length and text, not addresses, so a simulator's own list of strings is recognised as
  // well as kAirbusSix itself.
  return std::ranges::equal(names, kAirbusSix, [](const auto& a, std::string_view b) {
    return std::string_view(a) == b;
  });
}

// Shared by the three vfe overloads, which differ in how they learn whether the lever has six
// positions.
std::optional<int> vfe_for(TypeCode code, std::optional<std::int64_t> index, bool six) {
  if (!index) return std::nullopt;
  std::int64_t i = *index;
  // 1 and 1+F share the CONF 1 limit.
  constexpr std::array<std::int64_t, 6> kSixToFive = {0, 1, 1, 2, 3, 4};
  // Turns a six-position index into a five-position one before the table is read: index 5 on an
  // A320 becomes 4 and gives 177. Without this step, index 2 would read the limit of the next
  // setting, 200 instead of 230.
  if (six && i >= 0 && i <= 5) i = kSixToFive[static_cast<std::size_t>(i)];
  const auto* e = find_type(kSpeedLimits, norm_code(code, false));
  // Index 0 is the retracted position and has no limit. The upper bound is the type's own number
  // of limits, so an index too high for the table gives nullopt and not the last limit.
  if (e == nullptr || i < 1 || i > static_cast<std::int64_t>(e->vfe_kt.size())) return std::nullopt;
  return e->vfe_kt[static_cast<std::size_t>(i - 1)];
}

std::optional<int> lever_index_of(std::size_t count, std::optional<double> ratio) {
  // At least two positions are needed, or the division by span below would divide by zero.
  if (count < 2 || !ratio || !std::isfinite(*ratio)) return std::nullopt;
  const double span = static_cast<double>(count - 1);
  // The positions are taken as evenly spaced over 0..1. With five names, a ratio of 0.26 gives
  // 1.04 and rounds to index 1.
  auto idx = round_to_int64(*ratio * span);
  if (!idx || *idx < 0 || *idx > static_cast<std::int64_t>(count - 1)) return std::nullopt;
  // Refuses a lever that is between positions. With five names, 0.26 is 0.01 away from 0.25 and
  // passes, while 0.30 also rounds to index 1 but is 0.05 away and gives nullopt.
  if (std::fabs(*ratio - static_cast<double>(*idx) / span) > 0.03) return std::nullopt;
  return static_cast<int>(*idx);
}

}  // namespace

// ---------------------------------------------------------------- lookups

bool real_type(TypeCode code) noexcept {
  try {
    // Blanks around the code are forgiven here, unlike in the speed and flap lookups.
    const NormCode c = norm_code(code, true);
    return !c.empty() && std::ranges::binary_search(kRealTypes, std::string_view(c));
  } catch (...) {
    return false;  // only an allocation failure can get here
  }
}

std::optional<std::string_view> guess_type(std::optional<std::string_view> title) {
  if (!title || title->empty()) return std::nullopt;
  // The prepared text is also the cache key, so titles that differ only beyond the cut share one
  // entry.
  std::string text = prepare_title(*title);
  // A remembered "no type" is a hit as well and returns nullopt without another search.
  if (auto hit = guess_cache().find(text)) return *hit;
  auto type = guess_uncached(text);
  guess_cache().put(text, type);
  return type;
}

// A usable vref takes precedence over the table and works for unlisted types and a missing code
// too. It is rounded to a whole knot before the margin is added, with halves going to the even
// number: 132.5 becomes 132 and 133.5 becomes 134.
std::optional<int> vapp(TypeCode code, std::optional<double> vref_kt) {
  if (vref_kt && std::isfinite(*vref_kt) && *vref_kt >= kVrefMinKt && *vref_kt <= kVrefMaxKt)
    return static_cast<int>(round_half_even(*vref_kt)) + kVrefMarginKt;
  // Reached when vref is missing, not finite or outside its range. The table value is returned
  // without the margin: an A320 gives 140.
  if (const auto* e = find_type(kApproachSpeeds, norm_code(code, false))) return e->kt;
  return std::nullopt;
}

// Builds on vapp, so it follows the same choice between vref and table, and an unknown speed stays
// unknown instead of becoming a bare margin.
std::optional<int> vapp_limit(TypeCode code, std::optional<double> vref_kt) {
  auto v = vapp(code, vref_kt);
  if (!v) return std::nullopt;
  return *v + kVappLimitMarginKt;
}

// Uses the same base speed as vapp_limit with a margin of its own.
std::optional<int> touchdown_limit(TypeCode code, std::optional<double> vref_kt) {
  auto v = vapp(code, vref_kt);
  if (!v) return std::nullopt;
  return *v + kTouchdownLimitMarginKt;
}

// For touchdown, an unlisted type gets the default. For lift-off there are three outcomes: B738
// gives 11.0 from its table, A346 gives nullopt, and a type in neither table gives the default.
std::optional<double> tail_pitch(TypeCode code, bool liftoff) {
  const NormCode c = norm_code(code, false);
  const auto* touchdown = find_type(kTailPitch, c);
  if (!liftoff) return touchdown != nullptr ? touchdown->deg : kTailPitchDefaultDeg;
  if (const auto* e = find_type(kTailPitchLiftoff, c)) return e->deg;
  // A type with a touchdown limit but none for the lift-off: its take-off roll is not judged.
  if (touchdown != nullptr) return std::nullopt;
  return kTailPitchDefaultDeg;
}

// Takes the index as counted on the table's own layout; with a six-position Airbus lever, use an
// overload that takes the names.
std::optional<int> vfe(TypeCode code, std::optional<std::int64_t> index) {
  return vfe_for(code, index, false);
}

std::optional<int> vfe(TypeCode code, std::optional<std::int64_t> index, Lever names) {
  return vfe_for(code, index, airbus_six(names));
}

std::optional<int> vfe(TypeCode code, std::optional<std::int64_t> index,
                       const std::vector<std::string>& names) {
  return vfe_for(code, index, airbus_six(names));
}

std::optional<int> vle(TypeCode code) {
  if (const auto* e = find_type(kSpeedLimits, norm_code(code, false))) return e->vle_kt;
  return std::nullopt;
}

// Checks the layout against the lever the simulator reports. positions is the highest index, not
// the number of names: a B738 has nine names, so 8 matches and 9 gives nullopt.
std::optional<Lever> flap_names(TypeCode code, std::optional<std::int64_t> positions) {
  const auto* e = find_type(kFlapLevers, norm_code(code, false));
  if (e == nullptr) return std::nullopt;
  // With no count to compare, the table's layout is taken as it stands.
  if (!positions) return e->names;
  // The five-position layout is recognised by its address. A highest index of 5 means one more
  // stop than it names, so the six-name layout is returned instead of nullopt.
  if (e->names.data() == kAirbusFive.data() && *positions == 5) return Lever(kAirbusSix);
  // Compared without adding to `positions`, which may be any number a simulator sends.
  if (*positions < 0 || static_cast<std::uint64_t>(*positions) != e->names.size() - 1)
    return std::nullopt;
  return e->names;
}

std::optional<int> lever_index(Lever names, std::optional<double> ratio) {
  return lever_index_of(names.size(), ratio);
}

// Only the number of names matters, so this overload and the one for Lever share the same
// calculation.
std::optional<int> lever_index(const std::vector<std::string>& names, std::optional<double> ratio) {
  return lever_index_of(names.size(), ratio);
}

bool is_airbus_six(Lever names) noexcept { return airbus_six(names); }

bool is_airbus_six(const std::vector<std::string>& names) noexcept { return airbus_six(names); }

std::string airbus_config(TypeCode code, std::string_view label, std::optional<double> te_ratio) {
  if ((label == "1" || label == "1+F") && te_ratio && std::isfinite(*te_ratio) &&
      contains_code(kAirbus1F, norm_code(code, false)))
    return *te_ratio > 0.05 ? "1+F" : "1";
  return std::string(label);
}

bool speedbrakes_on_approach(std::optional<std::string_view> title, TypeCode code) {
  // The code is tried first, so a listed type is accepted even without a title.
  if (contains_code(kSpeedbrakeTypes, norm_code(code, true))) return true;
  if (!title) return false;
  // Splitting and joining reduces runs of whitespace to one blank, so "BAe   146" matches the word
  // "bae 146".
  const std::string text = join(split_whitespace(ascii_lower(prepare_title(*title))), " ");
  // A real type code outweighs the title: with code B738, a title that mentions "avro rj85" still
  // gives false. The words decide when the code is missing or not a real type.
  if (text.empty() || real_type(code)) return false;
  return speedbrake_words_re().contains(text);
}

}  // namespace acars::tracking
