#include "acars/crewcentre/pirep_budget.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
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
  explicit TrackIndex(const Json& points) : TrackIndex(points, points.size()) {}

  // Only the first `known` points read so far, enough for thinning the older half of them all.
  TrackIndex(const Json& points, std::size_t known) : points_(points), seconds_(points.size()) {
    learn(0, known);
  }

  // The points after the first `known` read as well.
  void learn_rest(std::size_t known) { learn(known, seconds_.size()); }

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
    const auto half = static_cast<std::ptrdiff_t>(kept.size() / 2);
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

  void learn(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Json& p = points_[i];
      if (p.is_object() && p.contains("at")) seconds_[i] = stamp_seconds(p["at"]);
    }
  }

  const Json& points_;
  std::vector<std::optional<double>> seconds_;
};

// Runs part(k) for each k below `parts`, the first here and the others on threads of their own;
// once all have ended, the first failure in the order of the parts is thrown again.
template <class Part>
void in_parts(std::size_t parts, const Part& part) {
  std::vector<std::future<void>> others;
  others.reserve(parts);
  for (std::size_t k = 1; k < parts; ++k)
    others.push_back(std::async(std::launch::async, [&part, k] { part(k); }));
  std::exception_ptr here;
  try {
    part(0);
  } catch (...) {
    here = std::current_exception();
  }
  for (auto& f : others) f.wait();
  if (here) std::rethrow_exception(here);
  for (auto& f : others) f.get();
}

// The PIREP's text with a chosen track: the text of the PIREP with an empty track, the place
// of that "[]", and each point's text. One thread writes the points' texts in order while
// others compress the candidates from them.
class PirepText {
 public:
  PirepText(const Json& pirep, std::size_t points) : points_(points) {
    Json shell = Json::object();
    for (auto it = pirep.begin(); it != pirep.end(); ++it)
      shell[it.key()] = it.key() == "track" ? Json::array() : *it;
    shell_ = to_text(shell);
    slot_ = track_slot(shell_);
  }

  bool usable() const noexcept { return slot_ != std::string::npos; }

  // The texts of the points of `track`, in order, each seen by `fits` once written.
  void write_points(const Json& track) {
    try {
      for (std::size_t i = 0; i < points_.size(); ++i) {
        points_[i] = to_text(track[i]);
        written_.store(i + 1, std::memory_order_release);
      }
    } catch (...) {
      failed_ = true;
      throw;
    }
  }

  // How far a check has come: bytes of text in, bytes of gzip out.
  struct Progress {
    std::atomic<std::size_t> in{0};
    std::atomic<std::size_t> out{0};
  };

  bool written() const noexcept {
    return written_.load(std::memory_order_acquire) == points_.size();
  }

  // The length of the text with the points at `idx`, once written.
  std::size_t length(const std::vector<std::size_t>& idx) const {
    std::size_t length = shell_.size() + 2 * idx.size();
    for (std::size_t i : idx) length += points_[i].size();
    return length;
  }

  // Whether the text with the points at `idx` is at most `limit` bytes gzip-compressed,
  // compressed as the points' texts come; false as well once `stop` is set or writing failed.
  bool fits(const std::vector<std::size_t>& idx, std::size_t limit, const std::atomic<bool>& stop,
            Progress& progress) const {
    constexpr std::size_t kPiece = 16384;
    GzipFit fit(limit);
    bool sized = false;
    // Even incompressible data of the text's length would fit: known once every text is written.
    auto surely = [&] {
      if (sized || !written()) return false;
      sized = true;
      return fit.surely_fits(length(idx));
    };
    std::string piece;
    piece.reserve(2 * kPiece);
    piece.append(shell_, 0, slot_);
    piece += '[';
    for (std::size_t k = 0; k < idx.size(); ++k) {
      while (written_.load(std::memory_order_acquire) <= idx[k]) {
        if (failed_) return false;
        std::this_thread::yield();
      }
      if (k) piece += ", ";
      piece += points_[idx[k]];
      if (piece.size() < kPiece) continue;
      if (stop.load(std::memory_order_relaxed)) return false;
      if (surely()) return true;
      if (!fit.add(piece)) return false;
      progress.in.fetch_add(piece.size(), std::memory_order_relaxed);
      progress.out.store(fit.length_so_far(), std::memory_order_relaxed);
      piece.clear();
    }
    piece += ']';
    piece.append(shell_, slot_ + 2, std::string::npos);
    if (surely()) return true;
    return fit.add(piece) && fit.finish();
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
  std::atomic<std::size_t> written_{0};
  std::atomic<bool> failed_{false};
};

// The PIREP with the points of `full` at `idx` as its track, its other members as they are.
Json with_track(const Json& pirep, const Json& full, const std::vector<std::size_t>& idx) {
  Json out = Json::object();
  for (auto f = pirep.begin(); f != pirep.end(); ++f) {
    if (f.key() != "track") {
      out[f.key()] = *f;
      continue;
    }
    Json track = Json::array();
    track.get_ref<Json::array_t&>().reserve(idx.size());
    for (std::size_t i : idx) track.push_back(full[i]);
    out["track"] = std::move(track);
  }
  return out;
}

// One PIREP's thinning over three threads: the first checks the whole track, the second works
// out the first round and checks it, the third writes the points' texts and works out the
// other rounds, then makes the PIREP of the candidate likely chosen. The rounds do not depend
// on the sizes, only where they stop does.
class Thinning {
 public:
  Thinning(const Json& pirep, const Json& full, std::size_t budget)
      : pirep_(pirep), full_(full), budget_(budget), text_(pirep, full.size()), all_(full.size()) {
    for (std::size_t i = 0; i < all_.size(); ++i) all_[i] = i;
  }

  // The first candidate that fits; the last goes out without a check, fitting or not.
  Json run() {
    in_parts(3, [this](std::size_t part) {
      if (part == 0) {
        check(0);
        work();
      } else if (part == 1) {
        write_and_plan();
      } else {
        first_round();
        work();
      }
    });
    const std::size_t chosen = std::min(lowest_fit_.load(), rounds_);
    if (chosen == guessed_as_) return std::move(guessed_);
    return make(chosen);
  }

 private:
  // At most this many rounds, until a round removes nothing.
  static constexpr std::size_t kRounds = 8;
  static constexpr std::size_t kNone = kRounds + 1;

  // Counts a latch down once, at the latest on leaving a scope, failure or not.
  class CountDown {
   public:
    explicit CountDown(std::latch& latch) : latch_(latch) {}
    ~CountDown() { now(); }
    void now() {
      if (!done_) latch_.count_down();
      done_ = true;
    }

   private:
    std::latch& latch_;
    bool done_ = false;
  };

  const std::vector<std::size_t>& candidate(std::size_t r) const {
    return r == 0 ? all_ : thinner_[r - 1];
  }

  Json make(std::size_t r) const {
    return r == 0 ? pirep_ : with_track(pirep_, full_, candidate(r));
  }

  bool fits(std::size_t r) {
    if (text_.usable()) return text_.fits(candidate(r), budget_, stop_[r], progress_[r]);
    return gzip_size(make(r)) <= budget_;
  }

  // Once one fits, the checks above it stop: every candidate below the lowest that fits is
  // checked to the end.
  void check(std::size_t r) {
    if (!fits(r)) return;
    std::size_t was = lowest_fit_.load();
    while (r < was && !lowest_fit_.compare_exchange_weak(was, r)) {
    }
    for (std::size_t q = r + 1; q <= kRounds; ++q) stop_[q] = true;
  }

  // The candidates after the first round, taken in order by the first two threads.
  void work() {
    planned_.wait();
    if (plan_failed_) return;
    for (std::size_t r; (r = next_.fetch_add(1)) < rounds_ && r < lowest_fit_.load();) check(r);
  }

  void first_round() {
    CountDown ready(first_ready_);
    try {
      // The first round thins the older half only.
      index_.emplace(full_, all_.size() / 2);
      auto round = index_->round(all_);
      if (round.size() < all_.size()) thinner_[rounds_++] = std::move(round);
    } catch (...) {
      plan_failed_ = true;
      throw;
    }
    // With no thinner candidate, the whole track goes out unchecked.
    const bool thinned = rounds_ > 0;
    if (!thinned) stop_[0] = true;
    ready.now();
    if (thinned) check(1);
  }

  void write_and_plan() {
    CountDown planned(planned_);
    try {
      if (text_.usable()) text_.write_points(full_);
      first_ready_.wait();
      if (plan_failed_) return;
      if (rounds_ > 0) index_->learn_rest(all_.size() / 2);
      while (rounds_ > 0 && rounds_ < kRounds) {
        auto round = index_->round(thinner_[rounds_ - 1]);
        if (round.size() >= thinner_[rounds_ - 1].size()) break;
        thinner_[rounds_++] = std::move(round);
      }
    } catch (...) {
      plan_failed_ = true;
      throw;
    }
    // The last candidate goes out unchecked.
    if (rounds_ == 1) stop_[1] = true;
    planned.now();
    if (!text_.usable()) return;
    guessed_as_ = guess();
    if (guessed_as_ != kNone) guessed_ = make(guessed_as_);
  }

  // The first candidate whose text, at the rate its check (or the nearest lower one's) has
  // compressed so far, would fit; the lowest that fits when already known.
  std::size_t guess() const {
    const std::size_t last = rounds_;
    if (const std::size_t known = lowest_fit_.load(); known <= last) return known;
    double rate = 0;
    for (std::size_t r = 0; r < last; ++r) {
      const std::size_t in = progress_[r].in.load(std::memory_order_relaxed);
      if (in > 0)
        rate = static_cast<double>(progress_[r].out.load(std::memory_order_relaxed)) /
               static_cast<double>(in);
      if (rate > 0 &&
          static_cast<double>(text_.length(candidate(r))) * rate <= static_cast<double>(budget_))
        return r;
    }
    return rate > 0 ? last : kNone;
  }

  const Json& pirep_;
  const Json& full_;
  const std::size_t budget_;
  PirepText text_;
  std::vector<std::size_t> all_;
  std::optional<TrackIndex> index_;
  // The candidates after the whole track: the first round, and the others once planned_.
  std::array<std::vector<std::size_t>, kRounds> thinner_;
  std::size_t rounds_ = 0;
  std::latch first_ready_{1};
  std::latch planned_{1};
  bool plan_failed_ = false;
  std::array<std::atomic<bool>, kRounds + 1> stop_{};
  std::array<PirepText::Progress, kRounds + 1> progress_;
  std::atomic<std::size_t> lowest_fit_{kNone};
  std::atomic<std::size_t> next_{2};
  std::size_t guessed_as_ = kNone;
  Json guessed_;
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
  return Thinning(pirep, *it, budget).run();
}

}  // namespace acars::crewcentre
