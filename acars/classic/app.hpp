#pragma once
// The classic window: a Controller with one Qt Widgets window on the window thread. Work off
// that thread reaches it only through the controller's event queue, which the window drains
// every 100 ms; the message boxes and the timers sit behind seams so tests script them.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acars/classic/teach_window.hpp"
#include "acars/classic/window_parts.hpp"
#include "acars/classic/window_rules.hpp"
#include "acars/flight/controller/controller.hpp"
#include "acars/flight/controller/front_schedule.hpp"

class QWidget;
class QLabel;
class QPushButton;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QFrame;
class QButtonGroup;
class QBoxLayout;
class QCheckBox;
class QSlider;
class QRadioButton;

namespace acars::classic {

// What the window takes from the toolkit; tests hand in scripted forms.
struct WindowParts {
  std::shared_ptr<Dialogs> dialogs;
  // Empty: the toolkit's own timers on the window.
  std::shared_ptr<Scheduler> scheduler;
  // The folder where icon.png may lie.
  std::filesystem::path program_dir;
  // Whether the system's own fonts replace the defaults (off on Windows).
  bool system_fonts = true;
};

class App final : public flight::Controller {
 public:
  // The window's own timers, in milliseconds; those both windows run are in flight::schedule.
  static constexpr int kDrainMs = 100;
  static constexpr int kMessageBoxMs = 10;
  static constexpr int kStatusSlots = 6;
  static constexpr int kStartCheckMs = 200;
  static constexpr int kSoundStatusAgainMs = 4'000;
  // A schedule's seconds as the toolkit's timers count them.
  static int timer_ms(double s) { return static_cast<int>(std::lround(s * 1000.0)); }

  App(flight::ControllerServices services, WindowParts parts);
  ~App() override;

  QWidget& window() const noexcept { return *root_; }
  const Fonts& fonts() const noexcept { return fonts_; }

  // ---- controller hooks
  void refresh() override;
  void connected_waiting(const std::string& icao) override;
  void connected_waited() override;

  // ---- what the timers and buttons run (public for the tests' scripted clock)
  void drain_events();
  void tick_status();
  void probe_sim(bool periodic = true);
  void sim_choice_changed(sim::SimKind kind);
  void auto_refresh();
  void refresh_by_hand();
  void show_picker(const std::optional<std::vector<Json>>& bookings,
                   const tracking::Booking* current);
  void picked(int index);
  void update_outbox();
  void show_outbox();
  void send_reply();
  // Appends a line to the log box: the local time, two blanks and the text.
  void on_log(const std::string& text) override;
  // A drained line: stamped with the time it was said, not the time it was drained. The flight
  // loop's line of a filed PIREP is left out: on_done writes the filing's one line.
  void on_log_line(const flight::event::Log& line) override;

  // Removes the main area and shows the sign-in panel (true), or the other way round.
  void show_setup(bool signing_in);
  // The booking ids behind the picker's entries.
  const std::vector<tracking::BookingId>& pick_ids() const noexcept { return pick_ids_; }

  // Runs `fn` as a window callback: an error in it is printed, logged and reported, and the
  // window goes on.
  void guarded(const std::function<void()>& fn) noexcept;

  // ---- flight controls (app_controls.cpp)
  // The Start tracking / Stop tracking button.
  void toggle();
  // The automatic and connected-flight starts, and a new flight of toggle.
  void start() override;
  void finish_flight();
  // Looks for the open-booking check's answer; armed every kStartCheckMs while it runs.
  void poll_start_check();
  bool checking_start() const noexcept { return checking_start_; }

  // ---- sign-in, account and settings (app_controls.cpp)
  void sign_in();
  void browser_sign_in();
  void change_server();
  void sign_out();
  void offer_crash_report(base::CrashReport report);
  void save_options();
  void volume_moved(int value);
  void voice_volume_moved(int value);
  void remove_from_computer();
  // The teach window: opened unless teaching is blocked for the simulator choice.
  void open_wizard();
  // After a filed flight: asks whether to teach the aircraft when the offer is due; the crew
  // centre's profiles are fetched off the window thread.
  void offer_after_flight(const std::string& title, std::optional<sim::SimKind> sim);
  WizardWindow* wizard_window() const noexcept { return wizard_window_.get(); }
  // Replaces how the teach window reaches the simulator (tests hand in their own).
  void use_teach_source(WizardWindow::Opener open) { teach_open_ = std::move(open); }
  // Whether a volume save waits for the slider to rest.
  bool volume_save_pending() const noexcept { return volume_save_ && volume_save_->pending(); }

  // ---- updates, EFB and closing (app_controls.cpp)
  void check_update();
  void check_update_now();
  void update();
  void open_efb();
  // The window's close button: gives whether the window may close (the controller is then
  // shut down).
  bool close();
  // Whether the window has been closed for good (closed, removed, or replaced by an update).
  bool ended() const noexcept { return ended_; }

 private:
  struct StatusSlot {
    QLabel* dot = nullptr;
    QLabel* label = nullptr;
    QLabel* text = nullptr;
  };
  // ---- building (app.cpp)
  void build();
  QFrame* panel(QWidget* parent, QBoxLayout* into, const Placement& extra = {});
  void build_header(QWidget* outer, QBoxLayout* col);
  void build_sign_in(QWidget* outer, QBoxLayout* col);
  void build_main(QWidget* outer, QBoxLayout* col);
  void build_flight_tab(QWidget* page);
  void build_sim_tab(QWidget* page);
  void build_settings_tab(QWidget* page);
  void build_sound_panels(QWidget* page, QBoxLayout* c);
  // Opens a web address through the controller's opener.
  bool open_web(const std::string& url);
  void build_footer(QWidget* outer, QBoxLayout* col);
  void arm_timers();
  // Runs `fn` on the window thread after `ms`, guarded.
  void after(int ms, std::function<void()> fn);

  // ---- events (app_events.cpp)
  // The window's handlers of the kinds it shows, after the controller's own; a failing
  // handler is logged and reported.
  void on_event(const flight::ControllerEvent& event) override;
  // Appends "{hh:mm:ss}  {text}" for `at` to the log box and scrolls to it.
  void write_log(const std::string& text, std::chrono::system_clock::time_point at);
  void on_loaded(const flight::event::Loaded& data);
  void on_error(const std::string& text);
  void on_outbox(const crewcentre::FlushReport& report);
  void on_whats_new(const Json& versions);
  void on_message(const Json& message);
  void on_signed_in(const base::AppSettings& record);
  void on_signed_out(const std::string& reason);
  void on_outdated(const Json& body);
  void handler_failed(std::exception_ptr error);
  void offer_other_sign_in();
  void flash() noexcept;

  // ---- flight controls (app_controls.cpp)
  void start_checked();
  // true: resumed; false: thrown away (start a new one); nothing: decide later.
  std::optional<bool> offer_resume(const Json& saved);
  void start_flight(std::shared_ptr<tracking::FlightTracker> resume);
  void finish();
  bool confirm_discard(const std::string& flight);
  void on_live(const flight::event::Live& live);
  void on_arrived(const std::string& icao);
  void on_done(const std::optional<Json>& result);
  void on_queued(const std::string& text, const std::string& headline);
  void on_failed(const std::string& text);
  // ---- sign-in (app_controls.cpp)
  void on_need_code();
  void on_sign_in_failed(const std::string& text);
  void on_browser_waiting(const flight::event::BrowserWaiting& waiting);
  void on_browser_failed(const std::string& text);
  void on_moved(const std::string& address);
  void on_sound_status();
  void show_sound_settings();
  void show_server(const std::string& url);
  void allowed_channels(const Json& channels);
  // ---- updates (app_controls.cpp)
  void on_update_answer(const flight::event::UpdateAnswer& answer);
  void on_new_version(const crewcentre::updater::BuildInfo& build);
  void on_update_checked(const std::optional<std::string>& problem);
  void on_update_failed(const std::string& text);
  void on_store_offer(const std::string& page);
  void on_store_update(const flight::event::StoreUpdate& update);
  void on_efb_started(const std::string& fallback);
  // Ends the window for good; the toolkit's loop then ends.
  void end_window();
  // Starts a thread the window waits for when it goes.
  void spawn(std::function<void()> body);

  WindowParts parts_;
  Fonts fonts_;
  std::unique_ptr<QWidget> root_;
  bool draining_ = false;
  std::vector<tracking::BookingId> pick_ids_;
  std::map<std::string, sim::SimKind> sim_choices_;  // radio label to kind

  // Widgets, by the names the behaviour reads.
  QLabel* title_ = nullptr;
  QLabel* who_ = nullptr;
  QFrame* update_bar_ = nullptr;
  QLabel* update_text_ = nullptr;
  QPushButton* update_btn_ = nullptr;
  QFrame* status_panel_ = nullptr;
  std::vector<StatusSlot> status_rows_;
  QFrame* sign_in_panel_ = nullptr;
  QPushButton* browser_btn_ = nullptr;
  QLabel* browser_note_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLabel* code_label_ = nullptr;
  QLineEdit* code_entry_ = nullptr;
  QLabel* server_link_ = nullptr;
  QPushButton* sign_in_btn_ = nullptr;
  std::string url_;
  QWidget* main_ = nullptr;
  QPushButton* refresh_btn_ = nullptr;
  QPushButton* sign_out_btn_ = nullptr;
  QPushButton* efb_btn_ = nullptr;
  QLabel* route_ = nullptr;
  QLabel* detail_ = nullptr;
  QWidget* pick_row_ = nullptr;
  QComboBox* pick_box_ = nullptr;
  QPushButton* start_btn_ = nullptr;
  QPushButton* finish_btn_ = nullptr;
  QPushButton* stop_wait_btn_ = nullptr;
  QFrame* outbox_panel_ = nullptr;
  QLabel* outbox_label_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  std::map<std::string, QLabel*> values_;
  QLabel* cabin_mood_ = nullptr;
  QLabel* dispatch_last_ = nullptr;
  QLineEdit* reply_entry_ = nullptr;
  QPlainTextEdit* log_box_ = nullptr;
  QButtonGroup* sim_group_ = nullptr;
  sim::SimKind sim_var_ = sim::SimKind::kAuto;
  std::string channel_var_;
  bool sim_tab_built_ = false;

  // Flight controls.
  struct StartCheck {
    std::mutex mu;
    std::optional<std::string> answer;
  };
  bool checking_start_ = false;
  tracking::BookingId check_id_;
  std::shared_ptr<StartCheck> start_check_;
  QCheckBox* mute_ = nullptr;
  // Settings and the sign-in panel.
  std::vector<std::pair<std::string, QRadioButton*>> channel_radios_;
  QCheckBox* reports_ = nullptr;
  QComboBox* language_ = nullptr;
  QCheckBox* sounds_on_ = nullptr;
  QCheckBox* chime_ = nullptr;
  QCheckBox* mood_box_ = nullptr;
  QSlider* volume_ = nullptr;
  QComboBox* lang_box_ = nullptr;
  QLabel* sound_status_ = nullptr;
  QCheckBox* voice_on_ = nullptr;
  QCheckBox* weather_chime_ = nullptr;
  QCheckBox* captain_ = nullptr;
  QSlider* voice_volume_ = nullptr;
  QLabel* voice_status_ = nullptr;
  QPushButton* check_update_btn_ = nullptr;
  // Made once the scheduler is known.
  std::optional<Debounce> volume_save_;
  std::optional<Debounce> voice_save_;
  bool showing_settings_ = false;
  bool ended_ = false;
  std::unique_ptr<WizardWindow> wizard_window_;
  WizardWindow::Opener teach_open_;
  struct OfferCheck {
    std::mutex mu;
    std::optional<bool> due;
  };
  std::shared_ptr<OfferCheck> offer_check_;
  void poll_offer(const std::string& title);
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;
};

// Runs the classic window over the folder in use until it closes (the program's road);
// `note` becomes its first log line; the toolkit takes its own options from argc and argv.
// Gives the exit code.
class FrontEnds;
int run_classic(const base::FolderInUse& folder, FrontEnds& fronts, int& argc, char** argv);

// Creates a toolkit window, hides it, updates it once and destroys it (the self-test); throws
// Failure when no display is named.
void toolkit_check();

// The toolkit's own font families, where it tells them; the defaults otherwise.
Fonts toolkit_fonts();

// The toolkit's message boxes, as plain text; titled by the caller.
std::shared_ptr<Dialogs> toolkit_dialogs(QWidget* parent);
// Timers of the toolkit, owned by `context`: they never fire after it is gone.
std::shared_ptr<Scheduler> toolkit_scheduler(QWidget* context);

}  // namespace acars::classic
