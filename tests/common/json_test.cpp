#include "acars/common/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "acars/common/errors.hpp"
#include "tests/common/fixture_lines.hpp"

namespace acars {
namespace {

using fixtures::from_bits;

std::vector<fixtures::FixtureLine> fixture(const std::string& kind) {
  return fixtures::fixture_lines("json_dumps.txt", kind);
}

TEST(JsonText, FloatTextMatchesTheReferenceTable) {
  auto rows = fixture("float");
  ASSERT_GT(rows.size(), 500u);
  for (const auto& r : rows) {
    ASSERT_EQ(r.cols.size(), 2u);
    EXPECT_EQ(float_repr(from_bits(r.cols[0])), r.cols[1]) << "fixture line " << r.line_no;
  }
}

// Short decimals take a quicker way than the shortest-digits search; both must give the same
// text. The reference is that search in fixed form, which float_repr uses from 1e-4 to 1e16.
TEST(JsonText, ShortDecimalsMatchTheShortestDigits) {
  std::mt19937_64 rnd(72);
  std::uniform_int_distribution<std::int64_t> whole(-2'000'000'000'000, 2'000'000'000'000);
  for (int i = 0; i < 30000; ++i) {
    // Whole numbers scaled to 0-8 decimals, some a unit in the last place off, some random bits.
    double x = static_cast<double>(whole(rnd) >> (i % 40)) / std::pow(10.0, i % 9);
    if (i % 5 == 1) x = std::nextafter(x, 1e300);
    if (i % 7 == 2) x = std::bit_cast<double>(rnd() >> 2);
    if (!(std::fabs(x) >= 1e-4 && std::fabs(x) < 1e16)) continue;
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    std::string want(buf, res.ptr);
    if (want.find('.') == std::string::npos) want += ".0";
    EXPECT_EQ(float_repr(x), want);
  }
}

// Each value line: the reference's default text, its compact text and its raw UTF-8 text.
TEST(JsonText, DefaultTextMatchesTheReferenceTable) {
  auto rows = fixture("value");
  ASSERT_GT(rows.size(), 20u);
  for (const auto& r : rows) {
    ASSERT_EQ(r.cols.size(), 3u);
    EXPECT_EQ(to_text(parse_json(r.cols[0])), r.cols[0]) << "fixture line " << r.line_no;
  }
}

TEST(JsonText, CompactTextMatchesTheReferenceTable) {
  for (const auto& r : fixture("value")) {
    EXPECT_EQ(to_text(parse_json(r.cols[0]), {.compact = true}), r.cols[1])
        << "fixture line " << r.line_no;
  }
}

TEST(JsonText, RawUtf8TextMatchesTheReferenceTable) {
  for (const auto& r : fixture("value")) {
    EXPECT_EQ(to_text(parse_json(r.cols[0]), {.ensure_ascii = false}), r.cols[2])
        << "fixture line " << r.line_no;
    // The raw UTF-8 form reads back to the same value.
    EXPECT_EQ(to_text(parse_json(r.cols[2])), r.cols[0]) << "fixture line " << r.line_no;
  }
}

// The appending forms add exactly the reference text after what the buffer holds.
TEST(JsonText, AppendedTextIsTheReferenceTextAfterWhatWasThere) {
  for (const auto& r : fixture("value")) {
    const Json v = parse_json(r.cols[0]);
    std::string out = "[";
    append_text(out, v, {.compact = true});
    append_text(out, v, {.ensure_ascii = false});
    EXPECT_EQ(out, "[" + r.cols[1] + r.cols[2]) << "fixture line " << r.line_no;
    if (!v.is_string()) continue;
    out = "x";
    append_string(out, v.get<std::string>());
    append_string(out, v.get<std::string>(), {.ensure_ascii = false});
    EXPECT_EQ(out, "x" + r.cols[0] + r.cols[2]) << "fixture line " << r.line_no;
  }
  std::string out = "k";
  EXPECT_THROW(append_string(out, "\xff"), BadValue);
}

TEST(JsonText, PlainTextIsWhatAPilotReads) {
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {Json("Zürich"), "Zürich"},
      {Json(), ""},
      {Json(true), "true"},
      {Json(false), "false"},
      {Json(7800), "7800"},
      {Json(2.5), "2.5"},
      {Json::array({"Zürich", 1}), "[\"Zürich\", 1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_text(c.value), c.text) << c.value.dump();
}

TEST(JsonText, PlainTextFormsNameWhatHasNoTextOfItsOwn) {
  const PlainForm unknown{.null_text = "?"};
  const PlainForm scalars{.null_text = "?", .texts_and_numbers = true};
  const struct {
    Json value;
    PlainForm form;
    std::string text;
  } cases[] = {
      {Json(), unknown, "?"},
      {Json(""), unknown, ""},
      {Json(false), unknown, "false"},
      {Json::object(), unknown, "{}"},
      {Json("NVA1"), scalars, "NVA1"},
      {Json(42), scalars, "42"},
      {Json(-1.5), scalars, "-1.5"},
      {Json(), scalars, "?"},
      {Json(true), scalars, "?"},
      {Json::array({1}), scalars, "?"},
      {Json::object({{"a", 1}}), scalars, "?"},
      {Json(true), PlainForm{.texts_and_numbers = true}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_text(c.value, c.form), c.text) << c.value.dump();
}

// Each indented line: the reference's default text and its text indented by two (as a JSON
// string).
TEST(JsonText, IndentedTextMatchesTheReferenceTable) {
  auto rows = fixture("indented");
  ASSERT_GT(rows.size(), 20u);
  for (const auto& r : rows) {
    ASSERT_EQ(r.cols.size(), 2u);
    EXPECT_EQ(to_text(parse_json(r.cols[0]), {.indent = 2}),
              parse_json(r.cols[1]).get<std::string>())
        << "fixture line " << r.line_no;
  }
}

TEST(JsonText, FloatsInsideRecordsUseRepr) {
  Json v = {{"a", 1.0}, {"b", -0.0}, {"c", 1e-5}, {"d", 1e16}, {"e", 1.5e300}, {"f", 7}};
  EXPECT_EQ(to_text(v), R"({"a": 1.0, "b": -0.0, "c": 1e-05, "d": 1e+16, "e": 1.5e+300, "f": 7})");
}

TEST(JsonText, NonFiniteRefusedWithoutAllowNan) {
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    Json v = Json::array({1, x});
    EXPECT_THROW(to_text(v, {.allow_nan = false}), BadValue);
  }
  EXPECT_EQ(to_text(Json::array({1.5}), {.allow_nan = false}), "[1.5]");
}

TEST(JsonText, InvalidUtf8StringRefused) {
  Json v = std::string("ab\xff");
  EXPECT_THROW(to_text(v), BadValue);
  EXPECT_THROW(to_text(Json{{std::string("\xc0\xaf"), 1}}), BadValue);
}

// A value written piece by piece: the typed calls for every part, and value() for every
// second item of a list, so that a whole value inside an open list or map is written too.
void write_walk(JsonWriter& w, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      w.begin_object();
      for (const auto& [k, e] : v.items()) {
        w.key(k);
        write_walk(w, e);
      }
      w.end_object();
      break;
    case Json::value_t::array: {
      w.begin_array();
      bool whole = false;
      for (const auto& e : v) {
        if (whole)
          w.value(e);
        else
          write_walk(w, e);
        whole = !whole;
      }
      w.end_array();
      break;
    }
    case Json::value_t::number_float:
      w.real(v.get<double>());
      break;
    case Json::value_t::number_integer:
      w.whole(v.get<std::int64_t>());
      break;
    case Json::value_t::boolean:
      w.flag(v.get<bool>());
      break;
    case Json::value_t::string:
      w.text(v.get_ref<const std::string&>());
      break;
    case Json::value_t::null:
      w.null();
      break;
    default:
      w.value(v);
  }
}

std::string written(const Json& v, const DumpOptions& opts) {
  std::string out;
  JsonWriter w(out, opts);
  write_walk(w, v);
  return out;
}

// Every value and indented line of the reference tables, in every form to_text has.
TEST(JsonWriter, WritesWhatToTextWrites) {
  const std::vector<DumpOptions> forms = {{},
                                          {.compact = true},
                                          {.ensure_ascii = false},
                                          {.indent = 2},
                                          {.indent = 0},
                                          {.compact = true, .indent = 1}};
  std::vector<Json> values;
  for (const char* kind : {"value", "indented"})
    for (const auto& r : fixture(kind)) values.push_back(parse_json(r.cols[0]));
  values.push_back(Json{{"a", Json::array()}, {"b", Json::object()}, {"c", {{"d", {1, {2}}}}}});
  values.push_back(Json::array({-0.0, 1e-7, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::uint64_t>::max(), std::nan(""),
                                -std::numeric_limits<double>::infinity()}));
  ASSERT_GT(values.size(), 40u);
  for (const Json& v : values)
    for (const DumpOptions& form : forms)
      EXPECT_EQ(written(v, form), to_text(v, form))
          << to_text(v) << " indent " << form.indent.value_or(-1);
}

TEST(JsonWriter, RefusesWhatToTextRefuses) {
  std::string out;
  JsonWriter w(out, {.allow_nan = false});
  w.begin_array();
  EXPECT_THROW(w.real(std::numeric_limits<double>::infinity()), BadValue);
  EXPECT_THROW(w.text("ab\xff"), BadValue);
  EXPECT_THROW(w.value(Json(Json::value_t::discarded)), WrongType);
}

TEST(JsonRead, AcceptsNonFiniteLiteralsAndKeepsStrings) {
  Json v = parse_json(
      R"({"a": NaN, "b": Infinity, "c": -Infinity, "s": "NaN Infinity -Infinity \"x\"", "n": [1, -0, 1.5e2]})");
  EXPECT_TRUE(std::isnan(v["a"].get<double>()));
  EXPECT_EQ(v["b"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["c"].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["s"].get<std::string>(), "NaN Infinity -Infinity \"x\"");
  EXPECT_TRUE(v["n"][0].is_number_integer());
  EXPECT_TRUE(v["n"][1].is_number_integer());
  EXPECT_TRUE(v["n"][2].is_number_float());
  EXPECT_EQ(v["n"][2].get<double>(), 150.0);
}

TEST(JsonRead, NumbersOfEveryWidth) {
  EXPECT_EQ(parse_json("9223372036854775807").get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_json("-9223372036854775808").get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(parse_json("18446744073709551615").is_number_unsigned());
  EXPECT_TRUE(parse_json("123456789012345678901234567890").is_number_float());
  EXPECT_EQ(parse_json("1e400").get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_json("-1e400").get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_json("1e-400").get<double>(), 0.0);
  EXPECT_EQ(parse_json("4.9e-324").get<double>(), 5e-324);
  EXPECT_TRUE(std::signbit(parse_json("-0.0").get<double>()));
}

TEST(JsonRead, EscapesAndSurrogates) {
  EXPECT_EQ(parse_json(R"("\u00e9\ud83d\ude00\/\b\f\n\r\t")").get<std::string>(),
            "\xc3\xa9\xf0\x9f\x98\x80/\b\f\n\r\t");
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(parse_json(R"("\ud800x")").get<std::string>(), "\xef\xbf\xbdx");
  Json dup = parse_json(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(to_text(dup), R"({"a": 3, "b": 2})");
}

TEST(JsonRead, BadInputGivesBadValueWithPosition) {
  struct Case {
    const char* text;
    const char* message_start;
  };
  const Case cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"{\"a\" 1}", "Expecting ':' delimiter"},
      {"{'a': 1}", "Expecting property name enclosed in double quotes"},
      {"[1 2]", "Expecting ',' delimiter"},
      {"\"abc", "Unterminated string starting at: line 1 column 1"},
      {"\"a\nb\"", "Invalid control character at"},
      {"\"\\x\"", "Invalid \\escape"},
      {"\"\\u12g4\"", "Invalid \\uXXXX escape"},
      {"1 2", "Extra data: line 1 column 3 (char 2)"},
      {"nan", "Expecting value"},
      {"-NaN", "Expecting value"},
      {"01", "Extra data"},
      {"1.", "Extra data"},
      {"\n\n  x", "Expecting value: line 3 column 3 (char 4)"},
      {"\"\xff\"", "Invalid UTF-8 at"},
      {"tru", "Expecting value"},
  };
  for (const auto& c : cases) {
    try {
      parse_json(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const BadValue& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u)
          << c.text << " -> " << e.what();
    }
  }
}

TEST(JsonRead, DepthLimit) {
  std::string ok = std::string(10, '[') + std::string(10, ']');
  EXPECT_NO_THROW(parse_json(ok, 10));
  std::string deep = std::string(11, '[') + std::string(11, ']');
  EXPECT_THROW(parse_json(deep, 10), BadValue);
  std::string huge(100000, '[');
  EXPECT_THROW(parse_json(huge), BadValue);
  std::string objs;
  for (int i = 0; i < 11; ++i) objs += "{\"a\":";
  objs += "1" + std::string(11, '}');
  EXPECT_THROW(parse_json(objs, 10), BadValue);
}

TEST(JsonTypes, BooleanIsNeverANumber) {
  struct Case {
    Json v;
    bool is_int, is_number, is_real, is_bool;
  };
  const Case cases[] = {
      {Json(true), false, false, false, true},
      {Json(3), true, true, false, false},
      {Json(std::uint64_t{18446744073709551615ull}), true, true, false, false},
      {Json(3.0), false, true, true, false},
      {Json("3"), false, false, false, false},
      {Json(nullptr), false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_int(c.v), c.is_int) << c.v.dump();
    EXPECT_EQ(is_number(c.v), c.is_number) << c.v.dump();
    EXPECT_EQ(is_real(c.v), c.is_real) << c.v.dump();
    EXPECT_EQ(is_bool(c.v), c.is_bool) << c.v.dump();
  }
}

TEST(JsonFields, TypedReadersWithDefaults) {
  Json o = parse_json(
      R"({"i": 5, "r": 2.5, "b": true, "s": "x", "n": null, "big": 18446744073709551615, "neg": -3})");
  EXPECT_EQ(get_int(o, "i", -1), 5);
  EXPECT_EQ(get_int(o, "neg", -1), -3);
  EXPECT_EQ(get_int(o, "r", -1), -1);    // a real is not a whole number
  EXPECT_EQ(get_int(o, "b", -1), -1);    // nor is a flag
  EXPECT_EQ(get_int(o, "big", -1), -1);  // beyond int64
  EXPECT_EQ(get_int(o, "missing", 9), 9);
  EXPECT_EQ(get_real(o, "r", 0), 2.5);
  EXPECT_EQ(get_real(o, "i", 0), 5.0);
  EXPECT_EQ(get_real(o, "b", 7.5), 7.5);
  EXPECT_EQ(get_real(o, "s", 7.5), 7.5);
  EXPECT_TRUE(get_bool(o, "b", false));
  EXPECT_FALSE(get_bool(o, "i", false));
  EXPECT_EQ(get_string(o, "s", "d"), "x");
  EXPECT_EQ(get_string(o, "n", "d"), "d");
  EXPECT_EQ(opt_int(o, "i"), 5);
  EXPECT_FALSE(opt_real(o, "n").has_value());
  EXPECT_FALSE(opt_bool(o, "s").has_value());
  EXPECT_FALSE(opt_string(Json::array({1}), "s").has_value());
  EXPECT_EQ(get_int(Json(nullptr), "i", 4), 4);
}

TEST(JsonFields, MemberOrNull) {
  const Json rec = parse_json(R"({"a": {"b": 2}, "n": null})");
  EXPECT_EQ(member(rec, "a"), (Json{{"b", 2}}));
  EXPECT_EQ(member(member(rec, "a"), "b"), 2);
  EXPECT_TRUE(member(rec, "n").is_null());
  EXPECT_TRUE(member(rec, "missing").is_null());
  EXPECT_TRUE(member(member(rec, "missing"), "b").is_null());
  EXPECT_TRUE(member(Json::array({1}), "a").is_null());
}

}  // namespace
}  // namespace acars
