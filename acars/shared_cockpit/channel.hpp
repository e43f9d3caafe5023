#pragma once
// The self-reconnecting relay channel: a fresh address (and ticket) before every
// attempt, back-off after failures, a bounded inbox and outbox, pings, and the
// threads cockpit-link and cockpit-link-send. Both threads hold their own share of
// the channel's state, so closing never waits for them and never frees what they use.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/shared_cockpit/websocket.hpp"

namespace acars::cockpit {

inline constexpr double kPingEvery = 15.0;
inline constexpr double kMaxWait = 30.0;
inline constexpr std::size_t kInboxMax = 2000;
inline constexpr std::size_t kOutboxMax = 500;
inline constexpr std::size_t kDetailMax = 200;

// One inbox entry: a received message text, or a change of the connection state.
struct ChannelEntry {
  enum class Kind { kText = 1, kState = 2 };
  Kind kind = Kind::kText;
  // The message text, or the state: "connected" or "waiting".
  std::string text;
  // Why the channel waits (at most 200 characters); empty for "connected".
  std::string detail;
  bool operator==(const ChannelEntry&) const = default;
};

class Channel {
 public:
  // The address of the next attempt; it fetches a new ticket, so it blocks and may throw.
  using GetUrl = std::function<std::string()>;
  // Opens a connection to an address; may throw.
  using Connect = std::function<std::shared_ptr<Connection>(const std::string& url)>;

  // `connect` defaults to a Socket trusting `trust`; `clock` defaults to the system clock
  // (a FakeClock makes the back-off sleeps advance it instead).
  Channel(GetUrl get_url, Connect connect = {}, std::shared_ptr<Clock> clock = {},
          std::shared_ptr<const crewcentre::Tls> trust = {});
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // Closes.
  ~Channel();

  // Starts the thread cockpit-link (once).
  void start();
  // Queues a text while connected; dropped while waiting or when the outbox is full.
  // Never blocks.
  void send(std::string text);
  // Takes every inbox entry, oldest first. Never blocks.
  std::vector<ChannelEntry> drain();
  bool connected() const;
  // Asks the threads to end; a back-off sleep ends at once, a pump within about a second.
  void close();
  // Whether the channel's threads have ended (after close).
  bool finished() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  GetUrl get_url_;
  Connect connect_;
  bool started_ = false;
};

}  // namespace acars::cockpit
