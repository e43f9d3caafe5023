#include "acars/aircraft/lvars.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "acars/base/app.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"

namespace acars::aircraft {

namespace {

constexpr std::size_t kWatcherTitle = 128;
constexpr std::size_t kFailureText = 120;

bool lvar_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ' ' || c == '.' || c == ':';
}

}  // namespace

// ---------------------------------------------------------------- one request

std::optional<std::string> lvars::clean(std::string_view name) {
  std::string_view s = strip(name);
  if (s.starts_with("L:")) s.remove_prefix(2);
  if (s.empty() || s.size() > kLvarMaxName) return std::nullopt;
  if (!std::all_of(s.begin(), s.end(), lvar_char)) return std::nullopt;
  return std::string(s);
}

LvarRequests::LvarRequests(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

std::shared_ptr<LvarRequests> LvarRequests::process() {
  // Never freed: a pass left running at the process's end may still be in a request.
  static auto* const kRequests =
      new std::shared_ptr<LvarRequests>(std::make_shared<LvarRequests>());
  return *kRequests;
}

int LvarRequests::choose_slot() {
  const double now = clock_->monotonic();
  for (std::size_t i = 0; i < kLvarSlots.size(); ++i) {
    const std::size_t slot = turn_ % kLvarSlots.size();
    ++turn_;
    auto& stamp = unanswered_[slot];
    if (!stamp || now - *stamp >= kLvarLateS) {
      stamp.reset();
      return kLvarSlots[slot];
    }
  }
  // Every slot rests: the one that went unanswered longest ago is the likeliest to be free.
  std::size_t oldest = 0;
  for (std::size_t i = 1; i < unanswered_.size(); ++i)
    if (*unanswered_[i] < *unanswered_[oldest]) oldest = i;
  unanswered_[oldest].reset();
  return kLvarSlots[oldest];
}

std::optional<double> LvarRequests::read(LvarLink& link, std::string_view name, double wait_s) {
  const std::optional<std::string> bare = lvars::clean(name);
  if (!bare) throw BadValue("not an L-var name: '" + std::string(name) + "'");
  // FSUIPC has one request field: two requests at once would overwrite each other.
  const std::lock_guard lock(mu_);
  const int slot = choose_slot();
  std::string field = ":" + *bare;
  field.resize(kLvarNameBytes, '\0');
  link.write({{slot, kLvarMarker}});
  link.write({{kLvarRequest, (kLvarDouble << 16) | static_cast<std::uint32_t>(slot)},
              {kLvarNameField, std::move(field)}});
  const double deadline = clock_->monotonic() + wait_s;
  double value = link.read_double(slot);
  while (value == kLvarMarker) {
    const double left = deadline - clock_->monotonic();
    if (left <= 0) break;
    clock_->sleep(std::min(kLvarPollS, left));
    value = link.read_double(slot);
  }
  if (value == kLvarMarker) {
    unanswered_[static_cast<std::size_t>(std::find(kLvarSlots.begin(), kLvarSlots.end(), slot) -
                                         kLvarSlots.begin())] = clock_->monotonic();
    return std::nullopt;
  }
  return value;
}

std::optional<double> lvars::read(LvarLink& link, std::string_view name, double wait_s) {
  return LvarRequests::process()->read(link, name, wait_s);
}

// ---------------------------------------------------------------- probes and the check

std::vector<std::string> lvars::probes_for(const Json& probes, std::string_view title) {
  std::vector<std::string> out;
  if (!probes.is_array()) return out;
  const std::string lower = ascii_lower(title);
  std::set<std::string, std::less<>> taken;
  for (const Json& probe : probes) {
    if (!probe.is_object()) continue;
    const auto pattern = probe.find("pattern");
    if (pattern == probe.end() || !pattern->is_string()) continue;
    const std::string wanted = ascii_lower(pattern->get<std::string>());
    if (wanted.empty() || lower.find(wanted) == std::string::npos) continue;
    const auto names = probe.find("names");
    if (names == probe.end() || !names->is_array()) continue;
    for (const Json& entry : *names) {
      if (out.size() >= kMaxProbeNames) return out;
      if (!entry.is_string()) continue;
      std::optional<std::string> name = clean(entry.get<std::string>());
      if (!name || taken.contains(*name)) continue;
      taken.insert(*name);
      out.push_back(std::move(*name));
    }
  }
  return out;
}

lvars::LvarReport lvars::report(const std::vector<std::string>& names, LvarLink& link,
                                std::string_view transport, double wait_s, LvarRequests& requests) {
  LvarReport out;
  std::string version = link.version_text();
  out.lines.push_back("Norvane ACARS " + std::string(base::kAppVersion) + " \u00b7 FSUIPC " +
                      (version.empty() ? std::string("unknown") : version) + " (" +
                      (transport.empty() ? std::string("direct") : std::string(transport)) + ")");
  for (const std::string& name : names) {
    if (!clean(name)) {
      out.lines.push_back(name + ": not an L-var name: '" + name + "'");
      continue;
    }
    try {
      if (const std::optional<double> value = requests.read(link, name, wait_s)) {
        out.lines.push_back(name + ": " + format_g(*value, 6));
        ++out.answered;
      } else {
        out.lines.push_back(name + ": no answer");
      }
    } catch (const std::exception& e) {
      out.lines.push_back(name + ": FSUIPC refused the request (" + e.what() + ")");
    }
  }
  out.lines.push_back(std::to_string(out.answered) + " of " + std::to_string(names.size()) +
                      " answered.");
  return out;
}

int lvars::check(const std::vector<std::string>& names, const LvarOpener& open,
                 const std::function<void(const std::string& line)>& out, LvarRequests& requests) {
  OpenedLvarLink opened;
  try {
    if (!open) throw ConnectionFailure("no FSUIPC client");
    opened = open();
    if (!opened.link) throw ConnectionFailure("no FSUIPC client");
  } catch (const std::exception& e) {
    out(std::string("FSUIPC isn't running (") + e.what() +
        "). Start the simulator with FSUIPC7 first.");
    return 1;
  }
  LvarLink& link = *opened.link;
  struct Closer {
    LvarLink& link;
    ~Closer() {
      try {
        link.close();
      } catch (...) {
        // The check's answer is given; a connection that cannot close changes nothing.
      }
    }
  } closer{link};
  LvarReport made;
  try {
    made = report(names, link, opened.transport, kLvarWaitS, requests);
  } catch (const std::exception& e) {
    out(std::string("FSUIPC refused the request (") + e.what() + ")");
    return 1;
  }
  made.lines.back() +=
      " Send this to the Norvane team, and say whether your FSUIPC7 is registered.";
  for (const std::string& line : made.lines) out(line);
  return made.answered == static_cast<int>(names.size()) ? 0 : 1;
}

// ---------------------------------------------------------------- the watchers

Json NoWatcher::report() const {
  Json names = Json::object();
  for (const auto& n : names_) names[n] = Json{{"answered", false}, {"values", Json::array()}};
  return Json{{"aircraft", title_}, {"samples", 0}, {"names", std::move(names)}};
}

// What the watcher and its pass threads share; a pass holds its own share, so a watcher
// destroyed while a pass runs frees nothing that pass still uses.
struct LvarWatcher::State {
  std::vector<std::string> names;
  std::string title;
  double wait_s = kLvarWaitS;
  LvarOpener open;
  std::shared_ptr<LvarRequests> requests;

  // Only the holder of the pass lock touches the connection.
  std::mutex pass_mu;
  std::unique_ptr<LvarLink> link;

  mutable std::mutex value_mu;
  struct Seen {
    std::int64_t answered = 0;
    std::vector<double> values;
  };
  std::map<std::string, Seen> seen;
  std::map<std::string, double> latest;

  mutable std::mutex failed_mu;
  std::string failed;
  std::atomic<bool> has_failed{false};
  std::atomic<std::int64_t> samples{0};
  std::atomic<bool> busy{false};
  std::atomic<bool> closed{false};
  std::atomic<double> retry_at{0};

  double now() const { return requests->clock().monotonic(); }

  void set_failed(const std::string& text) {
    {
      const std::lock_guard lock(failed_mu);
      failed = text;
    }
    has_failed = !text.empty();
  }

  void fail(const std::exception& e) {
    if (closed) return;
    set_failed(failure_text(e, kFailureText));
    retry_at = now() + kLvarRetryS;
  }

  // Under the pass lock.
  void drop() noexcept {
    std::unique_ptr<LvarLink> gone = std::move(link);
    if (!gone) return;
    try {
      gone->close();
    } catch (...) {
      // A connection that cannot close is forgotten all the same.
    }
  }

  // Under the pass lock.
  void run(std::optional<double> deadline) {
    if (!link) {
      if (closed) return;
      try {
        if (!open) throw ConnectionFailure("no FSUIPC client");
        OpenedLvarLink opened = open();
        if (!opened.link) throw ConnectionFailure("no FSUIPC client");
        link = std::move(opened.link);
      } catch (const std::exception& e) {
        fail(e);
        return;
      }
    }
    for (const std::string& name : names) {
      if (closed || (deadline && now() > *deadline)) break;
      std::optional<double> value;
      try {
        value = requests->read(*link, name, wait_s);
      } catch (const std::exception& e) {
        fail(e);
        drop();
        return;
      }
      if (!value) continue;
      const std::lock_guard lock(value_mu);
      latest[name] = *value;
      Seen& s = seen[name];
      ++s.answered;
      if (s.values.size() < kMaxProbeValues &&
          std::find(s.values.begin(), s.values.end(), *value) == s.values.end())
        s.values.push_back(*value);
    }
    ++samples;
    set_failed("");
    if (closed) drop();
  }
};

LvarWatcher::LvarWatcher(std::vector<std::string> names, std::string_view title, LvarOpener open,
                         double wait_s, std::shared_ptr<LvarRequests> requests)
    : st_(std::make_shared<State>()) {
  st_->names = std::move(names);
  st_->title = utf8_cut(title, kWatcherTitle);
  st_->wait_s = wait_s;
  st_->open = std::move(open);
  st_->requests = requests ? std::move(requests) : LvarRequests::process();
}

LvarWatcher::~LvarWatcher() {
  // A pass still running sees the flag at its next name and drops the connection itself.
  st_->closed = true;
  if (st_->pass_mu.try_lock()) {
    st_->drop();
    st_->pass_mu.unlock();
  }
}

std::int64_t LvarWatcher::samples() const { return st_->samples; }

std::string LvarWatcher::failed() const {
  const std::lock_guard lock(st_->failed_mu);
  return st_->failed;
}

void LvarWatcher::sample_now(std::optional<double> deadline) {
  const std::lock_guard lock(st_->pass_mu);
  st_->run(deadline);
}

void LvarWatcher::sample() {
  if (st_->busy) return;
  if (st_->has_failed && st_->now() < st_->retry_at) return;
  if (st_->busy.exchange(true)) return;
  std::shared_ptr<State> st = st_;
  try {
    start_daemon("fsuipc-lvars", [st] {
      struct Idle {
        State& st;
        ~Idle() { st.busy = false; }
      } idle{*st};
      const std::lock_guard lock(st->pass_mu);
      st->run(std::nullopt);
    });
  } catch (...) {
    st_->busy = false;
    throw;
  }
}

void LvarWatcher::last_reading(double limit_s) {
  if (st_->busy || st_->has_failed) return;
  if (!st_->pass_mu.try_lock()) return;
  st_->pass_mu.unlock();
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::shared_ptr<State> st = st_;
  const double deadline = st_->now() + limit_s;
  start_daemon("fsuipc-lvars", [st, done, deadline] {
    struct Mark {
      Done& d;
      ~Mark() {
        const std::lock_guard lock(d.mu);
        d.done = true;
        d.cv.notify_all();
      }
    } mark{*done};
    const std::lock_guard lock(st->pass_mu);
    st->run(deadline);
  });
  std::unique_lock lock(done->mu);
  done->cv.wait_for(lock, std::chrono::duration<double>(std::max(0.0, limit_s)),
                    [&] { return done->done; });
}

std::map<std::string, double> LvarWatcher::values() const {
  const std::lock_guard lock(st_->value_mu);
  return st_->latest;
}

Json LvarWatcher::report() const {
  Json names = Json::object();
  {
    const std::lock_guard lock(st_->value_mu);
    for (const std::string& name : st_->names) {
      const auto it = st_->seen.find(name);
      Json values = Json::array();
      std::int64_t answered = 0;
      if (it != st_->seen.end()) {
        answered = it->second.answered;
        for (double v : it->second.values) values.push_back(v);
      }
      names[name] = Json{{"answered", answered}, {"values", std::move(values)}};
    }
  }
  Json out{{"aircraft", st_->title}, {"samples", st_->samples.load()}, {"names", std::move(names)}};
  if (std::string failure = failed(); !failure.empty()) out["error"] = std::move(failure);
  return out;
}

void LvarWatcher::close(double wait_s) {
  st_->closed = true;
  // Polled rather than a timed lock: TSan does not follow the clock lock a timed wait uses.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, wait_s)));
  while (!st_->pass_mu.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  st_->drop();
  st_->pass_mu.unlock();
}

}  // namespace acars::aircraft
