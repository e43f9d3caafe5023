#pragma once
// The PIREP size budget: the track thinned until the gzip-compressed PIREP fits.
// Filing (file_pirep) sends the PIREP through it.
#include <cstddef>

#include "acars/common/json.hpp"

namespace acars::crewcentre {

// The most bytes a gzip-compressed PIREP body should have.
inline constexpr std::size_t kPirepBudget = 256000;

// The PIREP, with a thinner track (a copy) when its gzip-compressed JSON exceeds `budget`;
// never throws for a PIREP without a track.
Json pirep_within_budget(const Json& pirep, std::size_t budget = kPirepBudget);

// The size of `record` as sent: its JSON text gzip-compressed at level 6.
std::size_t gzip_size(const Json& record);

// The track thinning of the PIREP budget, on JSON track points (the first, phase changes,
// points without a readable `at` and points 30 s apart survive; every other point instead
// when that keeps more than three quarters).
Json thin_track(const Json& points);

}  // namespace acars::crewcentre
