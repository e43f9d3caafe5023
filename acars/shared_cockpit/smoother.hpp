#pragma once
// Plays the host's position frames back smoothly: a clock offset taken from the
// fastest recent frames, a fixed delay behind it, interpolation between the two
// frames around the moment shown and a short extrapolation when frames stop.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "acars/shared_cockpit/protocol.hpp"

namespace acars::cockpit {

// Playback delay behind the estimated sender time, s; also the rise of the recent
// smallest gap that counts as a slower path.
inline constexpr double kDelay = 0.12;
// Longest extrapolation, s; also the offset error above which the estimate jumps.
inline constexpr double kExtrapolate = 0.5;
inline constexpr double kOffsetWindow = 30.0;
inline constexpr double kPathWindow = 2.0;
// How fast the offset estimate may move, s per s.
inline constexpr double kOffsetSlew = 0.1;
inline constexpr double kFeetPerDegreeLat = 364000.0;
inline constexpr std::size_t kKeepFrames = 40;
// Gap entries kept; at 20 frames a second the 30 s window needs at most 600.
inline constexpr std::size_t kMaxGaps = 1024;

// Entry by entry, with lon, bank and heading the short way round.
Position interpolate(const Position& a, const Position& b, double f);
// `p` moved `s` seconds (at most kExtrapolate) along its velocity.
Position extrapolate(const Position& p, double s);

class Smoother {
 public:
  // Takes one frame (number, sender stamp, position) at local wall time `now`.
  void add(std::int64_t k, double ts, const Position& p, double now);
  // The position to show at local wall time `now`; nullopt before the first frame.
  std::optional<Position> at(double now) const;
  // Local wall time minus sender stamp; nullopt before the first frame.
  std::optional<double> offset() const noexcept { return offset_; }
  std::size_t frame_count() const noexcept { return frames_count_; }

 private:
  struct Frame {
    double ts = 0;
    Position p{};
  };
  struct Gap {
    double arrived = 0;
    double gap = 0;
  };
  const Frame& frame(std::size_t i) const { return frames_[(frames_head_ + i) % kKeepFrames]; }
  const Gap& gap(std::size_t i) const { return gaps_[(gaps_head_ + i) % kMaxGaps]; }
  void pop_gap_front() noexcept;

  std::array<Frame, kKeepFrames> frames_{};
  std::size_t frames_head_ = 0;
  std::size_t frames_count_ = 0;
  std::array<Gap, kMaxGaps> gaps_{};
  std::size_t gaps_head_ = 0;
  std::size_t gaps_count_ = 0;
  std::int64_t last_k_ = -1;
  std::optional<double> offset_;
  double updated_at_ = 0;
};

}  // namespace acars::cockpit
