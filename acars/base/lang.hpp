// Translations: the pilot's language, the compiled-in tables, and the
// rendering of stored structured texts in that language.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::tracking {
class Said;
}

namespace acars::base {

// One language the program can show: its code and the name the list shows.
struct Language {
  std::string_view code;
  std::string_view name;
  friend bool operator==(const Language&, const Language&) = default;
};

// Every language the program knows, in list order (English first).
inline constexpr std::array<Language, 6> kLanguages{{
    {"en", "English"},
    {"ar", "العربية"},
    {"fr", "Français (Beta)"},
    {"fi", "Suomi (Beta)"},
    {"de", "Deutsch (Beta)"},
    {"it", "Italiano (Beta)"},
}};

// The system the language list is made for; Arabic needs a window that can
// lay text out right to left.
enum class Platform { kWindows = 1, kMacos, kOther };

// The system this build runs on.
Platform this_platform() noexcept;

// A value for a placeholder, kept as the text it is shown as.
class Arg {
 public:
  Arg(std::string_view s) : text_(s) {}
  Arg(const std::string& s) : text_(s) {}
  Arg(const char* s) : text_(s ? s : "") {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Arg(T n) : text_(std::to_string(n)) {}
  Arg(double x);
  // A flag or a single character has no text form of its own here.
  Arg(bool) = delete;
  Arg(char) = delete;
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// Named placeholder values: t(key, {{"name", pilot}, {"n", 3}}).
using Values = std::initializer_list<std::pair<std::string_view, Arg>>;

// One table entry: the English key and its translation.
using Entry = std::pair<std::string_view, std::string_view>;

// The text to show for an English key in the current language; the key
// itself when the table has no entry. Without values the text is returned
// as it stands, braces included.
std::string t(std::string_view key);

// As t(key), then each {name} is replaced by its value in one pass (values
// are never scanned again). A placeholder without a value stays as written
// and is logged once per key (never an error); a value no placeholder names
// is ignored.
std::string t(std::string_view key, Values values);

// A language's whole table in key order; empty for English and for codes
// without a compiled table.
const std::vector<Entry>& texts(std::string_view code);

// The languages that may be chosen on a system, in list order: Arabic only
// on macOS, or on Windows while the web window is in use; a language whose
// table is not compiled in is left out.
std::vector<Language> available(Platform platform, bool web_view);

// The languages that may be chosen now, on this system.
std::vector<Language> available();

// The code to use: the first of the pilot's setting and the site's language
// that is in `list`, else "en". Missing or empty values are skipped.
std::string choose(const std::optional<std::string>& lang,
                   const std::optional<std::string>& site_lang, const std::vector<Language>& list);

// choose() against the languages available now.
std::string choose(const std::optional<std::string>& lang,
                   const std::optional<std::string>& site_lang);

// Makes `code` the current language when it is available now, else English.
void use(std::string_view code);

// The current language code.
std::string_view current() noexcept;

// Whether the current language is written right to left (Arabic).
bool rtl() noexcept;

// Tells the language list whether the web window is in use.
void use_web_view(bool on = true) noexcept;

// The translated word for a crew-centre PIREP state; "filed" for any other
// state or none.
std::string pirep_status(std::string_view state);

// The name to show for a dispatch message's sender: blanks trimmed, an empty
// name as "Dispatch", "Dispatch" and "Norvane" translated, others unchanged.
std::string sender(std::string_view name);

// The text to show for a stored event record: its `said` stored form
// ([template, values], values may nest up to 8 deep) rendered in the current
// language, or its plain `text` (empty when absent) when `said` is missing,
// malformed, too deep, or names a value it lacks. Never throws.
std::string said(const Json& event);

// The stored form [template, values] alone rendered in the current language;
// nothing when it cannot be rendered.
std::optional<std::string> render_said(const Json& stored);

// A structured text rendered in the current language; its English rendering
// when it cannot be. Never throws.
std::string said(const tracking::Said& text);

}  // namespace acars::base
