// The classic window's start and its widget tree.
#include "acars/classic/app.hpp"
#include "acars/classic/layout.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <iostream>
#include <memory>
#include <utility>

#include "acars/base/app.hpp"
#include "acars/base/diagnostics.hpp"
#include "acars/base/lang.hpp"
#include "acars/crewcentre/updater.hpp"

namespace acars::classic {

namespace {

// How wide a check box's text may run on the Settings tab: what the smallest window leaves.
constexpr int kCheckTextWidth = 420;

// The window's root: its close button asks the App first.
class RootWindow final : public QWidget {
 public:
  RootWindow() = default;
  std::function<bool()> closing;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (closing && !closing()) {
      event->ignore();
      return;
    }
    event->accept();
  }
};

}  // namespace

App::App(flight::ControllerServices services, WindowParts parts)
    : parts_(std::move(parts)), root_(std::make_unique<RootWindow>()) {
  root_->setObjectName("root");
  static_cast<RootWindow*>(root_.get())->closing = [this] {
    bool go = false;
    guarded([this, &go] { go = close(); });
    return go;
  };
  root_->setAttribute(Qt::WA_DeleteOnClose, false);
  if (!parts_.scheduler) parts_.scheduler = toolkit_scheduler(root_.get());
  if (!parts_.dialogs) parts_.dialogs = toolkit_dialogs(root_.get());
  volume_save_.emplace(*parts_.scheduler);
  voice_save_.emplace(*parts_.scheduler);
  // 1. The icon, for this and every later window.
  QPixmap icon;
  if (!parts_.program_dir.empty() &&
      icon.load(QString::fromStdString((parts_.program_dir / "icon.png").string()))) {
    QApplication::setWindowIcon(QIcon(icon));
  }
  // 2. The controller.
  setup(std::move(services));
  // 3. Mirroring before anything is placed.
  if (base::rtl()) mirror_layout();
  // 5. Fonts: the system's own off Windows.
  if (parts_.system_fonts) fonts_ = toolkit_fonts();
  // 6. and 7.
  root_->setWindowTitle("Norvane");
  root_->setMinimumSize(520, 560);
  root_->setStyleSheet(qt_text(style_sheet(fonts_)));
  build();
  if (!icon.isNull()) {
    const int factor = std::max(1, icon.width() / 28);
    title_->setPixmap(icon.scaled(icon.width() / factor, icon.height() / factor));
    title_->setText({});
    // The pixmap and the text sit side by side in one label: a text label follows it.
    auto* text = styled_label(title_->parentWidget(), "  Norvane", "Title", "title_text");
    title_->parentWidget()->layout()->addWidget(text);
  }
  // 8. Right-aligned labels for a right-to-left language.
  if (base::rtl()) {
    for (QLabel* label : root_->findChildren<QLabel*>()) {
      label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  // 9. A saved sign-in loads at once; the sign-in panel stays until the first load answers.
  if (cfg().snapshot()) {
    sign_in_panel_->show();
    refresh();
  } else {
    show_setup(true);
  }
  arm_timers();
}

App::~App() {
  // The teach window's reader and posting use the controller: they end first.
  wizard_window_.reset();
  shutdown();
  // The sign-in and booking-check threads end within their client's time-out.
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  // The widgets go before the controller's members they never outlive.
  root_.reset();
}

void App::after(int ms, std::function<void()> fn) {
  parts_.scheduler->after(ms, [this, fn = std::move(fn)] { guarded(fn); });
}

void App::guarded(const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    try {
      const std::string trace = base::describe_error(error);
      std::cerr << trace << "\n";
      base::log_with_trace(spdlog::level::err, "Error in the window", trace);
      account().report_error(error, trace);
    } catch (...) {
    }
  }
}

void App::arm_timers() {
  // Each repeating one arms its next run itself, whatever happened in it.
  after(kDrainMs, [this] { drain_events(); });
  after(timer_ms(flight::schedule::kRefreshEveryS), [this] { auto_refresh(); });
  const auto copy = services().running_copy.value_or(crewcentre::updater::RunningCopy::current());
  crewcentre::updater::cleanup(copy);
  after(timer_ms(flight::schedule::kCleanupAgainS), [copy] { crewcentre::updater::cleanup(copy); });
  after(timer_ms(flight::schedule::kQuietEveryS), [this] { tick_status(); });
  after(timer_ms(flight::schedule::kProbeFirstS), [this] { probe_sim(true); });
  after(timer_ms(flight::schedule::kUpdateFirstS), [this] { check_update(); });
  if (auto crash = base::pending_crash(services().folder / "logs")) {
    after(timer_ms(flight::schedule::kCrashOfferS),
          [this, crash = *crash] { offer_crash_report(crash); });
  }
  if (services().files && services().files->other_sign_in() && cfg().snapshot()) {
    after(timer_ms(flight::schedule::kOtherSignInS), [this] { offer_other_sign_in(); });
  }
}

QFrame* App::panel(QWidget* parent, QBoxLayout* into, const Placement& extra) {
  auto* frame = new QFrame(parent);
  frame->setProperty("cls", "Panel");
  column_of(frame, 14);
  Placement p = extra;
  p.side = "top";
  p.fill = true;
  if (std::holds_alternative<std::monostate>(p.pady)) p.pady = std::pair{0, 10};
  pack(into, frame, p);
  return frame;
}

void App::build() {
  auto* outer = new QWidget(root_.get());
  auto* window_col = column_of(root_.get());
  window_col->addWidget(outer);
  auto* col = column_of(outer, 16);
  build_header(outer, col);
  build_sign_in(outer, col);
  build_main(outer, col);
  // Takes the space the hidden main area leaves, so the panels stay at the top.
  col->addStretch(0);
  build_footer(outer, col);
  update_outbox();
}

void App::build_header(QWidget* outer, QBoxLayout* col) {
  auto* title_row = new QWidget(outer);
  auto* title_box = new QHBoxLayout(title_row);
  title_box->setContentsMargins(0, 0, 0, 0);
  title_ = styled_label(title_row, "✈  Norvane", "Title", "title");
  title_box->addWidget(title_);
  title_box->addStretch(1);
  pack(col, title_row, {.side = "top", .anchor = "w", .fill = true});
  who_ = styled_label(outer, "", "Sub", "who");
  pack(col, who_, {.side = "top", .anchor = "w", .pady = std::pair{2, 12}});

  update_bar_ = new QFrame(outer);
  update_bar_->setObjectName("update_bar");
  update_bar_->setProperty("cls", "Panel");
  PackRow bar(update_bar_);
  bar.layout()->setContentsMargins(12, 12, 12, 12);
  update_text_ = styled_label(update_bar_, "", "Panel", "update_text");
  update_text_->setWordWrap(true);
  update_text_->setMaximumWidth(330);
  update_btn_ = button(update_bar_, base::t("Update now"), "update_btn", "Accent");
  QObject::connect(update_btn_, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { update(); }); });
  bar.add(update_btn_, {.side = "right"});
  bar.add(update_text_, {.side = "left", .fill = true});
  col->addWidget(update_bar_);
  update_bar_->hide();

  status_panel_ = new QFrame(outer);
  status_panel_->setObjectName("status_panel");
  status_panel_->setProperty("cls", "Panel");
  auto* g = new QGridLayout(status_panel_);
  g->setContentsMargins(14, 10, 14, 10);
  g->setHorizontalSpacing(0);
  g->setColumnStretch(2, 1);
  for (int i = 0; i < kStatusSlots; ++i) {
    StatusSlot slot;
    slot.dot = styled_label(status_panel_, "●", "Panel");
    slot.label = styled_label(status_panel_, "", "Muted");
    slot.label->ensurePolished();
    slot.label->setMinimumWidth(slot.label->fontMetrics().horizontalAdvance(QString(12, '0')));
    slot.text = styled_label(status_panel_, "", "Panel");
    slot.text->setWordWrap(true);
    slot.text->setMinimumWidth(300);
    slot.text->setMaximumWidth(390);
    const std::string n = std::to_string(i);
    slot.dot->setObjectName(QString::fromStdString("status_dot_" + n));
    slot.label->setObjectName(QString::fromStdString("status_label_" + n));
    slot.text->setObjectName(QString::fromStdString("status_text_" + n));
    grid(g, slot.dot, i, 0, {.sticky = "nw", .padx = std::pair{0, 6}});
    grid(g, slot.label, i, 1, {.sticky = "nw"});
    // Filling its cell lets the wrapped text take the height its width needs.
    grid(g, slot.text, i, 2, {.sticky = "we"});
    for (QLabel* l : {slot.dot, slot.label, slot.text}) l->hide();
    status_rows_.push_back(slot);
  }
  pack(col, status_panel_, {.side = "top", .pady = std::pair{0, 10}, .fill = true});
}

void App::build_sign_in(QWidget* outer, QBoxLayout* col) {
  sign_in_panel_ = new QFrame(outer);
  sign_in_panel_->setObjectName("sign_in_panel");
  sign_in_panel_->setProperty("cls", "Panel");
  auto* c = column_of(sign_in_panel_, 14);
  auto* heading = styled_label(sign_in_panel_, base::t("Sign in to your crew centre"), "Panel");
  heading->setStyleSheet(qt_text("font-size: 12pt; font-weight: bold;"));
  pack(c, heading, {.side = "top", .anchor = "w"});
  auto* intro = styled_label(
      sign_in_panel_,
      base::t("One sign-in for every airline you fly for. Your booked flight loads automatically."),
      "Muted");
  intro->setWordWrap(true);
  pack(c, intro, {.side = "top", .anchor = "w", .pady = std::pair{2, 10}, .fill = true});
  browser_btn_ =
      button(sign_in_panel_, base::t("Sign in with your browser"), "browser_btn", "Accent");
  pack(c, browser_btn_, {.side = "top", .fill = true});
  browser_note_ = styled_label(
      sign_in_panel_,
      base::t("Opens the crew centre website. Type the code shown here, then press Allow."),
      "Muted", "browser_note");
  browser_note_->setWordWrap(true);
  pack(c, browser_note_, {.side = "top", .anchor = "w", .pady = std::pair{4, 12}, .fill = true});
  pack(c, styled_label(sign_in_panel_, base::t("Or use your email and password"), "Muted"),
       west_below(4));
  pack(c, styled_label(sign_in_panel_, base::t("Email"), "Muted"), west_below(0));
  email_ = new QLineEdit(sign_in_panel_);
  email_->setObjectName("email");
  pack(c, email_, {.side = "top", .pady = std::pair{0, 6}, .fill = true});
  pack(c, styled_label(sign_in_panel_, base::t("Password"), "Muted"), west_below(0));
  password_ = new QLineEdit(sign_in_panel_);
  password_->setObjectName("password");
  password_->setEchoMode(QLineEdit::Password);
  pack(c, password_, {.side = "top", .pady = std::pair{0, 6}, .fill = true});
  code_label_ = styled_label(sign_in_panel_, base::t("Two-step code (from your authenticator app)"),
                             "Muted", "code_label");
  code_entry_ = new QLineEdit(sign_in_panel_);
  code_entry_->setObjectName("code_entry");
  code_entry_->setFixedWidth(chars_wide(code_entry_, 20) + 12);
  c->addWidget(code_label_);
  c->addWidget(code_entry_);
  code_label_->hide();
  code_entry_->hide();
  auto* row = new QWidget(sign_in_panel_);
  row->setObjectName("sign_in_row");
  row->setProperty("cls", "Panel");
  PackRow sign_row(row);
  url_ = cfg().snapshot() ? cfg().snapshot()->url() : std::string(base::kDefaultUrl);
  server_link_ =
      styled_label(row, base::t("Server: {url}", {{"url", url_}}), "Muted", "server_link");
  server_link_->setCursor(Qt::PointingHandCursor);
  sign_in_btn_ = button(row, base::t("Sign in"), "sign_in_btn");
  sign_row.add(server_link_, {.side = "left"});
  sign_row.add(sign_in_btn_, {.side = "right"});
  pack(c, row, {.side = "top", .fill = true});
  col->addWidget(sign_in_panel_);
  sign_in_panel_->hide();
  const auto sign = [this] { guarded([this] { sign_in(); }); };
  QObject::connect(sign_in_btn_, &QPushButton::clicked, root_.get(), sign);
  for (QLineEdit* entry : {email_, password_, code_entry_}) {
    QObject::connect(entry, &QLineEdit::returnPressed, root_.get(), sign);
  }
  QObject::connect(browser_btn_, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { browser_sign_in(); }); });
  on_click(server_link_, [this] { guarded([this] { change_server(); }); });
}

void App::build_main(QWidget* outer, QBoxLayout* col) {
  main_ = new QWidget(outer);
  main_->setObjectName("main");
  auto* m = column_of(main_);
  QFrame* flight = panel(main_, m);
  flight->setObjectName("flight_panel");
  auto* fc = static_cast<QBoxLayout*>(flight->layout());
  auto* top = new QWidget(flight);
  top->setProperty("cls", "Panel");
  PackRow top_row(top);
  top_row.add(styled_label(top, base::t("YOUR FLIGHT"), "Muted"), {.side = "left"});
  refresh_btn_ = button(top, base::t("Refresh"), "refresh_btn");
  sign_out_btn_ = button(top, base::t("Sign out"), "sign_out_btn");
  efb_btn_ = button(top, "EFB", "efb_btn");
  top_row.add(refresh_btn_, {.side = "right"});
  top_row.add(sign_out_btn_, {.side = "right", .padx = std::pair{0, 6}});
  top_row.add(efb_btn_, {.side = "right", .padx = std::pair{0, 6}});
  pack(fc, top, {.side = "top", .fill = true});
  route_ = styled_label(flight, "—", "Big", "route");
  pack(fc, route_, {.side = "top", .anchor = "w", .pady = std::pair{6, 0}});
  detail_ = styled_label(flight, "", "Muted", "detail");
  detail_->setWordWrap(true);
  pack(fc, detail_, {.side = "top", .anchor = "w", .fill = true});
  pick_row_ = new QWidget(flight);
  pick_row_->setObjectName("pick_row");
  pick_row_->setProperty("cls", "Panel");
  PackRow pick(pick_row_);
  pick.add(styled_label(pick_row_, base::t("Your bookings"), "Muted"), {.side = "left"});
  pick_box_ = new QComboBox(pick_row_);
  pick_box_->setObjectName("pick_box");
  pick_box_->setMinimumContentsLength(46);
  pick.add(pick_box_, {.side = "left", .padx = std::pair{6, 0}, .fill = true});
  fc->addWidget(pick_row_);
  pick_row_->hide();
  QObject::connect(pick_box_, qOverload<int>(&QComboBox::activated), root_.get(),
                   [this](int index) { guarded([this, index] { picked(index); }); });
  QObject::connect(refresh_btn_, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { refresh_by_hand(); }); });
  QObject::connect(sign_out_btn_, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { sign_out(); }); });
  QObject::connect(efb_btn_, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { open_efb(); }); });

  start_btn_ = button(main_, base::t("Start tracking"), "start_btn", "Accent");
  pack(m, start_btn_, {.side = "top", .pady = std::pair{0, 6}, .fill = true});
  finish_btn_ = button(main_, base::t("Finish flight"), "finish_btn");
  finish_btn_->setEnabled(false);
  pack(m, finish_btn_, {.side = "top", .pady = std::pair{0, 10}, .fill = true});
  QObject::connect(start_btn_, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { toggle(); }); });
  QObject::connect(finish_btn_, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { finish_flight(); }); });
  stop_wait_btn_ = button(main_, base::t("Stop waiting"), "stop_wait_btn");
  m->addWidget(stop_wait_btn_);
  stop_wait_btn_->hide();
  QObject::connect(stop_wait_btn_, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { dispatching().stop_connected(); }); });

  outbox_panel_ = new QFrame(main_);
  outbox_panel_->setObjectName("outbox_panel");
  outbox_panel_->setProperty("cls", "Panel");
  PackRow outbox(outbox_panel_);
  outbox.layout()->setContentsMargins(10, 10, 10, 10);
  outbox_label_ = styled_label(outbox_panel_, "", "Panel", "outbox_label");
  outbox_label_->setWordWrap(true);
  auto* details = button(outbox_panel_, base::t("Details"), "outbox_details");
  auto* send_now = button(outbox_panel_, base::t("Send now"), "outbox_send");
  outbox.add(send_now, {.side = "right"});
  outbox.add(details, {.side = "right", .padx = std::pair{0, 6}});
  outbox.add(outbox_label_, {.side = "left", .fill = true});
  m->addWidget(outbox_panel_);
  outbox_panel_->hide();
  QObject::connect(details, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { show_outbox(); }); });
  QObject::connect(send_now, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { refresh(); }); });

  tabs_ = new QTabWidget(main_);
  tabs_->setObjectName("tabs");
  // A tab that outgrows its room scrolls (the settings always do; the others in a small window)
  // rather than squeezing its panels.
  const auto scrolling_page = [this](const char* name) {
    auto* scroll = new QScrollArea(tabs_);
    scroll->setObjectName(QString(name) + "_scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    page->setObjectName(QString(name) + "_page");
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    return std::pair{scroll, page};
  };
  const auto [flight_scroll, flight_page] = scrolling_page("flight");
  const auto [sim_scroll, sim_page] = scrolling_page("sim");
  const auto [settings_scroll, settings_page] = scrolling_page("settings");
  tabs_->addTab(flight_scroll, qt_text(base::t("Flight")));
  tabs_->addTab(sim_scroll, qt_text(base::t("Simulator")));
  tabs_->addTab(settings_scroll, qt_text(base::t("Settings")));
  build_flight_tab(flight_page);
  build_sim_tab(sim_page);
  build_settings_tab(settings_page);
  pack(m, tabs_, {.side = "top", .fill = true, .expand = true});
  col->addWidget(main_, 1);
}

void App::build_flight_tab(QWidget* page) {
  auto* c = column_of(page);
  c->setContentsMargins(0, 4, 0, 4);
  QFrame* live = panel(page, c);
  auto* g = new QGridLayout();
  g->setContentsMargins(0, 0, 0, 0);
  static_cast<QBoxLayout*>(live->layout())->addLayout(g);
  const std::pair<const char*, const char*> cells[] = {{"Phase", "phase"},
                                                       {"Altitude", "alt"},
                                                       {"Ground speed", "gs"},
                                                       {"Vertical speed", "vs"},
                                                       {"Landing rate", "landing"}};
  int column = 0;
  for (const auto& [caption, key] : cells) {
    auto* cell = new QWidget(live);
    cell->setProperty("cls", "Panel");
    auto* cc = column_of(cell);
    cc->addWidget(styled_label(cell, base::t(caption), "Muted"));
    QLabel* value = styled_label(cell, "—", "Value", (std::string("value_") + key).c_str());
    value->setObjectName(QString::fromStdString(std::string("value_") + key));
    cc->addWidget(value);
    values_[key] = value;
    grid(g, cell, 0, column, {.sticky = "w", .padx = std::pair{0, 16}});
    ++column;
  }
  mute_ = new QCheckBox(qt_text(base::t("Mute announcements")), live);
  mute_->setObjectName("mute");
  grid(g, mute_, 1, 0, {.sticky = "w", .pady = std::pair{6, 0}}, 3);
  QObject::connect(mute_, &QCheckBox::toggled, root_.get(),
                   [this](bool on) { guarded([this, on] { cabin().mute(on); }); });
  cabin_mood_ = styled_label(live, "", "Muted", "cabin_mood");
  grid(g, cabin_mood_, 1, 3, {.sticky = "e", .pady = std::pair{6, 0}}, 2);

  QFrame* dispatch = panel(page, c);
  auto* dc = static_cast<QBoxLayout*>(dispatch->layout());
  pack(dc, styled_label(dispatch, base::t("MESSAGE DISPATCH"), "Muted"), west_below(0));
  dispatch_last_ = styled_label(dispatch, "", "Panel", "dispatch_last");
  dispatch_last_->setWordWrap(true);
  dispatch_last_->setMaximumWidth(440);
  pack(dc, dispatch_last_, {.side = "top", .anchor = "w"});
  // Its line is room for the log until the first message comes.
  dispatch_last_->hide();
  auto* reply_row = new QWidget(dispatch);
  reply_row->setProperty("cls", "Panel");
  PackRow reply(reply_row);
  reply_entry_ = new QLineEdit(reply_row);
  reply_entry_->setObjectName("reply_entry");
  auto* send = button(reply_row, base::t("Send"), "reply_btn");
  reply.add(send, {.side = "right", .padx = std::pair{6, 0}});
  reply.add(reply_entry_, {.side = "left", .fill = true});
  pack(dc, reply_row, {.side = "top", .fill = true});
  QObject::connect(send, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { send_reply(); }); });
  QObject::connect(reply_entry_, &QLineEdit::returnPressed, root_.get(),
                   [this] { guarded([this] { send_reply(); }); });

  log_box_ = new QPlainTextEdit(page);
  log_box_->setObjectName("log_box");
  log_box_->setReadOnly(true);
  log_box_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_box_->setFrameShape(QFrame::NoFrame);
  // What the default window leaves it is more; a small window scrolls the tab to show these.
  log_box_->setMinimumHeight(log_box_->fontMetrics().lineSpacing() * 5);
  // The newest line stays in view when the box changes size, unless the pilot scrolled up.
  QScrollBar* log_bar = log_box_->verticalScrollBar();
  auto follows = std::make_shared<bool>(true);
  QObject::connect(log_bar, &QScrollBar::valueChanged, log_box_,
                   [log_bar, follows](int value) { *follows = value == log_bar->maximum(); });
  QObject::connect(log_bar, &QScrollBar::rangeChanged, log_box_, [log_bar, follows](int, int top) {
    if (*follows) log_bar->setValue(top);
  });
  pack(c, log_box_, {.side = "top", .fill = true, .expand = true});
}

void App::build_sim_tab(QWidget* page) {
  auto* c = column_of(page);
  c->setContentsMargins(0, 4, 0, 4);
  QFrame* sims = panel(page, c);
  auto* sc = static_cast<QBoxLayout*>(sims->layout());
  pack(sc, styled_label(sims, base::t("SIMULATOR"), "Muted"), west_below(4));
  sim_var_ = simulators().saved_sim();
  sim_group_ = new QButtonGroup(sims);
#ifdef _WIN32
  const auto choices = flight::sims_for("win32");
#else
  const auto choices = flight::sims_for("linux");
#endif
  int id = 0;
  for (const auto& choice : choices) {
    auto* radio = new QRadioButton(qt_text(base::t(choice.label)), sims);
    radio->setObjectName(QString::fromStdString("sim_" + std::string(sim::sim_text(choice.kind))));
    radio->setChecked(choice.kind == sim_var_);
    sim_group_->addButton(radio, id);
    sim_choices_[std::to_string(id)] = choice.kind;
    pack(sc, radio, {.side = "top", .anchor = "w"});
    ++id;
  }
  simulators().set_sim_kind(sim_var_);
  QObject::connect(sim_group_, &QButtonGroup::idClicked, root_.get(), [this](int clicked) {
    guarded([this, clicked] { sim_choice_changed(sim_choices_.at(std::to_string(clicked))); });
  });
  sim_tab_built_ = true;

  QFrame* addon = panel(page, c);
  auto* ac = static_cast<QBoxLayout*>(addon->layout());
  pack(ac, styled_label(addon, base::t("ADD-ON AIRCRAFT"), "Muted"), west_below(4));
  auto* hint = styled_label(addon,
                            base::t("If the lights, doors or other switches of an add-on aircraft "
                                    "aren't read right, teach Norvane where it keeps them."),
                            "Panel");
  hint->setWordWrap(true);
  pack(ac, hint, {.side = "top", .anchor = "w", .pady = std::pair{0, 6}, .fill = true});
  auto* teach = button(addon, base::t("Teach Norvane this aircraft..."), "teach_btn");
  pack(ac, teach, {.side = "top", .anchor = "w"});
  QObject::connect(teach, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { open_wizard(); }); });
  c->addStretch(1);
}

void App::build_settings_tab(QWidget* page) {
  auto* c = column_of(page);
  c->setContentsMargins(0, 4, 0, 4);
  const auto record = cfg().snapshot();

  QFrame* updates = panel(page, c);
  auto* uc = static_cast<QBoxLayout*>(updates->layout());
  pack(uc, styled_label(updates, base::t("UPDATES AND REPORTS"), "Muted"), west_below(4));
  pack(uc, styled_label(updates, base::t("Updates"), "Panel"), west_below(0));
  channel_var_ = record ? record->channel() : "stable";
  for (const auto& choice : flight::kChannels) {
    auto* radio = new QRadioButton(qt_text(base::t(choice.label)), updates);
    radio->setObjectName(QString::fromStdString("channel_" + std::string(choice.value)));
    radio->setChecked(choice.value == channel_var_);
    pack(uc, radio, {.side = "top", .anchor = "w", .padx = std::pair{12, 0}});
    channel_radios_.emplace_back(std::string(choice.value), radio);
    QObject::connect(radio, &QRadioButton::clicked, root_.get(),
                     [this, value = std::string(choice.value)] {
                       guarded([this, &value] {
                         channel_var_ = value;
                         save_options();
                       });
                     });
  }
  auto* reports = new QCheckBox(updates);
  reports->setObjectName("reports");
  reports->setText(wrapped_to(
      reports, base::t("Send error reports to Norvane (never names, emails, file paths or keys)"),
      kCheckTextWidth));
  reports->setChecked(record && record->error_reports());
  pack(uc, reports, {.side = "top", .anchor = "w"});
  reports_ = reports;
  QObject::connect(reports, &QCheckBox::clicked, root_.get(),
                   [this] { guarded([this] { save_options(); }); });

  if (base::available().size() > 1) {
    QFrame* lang = panel(page, c);
    auto* lc = static_cast<QBoxLayout*>(lang->layout());
    pack(lc, styled_label(lang, base::t("LANGUAGE"), "Muted"), west_below(4));
    auto* box = new QComboBox(lang);
    box->setObjectName("language");
    box->addItem(qt_text(base::t("Same as the website")), QString());
    for (const auto& language : base::available())
      box->addItem(qt_text(language.name), qt_text(language.code));
    box->setMinimumContentsLength(24);
    const auto saved = record ? record->lang() : std::nullopt;
    if (const int at = box->findData(qt_text(saved.value_or(""))); at >= 0)
      box->setCurrentIndex(at);
    pack(lc, box, {.side = "top", .anchor = "w"});
    language_ = box;
    QObject::connect(box, qOverload<int>(&QComboBox::activated), root_.get(), [this, box](int) {
      guarded(
          [this, box] { account().save_language(box->currentData().toString().toStdString()); });
    });
    pack(lc, styled_label(lang, base::t("Takes effect the next time Norvane starts."), "Muted"),
         {.side = "top", .anchor = "w", .pady = std::pair{4, 0}});
  }

  build_sound_panels(page, c);

  QFrame* computer = panel(page, c);
  auto* cc = static_cast<QBoxLayout*>(computer->layout());
  pack(cc, styled_label(computer, base::t("THIS COMPUTER"), "Muted"), west_below(4));
  auto* row = new QWidget(computer);
  row->setProperty("cls", "Panel");
  PackRow buttons(row);
  auto* logs = button(row, base::t("Flight logs"), "logs_btn");
  auto* remove = button(row, base::t("Remove from this computer..."), "remove_btn");
  buttons.add(logs, {.side = "left"});
  buttons.add(remove, {.side = "left", .padx = std::pair{6, 0}});
  QObject::connect(logs, &QPushButton::clicked, root_.get(), [this] {
    guarded([this] {
      if (const auto problem = open_logs()) {
        parts_.dialogs->tell(BoxIcon::kInfo, "Norvane", *problem);
      }
    });
  });
  QObject::connect(remove, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { remove_from_computer(); }); });
  pack(cc, row, {.side = "top", .fill = true});

  QFrame* about = panel(page, c);
  auto* ab = static_cast<QBoxLayout*>(about->layout());
  pack(ab, styled_label(about, base::t("ABOUT"), "Muted"), west_below(4));
  auto* version =
      styled_label(about,
                   "Norvane " + std::string(base::kAppVersion) + " (build " +
                       std::string(base::kBuild) + ")\n" + base::t(base::kCopyrightLine),
                   "Panel");
  version->setWordWrap(true);
  pack(ab, version, {.side = "top", .anchor = "w", .fill = true});
  check_update_btn_ = button(about, base::t("Check for updates"), "check_update_btn");
  pack(ab, check_update_btn_, {.side = "top", .anchor = "w", .pady = std::pair{6, 0}});
  QObject::connect(check_update_btn_, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { check_update_now(); }); });
  auto* terms = styled_label(about, base::t("Terms of use"), "Muted", "terms");
  terms->setCursor(Qt::PointingHandCursor);
  on_click(terms, [this] { guarded([this] { open_web(terms_url()); }); });
  pack(ab, terms, {.side = "top", .anchor = "w", .pady = std::pair{4, 0}});
  c->addStretch(1);
}

void App::build_sound_panels(QWidget* page, QBoxLayout* c) {
  const auto box = [this](QWidget* parent, QBoxLayout* into, std::string_view text,
                          const char* name, const char* key, bool voice) {
    auto* b = new QCheckBox(parent);
    b->setObjectName(name);
    b->setText(wrapped_to(b, base::t(text), kCheckTextWidth));
    pack(into, b, {.side = "top", .anchor = "w"});
    QObject::connect(b, &QCheckBox::clicked, root_.get(),
                     [this, key = std::string(key), voice](bool on) {
                       guarded([this, &key, voice, on] {
                         if (showing_settings_) return;
                         if (voice) {
                           this->voice().change(Json{{key, on}});
                         } else {
                           cabin().change(Json{{key, on}});
                         }
                       });
                     });
    return b;
  };
  const auto slider = [](QWidget* parent, const char* name) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(name);
    s->setRange(0, 100);
    s->setFixedWidth(160);
    return s;
  };

  QFrame* sounds = panel(page, c);
  auto* sc = static_cast<QBoxLayout*>(sounds->layout());
  pack(sc, styled_label(sounds, base::t("CABIN SOUNDS"), "Muted"), west_below(4));
  sounds_on_ = box(sounds, sc, "Play my airline's cabin announcements", "sounds_on", "on", false);
  chime_ = box(sounds, sc, "Chime before announcements", "chime", "chime", false);
  mood_box_ =
      box(sounds, sc, "Show how the passengers feel on the Flight tab", "mood", "mood", false);
  auto* vrow = new QWidget(sounds);
  vrow->setProperty("cls", "Panel");
  PackRow volume_row(vrow);
  volume_ = slider(vrow, "volume");
  lang_box_ = new QComboBox(vrow);
  lang_box_->setObjectName("lang_box");
  lang_box_->addItem(qt_text(base::t("Pack order")), QString());
  lang_box_->setMinimumContentsLength(11);
  volume_row.add(styled_label(vrow, base::t("Volume"), "Panel"), {.side = "left"});
  volume_row.add(volume_, {.side = "left", .padx = std::pair{6, 12}});
  volume_row.add(styled_label(vrow, base::t("Announcements"), "Panel"), {.side = "left"});
  volume_row.add(lang_box_, {.side = "left", .padx = std::pair{6, 0}});
  pack(sc, vrow, {.side = "top", .pady = std::pair{4, 4}, .fill = true});
  auto* trow = new QWidget(sounds);
  trow->setProperty("cls", "Panel");
  PackRow test_row(trow);
  auto* test = button(trow, base::t("Test"), "sound_test");
  auto* stop = button(trow, base::t("Stop"), "sound_stop");
  test_row.add(test, {.side = "left"});
  test_row.add(stop, {.side = "left", .padx = std::pair{6, 0}});
  pack(sc, trow, {.side = "top", .fill = true});
  sound_status_ = styled_label(sounds, "", "Muted", "sound_status");
  sound_status_->setWordWrap(true);
  pack(sc, sound_status_, {.side = "top", .anchor = "w", .fill = true});
  QObject::connect(volume_, &QSlider::valueChanged, root_.get(),
                   [this](int v) { guarded([this, v] { volume_moved(v); }); });
  QObject::connect(lang_box_, qOverload<int>(&QComboBox::activated), root_.get(), [this](int) {
    guarded([this] {
      cabin().change(Json{{"lang", lang_box_->currentData().toString().toStdString()}});
    });
  });
  QObject::connect(test, &QPushButton::clicked, root_.get(), [this] {
    guarded([this] {
      sound_status_->setText(qt_text(cabin().test()));
      after(kSoundStatusAgainMs, [this] { on_sound_status(); });
    });
  });
  QObject::connect(stop, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { cabin().stop(); }); });

  QFrame* voice_panel = panel(page, c);
  auto* vc = static_cast<QBoxLayout*>(voice_panel->layout());
  pack(vc, styled_label(voice_panel, base::t("VOICE"), "Muted"), west_below(4));
  voice_on_ =
      box(voice_panel, vc, "Read the arrival weather and alerts aloud", "voice_on", "on", true);
  weather_chime_ = box(voice_panel, vc, "Chime when the arrival weather changes", "weather_chime",
                       "weather_chime", true);
  captain_ = box(voice_panel, vc,
                 "Captain's announcement in the cruise (altitude, time to go and the "
                 "destination's weather)",
                 "captain", "captain", true);
  auto* wrow = new QWidget(voice_panel);
  wrow->setProperty("cls", "Panel");
  PackRow voice_row(wrow);
  voice_volume_ = slider(wrow, "voice_volume");
  auto* voice_test = button(wrow, base::t("Test"), "voice_test");
  auto* voice_stop = button(wrow, base::t("Stop"), "voice_stop");
  voice_row.add(styled_label(wrow, base::t("Volume"), "Panel"), {.side = "left"});
  voice_row.add(voice_volume_, {.side = "left", .padx = std::pair{6, 12}});
  voice_row.add(voice_test, {.side = "left"});
  voice_row.add(voice_stop, {.side = "left", .padx = std::pair{6, 0}});
  pack(vc, wrow, {.side = "top", .pady = std::pair{4, 4}, .fill = true});
  const std::string note = voice().note();
  voice_status_ = styled_label(
      voice_panel, note.empty() ? base::t("Spoken in English, the language of aviation.") : note,
      "Muted", "voice_status");
  voice_status_->setWordWrap(true);
  pack(vc, voice_status_, {.side = "top", .anchor = "w", .fill = true});
  if (!voice().available()) {
    for (QWidget* w : std::initializer_list<QWidget*>{voice_on_, captain_, voice_volume_,
                                                      voice_test, voice_stop}) {
      w->setEnabled(false);
    }
  }
  QObject::connect(voice_volume_, &QSlider::valueChanged, root_.get(),
                   [this](int v) { guarded([this, v] { voice_volume_moved(v); }); });
  QObject::connect(voice_test, &QPushButton::clicked, root_.get(), [this] {
    guarded([this] { voice_status_->setText(qt_text(voice().test())); });
  });
  QObject::connect(voice_stop, &QPushButton::clicked, root_.get(),
                   [this] { guarded([this] { voice().stop(); }); });
  show_sound_settings();
  on_sound_status();
}

void App::build_footer(QWidget* outer, QBoxLayout* col) {
  auto* footer = new QWidget(outer);
  footer->setObjectName("footer");
  PackRow row(footer);
  row.add(styled_label(footer, base::t(base::kCreditLine), "Sub"), {.side = "left"});
  auto* heart = new QLabel(qt_text(base::kHeart), footer);
  heart->setObjectName("heart");
  heart->setStyleSheet(qt_text("color: " + std::string(base::kHeartColor) + ";"));
  row.add(heart, {.side = "left", .padx = std::pair{3, 0}});
  // In a narrow window the version line wraps rather than being cut.
  QLabel* version =
      styled_label(footer,
                   "v" + std::string(base::kAppVersion) + " (" + std::string(base::kBuild) +
                       ") · " + base::t("keep this window open while you fly"),
                   "Sub", "footer_version");
  version->setWordWrap(true);
  version->setAlignment((mirroring() ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
  row.add(version, {.side = "right", .padx = std::pair{12, 0}, .fill = true});
  col->addSpacing(6);
  col->addWidget(footer);
}

void App::show_setup(bool signing_in) {
  if (signing_in) {
    main_->hide();
    sign_in_panel_->show();
  } else {
    sign_in_panel_->hide();
    main_->show();
  }
}

}  // namespace acars::classic
