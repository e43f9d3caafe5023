#include "acars/common/json.hpp"

#include <locale.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"

namespace acars {

bool is_int(const Json& v) noexcept { return v.is_number_integer(); }
bool is_number(const Json& v) noexcept { return v.is_number(); }
bool is_real(const Json& v) noexcept { return v.is_number_float(); }
bool is_bool(const Json& v) noexcept { return v.is_boolean(); }
bool is_string(const Json& v) noexcept { return v.is_string(); }

namespace {

const Json* field(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::int64_t> int_value(const Json& v) noexcept {
  // The stored number itself, by the pointer access that cannot throw.
  if (const auto* u = v.get_ptr<const Json::number_unsigned_t*>()) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(*u);
  }
  if (const auto* i = v.get_ptr<const Json::number_integer_t*>()) return *i;
  return std::nullopt;
}

std::optional<std::int64_t> opt_int(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (v == nullptr) return std::nullopt;
  return int_value(*v);
}

std::optional<double> opt_real(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<bool> opt_bool(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> opt_string(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

const Json& member(const Json& obj, std::string_view key) {
  static const Json kNone;
  const Json* v = field(obj, key);
  return v == nullptr ? kNone : *v;
}

std::int64_t get_int(const Json& obj, std::string_view key, std::int64_t fallback) {
  return opt_int(obj, key).value_or(fallback);
}
double get_real(const Json& obj, std::string_view key, double fallback) {
  return opt_real(obj, key).value_or(fallback);
}
bool get_bool(const Json& obj, std::string_view key, bool fallback) {
  return opt_bool(obj, key).value_or(fallback);
}
std::string get_string(const Json& obj, std::string_view key, std::string_view fallback) {
  auto s = opt_string(obj, key);
  return s ? std::move(*s) : std::string(fallback);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// The decimal text of a whole number, appended.
template <class Int>
void append_int(std::string& out, Int v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// float_repr of x when it is one of the short decimals the savers write most (positions to 5
// decimals, angles to 1): at most 6 decimals, from 0.0001 up to 1e9. For the fewest decimals k
// with which m / 10^k gives x back, m has at most 15 digits, so no other decimal as short lies
// within x's rounding interval: these are the shortest digits, as to_chars finds them. Below
// 2^50 the rounded product x * 10^k lies within 1/4 of any such m, so m is its nearest whole.
bool append_short_decimal(std::string& out, double x) {
  static constexpr std::array<double, 7> kScale = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  const double a = std::fabs(x);
  if (!(a >= 1e-4 && a < 1e9)) return false;
  for (std::size_t k = 0; k < kScale.size(); ++k) {
    const double m = std::nearbyint(a * kScale[k]);
    if (m / kScale[k] != a) continue;
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(m));
    const auto n = static_cast<std::size_t>(res.ptr - digits);
    if (x < 0) out += '-';
    if (k == 0) {
      out.append(digits, n);
      out += ".0";
    } else if (n > k) {
      out.append(digits, n - k);
      out += '.';
      out.append(digits + (n - k), k);
    } else {
      out += "0.";
      out.append(k - n, '0');
      out.append(digits, n);
    }
    return true;
  }
  return false;
}

// float_repr of a finite x, appended without a string of its own (the savers write many).
void append_float(std::string& out, double x) {
  if (append_short_decimal(out, x)) return;
  // Shortest round-trip digits in scientific form, then laid out as float_repr promises.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const char* p = buf;
  const char* const end = res.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  const char* const e = std::find(p, end, 'e');
  char digits[32];
  std::size_t n = 0;
  for (const char* q = p; q < e; ++q)
    if (*q != '.') digits[n++] = *q;
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exp);
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    append_int(out, a);
    return;
  }
  if (exp >= 0) {
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (n <= int_len) {
      out.append(digits, n);
      out.append(int_len - n, '0');
      out += ".0";
    } else {
      out.append(digits, int_len);
      out += '.';
      out.append(digits + int_len, n - int_len);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, n);
  }
}

}  // namespace

std::string float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::string out;
  append_float(out, x);
  return out;
}

namespace {

const char kHex[] = "0123456789abcdef";

void put_u(std::string& out, unsigned v) {
  out += "\\u";
  out += kHex[(v >> 12) & 0xF];
  out += kHex[(v >> 8) & 0xF];
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// Printable ASCII written as it stands, so a run of them is appended at once; DEL too when
// the text may stay raw. One table per mode: the savers write megabytes of text.
using PlainTable = std::array<bool, 256>;
constexpr PlainTable plain_table(bool ascii) {
  PlainTable t{};
  for (unsigned c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && !(ascii && c == 0x7F);
  return t;
}
constexpr PlainTable kPlainAscii = plain_table(true), kPlainRaw = plain_table(false);

void dump_string(std::string& out, std::string_view s, bool ascii) {
  const PlainTable& plain = ascii ? kPlainAscii : kPlainRaw;
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    std::size_t run = i;
    while (run < s.size() && plain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          // The ASCII mode escapes everything outside ' '..'~', DEL included.
          if (c < 0x20 || (ascii && c == 0x7F)) {
            put_u(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = utf8_decode(s, i, cp);
    if (n == 0) throw BadValue("string is not valid UTF-8 at byte " + std::to_string(i));
    if (!ascii) {
      out.append(s.data() + i, n);
    } else if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      put_u(out, 0xD800 | static_cast<unsigned>(v >> 10));
      put_u(out, 0xDC00 | static_cast<unsigned>(v & 0x3FF));
    } else {
      put_u(out, static_cast<unsigned>(cp));
    }
    i += n;
  }
  out += '"';
}

void dump_real(std::string& out, double x, const DumpOptions& o) {
  if (!std::isfinite(x)) {
    if (!o.allow_nan) throw BadValue("Out of range float values are not JSON compliant");
    out += std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity");
  } else {
    append_float(out, x);
  }
}

// Before an item at `depth` (or a closing bracket at depth - 1): a line break and its blanks.
void new_line(std::string& out, const DumpOptions& o, int depth) {
  if (!o.indent) return;
  out += '\n';
  out.append(static_cast<std::size_t>(std::max(0, *o.indent * depth)), ' ');
}

void dump_value(std::string& out, const Json& v, const DumpOptions& o, int depth) {
  const std::string_view item_sep = o.compact || o.indent ? "," : ", ";
  const std::string_view key_sep = o.compact ? ":" : ": ";
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    // The stored values read in place: get<> converts through a type switch of its own.
    case Json::value_t::boolean:
      out += *v.get_ptr<const Json::boolean_t*>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      append_int(out, *v.get_ptr<const Json::number_integer_t*>());
      break;
    case Json::value_t::number_unsigned:
      append_int(out, *v.get_ptr<const Json::number_unsigned_t*>());
      break;
    case Json::value_t::number_float:
      dump_real(out, *v.get_ptr<const Json::number_float_t*>(), o);
      break;
    case Json::value_t::string:
      dump_string(out, v.get_ref<const std::string&>(), o.ensure_ascii);
      break;
    // The containers walked directly: the library's iterators and items() build more per item.
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_ref<const Json::array_t&>()) {
        if (!first) out += item_sep;
        first = false;
        new_line(out, o, depth + 1);
        dump_value(out, e, o, depth + 1);
      }
      if (!v.empty()) new_line(out, o, depth);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.get_ref<const Json::object_t&>()) {
        if (!first) out += item_sep;
        first = false;
        new_line(out, o, depth + 1);
        dump_string(out, k, o.ensure_ascii);
        out += key_sep;
        dump_value(out, e, o, depth + 1);
      }
      if (!v.empty()) new_line(out, o, depth);
      out += '}';
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      throw WrongType("value is not JSON serializable");
  }
}

}  // namespace

std::string to_text(const Json& v, const DumpOptions& opts) {
  std::string out;
  dump_value(out, v, opts, 0);
  return out;
}

JsonWriter::JsonWriter(std::string& out, const DumpOptions& opts)
    : out_(out),
      opts_(opts),
      item_sep_(opts.compact || opts.indent ? "," : ", "),
      key_sep_(opts.compact ? ":" : ": ") {
  open_.reserve(8);
}

void JsonWriter::item() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  if (open_.back() != 0) out_ += item_sep_;
  open_.back() = 1;
  if (opts_.indent) new_line(out_, opts_, static_cast<int>(open_.size()));
}

void JsonWriter::begin_object() {
  item();
  out_ += '{';
  open_.push_back(0);
}

void JsonWriter::begin_array() {
  item();
  out_ += '[';
  open_.push_back(0);
}

void JsonWriter::end_object() {
  const bool any = open_.back() != 0;
  open_.pop_back();
  if (any) new_line(out_, opts_, static_cast<int>(open_.size()));
  out_ += '}';
}

void JsonWriter::end_array() {
  const bool any = open_.back() != 0;
  open_.pop_back();
  if (any) new_line(out_, opts_, static_cast<int>(open_.size()));
  out_ += ']';
}

void JsonWriter::key(std::string_view k) {
  item();
  dump_string(out_, k, opts_.ensure_ascii);
  out_ += key_sep_;
  after_key_ = true;
}

void JsonWriter::value(const Json& v) {
  item();
  dump_value(out_, v, opts_, static_cast<int>(open_.size()));
}

void JsonWriter::real(double x) {
  item();
  dump_real(out_, x, opts_);
}

void JsonWriter::whole(std::int64_t n) {
  item();
  append_int(out_, n);
}

void JsonWriter::flag(bool b) {
  item();
  out_ += b ? "true" : "false";
}

void JsonWriter::text(std::string_view s) {
  item();
  dump_string(out_, s, opts_.ensure_ascii);
}

void JsonWriter::null() {
  item();
  out_ += "null";
}

void append_text(std::string& out, const Json& v, const DumpOptions& opts) {
  dump_value(out, v, opts, 0);
}

void append_string(std::string& out, std::string_view s, const DumpOptions& opts) {
  dump_string(out, s, opts.ensure_ascii);
}

bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

std::string plain_text(const Json& v, const PlainForm& form) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null() || (form.texts_and_numbers && !v.is_number())) return std::string(form.null_text);
  return to_text(v, {.ensure_ascii = false});
}

// ---------------------------------------------------------------------------
// Reading: a small recursive-descent parser, because the library's own lexer
// refuses the NaN / Infinity literals.

namespace {

class Parser {
 public:
  Parser(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

  Json run() {
    skip_ws();
    Json v = value(0);
    skip_ws();
    if (i_ != s_.size()) fail("Extra data");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what, std::size_t at) const {
    std::size_t line = 1, col = 1;
    for (std::size_t k = 0; k < at && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    throw BadValue(what + ": line " + std::to_string(line) + " column " + std::to_string(col) +
                   " (char " + std::to_string(at) + ")");
  }
  [[noreturn]] void fail(const std::string& what) const { fail(what, i_); }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) == word) {
      i_ += word.size();
      return true;
    }
    return false;
  }

  Json value(int depth) {
    if (i_ >= s_.size()) fail("Expecting value");
    char c = s_[i_];
    switch (c) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return Json(string());
      case 'n':
        if (literal("null")) return Json(nullptr);
        break;
      case 't':
        if (literal("true")) return Json(true);
        break;
      case 'f':
        if (literal("false")) return Json(false);
        break;
      case 'N':
        if (literal("NaN")) return Json(std::numeric_limits<double>::quiet_NaN());
        break;
      case 'I':
        if (literal("Infinity")) return Json(std::numeric_limits<double>::infinity());
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
    }
    fail("Expecting value");
  }

  void enter(int depth) {
    if (depth > max_depth_) fail("Nesting deeper than " + std::to_string(max_depth_));
  }

  // Steps over `c` when it comes next.
  bool eat(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }

  Json object(int depth) {
    enter(depth);
    ++i_;
    Json obj = Json::object();
    skip_ws();
    if (eat('}')) return obj;
    for (;;) {
      if (i_ >= s_.size() || s_[i_] != '"')
        fail("Expecting property name enclosed in double quotes");
      std::string key = string();
      skip_ws();
      if (!eat(':')) fail("Expecting ':' delimiter");
      skip_ws();
      // A repeated key keeps its first place and takes the last value.
      obj[key] = value(depth);
      skip_ws();
      if (eat(',')) {
        skip_ws();
        continue;
      }
      if (eat('}')) return obj;
      fail("Expecting ',' delimiter");
    }
  }

  Json array(int depth) {
    enter(depth);
    ++i_;
    Json arr = Json::array();
    skip_ws();
    if (eat(']')) return arr;
    for (;;) {
      skip_ws();
      arr.push_back(value(depth));
      skip_ws();
      if (eat(',')) continue;
      if (eat(']')) return arr;
      fail("Expecting ',' delimiter");
    }
  }

  unsigned hex4(std::size_t at) {
    if (at + 4 > s_.size()) fail("Invalid \\uXXXX escape", at - 1);
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = s_[at + k];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        fail("Invalid \\uXXXX escape", at - 1);
    }
    return v;
  }

  std::string string() {
    std::size_t start = i_;
    ++i_;
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("Unterminated string starting at", start);
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) fail("Invalid control character at");
      if (c == '\\') {
        if (i_ + 1 >= s_.size()) fail("Unterminated string starting at", start);
        char e = s_[i_ + 1];
        i_ += 2;
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            char32_t cp = hex4(i_);
            i_ += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 6 <= s_.size() && s_[i_] == '\\' &&
                s_[i_ + 1] == 'u') {
              unsigned lo = hex4(i_ + 2);
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i_ += 6;
              }
            }
            // A lone surrogate has no UTF-8 form; it becomes U+FFFD.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            utf8_append(out, cp);
            break;
          }
          default:
            fail("Invalid \\escape", i_ - 2);
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      char32_t cp = 0;
      std::size_t n = utf8_decode(s_, i_, cp);
      if (n == 0) fail("Invalid UTF-8 at");
      out.append(s_, i_, n);
      i_ += n;
    }
  }

  Json number() {
    std::size_t start = i_;
    if (s_[i_] == '-') {
      ++i_;
      if (literal("Infinity")) return Json(-std::numeric_limits<double>::infinity());
    }
    auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (!digit()) fail("Expecting value", start);
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    bool is_float = false;
    if (i_ + 1 < s_.size() && s_[i_] == '.' && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') {
      is_float = true;
      ++i_;
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      std::size_t save = i_;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digit()) {
        is_float = true;
        while (digit()) ++i_;
      } else {
        i_ = save;  // "1e" is the number 1 followed by extra data
      }
    }
    std::string_view tok = s_.substr(start, i_ - start);
    if (!is_float) {
      std::int64_t v = 0;
      auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
      if (r.ec == std::errc() && r.ptr == tok.data() + tok.size()) return Json(v);
      std::uint64_t u = 0;
      r = std::from_chars(tok.data(), tok.data() + tok.size(), u);
      if (r.ec == std::errc() && r.ptr == tok.data() + tok.size()) return Json(u);
      // Wider than 64 bits: kept as the nearest real.
    }
    double d = 0;
    auto r = std::from_chars(tok.data(), tok.data() + tok.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars leaves the value untouched on overflow and underflow; strtod in the
      // C locale gives the correctly rounded answer (infinity, or zero / a subnormal).
      static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
      std::string copy(tok);
      d = strtod_l(copy.c_str(), nullptr, c_locale);
    } else if (r.ec != std::errc()) {
      fail("Expecting value", start);
    }
    return Json(d);
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int max_depth_;
};

}  // namespace

Json parse_json(std::string_view text, int max_depth) { return Parser(text, max_depth).run(); }

}  // namespace acars
