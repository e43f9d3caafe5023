#include "acars/crewcentre/pirep_budget.hpp"

#include <algorithm>
#include <atomic>
#include <future>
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

// The track's points with what the thinning reads of them worked out once.
class TrackIndex {
 public:
  explicit TrackIndex(const Json& points) : points_(points) {
    seconds_.reserve(points.size());
    for (const auto& p : points)
      seconds_.push_back(p.is_object() && p.contains("at") ? stamp_seconds(p["at"]) : std::nullopt);
  }

  // thin_track of the points at `idx` (in order), as their indexes.
  std::vector<std::size_t> thin(const std::vector<std::size_t>& idx) const {
    constexpr double kKeepEveryS = 30;
    std::vector<std::size_t> kept;
    std::optional<double> last_kept;
    bool have_last = false;
    for (std::size_t k = 0; k < idx.size(); ++k) {
      const std::optional<double>& t = seconds_[idx[k]];
      bool keep = k == 0 || changes_phase(idx, k) || !t || (have_last && !last_kept) ||
                  (last_kept && *t - *last_kept >= kKeepEveryS);
      if (keep) {
        kept.push_back(idx[k]);
        last_kept = t;
        have_last = true;
      }
    }
    const std::size_t n = idx.size();
    if (kept.size() > n * 3 / 4) {
      kept.clear();
      for (std::size_t k = 0; k < n; ++k)
        if (k % 2 == 0 || (k > 0 && changes_phase(idx, k))) kept.push_back(idx[k]);
    }
    return kept;
  }

  // One round of the budget: the older half of `kept` thinned, the newer half as it is.
  std::vector<std::size_t> round(const std::vector<std::size_t>& kept) const {
    const std::size_t half = kept.size() / 2;
    const std::vector<std::size_t> first(kept.begin(), kept.begin() + half);
    std::vector<std::size_t> next;
    next.reserve(kept.size());
    for (std::size_t i : thin(first)) {
      if (points_[i].is_object()) {
        next.push_back(i);
        continue;
      }
      // A point that is not an object is known by its value: the first equal one not yet taken.
      for (std::size_t j : first)
        if (points_[j] == points_[i] && std::find(next.begin(), next.end(), j) == next.end()) {
          next.push_back(j);
          break;
        }
    }
    next.insert(next.end(), kept.begin() + half, kept.end());
    return next;
  }

 private:
  bool changes_phase(const std::vector<std::size_t>& idx, std::size_t k) const {
    return phase_of(points_[idx[k]]) != phase_of(points_[idx[k - 1]]);
  }

  const Json& points_;
  std::vector<std::optional<double>> seconds_;
};

// The PIREP's text with a chosen track: the text of the PIREP with an empty track, the place
// of that "[]", and each point's text.
class PirepText {
 public:
  PirepText(const Json& pirep, const Json& track) {
    Json shell = Json::object();
    for (auto it = pirep.begin(); it != pirep.end(); ++it)
      shell[it.key()] = it.key() == "track" ? Json::array() : *it;
    shell_ = to_text(shell);
    slot_ = track_slot(shell_);
    if (slot_ == std::string::npos) return;
    points_.reserve(track.size());
    for (const auto& p : track) points_.push_back(to_text(p));
  }

  bool usable() const noexcept { return slot_ != std::string::npos; }

  std::string with(const std::vector<std::size_t>& idx) const {
    std::size_t length = shell_.size();
    for (std::size_t i : idx) length += points_[i].size() + 2;
    std::string text;
    text.reserve(length);
    text.append(shell_, 0, slot_);
    text += '[';
    for (std::size_t k = 0; k < idx.size(); ++k) {
      if (k) text += ", ";
      text += points_[idx[k]];
    }
    text += ']';
    text.append(shell_, slot_ + 2, std::string::npos);
    return text;
  }

 private:
  // Where the empty track's "[]" starts, right after its key at the top level (keys are unique
  // in an object); npos when not found.
  static std::size_t track_slot(const std::string& text) {
    const std::string key = "\"track\": []";
    int depth = 0;
    bool in_str = false;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      char c = text[pos];
      if (in_str) {
        if (c == '\\')
          ++pos;
        else if (c == '"')
          in_str = false;
        continue;
      }
      if (depth == 1 && text.compare(pos, key.size(), key) == 0) return pos + key.size() - 2;
      if (c == '"')
        in_str = true;
      else if (c == '{' || c == '[')
        ++depth;
      else if (c == '}' || c == ']')
        --depth;
    }
    return std::string::npos;
  }

  std::string shell_;
  std::size_t slot_ = std::string::npos;
  std::vector<std::string> points_;
};

}  // namespace

Json thin_track(const Json& points) {
  Json kept = Json::array();
  if (!points.is_array()) return kept;
  const TrackIndex index(points);
  std::vector<std::size_t> all(points.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  for (std::size_t i : index.thin(all)) kept.push_back(points[i]);
  return kept;
}

Json pirep_within_budget(const Json& pirep, std::size_t budget) {
  if (!pirep.is_object()) return pirep;
  auto it = pirep.find("track");
  if (it == pirep.end() || !it->is_array()) return pirep;
  const Json& full = *it;
  const TrackIndex index(full);
  const PirepText text(pirep, full);
  auto fits = [&](const std::vector<std::size_t>& idx, const std::atomic<bool>* stop) {
    if (text.usable()) return gzip_fits(text.with(idx), budget, stop);
    Json copy = pirep;
    Json track = Json::array();
    for (std::size_t i : idx) track.push_back(full[i]);
    copy["track"] = std::move(track);
    return gzip_size(copy) <= budget;
  };

  // The rounds do not depend on the sizes, only where they stop does: every candidate track
  // up front, at most 8 rounds, until a round removes nothing.
  std::vector<std::vector<std::size_t>> rounds(1, std::vector<std::size_t>(full.size()));
  for (std::size_t i = 0; i < full.size(); ++i) rounds[0][i] = i;
  for (int r = 0; r < 8; ++r) {
    auto next = index.round(rounds.back());
    if (next.size() >= rounds.back().size()) break;
    rounds.push_back(std::move(next));
  }

  // The first candidate that fits; the last goes out without a check, fitting or not. Two
  // candidates are checked at once, the later on another thread, stopped once not needed.
  const std::size_t last = rounds.size() - 1;
  std::size_t chosen = last;
  for (std::size_t r = 0; r < last; r += 2) {
    std::atomic<bool> stop{false};
    std::future<bool> later;
    if (r + 1 < last)
      later = std::async(std::launch::async, [&, r] { return fits(rounds[r + 1], &stop); });
    const bool here = fits(rounds[r], nullptr);
    if (here) stop = true;
    const bool there = later.valid() && later.get();
    if (here || there) {
      chosen = here ? r : r + 1;
      break;
    }
  }
  if (chosen == 0) return pirep;
  Json out = Json::object();
  for (auto f = pirep.begin(); f != pirep.end(); ++f) {
    if (f.key() != "track") {
      out[f.key()] = *f;
      continue;
    }
    Json track = Json::array();
    for (std::size_t i : rounds[chosen]) track.push_back(full[i]);
    out["track"] = std::move(track);
  }
  return out;
}

}  // namespace acars::crewcentre
