#pragma once
// A SimConnect link for tests: records every call, hands out packet ids, queues messages,
// packs payloads in the order the block defined its readings, and can switch each
// optional operation off or make a call fail.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/sim/simconnect_block.hpp"

namespace acars::sim::testing {

class FakeLink final : public SimConnectLink {
 public:
  struct Call {
    std::string op;
    std::uint32_t id = 0;  // definition, event or request id
    std::string name;      // variable or event name
    std::string unit;
    std::uint32_t arg = 0;  // data type, period or group
    double value = 0;
    std::uint64_t hash = 0;
    std::uint32_t packet = 0;  // the packet id handed back
  };

  std::vector<Call> calls;
  std::set<LinkOp> off;
  // Names (variable, event) whose add/listen/subscribe throws, and ops that throw: "enumerate",
  // "get_input".
  std::set<std::string> failing;
  std::deque<LinkMessage> queue;
  std::uint32_t next_packet = 100;
  int closes = 0;

  std::uint32_t add(std::uint32_t definition, const std::string& name, const std::string& unit,
                    std::uint32_t type) override {
    if (failing.count(name)) throw SystemFailure("add failed");
    log("add", definition, name, unit, type);
    defs_[definition].push_back(name);
    const std::uint32_t packet = next_packet++;
    packets_[name] = packet;
    return packet;
  }
  void clear(std::uint32_t definition) override {
    log("clear", definition);
    defs_[definition].clear();
  }
  void request(std::uint32_t definition, std::uint32_t period) override {
    log("request", definition, "", "", period);
  }
  std::vector<LinkMessage> messages() override {
    std::vector<LinkMessage> out(queue.begin(), queue.end());
    queue.clear();
    return out;
  }
  void close() override { ++closes; }

  bool offers(LinkOp op) const override { return !off.count(op); }
  void subscribe(std::uint32_t event_id, const std::string& name) override {
    if (failing.count(name)) throw SystemFailure("subscribe failed");
    log("subscribe", event_id, name);
  }
  void listen(std::uint32_t event_id, const std::string& name, std::uint32_t group) override {
    if (failing.count(name)) throw SystemFailure("listen failed");
    log("listen", event_id, name, "", group);
  }
  void send_event(std::uint32_t event_id, const std::string& name, double value) override {
    log("send_event", event_id, name, "", 0, value);
  }
  void enumerate_inputs(std::uint32_t request_id) override {
    if (failing.count("enumerate")) throw SystemFailure("no input events in this SimConnect.dll");
    log("enumerate_inputs", request_id);
  }
  std::uint32_t get_input(std::uint32_t request_id, std::uint64_t hash) override {
    if (failing.count("get_input")) throw SystemFailure("get_input failed");
    log("get_input", request_id, "", "", 0, 0, hash, next_packet);
    return next_packet++;
  }
  std::uint32_t subscribe_input(std::uint64_t hash) override {
    log("subscribe_input", 0, "", "", 0, 0, hash, next_packet);
    return next_packet++;
  }

  void log(std::string op, std::uint32_t id = 0, std::string name = {}, std::string unit = {},
           std::uint32_t arg = 0, double value = 0, std::uint64_t hash = 0,
           std::uint32_t packet = 0) {
    Call c;
    c.op = std::move(op);
    c.id = id;
    c.name = std::move(name);
    c.unit = std::move(unit);
    c.arg = arg;
    c.value = value;
    c.hash = hash;
    c.packet = packet;
    calls.push_back(std::move(c));
  }

  // The calls of one kind.
  std::vector<Call> of(const std::string& op) const {
    std::vector<Call> out;
    for (const auto& c : calls) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }
  // The variable names of a definition as it stands now.
  const std::vector<std::string>& definition(std::uint32_t id) { return defs_[id]; }
  // The packet id of the last add of a reading (or L: key).
  std::uint32_t packet_of(const std::string& reading) const {
    return packets_.at(variable(reading));
  }

  // A numeric record in the current definition's order; readings not in `values` are 0,
  // NaN stands for a value the simulator does not report.
  DataMessage numbers(const std::map<std::string, double>& values) {
    const auto& names = defs_[kNumbersId];
    DataMessage data;
    data.request_id = kNumbersId;
    data.items = static_cast<std::uint32_t>(names.size());
    for (const auto& name : names) {
      double v = 0;
      for (const auto& [reading, value] : values) {
        if (variable(reading) == name) v = value;
      }
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      for (int i = 0; i < 8; ++i)
        data.payload.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return data;
  }
  // A string record in the current definition's order, 256 bytes each. Its item count is
  // `items` whatever the texts: the block must go by their length alone.
  DataMessage texts(const std::map<std::string, std::string>& values, std::uint32_t items = 1) {
    const auto& names = defs_[kStringsId];
    DataMessage data;
    data.request_id = kStringsId;
    data.items = items;
    for (const auto& name : names) {
      std::string text;
      for (const auto& [reading, value] : values) {
        if (variable(reading) == name) text = value;
      }
      text.resize(kStringBytes, '\0');
      data.payload.insert(data.payload.end(), text.begin(), text.end());
    }
    return data;
  }
  void push(LinkMessage message) { queue.push_back(std::move(message)); }
  // The simulator's refusal of a reading: the item leaves its definition, so the records
  // that follow are one item shorter until the block defines again.
  void refuse(const std::string& reading) {
    push(ExceptionMessage{packet_of(reading)});
    for (auto& [id, names] : defs_) std::erase(names, variable(reading));
  }

  static std::string variable(const std::string& reading) {
    if (reading.starts_with("L:")) return reading;
    std::string out = reading;
    for (char& c : out) {
      if (c == '_') c = ' ';
    }
    return out;
  }

 private:
  std::map<std::uint32_t, std::vector<std::string>> defs_;
  std::map<std::string, std::uint32_t> packets_;
};

}  // namespace acars::sim::testing
