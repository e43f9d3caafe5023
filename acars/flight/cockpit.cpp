/*
 * Passes the source to the base wrapper, keeps a share of the cockpit and forwards reads
 * unchanged.
 */
#include "acars/flight/cockpit.hpp"

#include <utility>

namespace acars::flight {

FollowingSource::FollowingSource(std::shared_ptr<sim::Source> source, std::shared_ptr<Cockpit> cockpit)
    : SourceWrapper(std::move(source)), cockpit_(std::move(cockpit)) {}

std::optional<sim::Snapshot> FollowingSource::read() { return SourceWrapper::read(); }

}  // namespace acars::flight
