#include "acars/crewcentre/sender.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "acars/common/numbers.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/errors.hpp"
#include "acars/tracking/readings.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::crewcentre {

namespace {

constexpr std::int64_t kNoPause = std::numeric_limits<std::int64_t>::min();

}  // namespace

struct PositionSender::State {
  // One report in the backlog or pending; `id` tells entries apart while the backlog changes.
  struct Entry {
    std::uint64_t id = 0;
    double t = 0;
    Json report;
  };
  // One payload of an exchange; `backlog_id` is empty for the newest report.
  struct Item {
    std::optional<std::uint64_t> backlog_id;
    Json payload;
  };
  struct Posted {
    Json answer;
    bool only_newest = false;
  };

  std::shared_ptr<CrewCentre> api;
  tracking::BookingId booking_id;
  std::shared_ptr<tracking::FlightTracker> tracker;
  std::shared_ptr<Clock> clock;
  SenderLog log_fn;
  OnReport on_report;
  OnMessage on_message;
  bool background = true;

  // ---- guarded by mu
  mutable std::mutex mu;
  std::condition_variable cv;       // wakes the thread
  std::condition_variable done_cv;  // the thread has ended
  bool wake = false;
  bool closing = false;
  bool abandon = false;
  bool thread_done = false;
  std::deque<Entry> backlog;
  std::optional<Entry> pending;
  std::uint64_t next_id = 1;
  double retry_at = 0;
  double retry_after = 0;
  std::optional<std::string> halted;
  std::vector<std::int64_t> own_seen;  // the seen-list when there is no tracker
  // Written under mu, read anywhere.
  std::atomic<std::int64_t> events_sent{0};

  // ---- published whole values
  std::atomic<bool> online{false};
  std::atomic<std::int64_t> pause{kNoPause};

  // ---- only the sending thread (or the caller's, without a thread)
  bool batches = true;
  int batch_misses = 0;
  bool last_post_batch = false;
  bool told_sign_in = false;
  bool told_refusal = false;

  void log(const std::string& line) {
    if (!log_fn) return;
    guarded([&] { log_fn(line); });
  }
  // A failing callback must not undo an exchange's bookkeeping; its error goes to the thread hook.
  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (...) {
      report_thread_error(current_thread_name(), std::current_exception());
    }
  }

  // Needs mu.
  void trim() {
    while (backlog.size() > kBacklogMax) backlog.pop_front();
  }
  // Needs mu. Puts an entry back in time order, then trims.
  void put_back(Entry e) {
    auto at =
        std::find_if(backlog.begin(), backlog.end(), [&](const Entry& b) { return b.t > e.t; });
    backlog.insert(at, std::move(e));
    trim();
  }
  // Needs mu.
  void drop(const std::set<std::uint64_t>& ids) {
    if (ids.empty()) return;
    std::erase_if(backlog, [&](const Entry& b) { return ids.count(b.id) > 0; });
  }
  // Needs mu. events_sent never moves backwards.
  void advance_events(std::int64_t to) {
    if (to > events_sent.load()) events_sent.store(to);
  }

  void run() {
    for (;;) {
      std::optional<Entry> pair;
      {
        std::unique_lock lk(mu);
        if (!closing) {
          cv.wait_for(lk, std::chrono::seconds(1), [&] { return wake || closing; });
          wake = false;
        }
        // A report offered while the failing exchange was on its way waits out the back-off
        // in the backlog, as one offered after it does.
        if (pending && clock->monotonic() < retry_at) {
          put_back(std::move(*pending));
          pending.reset();
        }
        if (closing && (abandon || !pending)) break;
        if (pending) {
          pair = std::move(pending);
          pending.reset();
        }
      }
      if (pair) exchange(std::move(*pair));
    }
  }

  void finished() {
    {
      std::lock_guard lk(mu);
      thread_done = true;
    }
    done_cv.notify_all();
  }

  // One exchange; a failure it does not handle itself keeps the report for later.
  void exchange(Entry pair) {
    Entry keep = pair;
    std::string failure;
    try {
      send(std::move(pair));
      return;
    } catch (const std::exception& e) {
      failure = error_text(e);
    } catch (...) {
      failure = "unknown error";
    }
    {
      std::lock_guard lk(mu);
      if (!halted) put_back(std::move(keep));
    }
    log("Position report failed: " + failure);
  }

  void send(Entry pair) {
    std::vector<Entry> copy;
    std::int64_t first = 0;
    Json events = Json::array();
    {
      std::lock_guard lk(mu);
      copy.assign(backlog.begin(), backlog.end());
      first = std::max<std::int64_t>(0, events_sent.load());
      if (tracker) {
        for (const auto& e :
             tracker->events_from(static_cast<std::size_t>(first), kEventsPerReport))
          events.push_back(tracking::event_to_json(e));
      }
    }
    const auto carried = static_cast<std::int64_t>(events.size());

    const double now = clock->monotonic();
    auto age = [&](double t) { return static_cast<std::int64_t>(round_half_even(now - t)); };
    std::vector<Item> items;
    items.reserve(copy.size() + 1);
    for (const Entry& b : copy) {
      Json p = b.report;
      p["seconds_ago"] = std::max<std::int64_t>(0, age(b.t));
      items.push_back({b.id, std::move(p)});
    }
    {
      Json p = pair.report;
      p["events"] = std::move(events);
      if (now - pair.t >= kLateS) p["seconds_ago"] = std::max<std::int64_t>(0, age(pair.t));
      items.push_back({std::nullopt, std::move(p)});
    }

    std::set<std::uint64_t> pruned;
    bool newest_in = true;
    bool events_refused = false;
    std::optional<Posted> posted;
    for (int tries = 0; tries < kRefusedTries && !posted; ++tries) {
      try {
        posted = post(items);
      } catch (const ApiError& e) {
        if (e.status() != 422) {
          failed(e, e.status(), newest_in ? &pair : nullptr, pruned, events_refused,
                 first + carried);
          return;
        }
        prune(items, e, pruned, newest_in, events_refused);
        if (items.empty()) {
          std::lock_guard lk(mu);
          drop(pruned);
          if (events_refused) advance_events(first + carried);
          return;
        }
      } catch (const SystemFailure& e) {
        failed(e, 0, newest_in ? &pair : nullptr, pruned, events_refused, first + carried);
        return;
      }
    }

    {
      std::lock_guard lk(mu);
      std::set<std::uint64_t> gone = pruned;
      bool newest_delivered = false;
      if (posted) {
        if (posted->only_newest) {
          if (items.back().backlog_id)
            gone.insert(*items.back().backlog_id);
          else
            newest_delivered = true;
        } else {
          for (const Item& it : items)
            if (it.backlog_id) gone.insert(*it.backlog_id);
          newest_delivered = newest_in;
        }
      }
      drop(gone);
      if (events_refused || newest_delivered) advance_events(first + carried);
      if (!posted && newest_in) put_back(std::move(pair));
      retry_at = 0;
      retry_after = 0;
    }
    if (on_report) guarded([&] { on_report(true, std::string()); });
    if (posted && posted->answer.is_object()) take_answer(posted->answer);
  }

  // One post: a batch while batches are on and there is more than one item, else the last item.
  Posted post(const std::vector<Item>& items) {
    if (items.size() > 1 && batches) {
      Json list = Json::array();
      for (const Item& it : items) list.push_back(it.payload);
      last_post_batch = true;
      try {
        Json answer = api->send_positions(booking_id, list);
        batch_misses = 0;
        return {std::move(answer), false};
      } catch (const ApiError& e) {
        if (e.status() != 404 && e.status() != 405) throw;
        if (++batch_misses >= kBatchMisses) batches = false;
      }
    }
    last_post_batch = false;
    // While batches are still on, a single post delivers only the newest; the backlog waits.
    const bool only_newest = items.size() > 1 && batches;
    Json answer = api->send_position(booking_id, items.back().payload);
    return {std::move(answer), only_newest};
  }

  // After a 422: the newest's events go, or the refused items leave the exchange.
  void prune(std::vector<Item>& items, const ApiError& e, std::set<std::uint64_t>& pruned,
             bool& newest_in, bool& events_refused) {
    Item& last = items.back();
    if (tracking::names_events(e.data()) && !last.backlog_id) {
      auto ev = last.payload.find("events");
      if (ev != last.payload.end() && ev->is_array() && !ev->empty()) {
        events_refused = true;
        *ev = Json::array();
        return;
      }
    }
    std::set<std::size_t> refused;
    // Only a post that really went as a batch names batch indexes; a single post names its one
    // item.
    if (last_post_batch) {
      for (std::int64_t i : tracking::refused_items(e.data(), "positions"))
        if (i >= 0 && static_cast<std::size_t>(i) < items.size())
          refused.insert(static_cast<std::size_t>(i));
      if (refused.empty()) refused.insert(0);
    } else {
      refused.insert(items.size() - 1);
    }
    for (auto it = refused.rbegin(); it != refused.rend(); ++it) {
      const Item& gone = items[*it];
      if (gone.backlog_id)
        pruned.insert(*gone.backlog_id);
      else
        newest_in = false;
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    {
      // Refused backlog entries never come back, even when a later post of this exchange fails.
      std::lock_guard lk(mu);
      drop(pruned);
    }
    if (!told_refusal) {
      told_refusal = true;
      log("A position report the crew centre couldn't take was left out; the others are sent.");
    }
  }

  // A failed exchange: `status` is the answer's (0 for a network error).
  void failed(const std::exception& e, int status, const Entry* report,
              const std::set<std::uint64_t>& pruned, bool events_refused, std::int64_t slice_end) {
    bool run_starts = false;
    {
      std::lock_guard lk(mu);
      drop(pruned);
      // A refused event is never sent again, whatever happened to the report.
      if (events_refused) advance_events(slice_end);
      if (status == 409) {
        halted = e.what();
        backlog.clear();
        pending.reset();
      } else {
        if (report) put_back(*report);
        run_starts = retry_after == 0;
        double wait =
            status == 401 ? kRetryMax : std::clamp(retry_after * 2, kRetryFirst, kRetryMax);
        retry_after = wait;
        retry_at = clock->monotonic() + wait;
      }
    }
    const std::string text = status == 409 ? std::string(e.what()) : error_text(e);
    if (status == 409) {
      log("The crew centre no longer takes position reports for this flight (" + text +
          "). The flight is still recorded on this computer; check your booking on the crew centre "
          "website.");
    } else if (status == 401) {
      if (!told_sign_in) {
        told_sign_in = true;
        log("The crew centre refused your sign-in for position reports. The flight is still "
            "recorded and its "
            "PIREP kept on this computer: after the flight, sign in again from the main window.");
      }
    } else if (run_starts) {
      log("Position report failed, will retry: " + text);
    }
    if (on_report) guarded([&] { on_report(false, text); });
  }

  void take_answer(const Json& answer) {
    if (auto it = answer.find("online"); it != answer.end() && it->is_boolean() && it->get<bool>())
      online = true;
    if (auto p = opt_int(answer, "pause"); p && *p != kNoPause) pause = *p;
    auto msgs = answer.find("messages");
    if (msgs == answer.end() || !msgs->is_array()) return;
    for (const Json& m : *msgs) {
      if (!first_time(m)) continue;
      if (on_message) {
        guarded([&] { on_message(m); });
      } else {
        log("Message from " + plain_text(member(m, "from")) + ": " + plain_text(member(m, "text")));
      }
    }
  }

  // Whether a dispatch message is to be passed on; a new id is remembered (the newest 200).
  bool first_time(const Json& m) {
    if (!m.is_object()) return false;
    auto id = opt_int(m, "id");
    if (!id) return true;
    auto remember = [&](std::vector<std::int64_t>& seen) {
      if (std::find(seen.begin(), seen.end(), *id) != seen.end()) return false;
      seen.push_back(*id);
      if (seen.size() > kMessagesSeenMax)
        seen.erase(seen.begin(),
                   seen.begin() + static_cast<std::ptrdiff_t>(seen.size() - kMessagesSeenMax));
      return true;
    };
    if (tracker) return tracker->add_message_seen(*id, kMessagesSeenMax);
    std::lock_guard lk(mu);
    return remember(own_seen);
  }
};

PositionSender::PositionSender(std::shared_ptr<CrewCentre> api, tracking::BookingId booking_id,
                               std::shared_ptr<tracking::FlightTracker> tracker,
                               SenderOptions options)
    : st_(std::make_shared<State>()) {
  State& s = *st_;
  s.api = std::move(api);
  s.booking_id = std::move(booking_id);
  s.tracker = std::move(tracker);
  s.clock = options.clock ? std::move(options.clock) : SystemClock::shared();
  s.log_fn = std::move(options.log);
  s.on_report = std::move(options.on_report);
  s.on_message = std::move(options.on_message);
  s.background = options.background;
  s.events_sent = std::max<std::int64_t>(0, options.events_sent);
  for (BacklogItem& b : options.backlog)
    s.backlog.push_back({s.next_id++, b.first, std::move(b.second)});
  s.trim();
  if (s.background) {
    // Counted while it runs, also when it is left to finish an exchange on its own.
    thread_ = start_thread("acars-positions", [st = st_, ticket = DaemonTicket()] {
      struct Done {
        State& s;
        ~Done() { s.finished(); }
      } done{*st};
      st->run();
    });
  } else {
    s.thread_done = true;
  }
}

PositionSender::~PositionSender() {
  if (close(0)) {
    if (thread_.joinable()) thread_.join();
  } else if (thread_.joinable()) {
    // The thread owns its state and ends after its current exchange.
    thread_.detach();
  }
}

void PositionSender::offer(const Json& report) {
  State& s = *st_;
  const double t = s.clock->monotonic();
  Json cleaned = tracking::clean_report(report);
  std::optional<State::Entry> now;
  {
    std::lock_guard lk(s.mu);
    if (s.halted) return;
    State::Entry e{s.next_id++, t, std::move(cleaned)};
    if (t < s.retry_at) {
      s.backlog.push_back(std::move(e));
      s.trim();
      return;
    }
    if (s.background) {
      if (s.pending) {
        s.backlog.push_back(std::move(*s.pending));
        s.trim();
      }
      s.pending = std::move(e);
      s.wake = true;
    } else {
      now = std::move(e);
    }
  }
  if (now) {
    s.exchange(std::move(*now));
  } else {
    s.cv.notify_one();
  }
}

Backlog PositionSender::saved_backlog() const {
  const State& s = *st_;
  std::lock_guard lk(s.mu);
  Backlog out;
  out.reserve(s.backlog.size() + 1);
  for (const auto& b : s.backlog) out.push_back({b.t, b.report});
  if (s.pending) out.push_back({s.pending->t, s.pending->report});
  return out;
}

bool PositionSender::close(double wait_s) {
  State& s = *st_;
  std::unique_lock lk(s.mu);
  if (!(wait_s > 0)) s.abandon = true;
  s.closing = true;
  s.wake = true;
  s.cv.notify_all();
  if (wait_s > 0) {
    auto span = std::chrono::duration<double>(std::min(wait_s, 1e6));
    s.done_cv.wait_for(lk, std::chrono::duration_cast<std::chrono::nanoseconds>(span),
                       [&] { return s.thread_done; });
  }
  return s.thread_done;
}

std::int64_t PositionSender::events_sent() const noexcept { return st_->events_sent.load(); }

bool PositionSender::online() const noexcept { return st_->online.load(); }

std::optional<std::int64_t> PositionSender::pause_asked() const noexcept {
  std::int64_t p = st_->pause.load();
  if (p == kNoPause) return std::nullopt;
  return p;
}

}  // namespace acars::crewcentre
