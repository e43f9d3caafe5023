#pragma once
// The controller's outbox part: the status and detail texts of the saved PIREPs, made again only
// when the store's files, its key or the language changed. It reaches the rest only through the
// named members of Outbox::Needs: the store, and the status board it counts the saved PIREPs on.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acars/crewcentre/store.hpp"
#include "acars/flight/controller/status.hpp"

namespace acars::flight {

// The outbox texts of the window.
struct OutboxLines {
  std::vector<std::string> lines;
  bool needs_attention = false;
};
// The text for one refused PIREP of a FlushReport.
std::string refused_text(const crewcentre::OutboxEntry& entry);

class Outbox {
 public:
  struct Needs {
    std::shared_ptr<crewcentre::Store> store;
    // Changes the status board under the shared lock; `fn` must not call out.
    std::function<void(const std::function<void(State&)>& fn)> update_state;
  };

  explicit Outbox(Needs needs);
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // The status lines (also setting the board's saved_pireps) and the detail lines.
  OutboxLines lines();
  std::vector<std::string> details();

 private:
  // The texts as made from one reading of the store, with the store's mark of the files read
  // (nothing: not to be kept) and the language they are in.
  struct Texts {
    std::optional<std::string> mark;
    std::string lang;
    std::size_t waiting = 0;
    OutboxLines lines;
    std::vector<std::string> details;
  };
  Texts texts();

  const Needs needs_;
  std::mutex mu_;
  Texts kept_;  // guarded by mu_
};

}  // namespace acars::flight
