#include "acars/common/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "acars/common/errors.hpp"

namespace acars {

namespace {

using Names = std::vector<std::pair<std::string, std::size_t>>;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  return n < 0 ? "error " + std::to_string(code)
               : std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
}

struct MatchData {
  explicit MatchData(const pcre2_code* code)
      : md(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (md == nullptr) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* md;
};

}  // namespace

struct Regex::Impl {
  std::string pattern;
  pcre2_code* code = nullptr;
  pcre2_match_context* mctx = nullptr;
  bool jit = false;
  std::size_t groups = 0;
  std::shared_ptr<const Names> names;

  ~Impl() {
    pcre2_match_context_free(mctx);
    pcre2_code_free(code);
  }
};

bool RegexMatch::matched(std::size_t i) const noexcept {
  return i < spans_.size() && spans_[i].first != std::string_view::npos;
}

std::string_view RegexMatch::group(std::size_t i) const noexcept {
  if (!matched(i)) return {};
  return subject_.substr(spans_[i].first, spans_[i].second - spans_[i].first);
}

namespace {

std::size_t group_index(const std::shared_ptr<const Names>& names, std::string_view name,
                        const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  if (!names) return std::string_view::npos;
  // A name may be shared by several groups ((?J) or (?|...)); the one that took part wins.
  std::size_t found = std::string_view::npos;
  for (const auto& [n, idx] : *names) {
    if (n != name) continue;
    if (idx < spans.size() && spans[idx].first != std::string_view::npos) return idx;
    if (found == std::string_view::npos) found = idx;
  }
  return found;
}

}  // namespace

std::string_view RegexMatch::group(std::string_view name) const noexcept {
  return group(group_index(names_, name, spans_));
}

bool RegexMatch::matched(std::string_view name) const noexcept {
  return matched(group_index(names_, name, spans_));
}

std::size_t RegexMatch::start(std::size_t i) const noexcept {
  return matched(i) ? spans_[i].first : std::string_view::npos;
}

std::size_t RegexMatch::end(std::size_t i) const noexcept {
  return matched(i) ? spans_[i].second : std::string_view::npos;
}

Regex::Regex(std::string_view pattern, const RegexOptions& opts) : impl_(std::make_unique<Impl>()) {
  impl_->pattern = std::string(pattern);
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (opts.ignore_case) flags |= PCRE2_CASELESS;
  if (opts.multiline) flags |= PCRE2_MULTILINE;
  if (opts.dot_all) flags |= PCRE2_DOTALL;
  int err = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                              &err, &offset, nullptr);
  if (impl_->code == nullptr) {
    throw BadValue("bad pattern: " + pcre2_message(err) + " at offset " + std::to_string(offset));
  }
  // JIT is an optimisation only: when the platform has none, the interpreter runs.
  impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;
  impl_->mctx = pcre2_match_context_create(nullptr);
  if (impl_->mctx == nullptr) throw std::bad_alloc();
  pcre2_set_match_limit(impl_->mctx, opts.match_limit);
  pcre2_set_depth_limit(impl_->mctx, opts.depth_limit);
  std::uint32_t count = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  impl_->groups = count;
  std::uint32_t name_count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMECOUNT, &name_count);
  if (name_count > 0) {
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMETABLE, &table);
    auto names = std::make_shared<Names>();
    for (std::uint32_t i = 0; i < name_count; ++i) {
      PCRE2_SPTR e = table + i * entry_size;
      std::size_t idx = (static_cast<std::size_t>(e[0]) << 8) | e[1];
      names->emplace_back(reinterpret_cast<const char*>(e + 2), idx);
    }
    impl_->names = std::move(names);
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::group_count() const noexcept { return impl_->groups; }
const std::string& Regex::pattern() const noexcept { return impl_->pattern; }

namespace {

// One match attempt; returns PCRE2's code. The JIT's own small stack may run out on
// long subjects, so such an attempt is repeated by the interpreter under the limits.
int match_once(const pcre2_code* code, pcre2_match_context* mctx, bool jit,
               std::string_view subject, std::size_t pos, std::uint32_t flags,
               pcre2_match_data* md) {
  std::uint32_t f = flags | (jit ? 0 : PCRE2_NO_JIT);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos, f,
                       md, mctx);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos,
                     flags | PCRE2_NO_JIT, md, mctx);
  }
  return rc;
}

}  // namespace

std::optional<RegexMatch> Regex::run(std::string_view subject, std::size_t pos,
                                     std::uint32_t flags) const {
  if (pos > subject.size()) return std::nullopt;
  MatchData data(impl_->code);
  int rc = match_once(impl_->code, impl_->mctx, impl_->jit, subject, pos, flags, data.md);
  // No match, the match or depth limit, invalid UTF-8 in the subject, an offset inside
  // a character: all are "no match", so outside text can never hang or throw here.
  if (rc <= 0) return std::nullopt;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.md);
  RegexMatch m;
  m.subject_ = subject;
  m.names_ = impl_->names;
  m.spans_.resize(impl_->groups + 1, {std::string_view::npos, std::string_view::npos});
  for (std::size_t i = 0; i < static_cast<std::size_t>(rc) && i <= impl_->groups; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.spans_[i] = {ov[2 * i], ov[2 * i + 1]};
  }
  return m;
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t pos) const {
  return run(subject, pos, 0);
}

SearchResult Regex::probe(std::string_view subject) const {
  MatchData data(impl_->code);
  int rc = match_once(impl_->code, impl_->mctx, impl_->jit, subject, 0, 0, data.md);
  if (rc >= 0) return SearchResult::kFound;
  return rc == PCRE2_ERROR_NOMATCH ? SearchResult::kNotFound : SearchResult::kStopped;
}

std::optional<RegexMatch> Regex::match(std::string_view subject, std::size_t pos) const {
  return run(subject, pos, PCRE2_ANCHORED);
}

std::optional<RegexMatch> Regex::fullmatch(std::string_view subject) const {
  return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  std::size_t pos = 0;
  bool after_empty = false;
  while (pos <= subject.size()) {
    // After an empty match, the next one may not be empty at the same place.
    std::optional<RegexMatch> m = after_empty
                                      ? run(subject, pos, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED)
                                      : run(subject, pos, 0);
    if (!m && after_empty) {
      // Step over one character and search normally from there.
      if (pos >= subject.size()) break;
      ++pos;
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80)
        ++pos;
      after_empty = false;
      continue;
    }
    if (!m) break;
    after_empty = m->end() == m->start();
    pos = m->end();
    out.push_back(std::move(*m));
  }
  return out;
}

std::string Regex::sub(std::string_view subject,
                       const std::function<std::string(const RegexMatch&)>& fn) const {
  std::string out;
  std::size_t last = 0;
  for (const auto& m : find_all(subject)) {
    out.append(subject.substr(last, m.start() - last));
    out += fn(m);
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

std::string Regex::sub(std::string_view subject, std::string_view replacement) const {
  MatchData data(impl_->code);
  std::string out(subject.size() + replacement.size() + 64, '\0');
  for (int round = 0; round < 2; ++round) {
    PCRE2_SIZE len = out.size();
    std::uint32_t flags =
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    if (!impl_->jit) flags |= PCRE2_NO_JIT;
    int rc = pcre2_substitute(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                              subject.size(), 0, flags, data.md, impl_->mctx,
                              reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
    if (rc >= 0) {
      out.resize(len);
      return out;
    }
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.assign(len, '\0');  // len now holds the size needed
      continue;
    }
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21)) {
      // Counted as no match, as in search.
      return std::string(subject);
    }
    throw BadValue("bad replacement: " + pcre2_message(rc));
  }
  throw BadValue("bad replacement: result size changed");
}

}  // namespace acars
