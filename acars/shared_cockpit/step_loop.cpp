#include "acars/shared_cockpit/step_loop.hpp"

#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#include "acars/common/thread.hpp"
#include "acars/shared_cockpit/link.hpp"

namespace acars::cockpit {

namespace {

void run_steps(StepCore& core, const std::string& what) {
  while (!core.stop.is_set()) {
    {
      std::lock_guard<std::mutex> hold(core.lock);
      try {
        core.step();
      } catch (const std::exception& e) {
        spdlog::error("{}: {}", what, e.what());
      }
    }
    core.stop.wait_for(1.0 / kPerSecond);
  }
  {
    std::lock_guard<std::mutex> hold(core.lock);
    core.close();
  }
  core.closed.set();
}

}  // namespace

StepLoop::StepLoop(std::shared_ptr<StepCore> core, std::string thread, std::string what)
    : core_(std::move(core)), thread_(std::move(thread)), what_(std::move(what)) {}

StepLoop::~StepLoop() { core_->stop.set(); }

void StepLoop::start() {
  if (started_) return;
  started_ = true;
  start_daemon(thread_, [core = core_, what = what_] { run_steps(*core, what); });
}

void StepLoop::stop() { core_->stop.set(); }

bool StepLoop::stopped() const { return core_->stop.is_set(); }

bool StepLoop::wait_closed(double seconds) { return core_->closed.wait_for(seconds); }

void StepLoop::close() {
  std::lock_guard<std::mutex> hold(core_->lock);
  core_->close();
  core_->closed.set();
}

void StepLoop::step() {
  std::lock_guard<std::mutex> hold(core_->lock);
  core_->step();
}

}  // namespace acars::cockpit
