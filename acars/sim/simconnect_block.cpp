// The SimConnect data block: definitions, the message pump, readings, pause, heard
// switches, L-vars and input events, all over an abstract link.
#include "acars/sim/simconnect_block.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "acars/common/bytes.hpp"
#include "acars/common/errors.hpp"
#include "acars/sim/simconnect_dll.hpp"

namespace acars::sim {

namespace {

// The simulation variable name of a reading: blanks for underscores.
std::string variable_name(std::string_view reading) {
  std::string out(reading);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

std::string lvar_key(std::string_view name) { return "L:" + std::string(name); }

[[noreturn]] void closed_error() { throw ConnectionFailure("MSFS closed"); }

// The first `limit` distinct non-empty names, first place kept.
std::vector<std::string> distinct(const std::vector<std::string>& names, std::size_t limit) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& name : names) {
    if (out.size() >= limit) break;
    if (name.empty() || !seen.insert(name).second) continue;
    out.push_back(name);
  }
  return out;
}

}  // namespace

// ---- units ----

std::optional<Unit> unit_of(std::string_view reading, const UnitTable& extra) {
  for (const auto& entry : kUnitsTable) {
    if (entry.reading == reading) return Unit{variable_name(reading), std::string(entry.unit)};
  }
  if (auto it = extra.find(reading); it != extra.end()) return it->second;
  const auto colon = reading.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= reading.size())
    return std::nullopt;
  const std::string_view base = reading.substr(0, colon);
  const std::string_view index = reading.substr(colon + 1);
  auto it = extra.find(std::string(base) + ":index");
  if (it == extra.end()) return std::nullopt;
  Unit unit = it->second;
  if (auto at = unit.variable.find(":index"); at != std::string::npos) {
    unit.variable.replace(at, 6, ":" + std::string(index));
  }
  return unit;
}

void InputListing::add(const std::string& name, ListedInput entry) {
  auto [it, fresh] = entries.insert_or_assign(name, entry);
  if (fresh) order.push_back(name);
}

// ---- optional link operations: a link that offers one overrides it ----

namespace {
[[noreturn]] void not_offered(const char* what) {
  throw Failure(std::string("this link cannot ") + what);
}
}  // namespace

void SimConnectLink::subscribe(std::uint32_t, const std::string&) { not_offered("subscribe"); }
void SimConnectLink::listen(std::uint32_t, const std::string&, std::uint32_t) {
  not_offered("listen");
}
void SimConnectLink::send_event(std::uint32_t, const std::string&, double) {
  not_offered("send events");
}
void SimConnectLink::enumerate_inputs(std::uint32_t) { not_offered("list input events"); }
std::uint32_t SimConnectLink::get_input(std::uint32_t, std::uint64_t) {
  not_offered("read input events");
}
std::uint32_t SimConnectLink::subscribe_input(std::uint64_t) {
  not_offered("subscribe input events");
}

std::shared_ptr<SimConnectLink> windows_link(const std::string& client_name) {
  (void)client_name;
  // The connection over the library's exports exists only for Windows; here loading the
  // library already fails, and nothing past it is built.
  simconnect_dll::load();
  throw ConnectionFailure("MSFS isn't running");
}

// ---- construction and definitions ----

Block::Block(std::shared_ptr<SimConnectLink> link, BlockOptions options)
    : unknown(unknown_),
      known(known_),
      link_(std::move(link)),
      clock_(options.clock ? std::move(options.clock) : SystemClock::shared()),
      stale_s_(options.stale_s) {
  if (!link_) throw BadValue("a SimConnect block needs a link");
  for (const auto& name : options.numbers) {
    auto unit = unit_of(name, options.units);
    if (unit && !known_.count(name)) numbers_.push_back(name);
    known_.insert_or_assign(name, std::move(unit));
  }
  strings_ = std::move(options.strings);
  lvars_ = distinct(options.lvars, kMaxLvars);

  if (link_->offers(LinkOp::kSubscribe)) {
    try {
      link_->subscribe(kPauseEventId, std::string(kPauseEvent));
    } catch (const std::exception&) {
      // Without the subscription the pause state stays unknown.
    }
  }
  if (link_->offers(LinkOp::kListen)) {
    try {
      for (const auto& arm : kArmEvents) link_->listen(arm.id, std::string(arm.event), kArmGroup);
    } catch (const std::exception&) {
      // The spoiler-arm table registers all together or stops at its first refusal.
    }
    for (const auto& heard : kHeardEvents) {
      try {
        link_->listen(heard.id, std::string(heard.event), kHeardGroup);
      } catch (const std::exception&) {
        // That one switch event goes unheard.
      }
    }
  }
  build();
}

void Block::build() {
  built_at_ = now();
  rebuild_ = false;
  definitions_.clear();
  link_->clear(kNumbersId);
  active_.clear();
  for (const auto& name : numbers_) {
    if (unknown_.count(name)) continue;
    const Unit& unit = *known_.at(name);
    const std::uint32_t packet = link_->add(kNumbersId, unit.variable, unit.unit, kFloat64);
    definitions_[packet] = name;
    active_.push_back(name);
  }
  for (const auto& lvar : lvars_) {
    const std::string key = lvar_key(lvar);
    if (unknown_.count(key)) continue;
    const std::uint32_t packet = link_->add(kNumbersId, key, std::string(kLvarUnit), kFloat64);
    definitions_[packet] = key;
    active_.push_back(key);
  }
  record_.clear();
  for (const auto& name : active_)
    record_.push_back({slot(name), name.starts_with("L:"), name == kPeak});
  link_->request(kNumbersId, kPeriodVisualFrame);
  if (!strings_.empty()) {
    link_->clear(kStringsId);
    for (const auto& name : strings_) {
      const std::uint32_t packet = link_->add(kStringsId, variable_name(name), "", kString256);
      definitions_[packet] = name;
    }
    link_->request(kStringsId, kPeriodSecond);
  }
}

std::size_t Block::slot(const std::string& name) {
  auto [it, fresh] = slot_of_.try_emplace(name, readings_.size());
  if (fresh) readings_.emplace_back();
  return it->second;
}

const Block::Reading* Block::stored(std::string_view name) const {
  auto it = slot_of_.find(name);
  if (it == slot_of_.end() || !readings_[it->second].value) return nullptr;
  return &readings_[it->second];
}

// ---- the pump ----

void Block::pump() {
  if (closed_) closed_error();
  for (auto& message : link_->messages()) {
    if (std::holds_alternative<QuitMessage>(message)) {
      closed_ = true;
      closed_error();
    }
    if (auto* refusal = std::get_if<ExceptionMessage>(&message)) {
      auto input = std::find_if(input_packets_.begin(), input_packets_.end(),
                                [&](const auto& entry) { return entry.first == refusal->send_id; });
      if (input != input_packets_.end()) {
        inputs_refused_.insert(input->second);
        input_packets_.erase(input);
        continue;
      }
      auto def = definitions_.find(refusal->send_id);
      if (def == definitions_.end()) continue;
      // A refused reading never updates again, so its last value must not pass as current.
      if (auto s = std::find(strings_.begin(), strings_.end(), def->second); s != strings_.end()) {
        strings_.erase(s);
        texts_.erase(def->second);
      } else {
        unknown_.insert(def->second);
        if (auto known = slot_of_.find(def->second); known != slot_of_.end())
          readings_[known->second].value.reset();
        peaks_.erase(def->second);
      }
      rebuild_ = true;
    } else if (auto* page = std::get_if<InputsMessage>(&message)) {
      if (page->request_id == kInputsListId) on_page(*page);
    } else if (auto* input = std::get_if<InputMessage>(&message)) {
      on_input(*input);
    } else if (auto* event = std::get_if<EventMessage>(&message)) {
      on_event(*event);
    } else if (auto* data = std::get_if<DataMessage>(&message)) {
      if (data->request_id == kNumbersId) store_numbers(*data);
      if (data->request_id == kStringsId) store_texts(*data);
    }
  }
  input_timers();
  const double t = now();
  if (rebuild_ && t - built_at_ >= kRebuildEvery) {
    build();
  } else if ((!at_ || t - *at_ > kAskAgain) && t - built_at_ >= kAskAgain) {
    built_at_ = t;
    link_->request(kNumbersId, kPeriodVisualFrame);
    if (!strings_.empty()) link_->request(kStringsId, kPeriodSecond);
  }
}

void Block::store_numbers(const DataMessage& data) {
  // Data defined before a refusal no longer lines up with the active list: drop it whole.
  if (data.items != active_.size() || data.payload.size() < 8 * active_.size()) return;
  for (std::size_t i = 0; i < record_.size(); ++i) {
    const Item& item = record_[i];
    Reading& kept = readings_[item.slot];
    const double value = get_le<double>(data.payload, 8 * i);
    if (!std::isfinite(value)) {
      kept.value.reset();
      continue;
    }
    kept.value = value;
    if (value != 0 && item.lvar) kept.moved = true;
    if (item.peak) {
      auto peak = peaks_.find(kPeak);
      if (peak == peaks_.end()) {
        peaks_.emplace(kPeak, value);
      } else {
        peak->second = std::max(peak->second, value);
      }
    }
  }
  at_ = now();
}

void Block::store_texts(const DataMessage& data) {
  // By length alone: each text has a fixed place of kStringBytes in the record.
  for (std::size_t i = 0; i < strings_.size(); ++i) {
    if (data.payload.size() < kStringBytes * (i + 1)) break;
    texts_[strings_[i]] = std::string(
        reinterpret_cast<const char*>(data.payload.data()) + kStringBytes * i, kStringBytes);
  }
}

void Block::on_event(const EventMessage& event) {
  if (event.id == kPauseEventId) {
    pause_flags_ = event.data;
    if (event.data != 0) pause_seen_ = true;
    return;
  }
  for (const auto& arm : kArmEvents) {
    if (arm.id != event.id) continue;
    if (arm.event == "SPOILERS_ARM_ON") {
      arm_heard_ = true;
    } else if (arm.event == "SPOILERS_ARM_SET") {
      arm_heard_ = event.data != 0;
    } else if (arm.event == "SPOILERS_ARM_TOGGLE") {
      arm_heard_ = arm_heard_ != true;
    } else {
      arm_heard_ = false;
    }
    return;
  }
  for (const auto& heard : kHeardEvents) {
    if (heard.id != event.id) continue;
    if (heard_.size() >= kMaxHeard) return;
    std::string word(heard.word);
    if (word == "set") word = event.data != 0 ? "on" : "off";
    heard_.push_back({std::string(heard.switch_name), std::move(word)});
    return;
  }
}

// ---- readings ----

bool Block::fresh() const { return at_ && now() - *at_ <= stale_s_; }

std::optional<double> Block::get(std::string_view reading) {
  if (closed_) closed_error();
  if (!fresh()) return std::nullopt;
  const Reading* value = stored(reading);
  if (!value) return std::nullopt;
  if (reading == kPeak) {
    auto peak = peaks_.find(reading);
    if (peak != peaks_.end()) {
      const double out = peak->second;
      peaks_.erase(peak);
      return out;
    }
  }
  return *value->value;
}

std::optional<std::string> Block::get_text(std::string_view name) {
  if (closed_) closed_error();
  auto text = texts_.find(name);
  if (text == texts_.end()) return std::nullopt;
  return text->second;
}

std::optional<bool> Block::paused() {
  if (!pause_flags_) return std::nullopt;
  const bool out = *pause_flags_ != 0 || pause_seen_;
  pause_seen_ = false;
  return out;
}

bool Block::pause() {
  if (!link_->offers(LinkOp::kSendEvent)) return false;
  link_->send_event(kPauseSetId, "PAUSE_SET", 1);
  return true;
}

std::vector<HeardPair> Block::take_heard() { return std::exchange(heard_, {}); }

// ---- L-vars ----

void Block::watch_lvars(const std::vector<std::string>& names) {
  auto lvars = distinct(names, kMaxLvars);
  if (lvars == lvars_) return;
  lvars_ = std::move(lvars);
  rebuild_ = true;
}

std::map<std::string, double> Block::lvar_values() const {
  std::map<std::string, double> out;
  if (!fresh()) return out;
  for (const auto& lvar : lvars_) {
    const Reading* value = stored(lvar_key(lvar));
    if (value && value->moved) out[lvar] = *value->value;
  }
  return out;
}

std::vector<std::string> Block::lvars_refused() const {
  std::vector<std::string> out;
  for (const auto& lvar : lvars_) {
    if (unknown_.count(lvar_key(lvar))) out.push_back(lvar);
  }
  return out;
}

// ---- input events ----

bool Block::list_inputs() {
  if (!link_->offers(LinkOp::kEnumerateInputs)) return false;
  try {
    link_->enumerate_inputs(kInputsListId);
  } catch (const std::exception&) {
    return false;
  }
  listing_ = InputListing{};
  auto title = texts_.find("TITLE");
  listing_title_ = title == texts_.end() ? std::nullopt : std::optional<std::string>(title->second);
  listed_at_ = now();
  ++list_requests_;
  return true;
}

void Block::watch_inputs(const std::vector<std::string>& names) {
  auto wanted = distinct(names, kMaxInputs);
  if (wanted == inputs_wanted_) return;
  inputs_wanted_ = std::move(wanted);
  inputs_asked_at_.reset();
  if (!inputs_wanted_.empty() && !inputs_ && !listing_) list_inputs();
}

void Block::on_page(const InputsMessage& page) {
  if (!listing_) listing_ = InputListing{};
  for (const auto& d : page.descriptors) {
    if (!d.name.empty()) listing_->add(d.name, {d.hash, d.type});
  }
  if (static_cast<std::uint64_t>(page.page) + 1 >= page.pages) {
    inputs_ = std::move(listing_);
    listing_.reset();
    inputs_asked_at_.reset();
  }
}

void Block::on_input(const InputMessage& input) {
  if (input.type != kInputDouble || !input.value || !std::isfinite(*input.value)) return;
  const std::string* name = nullptr;
  if (input.request_id && *input.request_id >= kInputsGetBase &&
      *input.request_id - kInputsGetBase < inputs_wanted_.size()) {
    name = &inputs_wanted_[*input.request_id - kInputsGetBase];
  } else if (input.hash && inputs_) {
    for (const auto& wanted : inputs_wanted_) {
      auto entry = inputs_->entries.find(wanted);
      if (entry != inputs_->entries.end() && entry->second.hash == *input.hash) {
        name = &wanted;
        break;
      }
    }
  }
  if (name) input_values_[*name] = *input.value;
}

void Block::input_timers() {
  const double t = now();
  auto title = texts_.find("TITLE");
  if (inputs_ && title != texts_.end() && listing_title_ != title->second) {
    // Another aircraft: its input events are not the last one's.
    inputs_.reset();
    input_values_.clear();
    inputs_refused_.clear();
    subscribed_.clear();
    list_requests_ = 0;
    if (!inputs_wanted_.empty()) list_inputs();
    return;
  }
  if (listing_ && listing_->entries.empty() && list_requests_ < kInputsListTries &&
      t - listed_at_ >= kInputsListAgain) {
    list_inputs();
  }
  if (!inputs_ || inputs_wanted_.empty() ||
      (inputs_asked_at_ && t - *inputs_asked_at_ < kInputsAskAgain))
    return;
  inputs_asked_at_ = t;
  if (!link_->offers(LinkOp::kGetInput)) return;
  const bool subscribes = link_->offers(LinkOp::kSubscribeInput);
  for (std::size_t i = 0; i < inputs_wanted_.size(); ++i) {
    const std::string& name = inputs_wanted_[i];
    auto entry = inputs_->entries.find(name);
    if (entry == inputs_->entries.end() || entry->second.type != kInputDouble ||
        inputs_refused_.count(name))
      continue;
    try {
      const auto packet =
          link_->get_input(kInputsGetBase + static_cast<std::uint32_t>(i), entry->second.hash);
      input_packets_.emplace_back(packet, name);
      if (subscribes && !subscribed_.count(name)) {
        const auto sub = link_->subscribe_input(entry->second.hash);
        input_packets_.emplace_back(sub, name);
        subscribed_.insert(name);
      }
    } catch (const std::exception&) {
      inputs_refused_.insert(name);
    }
  }
  if (input_packets_.size() > 4 * kMaxInputs) {
    input_packets_.erase(input_packets_.begin(), input_packets_.end() - 2 * kMaxInputs);
  }
}

std::optional<std::vector<std::string>> Block::input_events() const {
  if (!inputs_) return std::nullopt;
  return inputs_->order;
}

std::map<std::string, double> Block::inputs_read() const {
  std::map<std::string, double> out;
  if (!fresh()) return out;
  for (const auto& name : inputs_wanted_) {
    if (auto value = input_values_.find(name); value != input_values_.end())
      out[name] = value->second;
  }
  return out;
}

void Block::close() {
  closed_ = true;
  link_->close();
}

// ---- opening ----

std::unique_ptr<Block> open_block(const LinkMaker& maker, const std::vector<std::string>& lvars,
                                  std::shared_ptr<Clock> clock) {
  std::shared_ptr<SimConnectLink> link = maker ? maker() : windows_link();
  if (!link) throw BadValue("the link maker gave no link");
  BlockOptions options;
  options.lvars = lvars;
  if (clock) options.clock = std::move(clock);
  try {
    return std::make_unique<Block>(link, std::move(options));
  } catch (...) {
    // No connection is left open behind a block that failed.
    try {
      link->close();
    } catch (const std::exception&) {
    }
    throw;
  }
}

}  // namespace acars::sim
