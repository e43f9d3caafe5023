#include "acars/aircraft/teach.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>

#include "acars/base/diagnostics.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/errors.hpp"

namespace acars::aircraft {

namespace {

// Guards `teach_pending` and `teach_progress` and the saving done with them.
std::mutex& module_lock() {
  static std::mutex mu;
  return mu;
}

// Per title, how often its kept proposal was replaced in this run: a posting removes only the
// very entries it took, never a newer proposal of the same title.
std::map<std::string, std::uint64_t>& pending_generations() {
  static std::map<std::string, std::uint64_t> gens;
  return gens;
}

// Set while a posting of kept proposals runs, so two refreshes never post one proposal twice.
std::atomic<bool>& posting_pending() {
  static std::atomic<bool> on{false};
  return on;
}

std::string title_of(const Json& proposal) { return get_string(proposal, "title", ""); }

double wall_now(const TeachKit& kit) {
  return kit.clock ? kit.clock->wall() : SystemClock::shared()->wall();
}

// Changes the settings; a save that fails is logged and never reaches the caller.
void change_settings(const TeachKit& kit, const std::function<bool(base::AppSettings&)>& fn) {
  if (!kit.settings) return;
  try {
    kit.settings->update(fn);
  } catch (const std::exception& e) {
    try {
      base::logger()->warn("Couldn't save the teaching settings: {}", e.what());
    } catch (...) {
    }
  }
}

std::optional<base::AppSettings> settings_copy(const TeachKit& kit) {
  if (!kit.settings) return std::nullopt;
  return kit.settings->snapshot();
}

std::string error_words(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->text();
  return e.what();
}

bool retry_status(int status) {
  return std::ranges::find(kRetryStatuses, status) != kRetryStatuses.end();
}

std::vector<AircraftProfile> fetch_known(const TeachKit& kit) {
  auto api = kit.api();
  return read_profiles(api->aircraft_profiles());
}

}  // namespace

// ---------------------------------------------------------------- shared functions

std::optional<std::string> blocked(const TeachKit& kit, std::string_view sim_kind) {
  if (kit.tracking && kit.tracking())
    return base::t("Stop tracking first: record the aircraft before or after a flight.");
  const auto record = settings_copy(kit);
  if (!record || !record->key()) return base::t("Sign in first.");
  if (sim_kind == "demo")
    return base::t(
        "Choose your simulator (not the demo flight), load the aircraft, then open this again.");
  return std::nullopt;
}

bool offer_due(const TeachKit& kit, std::string_view title, std::optional<std::string_view> sim) {
  const auto record = settings_copy(kit);
  if (!record || title.empty()) return false;
  if (!offer_due(record->wizard_offers(), title, wall_now(kit))) return false;
  std::vector<AircraftProfile> profiles;
  try {
    profiles = fetch_known(kit);
  } catch (const std::exception&) {
    return false;
  }
  if (sim) {
    const auto profile = complete(profiles, title, std::nullopt, *sim);
    return !profile || missing(&*profile, title);
  }
  const AircraftProfile* profile = match(profiles, title);
  return profile == nullptr || missing(profile, title);
}

bool offer_due_after_flight(const TeachKit& kit, std::string_view title,
                            const std::optional<std::string>& sim) noexcept {
  try {
    return offer_due(kit, title, sim ? std::optional<std::string_view>(*sim) : std::nullopt);
  } catch (...) {
    return false;
  }
}

namespace {
void remember_for(const TeachKit& kit, std::string_view title, int days) {
  const double now = wall_now(kit);
  change_settings(kit, [&](base::AppSettings& rec) {
    OfferMemory memory = rec.wizard_offers();
    remember_offer(memory, title, now, days);
    return rec.set_wizard_offers(memory);
  });
}
}  // namespace

void remember_later(const TeachKit& kit, std::string_view title) {
  remember_for(kit, title, kOfferLaterDays);
}

void remember_sent(const TeachKit& kit, std::string_view title) {
  remember_for(kit, title, kOfferDoneDays);
}

std::string offer_text(std::string_view title) {
  return base::t(
      "Norvane doesn't know the switches and flap lever of {title} yet, so some checks can't be "
      "judged for it. Teach it now? It takes about five minutes at the gate.",
      {{"title", std::string(title)}});
}

std::optional<AircraftProfile> built_in(std::string_view title, std::string_view icao,
                                        std::string_view sim, bool input_events) {
  if (title.empty()) return std::nullopt;
  const AircraftProfile* p =
      match(built_in_profiles(), title, icao.empty() ? std::nullopt : std::optional(icao), sim,
            input_events);
  if (p == nullptr) return std::nullopt;
  return *p;
}

std::string switch_text(Wizard& wizard, const Snapshot* sample, FieldId key) {
  if (wizard.finding() == key) return base::t("now turn it on, then off");
  if (wizard.found().contains(key)) return base::t("✓ found");
  if (wizard.not_found(key)) return base::t("not found");
  if (wizard.noisy(key)) return base::t("changes by itself");
  const auto mark = wizard.marks().find(key);
  const bool skipped = mark != wizard.marks().end() && !mark->second;
  if (mark != wizard.marks().end() && mark->second) return base::t("✓ works");
  const Json reading = sample != nullptr ? tracking::get_field(*sample, key) : Json(nullptr);
  if (!reading.is_boolean() && !skipped) return base::t("not reported");
  if (wizard.learning()) return base::t("watching...");
  if (skipped) return base::t("doesn't show");
  if (wizard.switch_works(key)) {
    wizard.mark(key, true);
    return base::t("✓ works");
  }
  return base::t(reading.get<bool>() ? "on" : "off");
}

std::string short_label(std::string_view label) {
  const std::size_t cut = label.find('(');
  std::string_view head = strip(label.substr(0, cut));
  return head.empty() ? std::string(label) : std::string(head);
}

std::string lever_text(const Wizard& wizard, const Snapshot* sample) {
  if (wizard.learning())
    return base::t("Hands off: {seconds} s", {{"seconds", wizard.learning_left()}});
  if (sample == nullptr || !sample->flaps) return base::t("Lever: —");
  return base::t("Lever: {percent}%", {{"percent", fmt_number(*sample->flaps * 100, 0)}});
}

std::string recorded_text(const Wizard& wizard) {
  if (wizard.detents().empty()) return base::t("Recorded: none yet");
  std::vector<std::string> parts;
  for (const auto& d : wizard.detents())
    parts.push_back(d.label + " (" + fmt_number(d.at * 100, 0) + "%)");
  return base::t("Recorded: ") + join(parts, ", ");
}

std::string flap_note(const Wizard* wizard) {
  if (wizard == nullptr || !wizard->flaps_unclear()) return {};
  return base::t(
      "Some flap positions read the same, so Norvane can't tell them apart: the flap lever is "
      "left out for this aircraft.");
}

// ---------------------------------------------------------------- kept proposals

void keep_pending(const TeachKit& kit, const Json& proposal) {
  std::lock_guard lock(module_lock());
  const std::string title = title_of(proposal);
  ++pending_generations()[title];
  change_settings(kit, [&](base::AppSettings& rec) {
    Json list = Json::array();
    for (const Json& e : rec.teach_pending())
      if (title_of(e) != title) list.push_back(e);
    list.push_back(proposal);
    while (list.size() > kMaxPending) list.erase(list.begin());
    return rec.set_teach_pending(list);
  });
}

bool send_pending(const TeachKit& kit, bool booking_loaded) {
  const auto record = settings_copy(kit);
  if (!record || !booking_loaded || record->teach_pending().empty()) return false;
  if (posting_pending().exchange(true)) return false;
  start_daemon("acars-teach-pending", [kit] {
    try {
      post_pending(kit);
    } catch (...) {
      posting_pending() = false;
      throw;
    }
    posting_pending() = false;
  });
  return true;
}

void post_pending(const TeachKit& kit) {
  struct Taken {
    Json proposal;
    std::string title;
    std::uint64_t generation = 0;
  };
  std::vector<Taken> taken;
  {
    std::lock_guard lock(module_lock());
    const auto record = settings_copy(kit);
    if (!record) return;
    for (const Json& e : record->teach_pending()) {
      const std::string title = title_of(e);
      taken.push_back({e, title, pending_generations()[title]});
    }
  }
  std::vector<const Taken*> done;
  for (const Taken& t : taken) {
    try {
      kit.api()->submit_profile(t.proposal);
      remember_sent(kit, t.title);
      done.push_back(&t);
    } catch (const ApiError& e) {
      if (!retry_status(e.status())) done.push_back(&t);
    } catch (const std::exception&) {
      // A network error: the proposal waits for the next booking.
    }
  }
  if (done.empty()) return;
  std::lock_guard lock(module_lock());
  change_settings(kit, [&](base::AppSettings& rec) {
    Json list = Json::array();
    for (const Json& e : rec.teach_pending()) {
      const std::string title = title_of(e);
      const bool gone = std::ranges::any_of(done, [&](const Taken* t) {
        return t->title == title && t->generation == pending_generations()[title] &&
               t->proposal == e;
      });
      if (!gone) list.push_back(e);
    }
    return rec.set_teach_pending(list);
  });
}

// ---------------------------------------------------------------- kept progress

void save_progress(const TeachKit& kit, const Wizard& wizard) {
  Json entry = wizard.saved();
  entry["saved"] = wall_now(kit);
  std::lock_guard lock(module_lock());
  change_settings(kit, [&](base::AppSettings& rec) {
    Json list = Json::array();
    for (const Json& e : rec.teach_progress())
      if (!(get_string(e, "title", "") == wizard.title() &&
            get_string(e, "sim", "") == wizard.sim()))
        list.push_back(e);
    list.push_back(entry);
    while (list.size() > kMaxProgress) list.erase(list.begin());
    return rec.set_teach_progress(list);
  });
}

bool load_progress(const TeachKit& kit, Wizard& wizard) {
  Json list;
  {
    std::lock_guard lock(module_lock());
    const auto record = settings_copy(kit);
    if (!record) return false;
    list = record->teach_progress();
  }
  const double now = wall_now(kit);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const Json& saved = acars::member(*it, "saved");
    if (!saved.is_number() || saved.is_boolean()) continue;
    if (now - saved.get<double>() > kProgressDays * 86400.0) continue;
    if (wizard.restore(*it)) return true;
  }
  return false;
}

void forget_progress(const TeachKit& kit, std::string_view title) {
  std::lock_guard lock(module_lock());
  change_settings(kit, [&](base::AppSettings& rec) {
    Json list = Json::array();
    bool removed = false;
    for (const Json& e : rec.teach_progress()) {
      if (get_string(e, "title", "") == title)
        removed = true;
      else
        list.push_back(e);
    }
    return removed && rec.set_teach_progress(list);
  });
}

// ---------------------------------------------------------------- hidden readers

Teaching::Teaching(std::shared_ptr<VariableSource> source, std::vector<std::string> names,
                   std::shared_ptr<NameListing> listing, std::string sim)
    : source_(std::move(source)), listing_(std::move(listing)), sim_(std::move(sim)) {
  for (auto& n : names) {
    if (names_.size() >= kMaxNames) break;
    if (std::ranges::find(names_, n) == names_.end()) names_.push_back(std::move(n));
  }
  watch();
}

void Teaching::watch() {
  if (!source_) return;
  try {
    source_->watch_lvars(names_);
  } catch (const std::exception& e) {
    error_ = failure_text(e, 120);
  }
}

AddonValues Teaching::values() {
  if (listing_) {
    if (auto listed = listing_->names()) {
      bool added = false;
      for (auto& n : *listed) {
        if (names_.size() >= kMaxNames) break;
        if (std::ranges::find(names_, n) != names_.end()) continue;
        names_.push_back(std::move(n));
        added = true;
      }
      if (added) watch();
      listing_.reset();
    }
  }
  AddonValues read;
  try {
    if (source_) read = source_->addon_values();
  } catch (const std::exception&) {
    read.clear();
  }
  AddonValues out;
  for (const auto& n : names_)
    if (auto it = read.find(n); it != read.end()) out[n] = it->second;
  return out;
}

TeachingBoth::TeachingBoth(std::shared_ptr<HiddenReader> runner,
                           std::shared_ptr<HiddenReader> inputs)
    : runner_(std::move(runner)), inputs_(std::move(inputs)) {}

AddonValues TeachingBoth::values() {
  AddonValues out = runner_->values();
  for (auto& [name, v] : inputs_->values()) out[name] = v;
  return out;
}

void TeachingBoth::close() {
  try {
    runner_->close();
  } catch (const std::exception&) {
  }
  inputs_->close();
}

std::shared_ptr<HiddenReader> start_hidden(HiddenChannels& channels, std::string_view title,
                                           crewcentre::CrewCentre* api) {
  if (api != nullptr) {
    bool on = true;
    try {
      on = api->addon_reading();
    } catch (const std::exception&) {
      on = true;
    }
    if (!on) return nullptr;
    if (auto list = channels.learning_list(*api)) {
      const auto host = channels.local_host();
      const auto names = channels.names_for(*list, title);
      if (names.empty() && !host) return nullptr;
      return std::make_shared<Teaching>(channels.variables(), names,
                                        host ? channels.xplane_listing(*host) : nullptr);
    }
  }
  std::shared_ptr<HiddenReader> inputs;
  try {
    auto [variables, listing] = channels.input_events();
    if (variables)
      inputs = std::make_shared<Teaching>(std::move(variables), std::vector<std::string>{},
                                          std::move(listing), "msfs");
  } catch (const std::exception&) {
    inputs = nullptr;
  }
  if (!channels.discovers()) return inputs;
  std::shared_ptr<HiddenReader> runner;
  try {
    runner = channels.mobiflight(title);
  } catch (const std::exception&) {
    return inputs;
  }
  if (!runner) return inputs;
  if (!inputs) return runner;
  return std::make_shared<TeachingBoth>(std::move(runner), std::move(inputs));
}

std::string hidden_text(HiddenReader* reader, const Wizard* wizard) {
  if (reader == nullptr) return {};
  if (wizard != nullptr && !wizard->lvar_values().empty())
    return base::t(
        "Reading {count} of the aircraft's own variables. If a switch never ticks, press Find "
        "it, then turn that switch on and back off. If it's on now, turn it off first.",
        {{"count", static_cast<long long>(wizard->lvar_values().size())}});
  if (!reader->error().empty()) return {};
  if (reader->sim() == "msfs")
    return base::t("Asking the simulator for the aircraft's own switches...");
  if (reader->names()) return base::t("Asking X-Plane for the add-on's own datarefs...");
  return base::t("Asking MobiFlight's module for the aircraft's own variables...");
}

// ---------------------------------------------------------------- the session

Json to_json(const TeachState& s) {
  Json rows = Json::array();
  for (const auto& r : s.rows)
    rows.push_back({{"name", r.name}, {"label", r.label}, {"hint", r.hint}, {"state", r.state}});
  Json chips = Json::array();
  for (const auto& c : s.chips) chips.push_back({{"label", c.label}, {"done", c.done}});
  Json switches = Json::array();
  for (const auto& w : s.switches)
    switches.push_back({{"name", w.name},
                        {"label", w.label},
                        {"state", w.state},
                        {"found", w.found ? Json(*w.found) : Json(nullptr)}});
  return Json{{"aircraft", s.aircraft},
              {"lever", s.lever},
              {"ready", s.ready},
              {"tip", s.tip},
              {"rows", rows},
              {"chips", chips},
              {"flaps_known", s.flaps_known},
              {"flap_note", s.flap_note},
              {"known", s.known},
              {"done", s.done},
              {"total", s.total},
              {"recorded", s.recorded},
              {"switches", switches},
              {"hidden", s.hidden},
              {"can_send", s.can_send},
              {"sending", s.sending},
              {"result", s.result}};
}

std::shared_ptr<Session> Session::make(TeachKit kit, std::string kind, Opener open) {
  return std::shared_ptr<Session>(new Session(std::move(kit), std::move(kind), std::move(open)));
}

Session::Session(TeachKit kit, std::string kind, Opener open)
    : kit_(std::move(kit)),
      kind_(std::move(kind)),
      open_(std::move(open)),
      message_(base::t("Connecting to the simulator...")),
      lever_(base::t("Lever: —")),
      switches_(kSwitches.size(), base::t("not seen yet")) {}

void Session::start() {
  auto self = shared_from_this();
  start_daemon("acars-teach-reader", [self] { self->read_loop(); });
  start_daemon("acars-teach-profiles", [self] { self->fetch_profiles(); });
}

void Session::read_loop() {
  std::shared_ptr<TeachSource> source;
  try {
    source = open_(kind_);
  } catch (const std::exception& e) {
    std::lock_guard lock(lock_);
    message_ = base::t("Couldn't connect to the simulator: {error}", {{"error", e.what()}});
    return;
  }
  if (!source) return;
  {
    std::lock_guard lock(lock_);
    source_ = source;
  }
  while (!stop_->is_set()) {
    std::optional<Snapshot> sample;
    try {
      sample = source->read();
    } catch (const std::exception& e) {
      std::lock_guard lock(lock_);
      message_ = base::t("The simulator stopped answering: {error}", {{"error", e.what()}});
      break;
    }
    if (sample) feed(*sample);
    if (stop_->wait_for(0.3)) break;
  }
  // Only this thread closes the source, once.
  try {
    source->close();
  } catch (const std::exception&) {
  }
}

void Session::fetch_profiles() {
  std::vector<AircraftProfile> profiles;
  try {
    profiles = fetch_known(kit_);
  } catch (const std::exception&) {
    profiles.clear();
  }
  std::lock_guard lock(lock_);
  known_profiles_ = profiles;
  if (wizard_) {
    std::string sim_code = wizard_->sim();
    const auto p = complete(
        profiles, wizard_->title(),
        wizard_->icao().empty() ? std::nullopt : std::optional<std::string_view>(wizard_->icao()),
        sim_code);
    if (p) wizard_->set_known(&*p);
  }
}

void Session::refresh_texts() {
  const Snapshot* s = sample_ ? &*sample_ : nullptr;
  lever_ = lever_text(*wizard_, s);
  for (std::size_t i = 0; i < kSwitches.size(); ++i)
    switches_[i] = switch_text(*wizard_, s, kSwitches[i].key);
}

void Session::feed(const Snapshot& sample) {
  bool send_now = false;
  {
    std::lock_guard lock(lock_);
    sample_ = sample;
    if (!wizard_) {
      const std::string title = sample.aircraft_title.value_or("");
      if (strip(title).empty()) {
        message_ = base::t("Waiting for the aircraft's name from the simulator...");
        nothing_to_teach_ = false;
        return;
      }
      std::string code;
      std::string psim;
      bool inputs = false;
      if (source_) {
        code = source_->sim_code();
        psim = source_->profile_sim();
        inputs = source_->input_events();
      }
      const std::string icao = sample.aircraft_icao.value_or("");
      const auto profile = complete(
          known_profiles_.value_or(std::vector<AircraftProfile>{}), title,
          icao.empty() ? std::nullopt : std::optional<std::string_view>(icao), psim, inputs);
      if (profile &&
          !missing(&*profile, title,
                   icao.empty() ? std::nullopt : std::optional<std::string_view>(icao))) {
        message_ =
            base::t("Norvane already knows the switches of {title}, so there is nothing to teach.",
                    {{"title", title}});
        nothing_to_teach_ = true;
        return;
      }
      nothing_to_teach_ = false;
      wizard_ = std::make_unique<Wizard>(title, icao, code, profile ? &*profile : nullptr);
      load_progress(kit_, *wizard_);
      saved_ = wizard_->saved();
      message_ = icao.empty() ? title : title + "  (" + icao + ")";
      std::unique_ptr<crewcentre::CrewCentre> api;
      try {
        api = kit_.api();
      } catch (const std::exception&) {
        api = nullptr;
      }
      if (source_ && source_->channels() != nullptr) {
        try {
          hidden_ = start_hidden(*source_->channels(), title, api.get());
        } catch (const std::exception&) {
          hidden_ = nullptr;
        }
      }
    }
    wizard_->feed(sample);
    if (hidden_) {
      hidden_->set_phase("teach");
      wizard_->feed_lvars(hidden_->values(), sample.t);
    }
    refresh_texts();
    const Progress p = wizard_->progress();
    Json saved = wizard_->saved();
    if (saved != saved_) {
      saved_ = saved;
      save_progress(kit_, *wizard_);
    }
    if (p.total != 0 && p.done == p.total && wizard_->news() && !sent_news_ && !sending_) {
      sent_news_ = true;
      send_now = true;
    }
  }
  if (send_now) (void)send(false);
}

std::optional<std::string> Session::record_flap(std::string_view label) {
  std::lock_guard lock(lock_);
  if (!wizard_) return std::nullopt;
  auto refusal = wizard_->record_flap(label);
  if (!refusal) refresh_texts();
  return refusal;
}

std::optional<std::string> Session::find(FieldId key) {
  std::lock_guard lock(lock_);
  if (!wizard_ || !sample_ || !is_switch(key)) return std::nullopt;
  if (!hidden_) {
    if (source_ && source_->xplane())
      return base::t(
          "On X-Plane, Find it works for the add-ons listed on Norvane's Aircraft learning page.");
    return base::t("Finding a switch the simulator doesn't show needs MSFS on Windows.");
  }
  const auto problem = wizard_->find(key, sample_->t);
  if (problem == FindProblem::kLearning)
    return base::t("Still watching the aircraft untouched: wait {seconds} s more.",
                   {{"seconds", wizard_->learning_left()}});
  if (problem == FindProblem::kNoVariables) return hidden_text(hidden_.get(), nullptr);
  refresh_texts();
  return std::nullopt;
}

void Session::not_shown(FieldId key) {
  std::lock_guard lock(lock_);
  if (!wizard_ || !is_switch(key)) return;
  wizard_->mark(key, false);
  for (std::size_t i = 0; i < kSwitches.size(); ++i)
    if (kSwitches[i].key == key) switches_[i] = base::t("doesn't show");
}

void Session::undo_not_shown(FieldId key) {
  std::lock_guard lock(lock_);
  if (!wizard_ || !is_switch(key)) return;
  wizard_->unmark(key);
  const Snapshot* s = sample_ ? &*sample_ : nullptr;
  for (std::size_t i = 0; i < kSwitches.size(); ++i)
    if (kSwitches[i].key == key) switches_[i] = switch_text(*wizard_, s, key);
}

std::optional<std::string> Session::send() { return send(false); }

std::optional<std::string> Session::send(bool at_close) {
  Json proposal;
  std::string title;
  {
    std::lock_guard lock(lock_);
    if (!wizard_ || sending_) return std::nullopt;
    proposal = wizard_->submission();
    try {
      (void)clean(proposal);
    } catch (const BadValue& e) {
      return base::t("Not ready to send: {problem}.", {{"problem", e.what()}});
    }
    title = wizard_->title();
    sending_ = true;
    result_.clear();
  }
  auto self = shared_from_this();
  start_daemon("acars-teach-send", [self, proposal, title, at_close] {
    std::string result;
    try {
      self->kit_.api()->submit_profile(proposal);
      result = base::t("Sent. Thank you! Norvane checks it, then every copy of ACARS uses it.");
      remember_sent(self->kit_, title);
      forget_progress(self->kit_, title);
    } catch (const ApiError& e) {
      if (retry_status(e.status())) {
        keep_pending(self->kit_, proposal);
        result = base::t("Saved. It goes to Norvane with your next booked flight.");
      } else {
        result = base::t("Couldn't send it: {error}. Try again in a moment.",
                         {{"error", error_words(e)}});
      }
    } catch (const std::exception& e) {
      // Nobody waits for the answer of a send at close: keep it rather than lose it.
      if (at_close) {
        keep_pending(self->kit_, proposal);
        result = base::t("Saved. It goes to Norvane with your next booked flight.");
      } else {
        result = base::t("Couldn't send it: {error}. Try again in a moment.",
                         {{"error", error_words(e)}});
      }
    }
    std::lock_guard lock(self->lock_);
    self->sending_ = false;
    self->result_ = result;
  });
  return std::nullopt;
}

TeachState Session::snapshot() {
  std::lock_guard lock(lock_);
  TeachState out;
  out.aircraft = message_;
  out.lever = lever_;
  out.ready = wizard_ != nullptr;
  if (!wizard_ && !nothing_to_teach_)
    out.tip = base::t(
        "Start your simulator and load the aircraft on the ground, engines off. This page fills "
        "in by itself.");
  const Snapshot* s = sample_ ? &*sample_ : nullptr;
  for (std::size_t i = 0; i < kSwitches.size(); ++i) {
    const FieldId key = kSwitches[i].key;
    const std::string label = switch_label(key);
    std::optional<std::string> found;
    if (wizard_) {
      const RowState r = wizard_->row(key);
      if (r == RowState::kKnown) ++out.known;
      if (r != RowState::kNone && r != RowState::kKnown)
        out.rows.push_back(
            {std::string(key_name(key)), short_label(label), label, std::string(row_word(r))});
      if (auto f = wizard_->found().find(key); f != wizard_->found().end()) found = f->second.name;
    }
    out.switches.push_back({std::string(key_name(key)), label, switches_[i], found});
  }
  if (wizard_) {
    for (const auto& c : wizard_->flap_chips()) out.chips.push_back({c.name, c.recorded});
    out.flaps_known = wizard_->flaps_known();
    const Progress p = wizard_->progress();
    out.done = p.done;
    out.total = p.total;
    out.recorded = recorded_text(*wizard_);
  } else {
    out.recorded = base::t("Recorded: none yet");
  }
  (void)s;
  out.flap_note = flap_note(wizard_.get());
  out.hidden = hidden_text(hidden_.get(), wizard_.get());
  out.can_send = wizard_ != nullptr && !sending_;
  out.sending = sending_;
  out.result = result_;
  return out;
}

void Session::close() {
  bool send_now = false;
  std::shared_ptr<HiddenReader> hidden;
  {
    std::lock_guard lock(lock_);
    if (wizard_ && wizard_->news() && !sent_news_ && !sending_) {
      sent_news_ = true;
      send_now = true;
    }
  }
  if (send_now) (void)send(true);
  stop_->set();
  {
    std::lock_guard lock(lock_);
    hidden = hidden_;
  }
  if (hidden) {
    try {
      hidden->close();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace acars::aircraft
