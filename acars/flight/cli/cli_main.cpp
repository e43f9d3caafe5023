// The command-line client "acars": signs in with an API key, sends PIREPs saved earlier,
// flies the current booking on one simulator source in the terminal and ends with an exit
// code (0 done, 1 failure or queued PIREP, 2 option error, 130 interrupted).
#include "acars/flight/cli/cli_options.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "acars/base/app.hpp"
#include "acars/base/config.hpp"
#include "acars/base/instance.hpp"
#include "acars/base/machine.hpp"
#include "acars/base/reports.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/json.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/cli/cli.hpp"
#include "acars/flight/loop/loop_support.hpp"
#include "acars/flight/loop/pirep_filing.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::flight {

namespace {

constexpr const char* kStopped =
    "Stopped. The flight so far is saved: start ACARS again to carry on with it.";
constexpr const char* kStoppedUnsaved =
    "Stopped. Nothing of the flight could be saved on this computer (its folder cannot be "
    "written); your booking is still open.";

// ---------------------------------------------------------------- texts

using crewcentre::error_text;

// Hours and minutes of the local clock at `epoch_s`.
std::string local_hh_mm(double epoch_s) {
  const std::string text = time_of_day(epoch_s);
  return text.empty() ? "??:??" : text;
}

// Lines carry the crew centre's texts: shown as plain text, never as terminal controls.
void show(const std::string& line) { std::cout << plain_line(line) << std::endl; }
void complain(const std::string& line) { std::cerr << plain_line(line) << std::endl; }

// ---------------------------------------------------------------- keyboard interrupt

// The write end of the interrupt pipe; -1 while no handler is installed.
std::atomic<int> g_interrupt_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler needs a lock-free descriptor");

constexpr char kInterrupted = 'i';
constexpr char kQuit = 'q';

extern "C" void on_keyboard_interrupt(int) {
  const int saved = errno;
  const int fd = g_interrupt_fd.load();
  if (fd >= 0) {
    const char byte = kInterrupted;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// Turns Ctrl-C into a flag for the lifetime of the object: the handler only writes one byte
// into a pipe, and a small thread sets `flag` when it reads it. A second Ctrl-C ends the
// process the ordinary way. Falls back to the default behaviour when no pipe can be made.
class KeyboardWatch {
 public:
  explicit KeyboardWatch(StopFlag& flag) : flag_(flag) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_fd_.reset(fds[0]);
    write_fd_.reset(fds[1]);
    ::fcntl(write_fd_.get(), F_SETFL, ::fcntl(write_fd_.get(), F_GETFL) | O_NONBLOCK);
    watcher_ = start_thread("acars-interrupt", [this] { watch(); });
    g_interrupt_fd.store(write_fd_.get());
    struct sigaction action {};
    action.sa_handler = on_keyboard_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    installed_ = ::sigaction(SIGINT, &action, &previous_) == 0;
  }
  ~KeyboardWatch() {
    if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
    g_interrupt_fd.store(-1);
    if (write_fd_) {
      const char byte = kQuit;
      while (::write(write_fd_.get(), &byte, 1) < 0 && errno == EINTR) {
      }
    }
    if (watcher_.joinable()) watcher_.join();
  }
  KeyboardWatch(const KeyboardWatch&) = delete;
  KeyboardWatch& operator=(const KeyboardWatch&) = delete;

 private:
  void watch() {
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(read_fd_.get(), &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kQuit) return;
      if (byte == kInterrupted) flag_.set();
    }
  }

  StopFlag& flag_;
  UniqueFd read_fd_;
  UniqueFd write_fd_;
  bool installed_ = false;
  struct sigaction previous_ {};
  std::jthread watcher_;
};

// Closes the source when the flight is over, whatever happened; failures are ignored.
struct SourceClose {
  std::shared_ptr<sim::Source> source;
  ~SourceClose() {
    try {
      if (source) source->close();
    } catch (...) {
    }
  }
};

int fly(const CliOptions& o);

}  // namespace

int fly_source(std::shared_ptr<sim::Source> source, const CliFlight& flight,
               const StopFlag& interrupted, const std::function<bool()>& flight_saved) {
  SourceClose closing{std::move(source)};
  const auto stopped = [&flight_saved] {
    return !flight_saved || flight_saved() ? kStopped : kStoppedUnsaved;
  };
  try {
    flight(closing.source);
  } catch (const Interrupted&) {
    show("");
    show(stopped());
    return 130;
  } catch (const PirepQueued& e) {
    if (interrupted.is_set()) {
      // The interrupt cut the filing waits short: the PIREP waits in the outbox.
      show(e.what());
      show("");
      show(stopped());
      return 130;
    }
    show(e.what());
    return 1;
  } catch (const Error& e) {
    complain(error_text(e));
    return 1;
  } catch (...) {
    // Not one of the program's own kinds: a fault, said plainly; the source closes on the way out.
    complain("The flight stopped on an unexpected error: " +
             base::describe_error(std::current_exception()));
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- main

int main(const std::vector<std::string>& args) {
  CliParse parsed = parse_options(args);
  if (!parsed.out.empty()) std::cout << parsed.out << std::flush;
  if (!parsed.err.empty()) std::cerr << parsed.err << std::flush;
  if (!parsed.options) return parsed.exit_code;
  const CliOptions& o = *parsed.options;
  if (!o.lvar_check.empty()) return lvar_check(o.lvar_check);
  int code = 1;
  try {
    code = fly(o);
  } catch (...) {
    complain("ACARS stopped on an unexpected error: " +
             base::describe_error(std::current_exception()));
  }
  // A position report still on its way gets a moment before the process ends under it.
  wait_for_daemons(3);
  return code;
}

namespace {

int fly(const CliOptions& o) {
  const base::FolderInUse folder = base::migrate_user_folder();
  if (!folder.note.empty()) show(folder.note);

  // Held until fly returns, also on the error paths.
  const std::optional<base::InstanceLock> lock = base::InstanceLock::acquire(folder.path);
  if (!lock) {
    complain(base::already_running_text());
    return 1;
  }

  crewcentre::ClientIdentity identity;
  identity.version = std::string(base::kAppVersion);
  identity.machine = [machine = base::fingerprint(folder.path)] { return machine; };
  identity.tls = crewcentre::TLS();
  auto client = std::make_shared<crewcentre::CrewCentre>(o.url, *o.key, identity);
  auto store = std::make_shared<crewcentre::Store>(folder.path, SystemClock::shared());

  crewcentre::Pilot pilot;
  std::optional<tracking::Booking> booking;
  try {
    send_saved_pireps(*store, *client, show);
    pilot = client->me();
    if (auto record = client->current_booking()) booking.emplace(std::move(*record));
  } catch (const ApiError& e) {
    complain("Could not talk to the crew centre: " + error_text(e));
    return 1;
  } catch (const SystemFailure& e) {
    complain("Could not talk to the crew centre: " + error_text(e));
    return 1;
  }

  std::optional<std::vector<Json>> open_ids;
  if (booking) open_ids = std::vector<Json>{booking->id().json()};
  const std::optional<Json> saved =
      resumable_flight(*store, *client, booking ? &*booking : nullptr, open_ids);

  // The banner shows the crew centre's values as they came.
  const Json& me = pilot.json();
  const Json& rank = member(me, "rank");
  const std::string rank_text =
      rank.is_null() || (rank.is_string() && rank.get<std::string>().empty())
          ? std::string("no rank")
          : plain_text(rank);
  show("Hello " + plain_text(member(me, "name")) + " (" + plain_text(member(me, "pilot_id")) +
       ", " + rank_text + ").");

  if (!booking) {
    complain("You have no active booking. Book a flight on the crew centre first.");
    return 1;
  }
  // The crew centre's values, shown as they came.
  const Json& b = booking->json();
  const Json& aircraft = member(b, "aircraft");
  show("Flight " + plain_text(member(b, "flight_number")) + " " +
       plain_text(member(member(b, "departure"), "icao")) + " -> " +
       plain_text(member(member(b, "arrival"), "icao")) + " on " +
       plain_text(member(aircraft, "type")) + " " + plain_text(member(aircraft, "registration")));
  const Json& plan = member(b, "flight_plan");
  if (!plan.is_null() && !(plan.is_object() && plan.empty())) {
    show("Route: " + plain_text(member(plan, "route")) + "  (cruise " +
         plain_text(member(plan, "cruise_ft")) + " ft, block fuel " +
         plain_text(member(plan, "block_fuel_kg")) + " kg)");
  }

  std::shared_ptr<sim::Source> source;
  try {
    source = open_source(o, *booking);
  } catch (const SystemFailure& e) {
    complain(error_text(e));
    return 1;
  } catch (const Error& e) {
    // A booking the demo flight cannot fly (a missing or odd field).
    complain(e.shown());
    return 1;
  }

  StopFlag interrupted;
  return fly_source(
      std::move(source),
      [&](const std::shared_ptr<sim::Source>& flown) {
        KeyboardWatch keyboard(interrupted);

        RunHooks hooks;
        hooks.position_interval = o.interval_s;
        hooks.store = store;
        // A co-pilot's flight is recorded by the captain's ACARS.
        hooks.record = !booking->captain();
        hooks.flags.filing_stop = &interrupted;
        hooks.sleep = [&interrupted](double seconds) {
          if (interrupted.wait_for(std::max(0.0, seconds))) throw Interrupted();
        };
        if (saved) {
          try {
            hooks.resume = tracking::FlightTracker::from_state(member(*saved, "tracker"));
          } catch (const Error&) {
            // resumable_flight rebuilt it already; a state that still fails is flown anew.
            store->clear_flight();
          }
          if (hooks.resume) {
            show("Carrying on with the flight saved at " +
                 local_hh_mm(
                     get_real(*saved, "saved_at", std::numeric_limits<double>::quiet_NaN())) +
                 " (" + std::string(tracking::phase_text(hooks.resume->phase())) + ").");
          }
        }
        show("Tracking. Leave this window open until you are parked at the gate with engines off.");
        run(client, *booking, flown, std::move(hooks));
      },
      interrupted,
      [&store] {
        std::error_code ec;
        return std::filesystem::exists(store->inflight_path(), ec);
      });
}

}  // namespace

}  // namespace acars::flight
