#include "acars/shared_cockpit/smoother.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace acars::cockpit {

namespace {

double floor_mod(double x, double m) { return x - m * std::floor(x / m); }

// Into -180 up to 180.
double wrap_half(double v) { return floor_mod(v + 180.0, 360.0) - 180.0; }

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

Position interpolate(const Position& a, const Position& b, double f) {
  using namespace pos_index;
  Position out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == kLon || i == kBank || i == kHeading) {
      double d = floor_mod(b[i] - a[i] + 180.0, 360.0) - 180.0;
      double v = a[i] + d * f;
      out[i] = i == kHeading ? floor_mod(v, 360.0) : wrap_half(v);
    } else if (i == kOnGround) {
      out[i] = f >= 0.5 ? b[i] : a[i];
    } else {
      out[i] = a[i] + (b[i] - a[i]) * f;
    }
  }
  return out;
}

Position extrapolate(const Position& p, double s) {
  using namespace pos_index;
  if (s <= 0) return p;
  s = std::min(s, kExtrapolate);
  double h = radians(p[kHeading]);
  double forward = p[kVz];
  double right = p[kVx];
  double north = forward * std::cos(h) - right * std::sin(h);
  double east = forward * std::sin(h) + right * std::cos(h);
  Position out = p;
  out[kLat] = std::clamp(p[kLat] + north * s / kFeetPerDegreeLat, -90.0, 90.0);
  double scale = std::max(std::cos(radians(p[kLat])), 0.01);
  out[kLon] = wrap_half(p[kLon] + east * s / (kFeetPerDegreeLat * scale));
  out[kAlt] = p[kAlt] + p[kVy] * s;
  return out;
}

void Smoother::pop_gap_front() noexcept {
  gaps_head_ = (gaps_head_ + 1) % kMaxGaps;
  --gaps_count_;
}

void Smoother::add(std::int64_t k, double ts, const Position& p, double now) {
  if (k <= last_k_) return;
  last_k_ = k;
  double g = now - ts;
  // The gaps rise from front to back, so the front is the window's smallest.
  while (gaps_count_ > 0 && gap(gaps_count_ - 1).gap >= g) --gaps_count_;
  if (gaps_count_ == kMaxGaps) pop_gap_front();
  gaps_[(gaps_head_ + gaps_count_) % kMaxGaps] = Gap{now, g};
  ++gaps_count_;
  while (gaps_count_ > 0 && gap(0).arrived < now - kOffsetWindow) pop_gap_front();
  double recent = g;
  for (std::size_t i = 0; i < gaps_count_; ++i) {
    if (gap(i).arrived >= now - kPathWindow) {
      recent = gap(i).gap;
      break;
    }
  }
  if (recent > gap(0).gap + kDelay) {
    // The path has become slower: the old minimum no longer holds.
    while (gaps_count_ > 0 && gap(0).arrived < now - kPathWindow) pop_gap_front();
  }
  double target = gap(0).gap;
  if (!offset_ || std::abs(target - *offset_) > kExtrapolate) {
    offset_ = target;
  } else {
    double step = std::max(0.0, kOffsetSlew * (now - updated_at_));
    offset_ = *offset_ + std::clamp(target - *offset_, -step, step);
  }
  updated_at_ = now;
  if (frames_count_ == kKeepFrames) {
    frames_head_ = (frames_head_ + 1) % kKeepFrames;
    --frames_count_;
  }
  frames_[(frames_head_ + frames_count_) % kKeepFrames] = Frame{ts, p};
  ++frames_count_;
}

std::optional<Position> Smoother::at(double now) const {
  if (frames_count_ == 0 || !offset_) return std::nullopt;
  double when = now - *offset_ - kDelay;
  if (when <= frame(0).ts) return frame(0).p;
  for (std::size_t i = 0; i + 1 < frames_count_; ++i) {
    const Frame& a = frame(i);
    const Frame& b = frame(i + 1);
    if (a.ts <= when && when <= b.ts) {
      double f = b.ts == a.ts ? 1.0 : (when - a.ts) / (b.ts - a.ts);
      return interpolate(a.p, b.p, f);
    }
  }
  const Frame& last = frame(frames_count_ - 1);
  return extrapolate(last.p, std::min(when - last.ts, kExtrapolate));
}

}  // namespace acars::cockpit
