/*
 * Runs the window in which a pilot teaches flap lever positions and switches, and carries data
 * between threads. A reader thread opens the simulator and queues samples in a shared block. A
 * repeating timer on the window thread empties that queue, creates the wizard from a sample that
 * names its aircraft, and refreshes the labels. Sending passes the wizard's proposal to a posting
 * thread, which reports through the same queue. Both threads work on copies and shared pointers
 * instead of the window object, so widget calls stay on the window thread.
 */
#include "acars/classic/teach_window.hpp"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "acars/aircraft/profiles.hpp"
#include "acars/base/lang.hpp"
#include "acars/classic/layout.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"

namespace acars::classic {

namespace {

// Plain-text format shows simulator and error texts literally, even when they contain angle
// brackets. The `cls` property picks the matching style sheet row, and a `wrap_px` of 0 leaves the
// text unwrapped.
QLabel* teach_label(QWidget* parent, std::string_view text, const char* cls, int wrap_px = 0) {
  auto* label = new QLabel(qt_text(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setProperty("cls", cls);
  // Spare height goes below the window's parts, never into a label.
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  if (wrap_px > 0) {
    label->setWordWrap(true);
    label->setMaximumWidth(wrap_px);
  }
  return label;
}

// Measures `n` zeros in the widget's own font, so widths given in characters follow the font's
// size.
int chars(QWidget* w, int n) { return w->fontMetrics().horizontalAdvance(QString(n, '0')); }

// The teach window's own close button ends it through the window.
class TeachRoot final : public QWidget {
 public:
  // Qt::Window makes this a window of its own even though it has a parent widget.
  explicit TeachRoot(QWidget* parent) : QWidget(parent, Qt::Window) {}
  std::function<void()> closing;

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Without Qt's delete-on-close attribute, closing just hides the widget, so the unique_ptr in
    // WizardWindow still owns it afterwards.
    if (closing) closing();
    QWidget::closeEvent(event);
  }
};

}  // namespace

// `dialogs` and `scheduler` are kept as references and must outlive this object. It must also go
// before `parent`: a Qt parent deletes its children, and the unique_ptr would then delete the
// window a second time.
WizardWindow::WizardWindow(QWidget* parent, aircraft::TeachKit kit, Opener open, Dialogs& dialogs,
                           Scheduler& scheduler)
    : kit_(std::move(kit)),
      open_(std::move(open)),
      dialogs_(dialogs),
      scheduler_(scheduler),
      window_(std::make_unique<TeachRoot>(parent)) {
  static_cast<TeachRoot*>(window_.get())->closing = [this] {
    if (!closing_) close();
  };
  build();
  window_->show();
  // The lambda copies the shared block and the opener and leaves out `this`, so the reader never
  // depends on the window's members.
  reader_ = std::thread([shared = shared_, open = open_] { read_loop(shared, open); });
  // A scheduled call can't be taken back, so it holds its own pointer to the alive flag and tests
  // that before touching `this`, which may be gone by then.
  scheduler_.after(kDrainMs, [this, alive = alive_] {
    if (*alive) drain();
  });
}

WizardWindow::~WizardWindow() {
  // Joins the reader first; the alive flag then turns a timer that is still waiting into a no-op.
  close();
  *alive_ = false;
  // Destroying a joinable std::thread ends the program, so the destructor blocks here until the
  // posting finishes.
  if (poster_.joinable()) poster_.join();
  window_.reset();
}

void WizardWindow::build() {
  window_->setObjectName("teach_window");
  window_->setWindowTitle(qt_text(base::t("Teach Norvane this aircraft")));
  // The selector names this one object, so the background rule doesn't spread to the child
  // widgets.
  window_->setStyleSheet(qt_text("QWidget#teach_window { background: " + std::string(kBg) + "; }"));
  auto* body = new QVBoxLayout(window_.get());
  body->setContentsMargins(14, 14, 14, 14);
  body->addWidget(teach_label(
      window_.get(),
      base::t("Load the aircraft at a gate with the engines off. For the first few seconds don't "
              "touch anything: the window learns what the aircraft changes by itself. Then move "
              "each control and press Send to Norvane; what it learned goes to Norvane for "
              "review."),
      "Panel", 460));
  aircraft_ = teach_label(window_.get(), base::t("Connecting to the simulator..."), "Big");
  aircraft_->setObjectName("teach_aircraft");
  body->addSpacing(8);
  body->addWidget(aircraft_);
  body->addSpacing(8);

  auto* flaps = new QGroupBox(qt_text(base::t("1. Flap lever")), window_.get());
  auto* fc = new QVBoxLayout(flaps);
  fc->setContentsMargins(10, 10, 10, 10);
  fc->addWidget(teach_label(flaps,
                            base::t("Set the lever to each position in turn, from UP to FULL. At "
                                    "each one, type the name printed on the lever and press "
                                    "Record."),
                            "Panel", 440));
  auto* lever_row = new QHBoxLayout();
  lever_ = teach_label(flaps, base::t("Lever: —"), "Panel");
  lever_->setObjectName("teach_lever");
  // Reserves the width of 14 zeros, so the name field and button don't move while the lever text
  // changes within it.
  lever_->setMinimumWidth(chars(lever_, 14));
  flap_name_ = new QLineEdit(qt_text("UP"), flaps);
  flap_name_->setObjectName("teach_flap_name");
  flap_name_->setFixedWidth(chars(flap_name_, 8) + 12);
  auto* record = new QPushButton(qt_text(base::t("Record position")), flaps);
  record->setObjectName("teach_record");
  lever_row->addWidget(lever_);
  lever_row->addWidget(flap_name_);
  lever_row->addWidget(record);
  lever_row->addStretch(1);
  fc->addLayout(lever_row);
  recorded_ = teach_label(flaps, base::t("Recorded: none yet"), "Panel", 440);
  recorded_->setObjectName("teach_recorded");
  fc->addWidget(recorded_);
  body->addWidget(flaps);
  QObject::connect(record, &QPushButton::clicked, window_.get(), [this] { record_flap(); });

  auto* switches = new QGroupBox(qt_text(base::t("2. Switches")), window_.get());
  auto* sc = new QVBoxLayout(switches);
  sc->setContentsMargins(10, 10, 10, 10);
  sc->addWidget(teach_label(switches,
                            base::t("Flip each switch on and off. A tick means ACARS sees it. If "
                                    "one never ticks after you flip it, press Doesn't show."),
                            "Panel", 440));
  // Both maps use the switch's key: `rows_` lets feed() remove a whole row, `states_` lets it
  // rewrite the reading.
  for (const auto& sw : aircraft::kSwitches) {
    auto* row = new QWidget(switches);
    row->setObjectName(qt_text("teach_row_" + std::string(aircraft::key_name(sw.key))));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* name = teach_label(row, base::t(sw.label), "Panel");
    name->setMinimumWidth(chars(name, 34));
    auto* state = teach_label(row, base::t("not seen yet"), "Muted");
    state->setMinimumWidth(chars(state, 16));
    auto* none = new QPushButton(qt_text(base::t("Doesn't show")), row);
    rl->addWidget(name);
    rl->addWidget(state);
    rl->addStretch(1);
    rl->addWidget(none);
    sc->addWidget(row);
    rows_[sw.key] = row;
    states_[sw.key] = state;
    QObject::connect(none, &QPushButton::clicked, window_.get(),
                     [this, key = sw.key] { not_shown(key); });
  }
  body->addSpacing(10);
  body->addWidget(switches);

  auto* buttons = new QHBoxLayout();
  auto* close_btn = new QPushButton(qt_text(base::t("Close")), window_.get());
  send_ = new QPushButton(qt_text(base::t("Send to Norvane")), window_.get());
  send_->setObjectName("teach_send");
  send_->setProperty("cls", "Accent");
  // Stays disabled until feed() has created a wizard, because send() has nothing to submit before
  // that.
  send_->setEnabled(false);
  buttons->addStretch(1);
  buttons->addWidget(close_btn);
  buttons->addSpacing(6);
  buttons->addWidget(send_);
  body->addSpacing(12);
  body->addLayout(buttons);
  body->addStretch(1);
  QObject::connect(send_, &QPushButton::clicked, window_.get(), [this] { send(); });
  QObject::connect(close_btn, &QPushButton::clicked, window_.get(), [this] { close(); });
  // Comes last so that findChildren also reaches the labels made above.
  if (base::rtl()) {
    for (QLabel* label : window_->findChildren<QLabel*>()) {
      label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
  }
}

// Body of the reader thread. Exceptions from the source become texts for the aircraft line, since
// one that left the thread function would end the program. A failed open is final: the thread
// returns without another try.
void WizardWindow::read_loop(const std::shared_ptr<Shared>& shared, const Opener& open) {
  std::shared_ptr<aircraft::TeachSource> source;
  try {
    source = open();
    // Queued ahead of the first sample, so drain() has stored both values by the time feed() needs
    // them to choose a profile.
    shared->put(Opened{source->sim_code(), source->input_events()});
  } catch (const std::exception& e) {
    shared->put(base::t("Couldn't connect to the simulator: {error}", {{"error", e.what()}}));
    return;
  }
  while (!shared->stop.is_set()) {
    try {
      // An empty read queues nothing and the loop tries again after the pause.
      if (auto sample = source->read()) shared->put(*sample);
    } catch (const std::exception& e) {
      shared->put(base::t("The simulator stopped answering: {error}", {{"error", e.what()}}));
      // Leaves the loop instead of returning, so the source is still closed below.
      break;
    }
    shared->stop.wait_for(kReadEveryS);
  }
  try {
    source->close();
  } catch (const std::exception&) {
  }
}

// Each run schedules the next one, because the scheduler fires once per call. Once closing_ is set
// the chain ends here, and items queued later are no longer shown.
void WizardWindow::drain() {
  if (closing_) return;
  std::deque<Item> items;
  {
    std::lock_guard lock(shared_->mu);
    // Swapping takes the whole queue under a brief lock, so the threads can keep queueing while
    // the widgets are updated.
    items.swap(shared_->items);
  }
  for (const Item& item : items) {
    if (const auto* text = std::get_if<std::string>(&item)) {
      aircraft_->setText(qt_text(*text));
    } else if (const auto* opened = std::get_if<Opened>(&item)) {
      sim_code_ = opened->sim_code;
      input_events_ = opened->input_events;
    } else if (const auto* sample = std::get_if<aircraft::Snapshot>(&item)) {
      feed(*sample);
    } else if (std::holds_alternative<EnableSend>(item)) {
      // A posting thread may not touch the button itself, so it queues this item after a failure
      // that the pilot can retry.
      send_->setEnabled(true);
    }
  }
  scheduler_.after(kDrainMs, [this, alive = alive_] {
    if (*alive) drain();
  });
}

// Until a wizard exists, each sample is judged afresh, so an aircraft loaded later is still picked
// up. Once created, the wizard stays for the life of the window.
void WizardWindow::feed(const aircraft::Snapshot& sample) {
  last_ = sample;
  if (!wizard_) {
    const std::string title(strip(sample.aircraft_title.value_or("")));
    if (title.empty()) {
      aircraft_->setText(qt_text(base::t("Waiting for the aircraft's name from the simulator...")));
      return;
    }
    const std::string icao = sample.aircraft_icao.value_or("");
    const auto profile = aircraft::built_in(title, icao, sim_code_, input_events_);
    // missing() gets no value for an unknown code, while built_in() and the wizard get the empty
    // string.
    const std::optional<std::string_view> icao_or =
        icao.empty() ? std::nullopt : std::optional<std::string_view>(icao);
    // A profile that still lacks something passes on to the wizard, which then asks for the rest.
    if (profile && !aircraft::missing(&*profile, title, icao_or)) {
      aircraft_->setText(qt_text(
          base::t("Norvane already knows the switches of {title}, so there is nothing to teach.",
                  {{"title", title}})));
      return;
    }
    wizard_ =
        std::make_unique<aircraft::Wizard>(title, icao, sim_code_, profile ? &*profile : nullptr);
    // Deleting a row also deletes the label inside it, so its `states_` entry has to go too;
    // otherwise the refresh loop below would write through a dangling pointer.
    for (auto it = rows_.begin(); it != rows_.end();) {
      if (wizard_->known(it->first)) {
        delete it->second;
        states_.erase(it->first);
        it = rows_.erase(it);
      } else {
        ++it;
      }
    }
    aircraft_->setText(qt_text(icao.empty() ? title : title + "  (" + icao + ")"));
    // Happens once, with the wizard's creation. Later samples leave the button alone and so can't
    // enable it during a posting.
    send_->setEnabled(true);
  }
  wizard_->feed(sample);
  lever_->setText(qt_text(aircraft::lever_text(*wizard_, &sample)));
  for (const auto& [key, state] : states_) {
    state->setText(qt_text(aircraft::switch_text(*wizard_, &sample, key)));
  }
}

void WizardWindow::record_flap() {
  if (!wizard_) return;
  // A returned text is the reason for refusal. The typed name then stays in the field for
  // correction, and is cleared only after a successful recording.
  if (const auto refused = wizard_->record_flap(flap_name_->text().toStdString())) {
    dialogs_.tell(BoxIcon::kInfo, "Norvane", *refused);
    return;
  }
  recorded_->setText(qt_text(aircraft::recorded_text(*wizard_)));
  flap_name_->clear();
}

void WizardWindow::not_shown(aircraft::FieldId key) {
  if (!wizard_) return;
  wizard_->mark(key, false);
  if (const auto at = states_.find(key); at != states_.end()) {
    // Gives an immediate answer; the next sample rewrites the label from the wizard's state.
    at->second->setText(qt_text(base::t("doesn't show")));
  }
}

// Checks the proposal on the window thread, then posts it from another. The earlier thread must be
// joined first, because assigning over a joinable std::thread ends the program.
void WizardWindow::send() {
  if (!wizard_) return;
  // Send is disabled while a posting runs: an earlier one has ended by now.
  if (poster_.joinable()) poster_.join();
  // clean() is called just for its check: its result is dropped, and a BadValue leaves Send
  // enabled so the pilot can complete the proposal.
  const Json proposal = wizard_->submission();
  try {
    (void)aircraft::clean(proposal);
  } catch (const BadValue& e) {
    dialogs_.tell(BoxIcon::kInfo, "Norvane",
                  base::t("Not ready to send: {problem}.", {{"problem", e.what()}}));
    return;
  }
  send_->setEnabled(false);
  // Everything is captured by value, so the posting can go on after close() while the wizard and
  // the labels stay with the window thread.
  poster_ = std::thread([shared = shared_, kit = kit_, proposal, title = wizard_->title()] {
    try {
      kit.api()->submit_profile(proposal);
      aircraft::remember_sent(kit, title);
      shared->put(base::t("Sent. Thank you! Norvane checks it, then every copy of ACARS uses it."));
    } catch (const ApiError& e) {
      // These statuses store the proposal for later, so Send stays disabled as it does after a
      // success. Other errors queue EnableSend for another try.
      if (std::find(aircraft::kRetryStatuses.begin(), aircraft::kRetryStatuses.end(), e.status()) !=
          aircraft::kRetryStatuses.end()) {
        aircraft::keep_pending(kit, proposal);
        shared->put(base::t("Saved. It goes to Norvane with your next booked flight."));
      } else {
        shared->put(
            base::t("Couldn't send it: {error}. Try again in a moment.", {{"error", e.what()}}));
        shared->put(EnableSend{});
      }
    } catch (const std::exception& e) {
      shared->put(
          base::t("Couldn't send it: {error}. Try again in a moment.", {{"error", e.what()}}));
      shared->put(EnableSend{});
    }
  });
}

// Repeated calls do nothing. The stop flag must be set before the join, or the reader's loop would
// not end; the join can last as long as a read in progress. The widgets are hidden and not
// deleted, because this may run inside one of their own event handlers. A posting is left running
// for the destructor.
void WizardWindow::close() {
  if (closing_) return;
  closing_ = true;
  shared_->stop.set();
  if (reader_.joinable()) reader_.join();
  window_->hide();
}

}  // namespace acars::classic
