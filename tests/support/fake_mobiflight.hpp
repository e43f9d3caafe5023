/*
 * One mutex-guarded state has two faces: a test scripts and inspects it through the public
 * methods, while the link under test reaches it through ModuleCalls. Bytes the link writes arrive
 * in take(), which notes the text and may queue replies. Values and raw records pushed by the test
 * join the same queue, and next() hands them all out in the order they were queued. The calls
 * object shares ownership of the module, so its state can still be read after the link has closed.
 */
#pragma once
// A stand-in MobiFlight module behind the SimConnect calls: it answers the client registration,
// lists its names on the client's response area, records the subscriptions and sends the
// values it is given in subscription order, as SimConnect client-data records.
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "acars/aircraft/mobiflight.hpp"
#include "acars/common/bytes.hpp"
#include "acars/common/clock.hpp"

namespace acars::testing {

class FakeModule {
 public:
  // Without a clock, subscriptions are stamped 0.0.
  explicit FakeModule(std::vector<std::string> names = {}, std::shared_ptr<Clock> clock = nullptr)
      : names_(std::move(names)), clock_(std::move(clock)) {}

  // A client-data record as SimConnect dispatches it.
  static std::vector<std::uint8_t> record(std::uint32_t area, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    // The size word counts header and data together: 8 bytes of data give kRecordData + 8.
    put_le<std::uint32_t>(out, static_cast<std::uint32_t>(aircraft::kRecordData + data.size()));
    put_le<std::uint32_t>(out, 4);
    put_le<std::uint32_t>(out, aircraft::kRecordClientData);
    put_le<std::uint32_t>(out, area);
    // Zero-fills the rest of the header so that the data starts exactly at kRecordData. This
    // relies on kRecordData being at least the 16 bytes written above, since a smaller one would
    // cut them.
    out.resize(aircraft::kRecordData, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }

  // Sends one values block: each subscribed name's value from `values` (0 when absent).
  void push_values(const std::map<std::string, float>& values) {
    const std::lock_guard lk(mu_);
    std::vector<std::uint8_t> data;
    // Position alone tells the receiver which value is which, so the order comes from the
    // subscriptions and not from the map. With A then B subscribed, {B: 2} sends 0, 2; a name
    // nobody subscribed to is dropped.
    for (const std::string& name : adds_) {
      auto it = values.find(name);
      put_le<float>(data, it == values.end() ? 0.0f : it->second);
    }
    queue_.push_back(record(aircraft::kAreaValues, data));
  }
  // Puts any raw record in the queue.
  void push_raw(std::vector<std::uint8_t> raw) {
    const std::lock_guard lk(mu_);
    queue_.push_back(std::move(raw));
  }

  // Holds each text the link wrote, including those take() has no answer for. The getters return
  // copies made under the lock, so a test may read while a link runs on another thread.
  std::vector<std::string> commands() const {
    const std::lock_guard lk(mu_);
    return commands_;
  }
  std::vector<std::string> adds() const {
    const std::lock_guard lk(mu_);
    return adds_;
  }
  // The clock's time at each subscription.
  std::vector<double> add_times() const {
    const std::lock_guard lk(mu_);
    return add_times_;
  }
  std::vector<std::string> mapped() const {
    const std::lock_guard lk(mu_);
    return mapped_;
  }
  // Stays 0 until the link defines its values block; a later definition replaces the size.
  std::uint32_t values_bytes() const {
    const std::lock_guard lk(mu_);
    return values_bytes_;
  }
  bool closed() const {
    const std::lock_guard lk(mu_);
    return closed_;
  }
  int lists() const {
    const std::lock_guard lk(mu_);
    return lists_;
  }
  // Whether the module confirms a client and ends its list.
  bool confirm = true;
  // When false, the names are still sent but the closing entry is not. Set both switches before a
  // link starts, as writing them takes no lock.
  bool end_list = true;

  // The calls a link takes; they share this module.
  std::unique_ptr<aircraft::ModuleCalls> calls(std::shared_ptr<FakeModule> self) {
    // `self` must own this very module, because the calls work on it and not on `this`.
    return std::make_unique<Calls>(std::move(self));
  }

 private:
  class Calls final : public aircraft::ModuleCalls {
   public:
    explicit Calls(std::shared_ptr<FakeModule> m) : m_(std::move(m)) {}
    long open(const std::string&) override { return 0; }
    void map_area(const std::string& area, std::uint32_t) override {
      const std::lock_guard lk(m_->mu_);
      m_->mapped_.push_back(area);
    }
    void add_block(std::uint32_t definition, std::uint32_t, std::uint32_t size,
                   std::uint32_t) override {
      const std::lock_guard lk(m_->mu_);
      if (definition == aircraft::kAreaValues) m_->values_bytes_ = size;
    }
    // Nothing to do: records go out when pushed, without waiting for a request.
    void request(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void set_data(std::uint32_t area, std::uint32_t, std::span<const std::uint8_t> bytes) override {
      m_->take(area, bytes);
    }
    std::optional<std::vector<std::uint8_t>> next() override {
      const std::lock_guard lk(m_->mu_);
      // Never waits: an empty queue is reported at once as no record.
      if (m_->queue_.empty()) return std::nullopt;
      std::vector<std::uint8_t> r = std::move(m_->queue_.front());
      m_->queue_.pop_front();
      return r;
    }
    void close() override {
      const std::lock_guard lk(m_->mu_);
      m_->closed_ = true;
    }

   private:
    std::shared_ptr<FakeModule> m_;
  };

  // The caller must hold mu_, as take() does; locking it again here would deadlock.
  void reply(std::uint32_t area, const std::string& text) {
    queue_.push_back(record(area, aircraft::command(text)));
  }

  void take(std::uint32_t area, std::span<const std::uint8_t> bytes) {
    const std::lock_guard lk(mu_);
    const std::string text = aircraft::text(bytes);
    commands_.push_back(text);
    const std::string add_client = "MF.Clients.Add.";
    if (area == aircraft::kAreaCommand && text.starts_with(add_client) && confirm) {
      reply(aircraft::kAreaResponse, text + ".Finished");
    } else if (area == aircraft::kAreaClientCommand && text == "MF.LVars.List") {
      ++lists_;
      for (const std::string& n : names_) reply(aircraft::kAreaClientResponse, n);
      if (end_list) reply(aircraft::kAreaClientResponse, "MF.LVars.List.End");
    } else if (area == aircraft::kAreaClientCommand && text.starts_with("MF.SimVars.Add.(L:")) {
      // The prefix is 18 characters long and one closing bracket follows the name:
      // "MF.SimVars.Add.(L:FLAPS)" has 24, so substr(18, 5) gives "FLAPS".
      adds_.push_back(text.substr(18, text.size() - 19));
      add_times_.push_back(clock_ ? clock_->monotonic() : 0.0);
    } else if (area == aircraft::kAreaClientCommand && text == "MF.SimVars.Clear") {
      // Both lists are emptied together because entry i of one belongs to entry i of the other.
      adds_.clear();
      add_times_.clear();
    }
  }

  std::vector<std::string> names_;
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::deque<std::vector<std::uint8_t>> queue_;
  std::vector<std::string> commands_, adds_, mapped_;
  std::vector<double> add_times_;
  std::uint32_t values_bytes_ = 0;
  int lists_ = 0;
  bool closed_ = false;
};

// A link maker over the module.
inline aircraft::ModuleLinkMaker module_links(const std::shared_ptr<FakeModule>& module) {
  // The maker's copy of the pointer keeps the module alive, and each link it makes gets its own
  // calls object on that one module.
  return aircraft::simconnect_links([module] { return module->calls(module); });
}

}  // namespace acars::testing
