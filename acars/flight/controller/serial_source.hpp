#pragma once
// A source that one thread reads while others send it fault drills: the reads, the close and
// every use from another thread take turns, so no thread meets the link while it changes.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "acars/sim/sources.hpp"

namespace acars::flight {

class SerialSource final : public sim::SourceWrapper {
 public:
  explicit SerialSource(std::shared_ptr<sim::Source> inner) : SourceWrapper(std::move(inner)) {}

  std::optional<tracking::Snapshot> read() override {
    std::lock_guard lock(mu_);
    return SourceWrapper::read();
  }
  void close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    SourceWrapper::close();
  }
  // Runs `fn` on the source between reads; false without running it once the source closed.
  bool with_inner(const std::function<void(sim::Source&)>& fn) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    fn(*this->wrapped());
    return true;
  }

 private:
  // Recursive: a drill's message may reach a repair on the thread that holds the turn.
  std::recursive_mutex mu_;
  bool closed_ = false;
};

}  // namespace acars::flight
