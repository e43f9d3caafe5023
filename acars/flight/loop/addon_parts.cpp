/*
 * Starts and runs the add-on parts of a flight from the loop's samples. The constructor works out
 * which parts apply and fills in default factories; tick then starts each one when a sample first
 * carries a title, and clears its flag or input so that it is not started again. The readers are
 * the exception, being reopened when the aircraft profile changes. Order inside tick matters,
 * since the readers are given the runner started earlier in the same call. Completion borrows the
 * open parts, so it has to come before close.
 */
#include "acars/flight/loop/addon_parts.hpp"

#include <utility>

namespace acars::flight {

namespace {

// The pointer is reset even when close throws, so a second call finds null and does nothing.
template <class T>
void close_quietly(std::shared_ptr<T>& part) noexcept {
  if (!part) return;
  try {
    part->close();
  } catch (...) {
  }
  part.reset();
}

// An empty title counts as none, so parts are not started for an unnamed aircraft.
std::optional<std::string> title_of(const Snapshot& s) {
  if (s.aircraft_title && !s.aircraft_title->empty()) return s.aircraft_title;
  return std::nullopt;
}

}  // namespace

AddonParts::AddonParts(crewcentre::CrewCentre* client, sim::Source& source,
                       ProfiledSource* profiled, LoopParts parts, Log log)
    : source_(source),
      inner_(simulator(source)),
      profiled_(profiled),
      parts_(std::move(parts)),
      log_(std::move(log)),
      kit_(profiled ? profiled->kit() : AddonKit{}),
      inner_code_(inner_.simulator_code()) {
  probes_ = detail::lvar_probes(client, source_);
  addon_on_ = detail::addon_reading(client);
  const bool msfs_like = inner_code_ == "msfs" || inner_code_ == "fsuipc";
  // Must run before the defaults are filled in, because a runner present here means the caller
  // supplied one. With a supplied runner, "fsuipc" allows discovery and "xplane" does not; without
  // one, detail::discovers decides.
  discover_ = addon_on_ && (parts_.runner ? msfs_like : detail::discovers(source_));
  if (!parts_.runner) parts_.runner = standard_runner;
  if (!parts_.version_for) parts_.version_for = standard_version;
  if (!parts_.learning) parts_.learning = standard_learning;
  if (!parts_.input_learning) parts_.input_learning = standard_input_learning;
  if (!parts_.learning_update) parts_.learning_update = standard_learning_update;
  if (addon_on_) xp_candidates_ = detail::xplane_learning(client, source_);
  reads_inputs_ = addon_on_ && inner_code_ == "msfs";
  // Taken from discover_ now, since tick clears that flag when it starts the runner.
  reads_pmdg_ = discover_ && profiled_ != nullptr;
}

AddonParts::~AddonParts() = default;

void AddonParts::tick(const Snapshot& s, bool changed, const std::string& word,
                      bool switches_soon) {
  const std::optional<std::string> sample_title = title_of(s);

  if (probes_.is_array() && !probes_.empty() && !watcher_ && sample_title) {
    watcher_ = detail::watch(kit_, probes_, *sample_title);
    // Cleared even if no watcher came back, so a title without matching probes is not tried again
    // on every tick.
    probes_ = nullptr;
  }
  // The zero count brings the first sample without waiting for a phase change.
  if (watcher_ && (changed || watcher_->samples() == 0)) watcher_->sample();

  if (discover_ && !runner_ && sample_title) {
    // Cleared before the factory is called, so a failed start is not repeated.
    discover_ = false;
    if (parts_.runner) {
      std::vector<std::string> extra;
      const aircraft::AircraftProfile* profile =
          profiled_ && profiled_->profile() ? &*profiled_->profile() : nullptr;
      // Input events and FSUIPC offsets are left out, and the remaining profile names go to the
      // runner.
      for (const std::string& name : aircraft::lvar_names(profile))
        if (!aircraft::input_event(name) && !aircraft::offset_spec(name)) extra.push_back(name);
      runner_ = parts_.runner(*sample_title, extra);
    }
  }
  if (runner_) runner_->phase(word);

  if (xp_candidates_ && sample_title) {
    if (parts_.learning) {
      const bool fsuipc = inner_code_ == "fsuipc";
      std::vector<std::string> extra;
      const aircraft::AircraftProfile* profile =
          profiled_ && profiled_->profile() ? &*profiled_->profile() : nullptr;
      // Keeps the names the connected simulator can use: offsets for FSUIPC, datarefs otherwise.
      for (const std::string& name : aircraft::lvar_names(profile))
        if (fsuipc ? aircraft::offset_spec(name).has_value() : aircraft::is_dataref(name))
          extra.push_back(name);
      learning_ = parts_.learning(inner_, *sample_title, *xp_candidates_, extra,
                                  fsuipc ? "fsuipc" : "xplane");
      learning_title_ = *sample_title;
    }
    xp_candidates_.reset();
  }

  // Samples without a title keep the last one. A learning made for title A therefore stops getting
  // phase words once B is seen, and gets them again if A returns.
  if (sample_title) title_ = sample_title;
  if (learning_ && title_ && learning_title_ == *title_ && parts_.learning_update)
    parts_.learning_update(*learning_, word);

  if (reads_inputs_ && sample_title) {
    reads_inputs_ = false;
    if (parts_.input_learning) {
      input_learning_ = parts_.input_learning(source_, *sample_title);
      input_title_ = *sample_title;
    }
  }
  if (input_learning_ && title_ && input_title_ == *title_ && parts_.learning_update)
    parts_.learning_update(*input_learning_, word);

  if (sample_title) {
    std::optional<aircraft::AircraftProfile> current =
        profiled_ ? profiled_->profile() : std::nullopt;
    // The stored profile starts empty, so the flag is what forces the first attempt for an
    // aircraft without a profile. Later attempts come only when the profile differs, even if the
    // last one gave no readers.
    if (!readers_tried_ || current != readers_profile_) {
      // The old readers are closed before new ones open on the same source.
      close_quietly(readers_);
      readers_profile_ = current;
      readers_tried_ = true;
      readers_ = detail::read_addon(source_, addon_on_, runner_, log_);
    }
  }
  if (readers_) {
    readers_->refresh(switches_soon);
    if (auto notice = readers_->notice(); notice && !notice->empty()) log_(*notice);
  }

  if (reads_pmdg_ && sample_title) {
    reads_pmdg_ = false;
    pmdg_ = detail::pmdg(kit_, *sample_title, log_);
    // The wrapper is given the same feed that completion reports.
    if (profiled_) profiled_->pmdg = pmdg_;
  }
}

void AddonParts::close() noexcept {
  close_quietly(runner_);
  close_quietly(readers_);
  close_quietly(watcher_);
  close_quietly(pmdg_);
}

// The pointers are borrowed: close drops four of these parts, and tick may replace the readers.
CompletionParts AddonParts::completion(std::function<std::string()> notes) const {
  CompletionParts parts;
  parts.pmdg = pmdg_.get();
  parts.runner = runner_.get();
  parts.learning = learning_.get();
  parts.input_learning = input_learning_.get();
  parts.version_for = parts_.version_for;
  parts.heard = heard_;
  parts.readers = readers_.get();
  parts.lvars = watcher_.get();
  parts.notes = std::move(notes);
  return parts;
}

}  // namespace acars::flight
