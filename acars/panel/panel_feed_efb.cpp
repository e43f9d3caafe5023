// The EFB bridge of the panel feed: the view records and the cached copy with its threads.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>

#include "acars/base/lang.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/errors.hpp"
#include "acars/panel/panel_feed.hpp"

namespace acars::panel {

namespace {

// A time set to this is further back than each interval it is compared with, so it makes a fetch
// due at once or, in `asked`, ends the watch.
constexpr double kNever = -1e18;
constexpr std::size_t kMessages = 20;
constexpr std::size_t kTextMax = 1000;
const char* const kRefused = "This checklist can't change now.";

// A crew-centre value as text, cut; a missing value is empty.
std::string efb_text(const Json& v, std::size_t most = 120) {
  if (v.is_string()) return utf8_cut(v.get_ref<const std::string&>(), most);
  if (v.is_null()) return {};
  return utf8_cut(to_text(v, {.compact = true}), most);
}

std::string efb_text(const Json& obj, std::string_view key, std::size_t most = 120) {
  return efb_text(member(obj, key), most);
}

// Text such as "5400" is not converted: it gives null, so an unknown amount stays distinct from a
// real 0.
Json efb_number(const Json& obj, std::string_view key) {
  const Json& v = member(obj, key);
  return v.is_number() ? v : Json(nullptr);
}

std::string joined(const std::vector<std::string>& parts) {
  std::vector<std::string> kept;
  for (const auto& p : parts)
    if (!p.empty()) kept.push_back(p);
  return join(kept, " ");
}

Json efb_plan(const Json& snapshot) {
  const Json& b = member(snapshot, "booking");
  const Json& aircraft = member(b, "aircraft");
  Json p = Json::object();
  p["flight"] = efb_text(b, "flight_number", 12);
  p["callsign"] = efb_text(b, "callsign", 12);
  p["airline"] = efb_text(member(b, "airline"), "name", 80);
  p["departure"] = efb_text(member(b, "departure"), "icao", 4);
  p["departure_name"] = efb_text(member(b, "departure"), "name", 80);
  p["arrival"] = efb_text(member(b, "arrival"), "icao", 4);
  p["arrival_name"] = efb_text(member(b, "arrival"), "name", 80);
  p["alternate"] = efb_text(b, "alternate", 4);
  p["aircraft"] = joined({efb_text(aircraft, "type", 8), efb_text(aircraft, "registration", 12)});
  p["route"] = efb_text(b, "route", 2000);
  p["cruise_ft"] = efb_number(b, "cruise_ft");
  p["block_fuel_kg"] = efb_number(b, "block_fuel_kg");
  p["enroute_minutes"] = efb_number(b, "enroute_minutes");
  p["block_fuel_lb"] = efb_number(b, "block_fuel_lb");
  // Read from the snapshot, not the booking; anything but exactly "lb", a missing unit included,
  // gives "kg".
  p["weight_unit"] = opt_string(snapshot, "weight_unit") == "lb" ? "lb" : "kg";
  p["block_minutes"] = efb_number(b, "block_minutes");
  p["distance_nm"] = efb_number(b, "distance_nm");
  p["scheduled_off"] = efb_text(b, "scheduled_off", 25);
  return p;
}

Json efb_messages(const Json& snapshot) {
  const Json& all = member(snapshot, "messages");
  std::vector<Json> out;
  const Json& company = member(all, "company");
  if (company.is_array())
    for (const Json& m : company) {
      if (!m.is_object()) continue;
      out.push_back(Json{{"kind", "company"},
                         {"from", utf8_cut(base::sender(efb_text(m, "from", kTextMax)), 60)},
                         {"text", efb_text(m, "text", kTextMax)},
                         {"at", efb_text(m, "at", 25)}});
    }
  const Json& datalink = member(all, "datalink");
  if (datalink.is_array())
    for (const Json& m : datalink) {
      if (!m.is_object()) continue;
      out.push_back(Json{{"kind", "datalink"},
                         {"from", joined({efb_text(m, "station", 12), efb_text(m, "kind", 20)})},
                         {"text", efb_text(m, "text", kTextMax)},
                         {"at", efb_text(m, "at", 25)}});
    }
  // The times are compared as text, which is time order only while they share one format with the
  // largest unit first. A message without a time goes last; on equal times the company messages
  // stay ahead, having been pushed first.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return a["at"].get_ref<const std::string&>() > b["at"].get_ref<const std::string&>();
  });
  // Cut after the sort, so the 20 kept are the newest of both lists together, not 20 of each.
  if (out.size() > kMessages) out.resize(kMessages);
  Json list = Json::array();
  for (auto& m : out) list.push_back(std::move(m));
  return list;
}

// Works out each phase's `done` and the checklist's.
void count_done(Json& checklist) {
  std::int64_t done = 0;
  for (Json& phase : checklist["phases"]) {
    const Json& items = phase["items"];
    // all_of is true for an empty list, so the first test keeps a phase without items from
    // counting as done. With one phase fully ticked, one half ticked and one empty, the
    // checklist's `done` is 1.
    const bool all = !items.empty() && std::all_of(items.begin(), items.end(), [](const Json& i) {
      return i["ticked"] == true;
    });
    phase["done"] = all;
    done += all ? 1 : 0;
  }
  checklist["done"] = done;
}

bool checklist_ok(const Json& view) {
  const Json& c = member(view, "checklist");
  return c.is_object() && opt_string(c, "state") == "ok";
}

// Sets the items with those keys in a view whose checklist is "ok".
void apply_ticks(Json& view, const std::map<std::string, bool>& values) {
  Json& checklist = view["checklist"];
  for (Json& phase : checklist["phases"])
    for (Json& item : phase["items"]) {
      auto it = values.find(item["key"].get<std::string>());
      if (it != values.end()) item["ticked"] = it->second;
    }
  count_done(checklist);
}

std::optional<std::int64_t> view_booking(const Json& view) {
  return int_value(member(view, "booking_id"));
}

}  // namespace

// Gives null when there is no checklist, a short record when it is "missing", and otherwise "ok"
// with its phases. Entries that are not objects are skipped. count_done must run last, once the
// ticks are in place.
Json efb_checklist(const Json& checklist) {
  if (!checklist.is_object()) return nullptr;
  if (opt_string(checklist, "state") == "missing")
    return Json{{"state", "missing"}, {"type", efb_text(checklist, "type", 8)}};
  const bool filed = member(checklist, "filed") == true;
  Json phases = Json::array();
  const Json& given = member(checklist, "phases");
  if (given.is_array())
    for (const Json& ph : given) {
      if (!ph.is_object()) continue;
      Json items = Json::array();
      const Json& its = member(ph, "items");
      if (its.is_array())
        for (const Json& it : its) {
          if (!it.is_object()) continue;
          Json item = Json::object();
          item["key"] = efb_text(it, "key", 40);
          const std::string id = efb_text(it, "id", 40);
          // Left out when empty, because send_tick tests for its presence and falls back to the
          // key.
          if (!id.empty()) item["id"] = id;
          item["c"] = efb_text(it, "c", 200);
          item["r"] = efb_text(it, "r", 200);
          item["auto"] = efb_text(it, "auto", 80);
          item["ticked"] = member(it, "ticked") == true;
          items.push_back(std::move(item));
        }
      // `done` is a placeholder until count_done runs. Before filing, each phase is open;
      // afterwards only those flagged open are, and tick() refuses items in the others.
      phases.push_back(Json{{"key", efb_text(ph, "key", 40)},
                            {"title", efb_text(ph, "title", 120)},
                            {"items", std::move(items)},
                            {"done", false},
                            {"open", member(ph, "open") == true || !filed}});
    }
  Json out = Json::object();
  out["state"] = "ok";
  out["title"] = efb_text(checklist, "title", 120);
  out["type"] = efb_text(checklist, "type", 8);
  out["phases"] = std::move(phases);
  out["done"] = 0;
  out["total"] = out["phases"].size();
  out["filed"] = filed;
  out["finish_until"] = efb_text(checklist, "finish_until", 25);
  count_done(out);
  return out;
}

// Checks for a snapshot, then a booking, then the EFB flag. Only state "ok" carries a plan and
// messages, which is why refresh_once demands it before fetching the checklist alone.
Json efb_view(const Json& snapshot) {
  if (!snapshot.is_object()) return Json{{"state", "no efb"}};
  const Json& booking = member(snapshot, "booking");
  if (!booking.is_object()) return Json{{"state", "no flight"}};
  if (member(snapshot, "efb") != true)
    return Json{{"state", "no efb"}, {"flight", efb_text(booking, "flight_number", 12)}};
  Json out = Json::object();
  out["state"] = "ok";
  const auto id = int_value(member(booking, "id"));
  out["booking_id"] = id ? Json(*id) : Json(nullptr);
  out["plan"] = efb_plan(snapshot);
  out["checklist"] = efb_checklist(member(snapshot, "checklist"));
  out["messages"] = efb_messages(snapshot);
  return out;
}

// ---------------------------------------------------------------- the cached copy

struct CachedEfbBridge::State {
  // The members down to `spawn` are set in the constructor and then only read, so they are used
  // without the lock; the data below `mu` needs it. The threads share ownership of the State, so
  // it outlives the bridge while one still runs.
  ClientSource client;
  BookingSource booking;
  std::shared_ptr<Clock> clock;
  EfbTiming timing;
  Spawn spawn;

  mutable std::mutex mu;
  std::optional<Json> cached;
  double asked = kNever;
  // Time of the last attempt, failed ones included; kNever makes the next pass fetch.
  double fetched = kNever;
  // Kept apart from `fetched` so that checklist-only fetches don't put off the next whole
  // snapshot.
  double full_fetched = kNever;
  // Grows with each tick and reset; a refresh that finds it changed since its start drops its
  // answer.
  std::uint64_t generation = 0;
  // Ticks the crew centre has not settled yet, by item key with the wanted value; all belong to
  // pending_booking.
  std::map<std::string, bool> pending;
  std::optional<std::int64_t> pending_booking;
  bool running = false;
  bool closed = false;
  // Set before the notify, so a wake sent while the loop is busy fetching isn't lost.
  bool woken = false;
  std::condition_variable wake;

  double now() const { return clock->monotonic(); }

  // The caller holds the lock. `running` is left alone: with `asked` at kNever the loop ends on
  // its next pass, unless a view comes first.
  void reset_held() {
    cached.reset();
    asked = fetched = full_fetched = kNever;
    pending.clear();
    pending_booking.reset();
    ++generation;
  }
};

namespace {

using State = CachedEfbBridge::State;

void refresh_once(const std::shared_ptr<State>& st);

void refresh_loop(const std::shared_ptr<State>& st) {
  for (;;) {
    bool due = false;
    {
      std::lock_guard lock(st->mu);
      if (st->closed || st->now() - st->asked > st->timing.watch_s) {
        // Cleared under the same lock as the check, so a view() either extends the watch in time
        // or finds no thread running and starts one.
        st->running = false;
        return;
      }
      due = st->now() - st->fetched >= st->timing.every_s;
    }
    if (due) {
      // An exception leaving the loop would keep `running` true, and ensure_thread_held would then
      // start no other thread.
      try {
        refresh_once(st);
      } catch (...) {
      }
    }
    std::unique_lock lock(st->mu);
    // Wakes after a second at the latest, to notice a lapsed watch or a due fetch. Being woken
    // doesn't force a fetch; `fetched` still decides.
    st->wake.wait_for(lock, std::chrono::seconds(1), [&] { return st->woken || st->closed; });
    st->woken = false;
  }
}

// Starts the refresh thread, or wakes the running one when asked; the lock is held.
void ensure_thread_held(const std::shared_ptr<State>& st, bool wake) {
  if (st->closed) return;
  if (st->running) {
    if (wake) {
      st->woken = true;
      st->wake.notify_all();
    }
    return;
  }
  // Set before the spawn, so a second caller doesn't start another thread. The lock is held here,
  // so a Spawn must not run the job in place: the job takes the same lock.
  st->running = true;
  st->spawn("panel-efb", [st] { refresh_loop(st); });
}

// Sends one tick; true when it is settled (taken, or refused for good).
bool send_tick(const std::shared_ptr<State>& st, std::int64_t booking_id,
               const std::vector<std::string>& keys, bool ticked) {
  Json ids = Json::array();
  {
    // Items are known by key here but sent by id where they have one. The translation is copied
    // out so that the call runs without the lock.
    std::lock_guard lock(st->mu);
    std::map<std::string, std::string> id_of;
    if (st->cached && checklist_ok(*st->cached))
      for (const Json& phase : (*st->cached)["checklist"]["phases"])
        for (const Json& item : phase["items"])
          if (item.contains("id")) id_of[item["key"].get<std::string>()] = item["id"];
    for (const auto& k : keys) {
      auto it = id_of.find(k);
      ids.push_back(it == id_of.end() ? k : it->second);
    }
  }
  auto client = st->client();
  if (!client) return false;
  bool settled = true;
  try {
    client->efb_tick(booking_id, ids, ticked);
  } catch (const ApiError& e) {
    // A tick refused with 409 or 422 is not repeated: it leaves `pending`, and the next fetch
    // shows the crew centre's own state. Other failures keep it pending for a later try.
    settled = e.status() == 409 || e.status() == 422;
  } catch (const std::exception&) {
    settled = false;
  }
  if (!settled) return false;
  std::lock_guard lock(st->mu);
  if (st->pending_booking == booking_id) {
    for (const auto& k : keys) {
      auto it = st->pending.find(k);
      // Only the value just sent is settled: if true was sent and the user unticked meanwhile,
      // `pending` holds false and keeps it.
      if (it != st->pending.end() && it->second == ticked) st->pending.erase(it);
    }
    if (st->pending.empty()) st->pending_booking.reset();
  }
  return true;
}

void send_pending(const std::shared_ptr<State>& st) {
  std::map<std::string, bool> pending;
  std::optional<std::int64_t> booking;
  {
    std::lock_guard lock(st->mu);
    pending = st->pending;
    booking = st->pending_booking;
  }
  if (!booking || pending.empty()) return;
  // One call carries one value, so {a: true, b: false, c: true} goes as [a, c] true, then [b]
  // false. A group that isn't settled ends the round and leaves the rest for the next refresh.
  for (const bool value : {true, false}) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : pending)
      if (v == value) keys.push_back(k);
    if (!keys.empty() && !send_tick(st, *booking, keys, value)) return;
  }
}

void refresh_once(const std::shared_ptr<State>& st) {
  auto client = st->client();
  if (!client) {
    std::lock_guard lock(st->mu);
    st->reset_held();
    return;
  }
  std::uint64_t generation = 0;
  std::optional<Json> cached;
  bool full = false;
  {
    std::lock_guard lock(st->mu);
    generation = st->generation;
    cached = st->cached;
    // A checklist-only fetch reuses the cached plan and messages, so it needs an "ok" view and a
    // recent enough full fetch.
    full = !cached || opt_string(*cached, "state") != "ok" ||
           st->now() - st->full_fetched >= st->timing.full_every_s;
  }
  // Sent before fetching, so that the answer can already hold these ticks.
  send_pending(st);
  tracking::BookingId booking_id;
  if (auto id = st->booking()) booking_id = *id;
  Json fresh;
  try {
    if (!full) {
      const auto answer = client->efb_checklist(booking_id);
      // Without a usable answer for the cached booking, the whole snapshot is fetched in the same
      // pass.
      if (!answer || !answer->is_object() ||
          member(*answer, "booking_id") != member(*cached, "booking_id")) {
        full = true;
      } else {
        fresh = *cached;
        fresh["checklist"] = efb_checklist(member(*answer, "checklist"));
        fresh.erase("stale");
      }
    }
    if (full) {
      const auto snapshot = client->efb_current(booking_id);
      fresh = efb_view(snapshot ? *snapshot : Json(nullptr));
    }
  } catch (const std::exception& e) {
    const auto* api = dynamic_cast<const ApiError*>(&e);
    std::lock_guard lock(st->mu);
    // A failure counts as an attempt, so the next try waits every_s instead of following at once.
    st->fetched = st->now();
    if (st->generation != generation) return;
    // 401 replaces even a good view. Other failures keep a good view and mark it stale, and show
    // "offline" only when there is none.
    if (api && api->status() == 401) {
      st->cached = Json{{"state", "signed out"}};
    } else if (!st->cached || opt_string(*st->cached, "state") != "ok") {
      st->cached = Json{{"state", "offline"}};
    } else {
      (*st->cached)["stale"] = true;
    }
    return;
  }
  std::lock_guard lock(st->mu);
  // The answer may predate a tick or a reset, so it is dropped and the next pass fetches again.
  if (st->generation != generation) {
    st->fetched = kNever;
    return;
  }
  if (!st->pending.empty() && checklist_ok(fresh)) {
    // Unsettled ticks are laid over the fetched checklist, so an item doesn't jump back while its
    // tick waits; `stale` marks the view as unconfirmed. Ticks for another booking are dropped.
    if (view_booking(fresh) == st->pending_booking) {
      apply_ticks(fresh, st->pending);
      fresh["stale"] = true;
    } else {
      st->pending.clear();
      st->pending_booking.reset();
    }
  }
  st->cached = std::move(fresh);
  st->fetched = st->now();
  if (full) st->full_fetched = st->fetched;
}

}  // namespace

CachedEfbBridge::CachedEfbBridge(ClientSource client, BookingSource booking,
                                 std::shared_ptr<Clock> clock, EfbTiming timing, Spawn spawn)
    : state_(std::make_shared<State>()) {
  state_->client = std::move(client);
  state_->booking = std::move(booking);
  state_->clock = std::move(clock);
  state_->timing = timing;
  state_->spawn = spawn ? std::move(spawn) : Spawn([](std::string name, std::function<void()> job) {
    start_daemon(std::move(name), std::move(job));
  });
}

CachedEfbBridge::~CachedEfbBridge() { close(); }

void CachedEfbBridge::reset() {
  std::lock_guard lock(state_->mu);
  state_->reset_held();
}

void CachedEfbBridge::close() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  state_->wake.notify_all();
}

// Answers from the cached copy and leaves fetching to the thread, so the first call gives
// "loading". Each signed-in call renews the watch.
Json CachedEfbBridge::view() {
  if (!state_->client()) return Json{{"state", "signed out"}};
  std::lock_guard lock(state_->mu);
  state_->asked = state_->now();
  ensure_thread_held(state_,
                     !state_->cached || state_->now() - state_->fetched >= state_->timing.every_s);
  return state_->cached ? *state_->cached : Json{{"state", "loading"}};
}

// Changes the cached copy first and sends afterwards, so the answer shows the new ticks without
// waiting for the crew centre. One key in a closed phase refuses the whole request.
Json CachedEfbBridge::tick(std::int64_t booking_id, const std::vector<std::string>& keys,
                           bool ticked) {
  if (!state_->client()) return Json{{"state", "signed out"}};
  std::lock_guard lock(state_->mu);
  auto& cached = state_->cached;
  bool refused = !cached || view_booking(*cached) != booking_id || !checklist_ok(*cached);
  if (!refused)
    for (const Json& phase : (*cached)["checklist"]["phases"])
      for (const Json& item : phase["items"])
        if (phase["open"] != true &&
            std::find(keys.begin(), keys.end(), item["key"].get<std::string>()) != keys.end())
          refused = true;
  if (refused) {
    Json answer = cached ? *cached : Json{{"state", "loading"}};
    answer["error"] = kRefused;
    return answer;
  }
  std::map<std::string, bool> values;
  for (const auto& k : keys) values[k] = ticked;
  apply_ticks(*cached, values);
  if (state_->pending_booking != booking_id) {
    state_->pending.clear();
    state_->pending_booking = booking_id;
  }
  for (const auto& k : keys) state_->pending[k] = ticked;
  ++state_->generation;
  state_->asked = state_->now();
  Json answer = *cached;
  state_->spawn("panel-efb-tick", [st = state_, booking_id, keys, ticked] {
    send_tick(st, booking_id, keys, ticked);
    std::lock_guard lock(st->mu);
    // Makes a fetch due and wakes the loop to confirm the tick. If sending failed, that refresh
    // first sends the pending ticks again.
    st->fetched = kNever;
    ensure_thread_held(st, true);
  });
  return answer;
}

void CachedEfbBridge::refresh() { refresh_once(state_); }

// True for as long as the loop lives, its waits between fetches included.
bool CachedEfbBridge::refreshing() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

std::vector<std::pair<std::string, bool>> CachedEfbBridge::pending() const {
  std::lock_guard lock(state_->mu);
  return {state_->pending.begin(), state_->pending.end()};
}

std::optional<std::int64_t> CachedEfbBridge::pending_booking() const {
  std::lock_guard lock(state_->mu);
  return state_->pending_booking;
}

std::uint64_t CachedEfbBridge::generation() const {
  std::lock_guard lock(state_->mu);
  return state_->generation;
}

}  // namespace acars::panel
