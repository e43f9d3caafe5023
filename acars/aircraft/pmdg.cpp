#include "acars/aircraft/pmdg.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "acars/common/bytes.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"

namespace acars::aircraft {

Json NoFeed::report() const {
  return Json{{"aircraft", title_},
              {"updates", 0},
              {"turned_on", false},
              {"last", nullptr},
              {"compared", Json::object()}};
}

namespace pmdg {

namespace {

// How long close waits for the thread.
constexpr double kCloseWaitS = 1.0;
constexpr std::size_t kFeedErrorChars = 120;

// ---- decoding

class BlockBytes {
 public:
  explicit BlockBytes(std::span<const std::uint8_t> b) : b_(b) {}
  int at(std::size_t i) const { return b_[i]; }
  bool set(std::size_t i) const { return b_[i] != 0; }
  bool any(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i <= to; ++i) {
      if (b_[i] != 0) return true;
    }
    return false;
  }
  float f32(std::size_t i) const { return get_le<float>(b_, i); }

 private:
  std::span<const std::uint8_t> b_;
};

void decode_737(const BlockBytes& b, Decoded& out) {
  out.add("beacon", b.set(385));
  out.add("strobes", b.at(384) == 2);
  out.add("nav_lights", b.at(384) == 0 || b.at(384) == 2);
  out.add("landing_lights", b.at(372) == 2 || b.at(373) == 2 || b.set(374) || b.set(375));
  out.add("taxi_lights", b.set(378));
  out.add("transponder", b.at(612) >= 1);
  out.add("gear_down", b.at(506) == 2);
  out.add("pitot_heat", b.any(242, 243));
  out.add("spoilers_armed", b.set(477));
  out.add("seatbelts", b.at(219) >= 1);
  const int belts = b.at(219);
  out.add("seatbelts_mode", std::string(belts == 0 ? "off" : belts == 1 ? "auto" : "on"));
  out.add("no_smoking", b.at(218) >= 1);
  out.add("logo_lights", b.set(383));
  out.add("windshield_heat", b.any(230, 233));
  out.add("autobrake", std::int64_t{b.at(487)});
  out.add("apu_running", b.f32(200) >= kApuEgt || b.set(155));
}

void decode_777(const BlockBytes& b, Decoded& out) {
  out.add("beacon", b.set(112));
  out.add("strobes", b.set(119));
  out.add("nav_lights", b.set(113));
  out.add("landing_lights", b.any(109, 111));
  out.add("taxi_lights", b.set(118));
  out.add("transponder", b.at(449) >= 1);
  out.add("gear_down", b.at(212) == 1);
  out.add("parking_brake", b.set(424));
  const int lever = b.at(420);
  out.add("spoilers_armed", lever == 25 || lever == 50);
  out.add("spoilers", lever <= 25 ? 0.0 : round_half_even((std::min(100, lever) - 25) / 75.0, 2));
  const std::int64_t index = std::min(b.at(421), 6);
  out.add("flaps_index", index);
  out.add("flaps", static_cast<double>(index) / 6.0);
  out.add("flaps_positions", std::int64_t{6});
  out.add("flaps_names", std::vector<std::string>(kFlaps777.begin(), kFlaps777.end()));
  out.add("no_smoking", b.at(98) >= 1);
  const int ice[] = {b.at(170), b.at(171), b.at(172)};
  if (std::ranges::any_of(ice, [](int v) { return v >= 2; }))
    out.add("anti_ice", true);
  else if (std::ranges::all_of(ice, [](int v) { return v == 0; }))
    out.add("anti_ice", false);
  out.add("windshield_heat", b.any(71, 74));
  out.add("autobrake", std::int64_t{b.at(222)});
  out.add("apu_running", b.set(586));
}

}  // namespace

const Model* model_of(std::string_view family) noexcept {
  if (family == k737.family) return &k737;
  if (family == k777.family) return &k777;
  return nullptr;
}

std::span<const std::string_view> apply_keys(const Model& model) noexcept {
  if (model.family == k777.family) return kApply777;
  return kApply737;
}

std::optional<std::string> family(std::optional<std::string_view> title) {
  static const Regex kNamed{R"(PMDG[ _\-]*B?(73[6-9]|777))"};
  static const Regex kLeading{R"(^ *(73[6-9]|777)(?:-\d|F\b))"};
  const std::string upper = ascii_upper(title.value_or(""));
  std::optional<RegexMatch> m = kNamed.search(upper);
  if (!m) m = kLeading.search(upper);
  if (!m) return std::nullopt;
  return std::string(m->group(1) == "777" ? "777" : "737");
}

Json to_json(const Value& value) {
  return std::visit([](const auto& v) { return Json(v); }, value);
}

const Value* Decoded::find(std::string_view key) const noexcept {
  for (const auto& [k, v] : values_) {
    if (k == key) return &v;
  }
  return nullptr;
}

Json Decoded::json() const {
  Json out = Json::object();
  for (const auto& [k, v] : values_) out[std::string(k)] = to_json(v);
  return out;
}

Json Decoded::json(std::span<const std::string_view> keys) const {
  Json out = Json::object();
  for (std::string_view key : keys) {
    if (const Value* v = find(key)) out[std::string(key)] = to_json(*v);
  }
  return out;
}

Decoded decode(const Model& model, std::span<const std::uint8_t> block) {
  Decoded out;
  if (block.size() < model.size) return out;
  const BlockBytes bytes(block.first(model.size));
  if (model.family == k777.family)
    decode_777(bytes, out);
  else
    decode_737(bytes, out);
  return out;
}

// ---------------------------------------------------------------- the link

ClientDataLink::ClientDataLink(std::unique_ptr<ClientData> calls, const Model& model)
    : calls_(std::move(calls)) {
  if (!calls_) throw BadValue("ClientDataLink needs its calls");
  try {
    if (calls_->open(std::string(kClientName)) != 0) {
      closed_ = true;  // nothing was opened
      throw ConnectionFailure("MSFS isn't running");
    }
    calls_->map_area(std::string(model.area), model.area_id);
    calls_->add_block(model.definition_id, 0, static_cast<std::uint32_t>(model.size));
    calls_->request(model.area_id, kRequestId, model.definition_id, kPeriodOnSet, kFlagChanged);
  } catch (...) {
    close();
    throw;
  }
}

ClientDataLink::~ClientDataLink() { close(); }

std::vector<std::vector<std::uint8_t>> ClientDataLink::poll() {
  std::vector<std::vector<std::uint8_t>> out;
  if (closed_) throw ConnectionFailure("MSFS closed");
  while (std::optional<std::vector<std::uint8_t>> record = calls_->next()) {
    if (record->size() < 12) continue;
    const auto kind = get_le<std::uint32_t>(*record, 8);
    if (kind == kRecordQuit) throw ConnectionFailure("MSFS closed");
    if (kind != kRecordClientData || record->size() <= kRecordHeader) continue;
    if (get_le<std::uint32_t>(*record, 12) != kRequestId) continue;
    out.emplace_back(record->begin() + kRecordHeader, record->end());
  }
  return out;
}

void ClientDataLink::close() {
  if (closed_) return;
  closed_ = true;
  try {
    calls_->close();
  } catch (...) {
    // The connection is given up all the same.
  }
}

LinkMaker client_data_links(std::function<std::unique_ptr<ClientData>()> make) {
  return [make = std::move(make)](const Model& model) -> std::unique_ptr<Link> {
    return std::make_unique<ClientDataLink>(make(), model);
  };
}

// ---------------------------------------------------------------- the feed

struct DataFeed::State {
  Model model;
  double period_s;
  LinkMaker make_link;

  mutable std::mutex mu;
  // The newest full block, replaced whole; nullptr without one. Under mu.
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  std::string error;  // under mu
  // Whether the thread set the error; a note set from outside never replaces its own.
  bool thread_error = false;  // under mu
  bool done = false;          // under mu
  std::condition_variable done_cv;
  std::atomic<std::int64_t> updates{0};
  StopFlag stop;

  void fail(std::string text, bool drop_data) {
    std::lock_guard lk(mu);
    error = std::move(text);
    thread_error = true;
    if (drop_data) data.reset();
  }

  void run() {
    std::unique_ptr<Link> link;
    try {
      link = make_link(model);
      if (!link) throw ConnectionFailure("no link to MSFS");
    } catch (const std::exception& e) {
      fail(failure_text(e, kFeedErrorChars), true);
      finish(nullptr);
      return;
    }
    while (!stop.is_set()) {
      try {
        for (std::vector<std::uint8_t>& payload : link->poll()) {
          if (payload.size() < model.size) {
            fail("block of " + std::to_string(payload.size()) + " bytes, expected " +
                     std::to_string(model.size),
                 false);
            continue;
          }
          auto block = std::make_shared<const std::vector<std::uint8_t>>(std::move(payload));
          {
            std::lock_guard lk(mu);
            data = std::move(block);
          }
          updates.fetch_add(1);
        }
      } catch (const std::exception& e) {
        fail(failure_text(e, kFeedErrorChars), true);
        break;
      }
      stop.wait_for(period_s);
    }
    finish(link.get());
  }

  void finish(Link* link) noexcept {
    if (link) {
      try {
        link->close();
      } catch (...) {
        // The thread ends all the same.
      }
    }
    {
      std::lock_guard lk(mu);
      done = true;
    }
    done_cv.notify_all();
  }
};

DataFeed::DataFeed(const Model& model, LinkMaker make_link, double period_s)
    : model_(model), st_(std::make_shared<State>()) {
  if (!make_link) throw BadValue("the PMDG feed needs a link maker");
  st_->model = model;
  st_->period_s = period_s;
  st_->make_link = std::move(make_link);
  start_daemon("pmdg-feed", [st = st_] { st->run(); });
}

DataFeed::~DataFeed() { st_->stop.set(); }

Decoded DataFeed::overrides() const {
  std::shared_ptr<const std::vector<std::uint8_t>> block;
  {
    std::lock_guard lk(st_->mu);
    block = st_->data;
  }
  if (!block) return {};
  return decode(model_, *block);
}

Json DataFeed::applied() const { return overrides().json(apply_keys(model_)); }

void DataFeed::compare(const tracking::Snapshot& sample) {
  const Decoded now = overrides();
  if (now.empty()) return;
  for (std::string_view key : kReported) {
    const Value* mine = now.find(key);
    if (!mine) continue;
    const Json theirs = tracking::get_field(sample, key);
    if (theirs.is_null()) continue;
    auto it = std::ranges::find(compared_, key, &std::pair<std::string, Counts>::first);
    if (it == compared_.end()) {
      compared_.emplace_back(std::string(key), Counts{});
      it = std::prev(compared_.end());
    }
    if (to_json(*mine) == theirs)
      ++it->second.agree;
    else
      ++it->second.differ;
  }
}

Json DataFeed::report() const {
  Json out = Json::object();
  out["aircraft"] = std::string(model_.family);
  out["updates"] = updates();
  out["turned_on"] = turned_on_;
  if (std::string e = error(); !e.empty()) out["error"] = std::move(e);
  if (const Decoded now = overrides(); !now.empty()) out["last"] = now.json(kReported);
  if (!compared_.empty()) {
    Json counts = Json::object();
    for (std::size_t i = 0; i < compared_.size() && i < kReported.size(); ++i) {
      const auto& [key, c] = compared_[i];
      counts[key] = Json{{"agree", c.agree}, {"differ", c.differ}};
    }
    out["compared"] = std::move(counts);
  }
  return out;
}

void DataFeed::close() {
  State& s = *st_;
  s.stop.set();
  std::unique_lock lk(s.mu);
  s.done_cv.wait_for(lk, std::chrono::duration<double>(kCloseWaitS), [&] { return s.done; });
}

std::int64_t DataFeed::updates() const { return st_->updates.load(); }

std::string DataFeed::error() const {
  std::lock_guard lk(st_->mu);
  return st_->error;
}

void DataFeed::set_error(std::string error) {
  std::lock_guard lk(st_->mu);
  if (!st_->thread_error) st_->error = std::move(error);
}

// ---------------------------------------------------------------- start

std::shared_ptr<DataFeed> start(std::string_view title, const LogLine& log, const Environment& env,
                                const LinkMaker& make_link) {
  const std::optional<std::string> fam = family(title);
  if (!fam) return nullptr;
  const Model& model = *model_of(*fam);
  const bool named = ascii_upper(title).find("PMDG") != std::string::npos;
  if (!named && !installed(model, env)) return nullptr;
  Enabled enabled;
  try {
    enabled = enable(model, env);
  } catch (const std::exception& e) {
    enabled = Enabled{0, {error_kind(e)}};
  }
  if (enabled.turned_on > 0 && log) {
    const int n = enabled.turned_on;
    log("PMDG " + *fam + ": switched on its data for Norvane (" + std::to_string(n) +
        " options file" + (n == 1 ? "" : "s") +
        "). It counts from the next time you start the simulator.");
  }
  auto feed = std::make_shared<DataFeed>(model, make_link);
  feed->set_turned_on(enabled.turned_on);
  if (!enabled.problems.empty())
    feed->set_error(utf8_cut("options file: " + join(enabled.problems, ", "), kFeedErrorChars));
  return feed;
}

}  // namespace pmdg

}  // namespace acars::aircraft
