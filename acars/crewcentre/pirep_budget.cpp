#include "acars/crewcentre/pirep_budget.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "acars/crewcentre/gzip.hpp"

namespace acars::crewcentre {

std::size_t gzip_size(const Json& record) { return gzip_length(to_text(record)); }

namespace {

// Seconds of a "YYYY-MM-DDTHH:MM:SSZ" stamp (fractions allowed); nullopt otherwise.
std::optional<double> stamp_seconds(const Json& at) {
  if (!at.is_string()) return std::nullopt;
  const std::string& s = at.get_ref<const std::string&>();
  if (s.size() < 20 || s.back() != 'Z' || s[4] != '-' || s[7] != '-' || s[10] != 'T' ||
      s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t len, int& out) {
    out = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
      !num(17, 2, se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  double frac = 0;
  if (s.size() > 20) {
    if (s[19] != '.') return std::nullopt;
    double scale = 0.1;
    for (std::size_t i = 20; i + 1 < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      frac += (s[i] - '0') * scale;
      scale /= 10;
    }
  }
  // Days from the civil date (proleptic Gregorian).
  int yy = y - (mo <= 2);
  int era = (yy >= 0 ? yy : yy - 399) / 400;
  unsigned yoe = static_cast<unsigned>(yy - era * 400);
  unsigned doy =
      (153 * static_cast<unsigned>(mo + (mo > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long long days = static_cast<long long>(era) * 146097 + static_cast<long long>(doe) - 719468;
  return static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + se + frac;
}

const Json& phase_of(const Json& point) { return member(point, "phase"); }

}  // namespace

Json thin_track(const Json& points) {
  constexpr double kKeepEverySeconds = 30;
  Json kept = Json::array();
  if (!points.is_array()) return kept;
  std::optional<double> last_kept;
  bool have_last = false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Json& p = points[i];
    std::optional<double> t =
        p.is_object() && p.contains("at") ? stamp_seconds(p["at"]) : std::nullopt;
    bool keep = i == 0 || phase_of(p) != phase_of(points[i - 1]) || !t ||
                (have_last && !last_kept) || (last_kept && *t - *last_kept >= kKeepEverySeconds);
    if (keep) {
      kept.push_back(p);
      last_kept = t;
      have_last = true;
    }
  }
  std::size_t n = points.size();
  if (kept.size() > n * 3 / 4) {
    kept = Json::array();
    for (std::size_t i = 0; i < n; ++i)
      if (i % 2 == 0 || (i > 0 && phase_of(points[i]) != phase_of(points[i - 1])))
        kept.push_back(points[i]);
  }
  return kept;
}

Json pirep_within_budget(const Json& pirep, std::size_t budget) {
  if (!pirep.is_object()) return pirep;
  auto it = pirep.find("track");
  if (it == pirep.end() || !it->is_array()) return pirep;
  // Each point is written once; every round splices the kept points' texts into
  // the rest of the PIREP, so only the compression is repeated.
  const Json& full = *it;
  std::vector<std::string> point_text;
  point_text.reserve(full.size());
  for (const auto& p : full) point_text.push_back(to_text(p));
  Json shell = pirep;
  shell["track"] = Json::array();
  const std::string shell_text = to_text(shell);
  std::size_t slot = std::string::npos;
  {
    // The empty track's "[]" right after its key; keys are unique in an object.
    std::string key = "\"track\": []";
    std::size_t pos = 0;
    int depth = 0;
    bool in_str = false;
    for (; pos < shell_text.size(); ++pos) {
      char c = shell_text[pos];
      if (in_str) {
        if (c == '\\')
          ++pos;
        else if (c == '"')
          in_str = false;
        continue;
      }
      if (depth == 1 && shell_text.compare(pos, key.size(), key) == 0) {
        slot = pos + key.size() - 2;
        break;
      }
      if (c == '"')
        in_str = true;
      else if (c == '{' || c == '[')
        ++depth;
      else if (c == '}' || c == ']')
        --depth;
    }
  }
  if (slot == std::string::npos) {
    if (gzip_size(pirep) <= budget) return pirep;
  }
  std::vector<std::size_t> kept(full.size());
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
  auto size_of = [&](const std::vector<std::size_t>& idx) {
    if (slot == std::string::npos) {
      Json copy = shell;
      for (std::size_t i : idx) copy["track"].push_back(full[i]);
      return gzip_size(copy);
    }
    std::string text;
    text.reserve(shell_text.size() + idx.size() * 200);
    text.append(shell_text, 0, slot);
    text += '[';
    for (std::size_t k = 0; k < idx.size(); ++k) {
      if (k) text += ", ";
      text += point_text[idx[k]];
    }
    text += ']';
    text.append(shell_text, slot + 2, std::string::npos);
    return gzip_length(text);
  };
  if (slot != std::string::npos && size_of(kept) <= budget) return pirep;
  bool changed = false;
  for (int round = 0; round < 8; ++round) {
    std::size_t n = kept.size();
    std::size_t half = n / 2;
    Json first = Json::array();
    for (std::size_t i = 0; i < half; ++i) {
      Json p = full[kept[i]];
      // The index rides along so that the surviving points can be found again.
      if (p.is_object()) p["\x01i"] = kept[i];
      first.push_back(std::move(p));
    }
    Json thinned = thin_track(first);
    std::vector<std::size_t> next;
    next.reserve(n);
    for (const auto& p : thinned) {
      auto f = p.is_object() ? p.find("\x01i") : p.end();
      if (f != p.end()) {
        next.push_back(f->get<std::size_t>());
      } else {
        // A point that is not an object: find it by position among the non-objects.
        for (std::size_t i = 0; i < half; ++i)
          if (first[i] == p && std::find(next.begin(), next.end(), kept[i]) == next.end()) {
            next.push_back(kept[i]);
            break;
          }
      }
    }
    for (std::size_t i = half; i < n; ++i) next.push_back(kept[i]);
    if (next.size() >= n) break;
    kept = std::move(next);
    changed = true;
    if (size_of(kept) <= budget) break;
  }
  if (!changed) return pirep;
  Json out = pirep;
  Json track = Json::array();
  for (std::size_t i : kept) track.push_back(full[i]);
  out["track"] = std::move(track);
  return out;
}

}  // namespace acars::crewcentre
