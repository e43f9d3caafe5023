/*
 * Turns English texts into the language in use, with the English text itself as the lookup key, so
 * a key without a translation shows unchanged. use() stores a language index that later lookups
 * read, and each language's table is built from compiled arrays the first time it is needed. Two
 * renderers fill placeholders: t() is lenient and leaves an unfilled one visible, while the one
 * behind said() and render_said() is strict and gives nothing on a mismatch. said() then falls
 * back to the plain text stored alongside.
 */
#include "acars/base/lang.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "acars/base/lang_tables.hpp"
#include "acars/common/json.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::base {
namespace {

// Structured texts nest no deeper than this; deeper ones show their plain text.
constexpr int kMaxSaidDepth = 8;

// English must stay first in kLanguages: index 0 means keys are returned as they are and no table
// is loaded.
constexpr std::size_t kEnglish = 0;

// Relaxed order is enough, as only the index itself is shared here; the tables it selects are
// published by call_once.
std::atomic<std::size_t> g_current{kEnglish};
std::atomic<bool> g_web_view{false};

// The lookup holds views and owns no text, so the compiled keys and values must outlive it.
struct Loaded {
  std::once_flag once;
  std::vector<Entry> entries;
  std::unordered_map<std::string_view, std::string_view> lookup;
};

// One slot per entry of LANGUAGES; English's stays empty.
std::array<Loaded, kLanguages.size()> g_tables;

std::optional<std::size_t> language_index(std::string_view code) {
  for (std::size_t i = 0; i < kLanguages.size(); ++i)
    if (kLanguages[i].code == code) return i;
  return std::nullopt;
}

const detail::CompiledTable* compiled(std::string_view code) {
  for (const auto& table : detail::compiled_tables())
    if (table.code == code) return &table;
  return nullptr;
}

// Threads that arrive during the first build wait for it; later calls read the finished slot
// without a lock. A language with no compiled table keeps an empty slot, so its keys show in
// English.
const Loaded& loaded(std::size_t index) {
  Loaded& slot = g_tables[index];
  std::call_once(slot.once, [&] {
    const detail::CompiledTable* table = compiled(kLanguages[index].code);
    if (table == nullptr) return;
    auto keys = detail::compiled_keys();
    // Keys and values pair up by position. Keys past the end of a shorter value list get no entry
    // and fall back to English.
    const std::size_t n = std::min(keys.size(), table->values.size());
    slot.entries.reserve(n);
    slot.lookup.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      slot.entries.emplace_back(keys[i], table->values[i]);
      slot.lookup.emplace(keys[i], table->values[i]);
    }
  });
  return slot;
}

// The result may be a view of `key` itself, so the caller's text must outlive it.
std::string_view translated(std::string_view key) {
  const std::size_t index = g_current.load(std::memory_order_relaxed);
  if (index == kEnglish) return key;
  const Loaded& table = loaded(index);
  auto it = table.lookup.find(key);
  return it == table.lookup.end() ? key : it->second;
}

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The length of "{name}" at text[pos], or 0 when no placeholder starts there.
std::size_t placeholder_at(std::string_view text, std::size_t pos) {
  // The shortest placeholder has three characters, such as "{n}". In "Hi {name}!" at position 3,
  // `end` stops at 8 on the closing brace and the length is 8 - 3 + 1 = 6. "{}", "{1}" and "{a b}"
  // all give 0.
  if (pos + 2 >= text.size() || text[pos] != '{' || !name_start(text[pos + 1])) return 0;
  std::size_t end = pos + 2;
  while (end < text.size() && name_char(text[end])) ++end;
  return end < text.size() && text[end] == '}' ? end - pos + 1 : 0;
}

// Remembers the key alone, so a text with two unfilled placeholders logs just the first one met.
void log_missing_once(std::string_view key, std::string_view name) {
  static std::mutex mutex;
  static std::unordered_set<std::string> logged;
  std::string id(key);
  {
    // The lock covers only the set, so slow logging doesn't hold up other threads.
    std::lock_guard lock(mutex);
    if (!logged.insert(id).second) return;
  }
  try {
    // The doubled braces print as literal ones: a name "n" shows as {n}.
    spdlog::warn("translation: no value for {{{}}} in \"{}\"", name, key);
  } catch (...) {
    // A failing log must not take the text down with it.
  }
}

// The text of one stored value, or nothing when it is of a kind a
// structured text cannot hold.
std::optional<std::string> render_stored(const Json& stored, int depth);

// Floats go through float_repr just as in Arg, so both renderers write them alike. An array is a
// nested structured text one level deeper; booleans, null and objects give nothing, which fails
// the whole text.
std::optional<std::string> value_text(const Json& value, int depth) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) return float_repr(value.get<double>());
  if (value.is_array()) return render_stored(value, depth + 1);
  return std::nullopt;
}

// A stored text is a pair of key and values: ["{n} ft", {"n": 500}] gives "500 ft" in English. The
// key is translated now, so old records follow the language in use. Callers start at depth 1, so
// eight levels render and a ninth makes the outermost text fail too. Values the text doesn't use
// are ignored.
std::optional<std::string> render_stored(const Json& stored, int depth) {
  if (depth > kMaxSaidDepth) return std::nullopt;
  if (!stored.is_array() || stored.size() != 2 || !stored[0].is_string() || !stored[1].is_object())
    return std::nullopt;
  const std::string& key = stored[0].get_ref<const std::string&>();
  const Json& values = stored[1];
  const std::string_view text = translated(key);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '}') return std::nullopt;  // a lone closing brace is malformed
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t len = placeholder_at(text, i);
    // There is no escape for braces, so an opening one that starts no placeholder rejects the
    // text.
    if (len == 0) return std::nullopt;
    const std::string name(text.substr(i + 1, len - 2));
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    auto piece = value_text(*it, depth);
    if (!piece) return std::nullopt;
    out += *piece;
    i += len;
  }
  return out;
}

const std::vector<Entry>& no_entries() {
  static const std::vector<Entry> kEmpty;
  return kEmpty;
}

}  // namespace

Platform this_platform() noexcept {
#if defined(_WIN32)
  return Platform::kWindows;
#elif defined(__APPLE__)
  return Platform::kMacos;
#else
  return Platform::kOther;
#endif
}

Arg::Arg(double x) : text_(float_repr(x)) {}

std::string t(std::string_view key) { return std::string(translated(key)); }

std::string t(std::string_view key, Values values) {
  const std::string_view text = translated(key);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    // Unlike in render_stored, a brace that starts no placeholder is copied as an ordinary
    // character.
    const std::size_t len = text[i] == '{' ? placeholder_at(text, i) : 0;
    if (len == 0) {
      out += text[i++];
      continue;
    }
    const std::string_view name = text.substr(i + 1, len - 2);
    auto it =
        std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    if (it != values.end()) {
      out += it->second.text();
    } else {
      out.append(text.substr(i, len));
      log_missing_once(key, name);
    }
    // The scan moves on in the source text only, so braces inside an inserted value are never
    // expanded.
    i += len;
  }
  return out;
}

// The reference stays valid for the rest of the run, because a built table isn't changed again.
// English and unknown codes share one empty list.
const std::vector<Entry>& texts(std::string_view code) {
  auto index = language_index(code);
  if (!index || *index == kEnglish) return no_entries();
  return loaded(*index).entries;
}

std::vector<Language> available(Platform platform, bool web_view) {
  const bool arabic = platform == Platform::kMacos || (platform == Platform::kWindows && web_view);
  std::vector<Language> out;
  for (const Language& lang : kLanguages) {
    if (lang.code == "ar" && !arabic) continue;
    // English needs no table, since its keys are its texts.
    if (lang.code != "en" && compiled(lang.code) == nullptr) continue;
    out.push_back(lang);
  }
  return out;
}

std::vector<Language> available() {
  return available(this_platform(), g_web_view.load(std::memory_order_relaxed));
}

std::string choose(const std::optional<std::string>& lang,
                   const std::optional<std::string>& site_lang, const std::vector<Language>& list) {
  // Codes must match exactly, and a wanted language missing from the list passes the turn on: with
  // only "en" and "de" offered, "ar" and then "de" gives "de".
  for (const auto* wanted : {&lang, &site_lang}) {
    if (!*wanted || (*wanted)->empty()) continue;
    for (const Language& l : list)
      if (l.code == **wanted) return std::string(l.code);
  }
  return "en";
}

std::string choose(const std::optional<std::string>& lang,
                   const std::optional<std::string>& site_lang) {
  return choose(lang, site_lang, available());
}

// Only an offered language can be chosen; other codes switch to English. On Windows
// use_web_view(true) must therefore come before use("ar").
void use(std::string_view code) {
  std::size_t index = kEnglish;
  for (const Language& l : available())
    if (l.code == code) index = *language_index(code);
  g_current.store(index, std::memory_order_relaxed);
}

std::string_view current() noexcept {
  return kLanguages[g_current.load(std::memory_order_relaxed)].code;
}

bool rtl() noexcept { return current() == "ar"; }

// Affects later available() and use() calls; the language already in use stays.
void use_web_view(bool on) noexcept { g_web_view.store(on, std::memory_order_relaxed); }

std::string pirep_status(std::string_view state) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kWords{{
      {"pending", "pending"},
      {"accepted", "accepted"},
      {"rejected", "rejected"},
      {"complete", "complete"},
      {"needs_reply", "waiting for your reply"},
      {"scoring", "scoring…"},
      {"invalidated", "invalidated"},
  }};
  for (const auto& [code, word] : kWords)
    if (code == state) return t(word);
  // States not in the table, including an empty one, show as "filed".
  return t("filed");
}

std::string sender(std::string_view name) {
  const auto first = name.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return t("Dispatch");
  // A non-blank character is known to exist here, so the last one is found too: "  Dispatch\n"
  // gives 9 - 2 + 1 = 8 characters.
  name = name.substr(first, name.find_last_not_of(" \t\r\n\f\v") - first + 1);
  // Just these two names are translated; another sender's name stays as written even if it equals
  // a key.
  if (name == "Dispatch" || name == "Norvane") return t(name);
  return std::string(name);
}

std::optional<std::string> render_said(const Json& stored) {
  try {
    return render_stored(stored, 1);
  } catch (...) {
    return std::nullopt;
  }
}

std::string said(const Json& event) {
  try {
    if (!event.is_object()) return {};
    if (auto it = event.find("said"); it != event.end()) {
      // A malformed `said` isn't an error: control falls through to the plain `text`, and to an
      // empty string without one.
      if (auto text = render_stored(*it, 1)) return *std::move(text);
    }
    if (auto it = event.find("text"); it != event.end() && it->is_string())
      return it->get<std::string>();
  } catch (...) {
    // Only allocation can fail here; the event then shows nothing.
  }
  return {};
}

std::string said(const tracking::Said& text) {
  try {
    // Rendering the saved form follows the current language; str() is the fallback when that form
    // can't be rendered.
    if (auto shown = render_stored(text.saved(), 1)) return *std::move(shown);
    return text.str();
  } catch (...) {
    return {};
  }
}

}  // namespace acars::base
