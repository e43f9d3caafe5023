#include "acars/shared_cockpit/sides.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include <spdlog/spdlog.h>

namespace acars::cockpit {

namespace {

// The remainder of `x` over `m` between 0 and m, as the circle wants it.
double circle(double x, double m) {
  const double r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

bool known(const std::optional<double>& x) { return x && std::isfinite(*x); }

template <std::size_t N>
std::array<double, N> clamped(const std::array<double, N>& v, const std::array<Bound, N>& b) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = std::clamp(v[i], b[i].low, b[i].high);
  return out;
}

}  // namespace

Sky sky_parts(const std::array<std::optional<double>, 7>& raw) {
  Sky sky;
  if (known(raw[0]) && known(raw[1]) && known(raw[2])) {
    sky.tm = std::array<double, 3>{circle(*raw[0], 86400.0), std::clamp(*raw[1], 1.0, 366.0),
                                   std::clamp(*raw[2], 1900.0, 2200.0)};
  }
  if (known(raw[3]) && *raw[3] >= 0.1 && *raw[3] <= 128.0) sky.sr = *raw[3];
  if (known(raw[4]) && known(raw[5]) && known(raw[6])) {
    sky.wx = std::array<double, 3>{std::clamp(*raw[4], 850.0, 1100.0), circle(*raw[5], 360.0),
                                   std::clamp(*raw[6], 0.0, 300.0)};
  }
  return sky;
}

AircraftState split_state(const std::vector<Slot>& readings) {
  auto part = [&](std::size_t from, std::size_t count) {
    std::vector<Slot> out;
    for (std::size_t i = from; i < from + count && i < readings.size(); ++i)
      out.push_back(readings[i]);
    return out;
  };
  return AircraftState{part(0, kSideTanks), part(kSideTanks, kSideStations),
                       part(kSideTanks + kSideStations, 4)};
}

Position clamp_position(const Position& p) { return clamped(p, kPositionBounds); }
Controls clamp_controls(const Controls& c) { return clamped(c, kControlBounds); }
Flight clamp_flight(const Flight& f) { return clamped(f, kFlightBounds); }

void close_side(SimSide& side, bool resume) {
  try {
    if (resume) side.apply(side::Unpause{});
  } catch (const std::exception& e) {
    spdlog::warn("Shared cockpit: resuming the simulator failed: {}", e.what());
  }
  try {
    side.close();
  } catch (const std::exception& e) {
    spdlog::warn("Shared cockpit: closing the simulator side failed: {}", e.what());
  }
}

}  // namespace acars::cockpit
