#pragma once
// The classic window's teach window: the simulator's own switch readings and flap lever only,
// the built-in profiles only, and a proposal sent when the pilot presses Send. Its reader and
// posting threads only queue items; the window drains them on its own thread every 200 ms.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "acars/aircraft/teach.hpp"
#include "acars/classic/window_parts.hpp"
#include "acars/common/clock.hpp"

class QWidget;
class QLabel;
class QLineEdit;
class QPushButton;

namespace acars::classic {

class WizardWindow {
 public:
  static constexpr int kDrainMs = 200;
  static constexpr double kReadEveryS = 0.3;
  // Opens the simulator for the window (on the reader thread); throws with a text for the pilot.
  using Opener = std::function<std::shared_ptr<aircraft::TeachSource>()>;

  WizardWindow(QWidget* parent, aircraft::TeachKit kit, Opener open, Dialogs& dialogs,
               Scheduler& scheduler);
  // Closes, and waits for a posting that still runs.
  ~WizardWindow();
  WizardWindow(const WizardWindow&) = delete;
  WizardWindow& operator=(const WizardWindow&) = delete;

  QWidget& window() const noexcept { return *window_; }
  void drain();
  void record_flap();
  void not_shown(aircraft::FieldId key);
  void send();
  void close();
  bool closed() const noexcept { return closing_; }

 private:
  // What the threads queue: a text for the aircraft line, the opened source's codes, a sample,
  // or Send enabled again.
  struct EnableSend {};
  struct Opened {
    std::string sim_code;
    bool input_events = false;
  };
  using Item = std::variant<std::string, Opened, aircraft::Snapshot, EnableSend>;
  struct Shared {
    std::mutex mu;
    std::deque<Item> items;
    StopFlag stop;
    void put(Item item) {
      std::lock_guard lock(mu);
      items.push_back(std::move(item));
    }
  };
  void build();
  void feed(const aircraft::Snapshot& sample);
  static void read_loop(const std::shared_ptr<Shared>& shared, const Opener& open);

  aircraft::TeachKit kit_;
  Opener open_;
  Dialogs& dialogs_;
  Scheduler& scheduler_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<QWidget> window_;
  std::thread reader_;
  std::thread poster_;
  std::string sim_code_;
  bool input_events_ = false;
  std::unique_ptr<aircraft::Wizard> wizard_;
  std::optional<aircraft::Snapshot> last_;
  bool closing_ = false;

  QLabel* aircraft_ = nullptr;
  QLabel* lever_ = nullptr;
  QLineEdit* flap_name_ = nullptr;
  QLabel* recorded_ = nullptr;
  QPushButton* send_ = nullptr;
  std::map<aircraft::FieldId, QWidget*> rows_;
  std::map<aircraft::FieldId, QLabel*> states_;
};

}  // namespace acars::classic
