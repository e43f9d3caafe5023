#pragma once
// The local panel server and its EFB bridge: what the controller sets and pushes, the
// server the in-simulator panel and the stream overlay ask, and do-nothing forms for tests.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/panel/local_http.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::crewcentre {
class CrewCentre;
}

namespace acars::panel {

// The fixed port of the panel server; the toolbar panel's script names the same one.
inline constexpr int kPort = 39510;
// Most remarks in a flying status.
inline constexpr std::size_t kRemarks = 5;
// Largest tick body, in bytes.
inline constexpr long long kTickMaxBytes = 2048;
// Most keys in one tick.
inline constexpr std::size_t kTickKeysMax = 40;

// The English texts of the panel page; it shows each through `labels`, or as it stands.
inline constexpr std::array<std::string_view, 40> kPanelTexts{
    "Flight",
    "Checklist",
    "Messages",
    "Plan",
    "From",
    "To",
    "Alternate",
    "Aircraft",
    "Cruise",
    "Block fuel",
    "Enroute time",
    "Block time",
    "Distance",
    "Route",
    "No messages yet.",
    "Dispatch",
    "Datalink",
    "Block",
    "Altitude",
    "Ground speed",
    "Checks",
    "Landing",
    "none",
    "The Norvane app isn't running.",
    "Sign in to the Norvane app.",
    "No flight tracked. Start tracking in the Norvane app.",
    "Norvane is hidden.",
    "Norvane is hidden. Press {keys} to show it.",
    "Getting your EFB...",
    "Can't reach the crew centre. Trying again...",
    "No booked flight.",
    "Your airline's EFB isn't switched on.",
    "The EFB isn't available.",
    "Offline: this is the last copy.",
    "No checklist for this flight.",
    "No checklist for this aircraft type {type}.",
    "Phases done: {done} of {total}",
    "PIREP filed. You can still finish the after-landing phases until {time}z; the others are "
    "closed.",
    "PIREP filed: the checklist is closed.",
    "done",
};

// One checklist tick posted by the panel.
struct Tick {
  std::int64_t booking_id = 0;
  std::vector<std::string> keys;
  bool ticked = false;
};

// The tick in a POST body: UTF-8 JSON, an object with an integer `booking_id`, a flag
// `ticked` and 1 to 40 item keys (a-z and "_", a colon, 1 to 3 digits); nothing otherwise.
std::optional<Tick> parse_tick(std::string_view body);
// The length of a tick's body from its `Content-Length`: 0 to kTickMaxBytes, or the refusal's
// status: 411 when missing or not a whole number, 413 out of range (a negative zero reads as 0).
std::variant<long long, int> tick_length(const Request& request);
// Whether an `Origin` may use the panel routes: none, or the simulator's panel pages.
bool efb_origin_ok(std::string_view origin);
// The members added for a language other than English (`dir`, `labels`); empty in English.
Json language();

// The panel's EFB: asks the crew centre for the EFB view of the current booking.
class EfbBridge {
 public:
  virtual ~EfbBridge() = default;
  // The view the panel shows; never waits for the crew centre. Signed out unless built.
  virtual Json view() { return Json{{"state", "signed out"}}; }
  // Takes a tick and answers the changed view at once. Signed out unless built.
  virtual Json tick(std::int64_t booking_id, const std::vector<std::string>& keys, bool ticked) {
    (void)booking_id, (void)keys, (void)ticked;
    return Json{{"state", "signed out"}};
  }
  // Drops the cached EFB view and any pending ticks.
  virtual void reset() = 0;
  // Ends its thread at its next wake.
  virtual void close() = 0;
};

// Gives a crew-centre client, or nothing while signed out.
using ClientSource = std::function<std::shared_ptr<crewcentre::CrewCentre>()>;
// Gives the current booking's id, or nothing.
using BookingSource = std::function<std::optional<long long>()>;

// The panel feed: the status record the local panel server serves.
class Feed {
 public:
  virtual ~Feed() = default;
  // Whether the stream overlay is on, asked each time the overlay is served.
  virtual void set_overlay(std::function<bool()> overlay) = 0;
  virtual void set_efb(std::shared_ptr<EfbBridge> efb) = 0;
  // The hotkey's display label (empty when none).
  virtual void set_hotkey_label(std::string label) = 0;
  virtual std::string hotkey_label() const = 0;
  // Replaces the status record served; safe from any thread.
  virtual void update(Json status) = 0;
  // Stops the server.
  virtual void close() = 0;
  // Why the server could not start (its port taken), or empty.
  virtual std::string error() const = 0;

  // Whether the panel is hidden; the hotkey's thread flips it, the server reads it.
  bool hidden() const noexcept { return hidden_->load(); }
  void set_hidden(bool hidden) noexcept { hidden_->store(hidden); }
  void toggle_hidden() noexcept {
    bool was = hidden_->load();
    while (!hidden_->compare_exchange_weak(was, !was)) {
    }
  }

 protected:
  // The flag itself, shared with request threads that may outlive the feed.
  const std::shared_ptr<std::atomic<bool>>& hidden_flag() const noexcept { return hidden_; }

 private:
  std::shared_ptr<std::atomic<bool>> hidden_ = std::make_shared<std::atomic<bool>>(false);
};

// The status record with `state` "idle" when signed in, "signed out" when not.
Json idle(bool signed_in = true);
// The flying status record of a booking (null: none), its tracker and the last sample (may be
// null); called on the worker thread, which alone feeds the tracker. The flight number and
// the airports' codes are shown as the crew centre wrote them (a text, or a number as written).
Json state(const tracking::Booking* booking, const tracking::FlightTracker& tracker,
           const tracking::Snapshot* sample);

// The feed with its server on 127.0.0.1: status, EFB and tick routes for the toolbar panel and
// the stream overlay, HTTP/1.0, one thread per request. A port that cannot be bound leaves
// the feed without a server and `error` set; it is never retried.
class PanelFeed final : public Feed {
 public:
  // `port` 0 asks the system for a free one.
  explicit PanelFeed(int port = kPort, const std::string& host = "127.0.0.1",
                     ServerLimits limits = {});
  ~PanelFeed() override;
  PanelFeed(const PanelFeed&) = delete;
  PanelFeed& operator=(const PanelFeed&) = delete;

  void set_overlay(std::function<bool()> overlay) override;
  void set_efb(std::shared_ptr<EfbBridge> efb) override;
  void set_hotkey_label(std::string label) override;
  std::string hotkey_label() const override;
  // Stores the record as compact ASCII JSON; BadValue for text that is not UTF-8.
  void update(Json status) override;
  // Stops accepting (waits for the accept loop, not for requests in progress).
  void close() override;
  std::string error() const override;
  // The bound port while the server runs.
  std::optional<int> port() const;
  // The stored status text.
  std::string status_text() const;
  // The bridge's view, or signed out without a bridge, or offline when it fails.
  Json efb_view() const;
  // The bridge's answer to a tick, as efb_view.
  Json efb_tick(std::int64_t booking_id, const std::vector<std::string>& keys, bool ticked) const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  mutable std::mutex server_mu_;
  std::unique_ptr<LocalListener> listener_;
  std::optional<int> port_;
  std::string error_;
};

// The EFB view of a crew centre's EFB record: "ok" with the plan, checklist and the 20 newest
// messages, or "no efb" / "no flight"; texts cut, numbers checked.
Json efb_view(const Json& snapshot);
// The checklist member of an EFB view from the crew centre's checklist (null when none).
Json efb_checklist(const Json& checklist);

// How often the bridge refreshes, fetches everything, and how long it refreshes unasked.
struct EfbTiming {
  double every_s = 15;
  double full_every_s = 60;
  double watch_s = 30;
};
// Starts a job on a thread of its own (a daemon unless a test says otherwise).
using Spawn = std::function<void(std::string name, std::function<void()> job)>;

// The bridge that keeps a copy of the crew centre's EFB for the panel: it refreshes the copy on
// its own thread while the panel asks, shows ticks at once, sends them on their own threads
// and keeps those that did not get through pending, laid over every fresher copy.
class CachedEfbBridge final : public EfbBridge {
 public:
  CachedEfbBridge(ClientSource client, BookingSource booking,
                  std::shared_ptr<Clock> clock = SystemClock::shared(), EfbTiming timing = {},
                  Spawn spawn = {});
  ~CachedEfbBridge() override;
  CachedEfbBridge(const CachedEfbBridge&) = delete;
  CachedEfbBridge& operator=(const CachedEfbBridge&) = delete;

  void reset() override;
  void close() override;
  Json view() override;
  Json tick(std::int64_t booking_id, const std::vector<std::string>& keys, bool ticked) override;
  // One fetch from the crew centre, as the refresh thread runs it; failures stay inside.
  void refresh();
  // Whether the refresh thread runs.
  bool refreshing() const;
  // The ticks not yet through, key to value, and the booking they belong to.
  std::vector<std::pair<std::string, bool>> pending() const;
  std::optional<std::int64_t> pending_booking() const;
  std::uint64_t generation() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A bridge that keeps nothing.
class NoEfbBridge final : public EfbBridge {
 public:
  NoEfbBridge(ClientSource client, BookingSource booking)
      : client_(std::move(client)), booking_(std::move(booking)) {}
  void reset() override {}
  void close() override {}
  // The sources it was given, so their wiring can be checked.
  const ClientSource& client_source() const noexcept { return client_; }
  const BookingSource& booking_source() const noexcept { return booking_; }

 private:
  ClientSource client_;
  BookingSource booking_;
};

// A feed without a server: it keeps what it is given and serves nobody.
class NoFeed final : public Feed {
 public:
  void set_overlay(std::function<bool()> overlay) override { overlay_ = std::move(overlay); }
  void set_efb(std::shared_ptr<EfbBridge> efb) override { efb_ = std::move(efb); }
  void set_hotkey_label(std::string label) override;
  std::string hotkey_label() const override;
  void update(Json status) override;
  void close() override {}
  std::string error() const override { return {}; }
  // The last status record given.
  Json status() const;
  bool overlay_on() const { return overlay_ && overlay_(); }
  const std::shared_ptr<EfbBridge>& efb() const noexcept { return efb_; }

 private:
  mutable std::mutex mu_;
  std::function<bool()> overlay_;
  std::shared_ptr<EfbBridge> efb_;
  std::string hotkey_;
  Json status_;
};

}  // namespace acars::panel
