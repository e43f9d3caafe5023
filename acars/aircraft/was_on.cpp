/*
 * After a filed flight, picks at most one tripped check to ask the pilot about and passes a yes on
 * to the crew centre. The path runs from a settings snapshot through the choice of a question to
 * its saved key, and only then to the prompt. The key built from title and check code links the
 * choosing and the remembering, so both must build it the same way.
 */
#include "acars/aircraft/was_on.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "acars/base/diagnostics.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"

namespace acars::aircraft {

// The code is added after the cut, so a long title cannot push it out; "My  Jet" with
// "beacon_start" gives "my jet|beacon_start".
std::string asked_key(std::string_view title, std::string_view code) {
  return utf8_cut(join(split_whitespace(ascii_lower(title)), " "), 120) + "|" + std::string(code);
}

std::optional<std::string> pick(const base::AppSettings* settings, std::string_view title,
                                const tracking::CheckCounts& checks) {
  if (settings == nullptr || title.empty()) return std::nullopt;
  const Json& asked = acars::member(settings->json(), kAskedKey);
  for (const auto& q : kQuestions) {
    const auto count = checks.count(q.code);
    if (!count || *count <= 0) continue;
    // A question already asked is passed over, so a later tripped check can still get its turn.
    if (asked.is_object() && asked.contains(asked_key(title, q.code))) continue;
    return std::string(q.code);
  }
  return std::nullopt;
}

void remember(base::SettingsStore& settings, std::string_view title, std::string_view code,
              double now_s) {
  const auto now = static_cast<std::int64_t>(std::floor(now_s));
  try {
    settings.update([&](base::AppSettings& rec) {
      std::vector<std::pair<std::string, std::int64_t>> entries;
      const Json& asked = acars::member(rec.json(), kAskedKey);
      const std::string key = asked_key(title, code);
      if (asked.is_object()) {
        for (const auto& [k, v] : asked.items()) {
          if (k == key) continue;
          // An entry without a whole-number time counts as the oldest.
          entries.emplace_back(k, int_value(v).value_or(0));
        }
      }
      // The old entry for this key was left out above, so the key appears once, with its new time.
      entries.emplace_back(key, now);
      std::ranges::stable_sort(entries, {}, &std::pair<std::string, std::int64_t>::second);
      // Sorted oldest first, the surplus is at the front: 61 entries lose the first one.
      if (entries.size() > kMaxAsked)
        entries.erase(entries.begin(),
                      entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - kMaxAsked));
      return rec.set_was_on_asked(entries);
    });
  } catch (const std::exception& e) {
    try {
      base::logger()->warn("Couldn't save the settings: {}", e.what());
    } catch (...) {
    }
  }
}

bool ask(const AskKit& kit, std::string_view title, const tracking::CheckCounts& checks,
         const Json& pirep_id) {
  if (!kit.settings) return false;
  const auto record = kit.settings->snapshot();
  const auto code = pick(record ? &*record : nullptr, title, checks);
  // Leaving before the question is remembered keeps it available for a later flight.
  if (!code || !int_value(pirep_id)) return false;
  const double now = kit.clock ? kit.clock->wall() : SystemClock::shared()->wall();
  remember(*kit.settings, title, *code, now);
  std::string text;
  for (const auto& q : kQuestions)
    if (q.code == *code) text = base::t(q.text);
  const std::vector<Choice> choices = {{"yes", base::t("Yes, it was on"), "primary"},
                                       {"no", base::t("No"), "ghost"},
                                       {"unsure", base::t("Not sure"), "ghost"}};
  if (kit.prompt) {
    // The answer may come after this function has returned, so the callback holds copies rather
    // than references to the arguments.
    kit.prompt(text, choices,
               [api = kit.api, id = pirep_id, check = *code](const std::string& answer) {
                 if (answer != "yes" || !api) return;
                 start_daemon("acars-was-on", [api, id, check] {
                   try {
                     api()->switch_was_on(id, check);
                   } catch (const std::exception&) {
                     // The answer is not sent again.
                   }
                 });
               });
  }
  return true;
}

}  // namespace acars::aircraft
