#pragma once
// The one record type for everything that crosses the network or the disk,
// with typed field readers and the one JSON text form the program writes and reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace acars {

using Json = nlohmann::ordered_json;

// A whole number (signed or unsigned); a boolean is never one.
bool is_int(const Json& v) noexcept;
// A whole number or a real; a boolean is never a number.
bool is_number(const Json& v) noexcept;
// A real (floating-point) value, finite or not.
bool is_real(const Json& v) noexcept;
// A boolean.
bool is_bool(const Json& v) noexcept;
// A string.
bool is_string(const Json& v) noexcept;

// The whole number of a value that is one fitting int64 (reals and booleans refused).
std::optional<std::int64_t> int_value(const Json& v) noexcept;
// The whole number at `key` of object `obj`; nullopt when `obj` is not an object,
// the key is missing, or the value is not a whole number fitting int64 (reals and booleans
// refused).
std::optional<std::int64_t> opt_int(const Json& obj, std::string_view key);
// Any number at `key` as a double (whole numbers widen); nullopt when missing, not a number or a
// boolean.
std::optional<double> opt_real(const Json& obj, std::string_view key);
// The boolean at `key`; nullopt when missing or not a boolean.
std::optional<bool> opt_bool(const Json& obj, std::string_view key);
// The string at `key`; nullopt when missing or not a string.
std::optional<std::string> opt_string(const Json& obj, std::string_view key);
// The value at `key` of object `obj`; null when `obj` is not an object or lacks the key.
const Json& member(const Json& obj, std::string_view key);

// opt_int with a default for a missing or wrongly typed value.
std::int64_t get_int(const Json& obj, std::string_view key, std::int64_t fallback);
// opt_real with a default for a missing or wrongly typed value.
double get_real(const Json& obj, std::string_view key, double fallback);
// opt_bool with a default for a missing or wrongly typed value.
bool get_bool(const Json& obj, std::string_view key, bool fallback);
// opt_string with a default for a missing or wrongly typed value.
std::string get_string(const Json& obj, std::string_view key, std::string_view fallback);

// Options of `to_text`; the defaults give the form every record on the wire and on disk has.
struct DumpOptions {
  // ", " and ": " when false (the default), "," and ":" when true.
  bool compact = false;
  // Non-ASCII as \uXXXX (surrogate pairs above U+FFFF); raw UTF-8 when false.
  bool ensure_ascii = true;
  // NaN / Infinity / -Infinity literals; when false such a value throws BadValue.
  bool allow_nan = true;
  // Each item on its own line, this many blanks deeper per level ("," ending an item's
  // line, an empty array or object kept as "[]" or "{}"); nullopt: all on one line.
  std::optional<int> indent = std::nullopt;
};

// The JSON text of `v`: keys in their order, reals as float_repr writes them ("1.0",
// "1e-05", "1e+16"), non-finite reals as NaN, Infinity and -Infinity; throws BadValue
// for a non-finite real when !allow_nan and for a string that is not valid UTF-8,
// WrongType for a binary value.
std::string to_text(const Json& v, const DumpOptions& opts = {});
// to_text of `v` appended to `out`, for a text written from many parts in one buffer. On a
// failure `out` may hold part of the value.
void append_text(std::string& out, const Json& v, const DumpOptions& opts = {});
// to_text of the text `s` (quoted and escaped) appended to `out`; throws as to_text does.
void append_string(std::string& out, std::string_view s, const DumpOptions& opts = {});

// JSON text written piece by piece, byte for byte as to_text writes the same record: for a
// record too large to build as a Json first. In a map, key() comes before each value. Throws
// as to_text does (BadValue, WrongType), leaving `out` with the text up to the failure.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, const DumpOptions& opts = {});

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  // A whole value.
  void value(const Json& v);
  void real(double x);
  void whole(std::int64_t n);
  void flag(bool b);
  void text(std::string_view s);
  void null();

 private:
  // The separator and line break before a value in a list.
  void item();

  std::string& out_;
  DumpOptions opts_;
  std::string_view item_sep_, key_sep_;
  // For each open list or map, whether it has an item yet (bytes: read for every item).
  std::vector<unsigned char> open_;
  bool after_key_ = false;
};

// A record value's truth: false for null, false, 0, an empty text, list or object.
bool truthy(const Json& value);

// What plain_text shows for a value that has no text of its own.
struct PlainForm {
  // What null (and so a missing member) shows as.
  std::string_view null_text = {};
  // Only texts and numbers are shown: a flag, list or record then shows as null_text.
  bool texts_and_numbers = false;
};

// A record value as a pilot reads it: a text as it is, null as null_text, anything else in its
// JSON form with raw UTF-8.
std::string plain_text(const Json& v, const PlainForm& form = {});

// The shortest round-trip float text: the fewest digits that read back as the same double,
// in exponent form ("1e-05", "1.5e+16") for exponents below -4 or from 16 on, with ".0" on
// whole values ("3.0", "-0.0"); "nan", "inf", "-inf".
std::string float_repr(double x);

// The deepest nesting `parse_json` accepts.
inline constexpr int kMaxJsonDepth = 512;

// Parses one JSON text, NaN, Infinity and -Infinity included, integers beyond 64 bits as
// the nearest real (a repeated key keeps its first place and its last value; a lone \uD800
// escape becomes U+FFFD); throws BadValue "<what>: line L column C (char N)" on bad
// input, invalid UTF-8 or nesting deeper than max_depth.
Json parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace acars
