#include "acars/aircraft/addon_reads.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::aircraft {

void NoReaders::add(std::unique_ptr<AddonReader> reader) {
  if (!reader) return;
  try {
    reader->close();
  } catch (...) {
    // A reader that cannot close is dropped all the same.
  }
}

Json NoReaders::report() const {
  return Json{{"on", on_}, {"readers", Json::object()}, {"switches", Json::object()}};
}

}  // namespace acars::aircraft

namespace acars::aircraft {

namespace {

bool finite_ok(const ReadingState& s) {
  return s.status == ReadingStatus::kOk && std::isfinite(s.value);
}

}  // namespace

std::string_view switch_label(std::string_view key) noexcept {
  for (const SwitchLabel& row : kLabels)
    if (row.key == key) return row.label;
  return key;
}

// ---------------------------------------------------------------- the source's channel

SimconnectReader::SimconnectReader(std::shared_ptr<SourceChannel> channel, std::string_view label)
    : channel_(std::move(channel)), label_(label) {
  if (!channel_) throw BadValue("SimconnectReader needs a channel");
}

void SimconnectReader::refresh(bool) {
  std::map<std::string, double> fresh = channel_->lvar_values();
  values_ = std::map<std::string, double, std::less<>>(fresh.begin(), fresh.end());
}

ReadingState SimconnectReader::state(std::string_view name) const {
  if (channel_->reads_lvars() == false) return {ReadingStatus::kFailed, 0.0};
  const std::vector<std::string> refused = channel_->lvars_refused();
  if (std::find(refused.begin(), refused.end(), name) != refused.end())
    return {ReadingStatus::kFailed, 0.0};
  auto it = values_.find(name);
  if (it == values_.end()) return {ReadingStatus::kWait, 0.0};
  return {ReadingStatus::kOk, it->second};
}

std::string SimconnectReader::problem() const {
  if (channel_->reads_lvars() == false)
    return "the simulator connection went back to one request at a time";
  const std::size_t refused = channel_->lvars_refused().size();
  if (refused > 0) return "the simulator turned down " + std::to_string(refused) + " variable(s)";
  return {};
}

ReadingState OffsetReader::state(std::string_view name) const {
  if (!offset_spec(name)) return {ReadingStatus::kFailed, 0.0};
  return SimconnectReader::state(name);
}

// ---------------------------------------------------------------- MobiFlight

MobiflightReader::MobiflightReader(std::shared_ptr<Runner> runner) : runner_(std::move(runner)) {
  if (!runner_) throw BadValue("MobiflightReader needs a runner");
}

void MobiflightReader::refresh(bool) { values_ = runner_->values(); }

ReadingState MobiflightReader::state(std::string_view name) const {
  if (input_event(name)) return {ReadingStatus::kFailed, 0.0};
  if (!runner_->error().empty()) return {ReadingStatus::kFailed, 0.0};
  const std::shared_ptr<const Discovery> d = runner_->discovery();
  if (d && !d->error().empty()) return {ReadingStatus::kFailed, 0.0};
  if (!d || !d->ready()) return {ReadingStatus::kWait, 0.0};
  // A name watched on purpose (a cut-off list) keeps its values though the module did not list it.
  if (d->has_list() && !d->lists(name) && !d->watches(name)) return {ReadingStatus::kFailed, 0.0};
  auto it = values_.find(name);
  if (it == values_.end()) return {ReadingStatus::kWait, 0.0};
  return {ReadingStatus::kOk, it->second};
}

std::string MobiflightReader::problem() const {
  if (std::string e = runner_->error(); !e.empty()) return e;
  if (const std::shared_ptr<const Discovery> d = runner_->discovery()) return d->error();
  return {};
}

// ---------------------------------------------------------------- FSUIPC

FsuipcReader::FsuipcReader(const std::vector<std::string>& names, std::string_view title,
                           const WatcherMaker& make, std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : SystemClock::shared()),
      last_pass_(-std::numeric_limits<double>::infinity()) {
  std::vector<std::string> cleaned;
  for (const std::string& name : names) {
    if (offset_spec(name) || input_event(name)) continue;
    has_plain_ = true;
    std::optional<std::string> bare = lvars::clean(name);
    bare_[name] = bare;
    if (bare && std::find(cleaned.begin(), cleaned.end(), *bare) == cleaned.end())
      cleaned.push_back(*bare);
  }
  if (!cleaned.empty() && make) watcher_ = make(cleaned, title);
}

void FsuipcReader::refresh(bool often) {
  if (!watcher_) return;
  if (often) next_pass_ = std::min(next_pass_, last_pass_ + kFsuipcOftenS);
  const double now = clock_->monotonic();
  if (now >= next_pass_) {
    last_pass_ = now;
    next_pass_ = now + kFsuipcEveryS;
    watcher_->sample();
  }
  values_ = watcher_->values();
}

ReadingState FsuipcReader::state(std::string_view name) const {
  auto it = bare_.find(name);
  if (it == bare_.end() || !it->second || !watcher_ || !watcher_->failed().empty())
    return {ReadingStatus::kFailed, 0.0};
  if (auto v = values_.find(*it->second); v != values_.end())
    return {ReadingStatus::kOk, v->second};
  return {watcher_->samples() > 0 ? ReadingStatus::kFailed : ReadingStatus::kWait, 0.0};
}

std::string FsuipcReader::problem() const {
  if (!has_plain_) return {};
  if (!watcher_) return "the variable names are too long for FSUIPC";
  return watcher_->failed();
}

void FsuipcReader::close() {
  if (watcher_) watcher_->close();
}

// ---------------------------------------------------------------- the set of readers

ProfileReaders::ProfileReaders(AircraftProfile profile, bool on, std::shared_ptr<Clock> clock)
    : profile_(std::move(profile)),
      on_(on),
      clock_(clock ? std::move(clock) : SystemClock::shared()),
      names_(lvar_names(profile_)),
      started_(clock_->monotonic()) {}

void ProfileReaders::add(std::unique_ptr<AddonReader> reader) {
  if (reader) readers_.push_back(std::move(reader));
}

void ProfileReaders::refresh(bool often) {
  for (const auto& reader : readers_) {
    try {
      reader->refresh(often);
    } catch (const std::exception&) {
      // The reader keeps its last values; the others still refresh.
    }
  }
}

ReadingState ProfileReaders::state_of(const AddonReader& reader, std::string_view name) const {
  try {
    return reader.state(name);
  } catch (const std::exception&) {
    return {ReadingStatus::kFailed, 0.0};
  }
}

AddonValues ProfileReaders::values() {
  AddonValues out;
  for (const std::string& name : names_) {
    for (const auto& reader : readers_) {
      const ReadingState s = state_of(*reader, name);
      if (!finite_ok(s)) continue;
      out[name] = s.value;
      std::vector<std::string>& used = used_[name];
      const std::string label(reader->label());
      if (std::find(used.begin(), used.end(), label) == used.end()) used.push_back(label);
      break;
    }
  }
  return out;
}

std::vector<std::string> ProfileReaders::failed() const {
  std::vector<std::string> out;
  for (const auto& [key, entry] : profile_.lvars) {
    const std::string& name = entry.name;
    if (used_.contains(name)) continue;
    const bool all_failed = std::all_of(readers_.begin(), readers_.end(), [&](const auto& r) {
      return state_of(*r, name).status == ReadingStatus::kFailed;
    });
    if (all_failed) out.emplace_back(key_name(key));
  }
  return out;
}

bool ProfileReaders::fallback(FieldId key) const {
  if (key == FieldId::parking_brake) return true;
  auto it = profile_.switches.find(key);
  return it != profile_.switches.end() && it->second;
}

std::string ProfileReaders::why() const {
  if (!on_) return base::t("add-on reading is switched off");
  std::vector<std::string> problems;
  for (const auto& reader : readers_) {
    std::string p;
    try {
      p = reader->problem();
    } catch (const std::exception& e) {
      p = failure_text(e, 120);
    }
    if (!p.empty()) problems.push_back(std::string(reader->label()) + ": " + p);
  }
  if (!problems.empty()) return utf8_cut(join(problems, "; "), 200);
  return base::t(readers_.empty() ? "no reader for them on this simulator" : "no answer");
}

std::optional<std::string> ProfileReaders::notice() {
  if (told_ || clock_->monotonic() - started_ < kNoticeAfterS) return std::nullopt;
  told_ = true;
  std::vector<std::string> lost;
  for (const std::string& key : failed()) {
    const std::optional<FieldId> id = tracking::field_id(key);
    if (id && fallback(*id)) continue;
    lost.push_back(base::t(switch_label(key)));
  }
  if (lost.empty()) return std::nullopt;
  return base::t(
      "Not reported on this aircraft: {switches}. Norvane couldn't read them from the add-on "
      "({why}).",
      {{"switches", join(lost, ", ")}, {"why", why()}});
}

std::string ProfileReaders::used_text(const std::string& name) const {
  auto it = used_.find(name);
  if (it == used_.end() || it->second.empty()) return {};
  return join(it->second, "+");
}

Json ProfileReaders::report() const {
  Json readers = Json::object();
  for (const auto& reader : readers_) {
    std::string p;
    try {
      p = reader->problem();
    } catch (const std::exception& e) {
      p = failure_text(e, 120);
    }
    readers[std::string(reader->label())] = p.empty() ? std::string("ok") : utf8_cut(p, 120);
  }
  Json switches = Json::object();
  for (const auto& [key, entry] : profile_.lvars) {
    std::string used = used_text(entry.name);
    if (used.empty()) used = fallback(key) ? kSimulatorWord : kNotReported;
    switches[std::string(key_name(key))] = used;
  }
  Json out{{"on", on_}, {"readers", std::move(readers)}, {"switches", std::move(switches)}};
  if (profile_.flap_lvar) {
    std::string used = used_text(profile_.flap_lvar->name);
    out["flaps"] = used.empty() ? std::string(kSimulatorWord) : used;
  }
  return out;
}

void ProfileReaders::close() {
  for (const auto& reader : readers_) {
    try {
      reader->close();
    } catch (...) {
      // Closing goes on with the next reader.
    }
  }
}

}  // namespace acars::aircraft
