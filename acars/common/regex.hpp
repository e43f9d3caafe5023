#pragma once
// PCRE2 behind a small wrapper: compile once (UTF + UCP, JIT when available), match
// from any thread, and a match limit so that outside text can never hang a thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace acars {

// Compile flags of a Regex.
struct RegexOptions {
  bool ignore_case = false;
  // "^" and "$" match at line breaks.
  bool multiline = false;
  // "." also matches a line break.
  bool dot_all = false;
  // Limit of backtracking steps per match; hitting it counts as no match.
  std::uint32_t match_limit = 1'000'000;
  // Limit of backtracking memory depth per match.
  std::uint32_t depth_limit = 10'000;
};

// The result of one successful match: group 0 is the whole match.
class RegexMatch {
 public:
  // Number of groups including group 0.
  std::size_t size() const noexcept { return spans_.size(); }
  // Whether group `i` took part in the match.
  bool matched(std::size_t i) const noexcept;
  // The text of group `i` ("" when it did not take part or i is out of range).
  std::string_view group(std::size_t i = 0) const noexcept;
  // The text of the named group; "" when it did not take part or the name is unknown.
  std::string_view group(std::string_view name) const noexcept;
  // Whether the named group exists and took part.
  bool matched(std::string_view name) const noexcept;
  // Start offset (bytes) of group `i` in the subject; npos when not matched.
  std::size_t start(std::size_t i = 0) const noexcept;
  // End offset (bytes) of group `i`; npos when not matched.
  std::size_t end(std::size_t i = 0) const noexcept;

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::shared_ptr<const std::vector<std::pair<std::string, std::size_t>>> names_;
};

// How one search ended; a limit or a subject that is not UTF-8 stops it.
enum class SearchResult : std::uint8_t { kFound = 1, kNotFound, kStopped };

// One compiled pattern; immutable after construction, so one instance serves many threads.
class Regex {
 public:
  // Compiles `pattern` (UTF-8); throws BadValue "... at offset N" on a bad pattern.
  explicit Regex(std::string_view pattern, const RegexOptions& opts = {});
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match anywhere in `subject` from byte `pos`.
  std::optional<RegexMatch> search(std::string_view subject, std::size_t pos = 0) const;
  // A match that starts at byte `pos`.
  std::optional<RegexMatch> match(std::string_view subject, std::size_t pos = 0) const;
  // A match covering the whole of `subject`.
  std::optional<RegexMatch> fullmatch(std::string_view subject) const;
  // Whether search finds anything.
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  // Whether search finds anything, telling a search that a limit stopped from one that
  // found nothing.
  SearchResult probe(std::string_view subject) const;
  // Every non-overlapping match, left to right.
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // `subject` with every match replaced by `replacement`, in which $1 / ${name} / $$ are
  // expanded (PCRE2 substitute syntax); throws BadValue on a bad replacement.
  std::string sub(std::string_view subject, std::string_view replacement) const;
  // `subject` with every match replaced by fn(match).
  std::string sub(std::string_view subject,
                  const std::function<std::string(const RegexMatch&)>& fn) const;
  // Number of capture groups (not counting group 0).
  std::size_t group_count() const noexcept;
  // The pattern text as compiled.
  const std::string& pattern() const noexcept;

 private:
  struct Impl;
  std::optional<RegexMatch> run(std::string_view subject, std::size_t pos,
                                std::uint32_t flags) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace acars
