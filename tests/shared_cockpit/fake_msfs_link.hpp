#pragma once
// A shared-cockpit SimConnect link for tests: records the calls, hands out packet ids,
// queues messages and packs data payloads.
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "acars/common/bytes.hpp"
#include "acars/shared_cockpit/msfs_side.hpp"

namespace acars::cockpit::testing {

class FakeMsfsLink final : public MsfsLink {
 public:
  struct Call {
    std::string op;
    std::uint32_t id = 0;
    std::string name;
    std::string unit;
    std::uint32_t arg = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Call> calls;
  std::deque<sim::LinkMessage> queue;
  std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> packets;
  std::uint32_t next_packet = 1;
  bool subscribe_fails = false;
  int closes = 0;

  std::uint32_t add(std::uint32_t definition, const std::string& name, const std::string& unit,
                    std::uint32_t type) override {
    calls.push_back({"add", definition, name, unit, type, {}});
    defs_[definition].push_back(name);
    packets[{definition, name}] = next_packet;
    return next_packet++;
  }
  void clear(std::uint32_t definition) override {
    calls.push_back({"clear", definition, {}, {}, 0, {}});
    defs_[definition].clear();
  }
  void request(std::uint32_t definition, std::uint32_t period) override {
    calls.push_back({"request", definition, {}, {}, period, {}});
  }
  std::vector<sim::LinkMessage> messages() override {
    std::vector<sim::LinkMessage> out(queue.begin(), queue.end());
    queue.clear();
    return out;
  }
  void close() override { ++closes; }
  bool offers(sim::LinkOp) const override { return true; }
  void subscribe(std::uint32_t event_id, const std::string& name) override {
    if (subscribe_fails) throw SystemFailure("subscribe failed");
    calls.push_back({"subscribe", event_id, name, {}, 0, {}});
  }
  void set_data(std::uint32_t definition, const std::vector<std::uint8_t>& bytes) override {
    calls.push_back({"set_data", definition, {}, {}, 0, bytes});
  }
  void map_event(std::uint32_t event_id, const std::string& name) override {
    calls.push_back({"map_event", event_id, name, {}, 0, {}});
    names_[event_id] = name;
  }
  void transmit(std::uint32_t event_id, std::uint32_t data) override {
    calls.push_back({"transmit", event_id, names_.at(event_id), {}, data, {}});
  }

  const std::vector<std::string>& definition(std::uint32_t id) { return defs_[id]; }
  std::vector<Call> of(const std::string& op) const {
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.op == op) out.push_back(c);
    return out;
  }
  // The transmitted events as (name, data), forgetting them.
  std::vector<std::pair<std::string, std::uint32_t>> take_sent() {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& c : calls)
      if (c.op == "transmit") out.emplace_back(c.name, c.arg);
    calls.clear();
    return out;
  }
  // A data message of `values` for definition `id`.
  void data(std::uint32_t id, const std::vector<double>& values) {
    sim::DataMessage m;
    m.request_id = id;
    m.items = static_cast<std::uint32_t>(values.size());
    for (double v : values) put_le(m.payload, v);
    queue.emplace_back(std::move(m));
  }
  void texts(const std::string& title, const std::string& model) {
    sim::DataMessage m;
    m.request_id = kTitleId;
    m.items = 2;
    m.payload.assign(512, 0);
    std::memcpy(m.payload.data(), title.data(), std::min<std::size_t>(title.size(), 256));
    std::memcpy(m.payload.data() + 256, model.data(), std::min<std::size_t>(model.size(), 256));
    queue.emplace_back(std::move(m));
  }
  // The simulator's refusal of the last add of `name` to `definition`.
  void refuse(std::uint32_t definition, const std::string& name) {
    queue.emplace_back(sim::ExceptionMessage{packets.at({definition, name})});
  }

 private:
  std::map<std::uint32_t, std::vector<std::string>> defs_;
  std::map<std::uint32_t, std::string> names_;
};

}  // namespace acars::cockpit::testing
