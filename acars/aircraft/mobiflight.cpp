#include "acars/aircraft/mobiflight.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <set>
#include <unordered_set>

#include "acars/aircraft/package_scan.hpp"
#include "acars/common/bytes.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"

namespace acars::aircraft {

namespace {

// A name test compiled once, on first use; any case, anywhere in the name.
template <const std::string_view& Pattern>
const Regex& name_test() {
  static const Regex kRe{Pattern, RegexOptions{.ignore_case = true}};
  return kRe;
}

// A listed name that is safe inside a command: the general name rule (no parentheses).
bool subscribable(std::string_view name) {
  static const Regex kRule{std::string("^") + std::string(kLvarName) + "$"};
  return utf8_length(name) <= kMaxNameChars && kRule.contains(name);
}

void add_unique(std::vector<std::string>& out, std::set<std::string, std::less<>>& seen,
                std::string_view name) {
  if (seen.emplace(name).second) out.emplace_back(name);
}

}  // namespace

bool watch_word(std::string_view name) { return name_test<kWatch>().contains(name); }

bool shown_watch_word(std::string_view name) { return name_test<kShownWatch>().contains(name); }

bool switch_word(std::string_view name) { return name_test<kSwitchWords>().contains(name); }

bool noise(std::string_view name) {
  if (name_test<kNoise>().contains(name)) return true;
  return name_test<kSoftNoise>().contains(name) && !switch_word(name);
}

bool worth_watching(std::string_view name) {
  return (watch_word(name) || shown_watch_word(name)) && !noise(name) &&
         utf8_length(name) <= kMaxNameChars;
}

// ---------------------------------------------------------------- the choosers

std::vector<std::string> dropped(const std::vector<std::string>& listed) {
  std::vector<std::string> out;
  for (const std::string& name : listed) {
    if (out.size() >= kMaxDropped) break;
    if (watch_word(name) && noise(name) && utf8_length(name) <= kMaxNameChars) out.push_back(name);
  }
  return out;
}

std::vector<std::string> for_flight(const std::vector<std::string>& listed,
                                    const std::vector<std::string>& extra, bool can_tell) {
  std::unordered_set<std::string_view> have;
  if (can_tell) have.insert(listed.begin(), listed.end());
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& name : extra)
    if (!name.empty() && (have.empty() || have.contains(name))) add_unique(out, seen, name);
  std::vector<std::string_view> shown;
  for (const std::string& name : listed) {
    if (seen.contains(name) || !worth_watching(name)) continue;
    if (watch_word(name))
      add_unique(out, seen, name);
    else
      shown.push_back(name);
  }
  for (std::string_view name : shown) add_unique(out, seen, name);
  if (out.size() > kMaxWatch) out.resize(kMaxWatch);
  return out;
}

std::vector<std::string> for_teaching(const std::vector<std::string>& listed, bool) {
  struct Ranked {
    int rank;
    const std::string* name;
  };
  std::vector<Ranked> ranked;
  for (const std::string& name : listed) {
    if (noise(name) || utf8_length(name) > kMaxNameChars) continue;
    const int rank = (name_test<kFlapWords>().contains(name) ? 0 : 4) +
                     (switch_word(name) ? 0 : 2) + (watch_word(name) ? 0 : 1);
    ranked.push_back({rank, &name});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
  std::vector<std::string> out;
  for (const Ranked& r : ranked) {
    if (out.size() >= kMaxTeach) break;
    out.push_back(*r.name);
  }
  return out;
}

std::vector<std::string> known_names(std::string_view title) {
  std::string plain;
  bool blank = false;
  for (char c : ascii_lower(title)) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (space) {
      blank = true;
      continue;
    }
    if (blank && !plain.empty()) plain += ' ';
    blank = false;
    plain += c;
  }
  std::vector<std::string> out;
  for (const KnownNames& row : kKnown)
    if (plain.find(row.word) != std::string::npos)
      for (std::string_view name : row.names) out.emplace_back(name);
  return out;
}

std::vector<std::string> package_names(std::string_view title, const PackageFolders& folders) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& name : known_names(title)) add_unique(out, seen, name);
  for (const std::string& name : package_scan::names_for(
           title, folders, [](std::string_view w) { return worth_watching(w); }))
    if (utf8_length(name) <= kMaxNameChars && !noise(name)) add_unique(out, seen, name);
  return out;
}

// ---------------------------------------------------------------- the protocol

std::array<std::uint8_t, kString> command(std::string_view text) {
  std::array<std::uint8_t, kString> out{};
  const std::string bytes = utf8_to_latin1(text);
  const std::size_t n = std::min(bytes.size(), kString - 1);
  std::copy_n(bytes.begin(), n, out.begin());
  return out;
}

std::string text(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  const std::string raw(bytes.begin(), end);
  return std::string(strip(latin1_to_utf8(raw)));
}

SimconnectLink::SimconnectLink(std::unique_ptr<ModuleCalls> calls) : calls_(std::move(calls)) {
  if (!calls_) throw BadValue("SimconnectLink needs its calls");
  try {
    if (calls_->open(std::string(kLinkClient)) != 0) {
      closed_ = true;  // nothing was opened
      throw ConnectionFailure("MSFS isn't running");
    }
    map(std::string(kCommandArea), kAreaCommand, kString, std::nullopt);
    map(std::string(kResponseArea), kAreaResponse, kString, kPeriodOnSet);
  } catch (...) {
    close();
    throw;
  }
}

SimconnectLink::~SimconnectLink() { close(); }

void SimconnectLink::map(const std::string& name, std::uint32_t area, std::uint32_t size,
                         std::optional<std::uint32_t> period) {
  calls_->map_area(name, area);
  calls_->add_block(area, 0, size, kUnusedDatum);
  if (period) calls_->request(area, area, area, *period);
}

void SimconnectLink::open_client(const std::string& client) {
  client_ = client;
  map(client + ".Command", kAreaClientCommand, kString, std::nullopt);
  map(client + ".Response", kAreaClientResponse, kString, kPeriodOnSet);
}

void SimconnectLink::watch(std::size_t count) {
  if (count == 0) return;
  map(client_ + ".LVars", kAreaValues, static_cast<std::uint32_t>(4 * count), kPeriodSecond);
}

void SimconnectLink::send(std::uint32_t area, std::span<const std::uint8_t> bytes) {
  calls_->set_data(area, area, bytes);
}

std::vector<AreaData> SimconnectLink::poll() {
  if (closed_) throw ConnectionFailure("MSFS closed");
  std::vector<AreaData> out;
  while (std::optional<std::vector<std::uint8_t>> record = calls_->next()) {
    if (record->size() < kRecordMin) continue;
    const auto size = get_le<std::uint32_t>(*record, 0);
    if (size < kRecordMin || size > record->size()) continue;
    const auto kind = get_le<std::uint32_t>(*record, 8);
    if (kind == kRecordQuit) throw ConnectionFailure("MSFS closed");
    if (kind != kRecordClientData || size < kRecordData) continue;
    const auto area = get_le<std::uint32_t>(*record, 12);
    if (area > kAreaValues) continue;
    out.push_back(
        {area, std::vector<std::uint8_t>(record->begin() + kRecordData, record->begin() + size)});
  }
  return out;
}

void SimconnectLink::close() {
  if (closed_) return;
  closed_ = true;
  try {
    calls_->close();
  } catch (...) {
    // The connection is given up all the same.
  }
}

ModuleLinkMaker simconnect_links(std::function<std::unique_ptr<ModuleCalls>()> make) {
  return [make = std::move(make)]() -> std::unique_ptr<ModuleLink> {
    return std::make_unique<SimconnectLink>(make());
  };
}

// ---------------------------------------------------------------- the list cache

std::shared_ptr<ListCache> ListCache::process() {
  static const std::shared_ptr<ListCache> kCache = std::make_shared<ListCache>();
  return kCache;
}

std::optional<std::vector<std::string>> ListCache::find(const std::string& title) const {
  const std::lock_guard lk(mu_);
  auto it = lists_.find(title);
  if (it == lists_.end()) return std::nullopt;
  return it->second;
}

void ListCache::keep(const std::string& title, std::vector<std::string> names) {
  const std::lock_guard lk(mu_);
  lists_[title] = std::move(names);
}

void ListCache::clear() {
  const std::lock_guard lk(mu_);
  lists_.clear();
}

// ---------------------------------------------------------------- the discovery

struct Discovery::State {
  mutable std::mutex mu;
  bool registered = false;
  bool ready = false;
  std::string error;
  std::vector<std::string> listed;
  std::unordered_set<std::string> listed_set;
  std::vector<std::string> scanned;
  std::vector<std::string> watched;
  std::unordered_set<std::string> watched_set;
  AddonValues values;
  std::map<std::string, std::string, std::less<>> first;
  std::map<std::string, std::vector<std::pair<std::string, double>>, std::less<>> steps;
  std::string phase = "start";
};

namespace {

// What a wait for replies on one area brought.
struct Replies {
  std::vector<std::string> texts;
  std::string last = "nothing";
};

// The awaited reply did not come in time; told apart from a link that failed.
class NoAnswer final : public ConnectionFailure {
 public:
  using ConnectionFailure::ConnectionFailure;
};

}  // namespace

Discovery::Discovery(std::unique_ptr<ModuleLink> link, DiscoveryOptions options)
    : link_(std::move(link)), opt_(std::move(options)), st_(std::make_unique<State>()) {
  if (!link_) throw BadValue("Discovery needs a link");
  if (!opt_.clock) opt_.clock = SystemClock::shared();
  if (!opt_.choose) {
    opt_.choose = [extra = opt_.extra](const std::vector<std::string>& candidates, bool can_tell) {
      return for_flight(candidates, extra, can_tell);
    };
  }
  std::erase_if(opt_.extra, [](const std::string& n) { return n.empty(); });
}

Discovery::~Discovery() = default;

void Discovery::fail(const std::exception& e) {
  const std::lock_guard lk(st_->mu);
  st_->error = failure_text(e, 120);
  st_->ready = false;
}

void Discovery::send(std::uint32_t area, std::string_view text) {
  const auto bytes = command(text);
  link_->send(area, bytes);
}

std::vector<std::string> Discovery::await(std::uint32_t area, std::string_view answer,
                                          double wait_s) {
  Clock& clock = *opt_.clock;
  const double deadline = clock.monotonic() + wait_s;
  Replies r;
  while (clock.monotonic() < deadline) {
    if (opt_.stopped && opt_.stopped())
      throw Failure("the flight ended before the MobiFlight module answered");
    bool heard = false;
    for (const AreaData& d : link_->poll()) {
      if (d.area == kAreaValues) {
        take(d);
      } else if (d.area == area) {
        heard = true;
        r.last = text(d.bytes);
        r.texts.push_back(r.last);
        if (r.last == answer) return r.texts;
      }
    }
    if (!heard) clock.sleep(kPollS);
  }
  throw NoAnswer("no answer from the MobiFlight module (" + r.last + ")");
}

void Discovery::take(const AreaData& data) {
  const std::lock_guard lk(st_->mu);
  State& s = *st_;
  const std::size_t count = std::min(s.watched.size(), data.bytes.size() / 4);
  for (std::size_t i = 0; i < count; ++i) {
    const double raw = get_le<float>(data.bytes, 4 * i);
    const double value = std::round(raw * 1000.0) / 1000.0;
    const std::string& name = s.watched[i];
    auto it = s.values.find(name);
    if (it == s.values.end()) {
      s.values.emplace(name, value);
      s.first[name] = s.phase;
      continue;
    }
    const double before = it->second;
    const bool same = before == value || (std::isnan(before) && std::isnan(value));
    if (same) continue;
    auto& steps = s.steps[name];
    if (steps.empty()) steps.emplace_back(s.first[name], before);
    if (steps.size() < kMaxSteps) steps.emplace_back(s.phase, value);
    it->second = value;
  }
}

void Discovery::start() {
  try {
    const std::string& client = opt_.client;
    send(kAreaCommand, "MF.DummyCmd");
    send(kAreaCommand, "MF.Clients.Add." + client);
    try {
      await(kAreaResponse, "MF.Clients.Add." + client + ".Finished", opt_.wait_s);
    } catch (const NoAnswer&) {
      // A module that does not confirm the client may still serve it.
    }
    link_->open_client(client);
    send(kAreaClientCommand, "MF.DummyCmd");
    send(kAreaClientCommand, "MF.SimVars.Clear");
    {
      const std::lock_guard lk(st_->mu);
      st_->registered = true;
    }

    std::optional<std::vector<std::string>> list;
    if (opt_.cache && !opt_.title.empty()) list = opt_.cache->find(opt_.title);
    if (!list) {
      send(kAreaClientCommand, "MF.LVars.List");
      list.emplace();
      for (std::string& t : await(kAreaClientResponse, "MF.LVars.List.End", 4 * opt_.wait_s))
        if (!t.empty() && !t.starts_with("MF.")) list->push_back(std::move(t));
      const std::unordered_set<std::string> have(list->begin(), list->end());
      const bool all_extra = std::all_of(opt_.extra.begin(), opt_.extra.end(),
                                         [&](const std::string& n) { return have.contains(n); });
      if (opt_.cache && !list->empty() && !opt_.title.empty() && all_extra)
        opt_.cache->keep(opt_.title, *list);
    }

    std::vector<std::string> candidates = *list;
    std::vector<std::string> scanned;
    bool can_tell = true;
    if (list->size() >= kListCap && opt_.more && !opt_.title.empty()) {
      const std::unordered_set<std::string> have(list->begin(), list->end());
      for (std::string& n : opt_.more(opt_.title))
        if (!have.contains(n)) scanned.push_back(std::move(n));
      candidates.insert(candidates.end(), scanned.begin(), scanned.end());
      can_tell = false;
    }
    std::vector<std::string> watched = opt_.choose(candidates, can_tell);
    // Names go into a command string: only those the name rule allows are ever sent.
    std::erase_if(watched, [](const std::string& n) { return !subscribable(n); });
    {
      const std::lock_guard lk(st_->mu);
      st_->listed_set = std::unordered_set<std::string>(list->begin(), list->end());
      st_->listed = std::move(*list);
      st_->scanned = std::move(scanned);
      st_->watched_set = std::unordered_set<std::string>(watched.begin(), watched.end());
      st_->watched = watched;
    }

    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (i > 0 && i % kAddBatch == 0) {
        if (opt_.stopped && opt_.stopped())
          throw Failure("the flight ended before the variables were added");
        opt_.clock->sleep(kAddPauseS);
      }
      send(kAreaClientCommand, "MF.SimVars.Add.(L:" + watched[i] + ")");
    }
    link_->watch(watched.size());
    const std::lock_guard lk(st_->mu);
    st_->ready = true;
  } catch (const std::exception& e) {
    fail(e);
  }
}

void Discovery::update(std::string_view phase) {
  {
    const std::lock_guard lk(st_->mu);
    if (!phase.empty()) st_->phase = std::string(phase);
    if (!st_->ready) return;
  }
  try {
    for (const AreaData& d : link_->poll())
      if (d.area == kAreaValues) take(d);
  } catch (const std::exception& e) {
    fail(e);
  }
}

Json Discovery::report(std::string_view title) const {
  const std::lock_guard lk(st_->mu);
  const State& s = *st_;
  Json out{{"aircraft", utf8_cut(title, 128)},
           {"listed", s.listed.size()},
           {"watched", s.watched.size()}};
  std::vector<const std::pair<const std::string, std::vector<std::pair<std::string, double>>>*>
      order;
  for (const auto& entry : s.steps) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    if (a->second.size() != b->second.size()) return a->second.size() < b->second.size();
    return a->first < b->first;
  });
  Json changed = Json::object();
  for (std::size_t i = 0; i < order.size() && i < kMaxChanged; ++i) {
    Json steps = Json::array();
    for (const auto& [phase, value] : order[i]->second)
      steps.push_back(Json::array({phase, value}));
    changed[order[i]->first] = std::move(steps);
  }
  out["changed"] = std::move(changed);
  if (s.listed.size() >= kListCap) {
    out["capped"] = true;
    out["scanned"] = s.scanned.size();
  }
  if (std::vector<std::string> d = dropped(s.listed); !d.empty()) out["dropped"] = d;
  if (!s.error.empty()) out["error"] = s.error;
  return out;
}

void Discovery::close() {
  bool registered = false;
  {
    const std::lock_guard lk(st_->mu);
    registered = std::exchange(st_->registered, false);
  }
  if (registered) {
    try {
      send(kAreaClientCommand, "MF.SimVars.Clear");
    } catch (...) {
      // The module drops a client whose connection ends.
    }
  }
  try {
    link_->close();
  } catch (...) {
    // Closing is the end either way.
  }
}

bool Discovery::ready() const {
  const std::lock_guard lk(st_->mu);
  return st_->ready;
}

bool Discovery::registered() const {
  const std::lock_guard lk(st_->mu);
  return st_->registered;
}

std::string Discovery::error() const {
  const std::lock_guard lk(st_->mu);
  return st_->error;
}

std::vector<std::string> Discovery::listed() const {
  const std::lock_guard lk(st_->mu);
  return st_->listed;
}

bool Discovery::has_list() const {
  const std::lock_guard lk(st_->mu);
  return !st_->listed.empty();
}

bool Discovery::lists(std::string_view name) const {
  const std::lock_guard lk(st_->mu);
  return st_->listed_set.contains(std::string(name));
}

bool Discovery::watches(std::string_view name) const {
  const std::lock_guard lk(st_->mu);
  return st_->watched_set.contains(std::string(name));
}

std::vector<std::string> Discovery::watched() const {
  const std::lock_guard lk(st_->mu);
  return st_->watched;
}

std::vector<std::string> Discovery::scanned() const {
  const std::lock_guard lk(st_->mu);
  return st_->scanned;
}

AddonValues Discovery::values() const {
  const std::lock_guard lk(st_->mu);
  return st_->values;
}

// ---------------------------------------------------------------- the runner

struct ModuleRunner::State {
  std::string title;
  RunnerOptions opt;
  // Its own share, so the discovery's stop test needs nothing else of the state.
  std::shared_ptr<StopFlag> stop;
  mutable std::mutex mu;
  std::string phase = "start";
  double heard = 0;
  std::shared_ptr<Discovery> discovery;
  std::string error;
  bool done = false;
  std::condition_variable done_cv;

  void run();
  void end() {
    {
      const std::lock_guard lk(mu);
      done = true;
    }
    done_cv.notify_all();
  }
  std::string current_phase() const {
    const std::lock_guard lk(mu);
    return phase;
  }
};

void ModuleRunner::State::run() {
  std::unique_ptr<ModuleLink> link;
  try {
    if (!opt.make_link) throw Failure("no link");
    link = opt.make_link();
    if (!link) throw Failure("no link");
  } catch (const std::exception& e) {
    {
      const std::lock_guard lk(mu);
      error = opt.make_link ? failure_text(e, 120) : "not started";
    }
    end();
    return;
  }
  DiscoveryOptions d;
  d.clock = opt.clock;
  d.wait_s = opt.wait_s;
  d.stopped = [stop = stop] { return stop->is_set(); };
  d.choose = opt.choose;
  d.client = opt.client;
  d.title = title;
  d.extra = opt.extra;
  d.more = opt.more ? opt.more : MoreNames([](std::string_view t) { return known_names(t); });
  d.cache = opt.cache;
  auto discovery = std::make_shared<Discovery>(std::move(link), std::move(d));
  discovery->update(current_phase());
  {
    const std::lock_guard lk(mu);
    this->discovery = discovery;
  }
  discovery->start();
  bool quiet = false;
  while (!stop->is_set() && discovery->ready()) {
    double last_heard = 0;
    {
      const std::lock_guard lk(mu);
      last_heard = heard;
    }
    if (opt.clock->monotonic() - last_heard > kQuietS) {
      quiet = true;
      break;
    }
    discovery->update(current_phase());
    stop->wait_for(opt.period_s);
  }
  if (!quiet) discovery->update(current_phase());
  discovery->close();
  end();
}

ModuleRunner::ModuleRunner(std::string title, RunnerOptions options)
    : st_(std::make_shared<State>()) {
  if (!options.clock) options.clock = SystemClock::shared();
  st_->title = std::move(title);
  st_->stop = std::make_shared<StopFlag>(options.clock);
  st_->heard = options.clock->monotonic();
  st_->opt = std::move(options);
  start_daemon("mobiflight", [st = st_] { st->run(); });
}

ModuleRunner::~ModuleRunner() { st_->stop->set(); }

void ModuleRunner::phase(std::string_view phase_word) {
  const std::lock_guard lk(st_->mu);
  st_->phase = std::string(phase_word);
  st_->heard = st_->opt.clock->monotonic();
}

std::string ModuleRunner::phase() const { return st_->current_phase(); }

AddonValues ModuleRunner::values() const {
  std::shared_ptr<Discovery> d;
  {
    const std::lock_guard lk(st_->mu);
    d = st_->discovery;
  }
  if (!d || !d->ready()) return {};
  return d->values();
}

Json ModuleRunner::finish(double wait_s) {
  st_->stop->set();
  std::unique_lock lk(st_->mu);
  st_->done_cv.wait_for(lk, std::chrono::duration<double>(wait_s), [&] { return st_->done; });
  const bool running = !st_->done;
  std::shared_ptr<Discovery> d = st_->discovery;
  const std::string error = st_->error;
  lk.unlock();
  if (!d) {
    return Json{{"aircraft", utf8_cut(st_->title, 128)},
                {"listed", 0},
                {"watched", 0},
                {"changed", Json::object()},
                {"error", error.empty() ? std::string("not started") : error}};
  }
  Json report = d->report(st_->title);
  if (running && !report.contains("error"))
    report["error"] = "still starting when the flight ended";
  return report;
}

void ModuleRunner::close() { st_->stop->set(); }

std::string ModuleRunner::error() const {
  const std::lock_guard lk(st_->mu);
  return st_->error;
}

std::shared_ptr<const Discovery> ModuleRunner::discovery() const {
  const std::lock_guard lk(st_->mu);
  return st_->discovery;
}

bool ModuleRunner::ended() const {
  const std::lock_guard lk(st_->mu);
  return st_->done;
}

Json NoRunner::finish() {
  return Json{{"aircraft", title_},
              {"listed", 0},
              {"watched", 0},
              {"changed", Json::object()},
              {"error", std::string(kNoRunnerError)}};
}

}  // namespace acars::aircraft
