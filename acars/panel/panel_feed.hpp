#pragma once
// The seam to the local panel server and its EFB bridge: what the controller sets and
// pushes. Until the panel server is built, the forms here serve nothing.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "acars/common/json.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::crewcentre {
class CrewCentre;
}

namespace acars::panel {

// The panel's EFB: asks the crew centre for the EFB view of the current booking.
class EfbBridge {
 public:
  virtual ~EfbBridge() = default;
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
  bool hidden() const noexcept { return hidden_.load(); }
  void set_hidden(bool hidden) noexcept { hidden_.store(hidden); }
  void toggle_hidden() noexcept {
    bool was = hidden_.load();
    while (!hidden_.compare_exchange_weak(was, !was)) {
    }
  }

 private:
  std::atomic<bool> hidden_{false};
};

// The status record with `state` "idle" when signed in, "signed out" when not.
Json idle(bool signed_in = true);
// The flying status record of a booking (null: none), its tracker and the last sample (may be
// null); called on the worker thread, which alone feeds the tracker. The flight number and
// the airports' codes are shown as the crew centre wrote them (a text, or a number as written).
Json state(const tracking::Booking* booking, const tracking::FlightTracker& tracker, const tracking::Snapshot* sample);

// A bridge that keeps nothing.
class NoEfbBridge final : public EfbBridge {
 public:
  NoEfbBridge(ClientSource client, BookingSource booking) : client_(std::move(client)), booking_(std::move(booking)) {}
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
