#include "acars/aircraft/wizard.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/aircraft_types.hpp"

namespace acars::aircraft {

namespace {

double wizard_round3(double x) { return round_half_even(x, 3); }

std::string wizard_spaced(std::string_view s) { return join(split_whitespace(s), " "); }

// The on/off reading of a switch or learned reading; nothing when the sample has none.
std::optional<bool> reading_of(const Snapshot& s, FieldId key) {
  const Json v = tracking::get_field(s, key);
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

bool shown_only(FieldId key) { return std::ranges::find(kShownOnly, key) != kShownOnly.end(); }

bool auto_switch(FieldId key) {
  return std::ranges::find(kAutoSwitches, key) != kAutoSwitches.end();
}

const Regex& hint_regex(std::size_t i) {
  static const std::vector<Regex> kCompiled = [] {
    std::vector<Regex> out;
    out.reserve(kLvarHints.size());
    for (const auto& h : kLvarHints) out.emplace_back(h.pattern, RegexOptions{.ignore_case = true});
    return out;
  }();
  return kCompiled[i];
}

const Regex& flap_name_regex() {
  static const Regex kRe(kFlapName, RegexOptions{.ignore_case = true});
  return kRe;
}

const Regex& label_regex() {
  static const Regex kRe(kLabel);
  return kRe;
}

std::size_t hint_index(FieldId key) {
  for (std::size_t i = 0; i < kLvarHints.size(); ++i)
    if (kLvarHints[i].key == key) return i;
  return kLvarHints.size();
}

// Whether the name matches the hint pattern of `key`.
bool matches_hint(FieldId key, std::string_view name) {
  const std::size_t i = hint_index(key);
  return i < kLvarHints.size() && hint_regex(i).contains(name);
}

bool same_ratio(double a, double b) { return std::fabs(a - b) <= 0.01; }

Json values_json(const AddonValues& values) {
  Json out = Json::object();
  for (const auto& [name, v] : values) out[name] = v;
  return out;
}

std::optional<double> plain_number(const Json& v) {
  if (v.is_number() && !v.is_boolean()) return v.get<double>();
  return std::nullopt;
}

}  // namespace

std::string_view row_word(RowState state) noexcept {
  switch (state) {
    case RowState::kKnown:
      return "known";
    case RowState::kSeen:
      return "seen";
    case RowState::kNoisy:
      return "noisy";
    case RowState::kSkip:
      return "skip";
    case RowState::kNone:
      return "none";
    case RowState::kMove:
      return "move";
  }
  return "move";
}

Wizard::Wizard(std::string title, std::string icao, std::string sim, const AircraftProfile* profile)
    : title_(std::move(title)), icao_(std::move(icao)), sim_(std::move(sim)) {
  set_known(profile);
  std::optional<std::string_view> type;
  if (!strip(icao_).empty()) type = icao_;
  std::optional<tracking::Lever> names = tracking::flap_names(type);
  if (!names) {
    if (auto guessed = tracking::guess_type(title_)) names = tracking::flap_names(*guessed);
  }
  if (names)
    for (std::string_view n : *names) lever_names_.emplace_back(n);
}

void Wizard::set_known(const AircraftProfile* profile) {
  for (FieldId key : covered(profile)) {
    if (key == kFlapLever)
      flaps_known_ = true;
    else
      known_.insert(key);
  }
}

bool Wizard::in_learning(double t) const { return !first_t_ || t - *first_t_ < kLearnS; }

bool Wizard::learning() const { return !last_ || in_learning(last_->t); }

int Wizard::learning_left() const {
  if (!last_ || !first_t_) return static_cast<int>(kLearnS);
  const double left = kLearnS - (last_->t - *first_t_);
  return left <= 0 ? 0 : static_cast<int>(std::ceil(left));
}

void Wizard::feed(const Snapshot& sample) {
  std::optional<Snapshot> prev = std::move(last_);
  if (!first_t_) first_t_ = sample.t;
  const bool learning_now = in_learning(sample.t);
  last_ = sample;

  if (prev) {
    const bool lever =
        prev->flaps && sample.flaps && std::fabs(*sample.flaps - *prev->flaps) > 0.002;
    const bool te =
        prev->flaps_te && sample.flaps_te && std::fabs(*sample.flaps_te - *prev->flaps_te) > 0.002;
    if (lever || te) moved_at_ = sample.t;
  }

  for (const auto& sw : kSwitches) {
    const auto now = reading_of(sample, sw.key);
    if (!now) continue;
    const auto before = prev ? reading_of(*prev, sw.key) : std::nullopt;
    if (learning_now) {
      if (before && *before != *now) noisy_.insert(sw.key);
      continue;
    }
    if (before && *before != *now) {
      auto& times = change_times_[sw.key];
      while (!times.empty() && sample.t - times.front() > kBlinkS) times.pop_front();
      times.push_back(sample.t);
      if (times.size() >= kBlinkChanges) {
        noisy_.insert(sw.key);
        switches_.erase(sw.key);
      }
    }
    if (!noisy_.contains(sw.key)) seen_[sw.key].insert(*now);
  }
  auto_record();
}

bool Wizard::auto_flaps(const Snapshot* sample) const {
  const Snapshot* s = sample != nullptr ? sample : (last_ ? &*last_ : nullptr);
  if (s == nullptr || lever_names_.empty()) return false;
  return s->flaps && s->flaps_index && s->flaps_positions &&
         *s->flaps_positions == static_cast<std::int64_t>(lever_names_.size()) - 1;
}

void Wizard::auto_record() {
  if (!last_ || !auto_flaps() || learning()) return;
  const Snapshot& s = *last_;
  if (s.paused.value_or(false)) return;
  if (moved_at_ && s.t - *moved_at_ < kFlapsSettleS) return;
  const std::int64_t i = *s.flaps_index;
  if (i < 0 || i >= static_cast<std::int64_t>(lever_names_.size())) return;
  const std::string& name = lever_names_[static_cast<std::size_t>(i)];
  if (std::ranges::any_of(detents_, [&](const Detent& d) { return d.label == name; })) return;
  (void)record_flap(name);
}

std::vector<FlapChip> Wizard::flap_chips() const {
  std::vector<FlapChip> out;
  if (!auto_flaps()) return out;
  for (const auto& name : lever_names_) {
    const bool done =
        std::ranges::any_of(detents_, [&](const Detent& d) { return d.label == name; });
    out.push_back({name, done});
  }
  return out;
}

AddonValues Wizard::steady_values() const {
  AddonValues out;
  for (const auto& [name, v] : lvar_values_)
    if (!lvar_noisy_.contains(name)) out[name] = v;
  return out;
}

std::optional<std::string> Wizard::record_flap(std::string_view label) {
  if (!last_ || !last_->flaps)
    return base::t("The simulator doesn't report the flap lever for this aircraft.");
  if (learning())
    return base::t("Still watching the aircraft untouched: wait {seconds} s more.",
                   {{"seconds", learning_left()}});
  const Snapshot& s = *last_;
  if (s.paused.value_or(false))
    return base::t("Unpause the simulator first: nothing moves while it's paused.");
  if (moved_at_ && s.t - *moved_at_ < kFlapsSettleS)
    return base::t("Wait for the flaps to stop moving, then record.");
  std::string name = wizard_spaced(label);
  if (!label_regex().fullmatch(name))
    return base::t(
        "Name the position as on the lever, e.g. UP, 1, 1+F or FULL (up to 8 characters).");

  const double ratio = *s.flaps;
  const AddonValues values = steady_values();
  std::vector<const Detent*> same;
  for (const auto& d : detents_)
    if (same_ratio(d.at, ratio)) same.push_back(&d);
  auto another_position = [&](const Detent& d) {
    if (d.index && s.flaps_index) return *d.index != *s.flaps_index;
    if (d.te && s.flaps_te) return std::fabs(*d.te - *s.flaps_te) > 0.02;
    return false;
  };
  if (!same.empty()) {
    const bool vars_alike = values.empty() || std::ranges::any_of(same, [&](const Detent* d) {
                              return d->lvars == values;
                            });
    const bool position_alike = std::ranges::any_of(
        same, [&](const Detent* d) { return d->label == name || !another_position(*d); });
    if (vars_alike && position_alike)
      return base::t("That position is already recorded. Move the lever to the next one.");
  }
  detents_.push_back({wizard_round3(ratio), name, values, s.flaps_index, s.flaps_te});
  if (same.empty()) {
    flaps_.push_back({wizard_round3(ratio), name});
    std::ranges::stable_sort(flaps_, {}, &FlapPosition::at);
  }
  return std::nullopt;
}

std::optional<FlapVariable> Wizard::flap_lvar() const {
  if (detents_.size() < 2) return std::nullopt;
  bool shared = false;
  for (std::size_t i = 0; i < detents_.size() && !shared; ++i)
    for (std::size_t j = i + 1; j < detents_.size(); ++j)
      if (same_ratio(detents_[i].at, detents_[j].at)) {
        shared = true;
        break;
      }
  if (!shared) return std::nullopt;

  const std::size_t limit = kFlapMaxChangesPerPosition * detents_.size();
  std::vector<std::string> candidates;
  for (const auto& entry : detents_.front().lvars) {
    const std::string& name = entry.first;
    if (lvar_noisy_.contains(name)) continue;
    if (auto c = lvar_changes_.find(name); c != lvar_changes_.end() && c->second > limit) continue;
    if (!std::ranges::all_of(detents_, [&](const Detent& d) { return d.lvars.contains(name); }))
      continue;
    bool up = true;
    bool down = true;
    for (std::size_t i = 1; i < detents_.size(); ++i) {
      const double a = detents_[i - 1].lvars.at(name);
      const double b = detents_[i].lvars.at(name);
      up = up && b > a;
      down = down && b < a;
    }
    if (up || down) candidates.push_back(name);
  }
  if (candidates.empty()) return std::nullopt;
  // The names come sorted, so the first FLAP name (or else the first) wins.
  auto flap = std::ranges::find_if(candidates, [](const std::string& n) {
    return ascii_upper(n).find("FLAP") != std::string::npos;
  });
  const std::string& best = flap != candidates.end() ? *flap : candidates.front();
  FlapVariable out{best, {}};
  for (const auto& d : detents_) out.positions.push_back({d.lvars.at(best), d.label});
  return out;
}

bool Wizard::flaps_unclear() const { return detents_.size() > flaps_.size() && !flap_lvar(); }

bool Wizard::switch_works(FieldId key) const {
  if (noisy_.contains(key)) return false;
  auto it = seen_.find(key);
  return it != seen_.end() && it->second.size() == 2;
}

RowState Wizard::row(FieldId key) {
  if (known_.contains(key)) return RowState::kKnown;
  if (lvars_.contains(key)) return RowState::kSeen;
  if (noisy_.contains(key)) return RowState::kNoisy;
  if (auto m = switches_.find(key); m != switches_.end())
    return m->second ? RowState::kSeen : RowState::kSkip;
  if (switch_works(key)) {
    switches_[key] = true;
    return RowState::kSeen;
  }
  if (!last_ || !reading_of(*last_, key)) return RowState::kNone;
  return RowState::kMove;
}

Progress Wizard::progress() {
  Progress p;
  for (const auto& sw : kSwitches) {
    const RowState r = row(sw.key);
    if (r == RowState::kNone) continue;
    ++p.total;
    if (r != RowState::kMove) ++p.done;
  }
  if (flaps_known_) {
    ++p.done;
    ++p.total;
  } else if (auto_flaps()) {
    ++p.total;
    const auto chips = flap_chips();
    if (std::ranges::all_of(chips, [](const FlapChip& c) { return c.recorded; })) ++p.done;
  }
  return p;
}

bool Wizard::news() {
  bool any = !lvars_.empty() || (!flaps_.empty() && !flaps_known_);
  for (const auto& sw : kSwitches) {
    if (any) break;
    // row() may mark a reading seen working; that counts as a mark.
    (void)row(sw.key);
    any = switches_.contains(sw.key) && !known_.contains(sw.key);
  }
  if (!any) return false;
  try {
    (void)clean(submission());
    return true;
  } catch (const BadValue&) {
    return false;
  }
}

void Wizard::mark(FieldId key, bool works) {
  if (known_.contains(key)) return;
  if (works && noisy_.contains(key)) return;
  switches_[key] = works;
}

void Wizard::unmark(FieldId key) {
  auto it = switches_.find(key);
  if (it != switches_.end() && !it->second) switches_.erase(it);
}

std::optional<FindProblem> Wizard::find(FieldId key, double t) {
  if (!is_switch(key) || known_.contains(key)) return std::nullopt;
  if (lvar_values_.empty()) return FindProblem::kNoVariables;
  if (learning()) return FindProblem::kLearning;
  not_found_.erase(key);
  lvars_.erase(key);
  search_ = Search{key, lvar_values_, t, {}, false};
  return std::nullopt;
}

std::optional<FieldId> Wizard::finding() const {
  if (!search_) return std::nullopt;
  return search_->key;
}

std::optional<FieldId> Wizard::hinted_switch(std::string_view name) {
  std::optional<FieldId> best;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < kLvarHints.size(); ++i) {
    if (shown_only(kLvarHints[i].key)) continue;
    for (const auto& m : hint_regex(i).find_all(name)) {
      if (m.group(0).size() > longest) {
        longest = m.group(0).size();
        best = kLvarHints[i].key;
      }
    }
  }
  return best;
}

bool Wizard::used_by_other(const std::string& name, std::optional<FieldId> but) const {
  return std::ranges::any_of(
      lvars_, [&](const auto& kv) { return kv.second.name == name && (!but || kv.first != *but); });
}

void Wizard::make_noisy(const std::string& name) {
  lvar_noisy_.insert(name);
  if (search_) search_->trails.erase(name);
  std::erase_if(lvars_, [&](const auto& kv) { return kv.second.name == name; });
}

void Wizard::feed_lvars(const AddonValues& values, double t) {
  const bool learning_now = in_learning(t);
  for (const auto& [name, raw] : values) {
    if (!std::isfinite(raw)) continue;
    const double v = wizard_round3(raw);
    auto it = lvar_values_.find(name);
    if (it == lvar_values_.end()) {
      lvar_values_.emplace(name, v);
      continue;
    }
    const double before = it->second;
    if (before == v) continue;
    it->second = v;
    ++lvar_changes_[name];
    auto& times = lvar_times_[name];
    times.push_back(t);
    while (times.size() > kBlinkChanges) times.pop_front();
    const bool blinking = times.size() >= kBlinkChanges && t - times.front() <= kBlinkS &&
                          !flap_name_regex().contains(name);
    if (learning_now) {
      lvar_noisy_.insert(name);
      if (!blinking) continue;
    }
    if (blinking) {
      make_noisy(name);
      continue;
    }
    if (lvar_noisy_.contains(name)) continue;
    if (search_) {
      search_->trails[name].push_back(v);
      continue;
    }
    const auto hinted = hinted_switch(name);
    if (!hinted || not_found_.contains(*hinted) || row(*hinted) != RowState::kMove ||
        used_by_other(name, std::nullopt))
      continue;
    Search s{*hinted, lvar_values_, t, {}, true};
    s.start[name] = before;
    s.trails[name] = {v};
    search_ = std::move(s);
  }
  check_search(t);
}

void Wizard::check_search(double t) {
  if (!search_) return;
  const FieldId key = search_->key;
  if (search_->automatic && (switch_works(key) || noisy_.contains(key))) {
    search_.reset();
    return;
  }
  struct Answer {
    std::string name;
    bool hinted = false;
    std::size_t distinct = 0;
    std::size_t steps = 0;
  };
  std::vector<Answer> answers;
  std::vector<std::string> taken;
  for (const auto& [name, trail] : search_->trails) {
    auto start = search_->start.find(name);
    auto now = lvar_values_.find(name);
    if (start == search_->start.end() || now == lvar_values_.end() || trail.empty()) continue;
    const double off = start->second;
    if (trail.front() == off || now->second != off) continue;
    std::set<double> distinct(trail.begin(), trail.end());
    if (distinct.size() > kFindMaxValues || trail.size() > kFindMaxSteps) continue;
    const bool moved =
        std::ranges::any_of(trail, [&](double v) { return std::fabs(v - off) >= kFindMinStep; });
    if (!moved) continue;
    if (search_->automatic && hinted_switch(name) != key) continue;
    if (used_by_other(name, key)) {
      taken.push_back(name);
      continue;
    }
    answers.push_back({name, matches_hint(key, name), distinct.size(), trail.size()});
  }
  for (const auto& name : taken) make_noisy(name);
  if (std::ranges::any_of(answers, [](const Answer& a) { return a.hinted; }))
    std::erase_if(answers, [](const Answer& a) { return !a.hinted; });
  if (!answers.empty()) {
    const Answer& best = *std::ranges::min_element(answers, [](const Answer& a, const Answer& b) {
      return std::tuple(!a.hinted, a.distinct, a.steps, a.name) <
             std::tuple(!b.hinted, b.distinct, b.steps, b.name);
    });
    const auto& trail = search_->trails.at(best.name);
    const double off = search_->start.at(best.name);
    double on = trail.front();
    for (double v : trail)
      if (std::fabs(v - off) > std::fabs(on - off)) on = v;
    VariableEntry entry{best.name, off, on, std::nullopt};
    if (auto_switch(key)) {
      std::set<double> between;
      for (double v : trail)
        if (v > std::min(off, on) && v < std::max(off, on)) between.insert(v);
      if (between.size() == 1) entry.auto_value = *between.begin();
    }
    lvars_[key] = std::move(entry);
    search_.reset();
    return;
  }
  if (t - search_->t > kFindS) {
    if (!search_->automatic) not_found_.insert(key);
    search_.reset();
  }
}

// ---------------------------------------------------------------- keeping and the proposal

Json Wizard::saved() const {
  Json switches = Json::object();
  for (const auto& [key, works] : switches_) switches[std::string(key_name(key))] = works;
  Json lvars = Json::object();
  for (const auto& [key, e] : lvars_) lvars[std::string(key_name(key))] = entry_json(e);
  Json flaps = Json::array();
  for (const auto& f : flaps_) flaps.push_back({{"at", f.at}, {"label", f.label}});
  Json detents = Json::array();
  for (const auto& d : detents_) {
    detents.push_back({{"at", d.at},
                       {"label", d.label},
                       {"lvars", values_json(d.lvars)},
                       {"index", d.index ? Json(*d.index) : Json(nullptr)},
                       {"te", d.te ? Json(*d.te) : Json(nullptr)}});
  }
  return Json{{"title", title_}, {"sim", sim_},    {"switches", switches},
              {"lvars", lvars},  {"flaps", flaps}, {"detents", detents}};
}

bool Wizard::restore(const Json& record) {
  if (!record.is_object()) return false;
  auto text = [&](std::string_view key) {
    const Json& v = acars::member(record, key);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  if (text("title") != title_ || text("sim") != sim_) return false;
  const Json& switches = acars::member(record, "switches");
  if (switches.is_object()) {
    for (const auto& [name, v] : switches.items()) {
      auto key = tracking::field_id(name);
      if (key && is_switch(*key) && v.is_boolean()) switches_[*key] = v.get<bool>();
    }
  }
  for (auto& [key, e] : clean_lvars(acars::member(record, "lvars"))) lvars_[key] = std::move(e);
  auto position = [](const Json& e) -> std::optional<std::pair<double, std::string>> {
    if (!e.is_object()) return std::nullopt;
    const Json& label = acars::member(e, "label");
    const auto at = plain_number(acars::member(e, "at"));
    if (!label.is_string() || !at) return std::nullopt;
    return std::pair(*at, label.get<std::string>());
  };
  const Json& flaps = acars::member(record, "flaps");
  if (flaps.is_array()) {
    for (const Json& e : flaps)
      if (auto p = position(e)) flaps_.push_back({p->first, p->second});
    std::ranges::stable_sort(flaps_, {}, &FlapPosition::at);
  }
  const Json& detents = acars::member(record, "detents");
  if (detents.is_array()) {
    for (const Json& e : detents) {
      auto p = position(e);
      if (!p) continue;
      Detent d{p->first, p->second, {}, std::nullopt, std::nullopt};
      const Json& vars = acars::member(e, "lvars");
      if (vars.is_object())
        for (const auto& [name, v] : vars.items())
          if (auto n = plain_number(v); n && std::isfinite(*n)) d.lvars[name] = *n;
      d.index = int_value(acars::member(e, "index"));
      d.te = plain_number(acars::member(e, "te"));
      detents_.push_back(std::move(d));
    }
  }
  return true;
}

Json Wizard::submission() const {
  Json flaps = Json::array();
  if (!flaps_unclear() && !flaps_known_)
    for (const auto& f : flaps_) flaps.push_back({{"at", f.at}, {"label", f.label}});
  std::map<FieldId, bool> marks = switches_;
  for (const auto& [key, e] : lvars_) {
    (void)e;
    marks.try_emplace(key, false);
  }
  Json switches = Json::object();
  for (const auto& [key, works] : marks)
    if (!known_.contains(key)) switches[std::string(key_name(key))] = works;
  Json out = {
      {"title", title_}, {"icao", icao_}, {"sim", sim_}, {"flaps", flaps}, {"switches", switches}};
  if (!flaps_known_) {
    if (auto fv = flap_lvar()) {
      Json positions = Json::array();
      for (const auto& p : fv->positions)
        positions.push_back({{"value", p.value}, {"label", p.label}});
      out["flap_lvar"] = {{"name", fv->name}, {"positions", positions}};
    }
  }
  Json lvars = Json::object();
  for (const auto& [key, e] : lvars_)
    if (!known_.contains(key)) lvars[std::string(key_name(key))] = entry_json(e);
  if (!lvars.empty()) out["lvars"] = std::move(lvars);
  return out;
}

// ---------------------------------------------------------------- offer memory

bool offer_due(const OfferMemory& memory, std::string_view title, double now_s) {
  const std::string key = clean_pattern(Json(std::string(title)));
  if (key.empty()) return false;
  auto it = memory.find(key);
  return now_s >= (it != memory.end() ? it->second : 0.0);
}

void remember_offer(OfferMemory& memory, std::string_view title, double now_s, int days) {
  const std::string key = clean_pattern(Json(std::string(title)));
  if (key.empty()) return;
  memory[key] = now_s + days * 86400.0;
  while (memory.size() > kMaxOffers) {
    double earliest = memory.begin()->second;
    for (const auto& [k, v] : memory) earliest = std::min(earliest, v);
    std::erase_if(memory, [&](const auto& kv) { return kv.second == earliest; });
  }
}

}  // namespace acars::aircraft
