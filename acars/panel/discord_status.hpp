#pragma once
// The chat-service presence: the tracked flight in the pilot's chat status, sent to the chat
// client on this computer over its local channel (a Unix socket here). One sender thread owns
// the channel; nothing of it ever reaches tracking.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "acars/base/settings.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"

namespace acars::tracking {
class Booking;
}

namespace acars::panel {

// The seam the controller holds.
class DiscordStatus {
 public:
  virtual ~DiscordStatus() = default;
  // The presence for a booking (or nothing) in a phase, when the pilot has it switched on.
  virtual void show(const Json& booking, const std::string& phase) = 0;
  virtual void clear() = 0;
  // Clears, then ends its thread (waiting at most 2 s).
  virtual void close() = 0;
  // Whether the pilot has it switched on.
  virtual bool on() const { return false; }
  // Whether the presence can be shown at all (an application identifier is set); the windows
  // offer its switch only then.
  virtual bool offered() const { return false; }
  // Switches it on or off; false while signed out (nothing changes), else the new state.
  virtual bool change(bool) { return false; }
};

class NoDiscordStatus final : public DiscordStatus {
 public:
  void show(const Json&, const std::string&) override {}
  void clear() override {}
  void close() override {}
};

// Longest text of a status line.
inline constexpr std::size_t kStatusMaxText = 128;
// Least time between two status sends; also the sender's wake period.
inline constexpr double kStatusGapS = 5.0;
// Least time between two connection attempts.
inline constexpr double kStatusRetryS = 30.0;
// Largest answer body accepted, in bytes.
inline constexpr std::uint32_t kStatusReadLimit = 65536;
// Frame opcodes of the channel.
inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpFrame = 1;
inline constexpr std::uint32_t kOpClose = 2;

// What the status shows.
struct Activity {
  std::string details;
  std::string state;
  // Whole seconds since 1970 at which the flight was first shown.
  std::optional<std::int64_t> start_s;
  // The wire form.
  Json json() const;
  friend bool operator==(const Activity&, const Activity&) = default;
};

// An outside text made fit for a status line: every character that is not printable (the
// control, format, private-use, unassigned and separator characters, but the plain blank)
// becomes a blank, runs of blanks fold into one, the ends are trimmed, and the text is cut
// to `max_chars` characters.
std::string status_text(std::string_view text, std::size_t max_chars);

// The activity of a booking in a phase (empty: not yet known) since `start_wall_s`; nothing
// when the booking has no flight number.
std::optional<Activity> activity(const tracking::Booking& booking, std::string_view phase,
                                 std::optional<double> start_wall_s);

// One frame: the opcode and the body's length (32 bits, little-endian each), then the body.
std::string status_frame(std::uint32_t opcode, const Json& body);

// One frame read from the chat client.
struct StatusAnswer {
  std::uint32_t opcode = 0;
  // The body as a record: {} when empty or not an object.
  Json body;
  // The frame's bytes: the 8 of its head and its body.
  std::size_t size = 0;
};

// The frame at the start of `bytes`; nothing while it is not all there. BadValue for a body
// over kStatusReadLimit, known from the head alone, or one that is not JSON.
std::optional<StatusAnswer> status_answer(std::string_view bytes);

// An open channel to the chat client. Both members throw on failure: ConnectionFailure when
// the channel breaks or closes, BadValue for an answer too big or not JSON.
class StatusChannel {
 public:
  virtual ~StatusChannel() = default;
  virtual void send(std::uint32_t opcode, const Json& body) = 0;
  // One frame: its opcode and its body (an empty body or one that is no object reads as {}).
  virtual std::pair<std::uint32_t, Json> read() = 0;
};

// Where the chat client listens, in the order of trying: for each base folder, once, of
// XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP (when set and not empty) and /tmp, the folder itself and
// its app/com.discordapp.Discord and snap.discord folders, each with discord-ipc-0 to -9.
std::vector<std::filesystem::path> status_socket_paths();

// Opens the first of `paths` that answers the handshake for `app_id` with READY; nothing when
// none does. A path that is missing, not a socket or not this user's is skipped.
std::unique_ptr<StatusChannel> connect_status(const std::string& app_id,
                                              const std::vector<std::filesystem::path>& paths);

// The environment variable whose identifier wins over the settings'.
inline constexpr const char* kAppIdEnv = "NORVANE_DISCORD_APP_ID";
// The application identifier with the chat service: NORVANE_DISCORD_APP_ID when it holds
// decimal digits, else the record's `discord_app_id`; nothing when neither has one.
std::optional<std::string> presence_app_id(const std::optional<base::AppSettings>& record);

// The current settings record (nothing while signed out), and a change through its setters
// that saves when the function says so (false while signed out).
using StatusSettings = std::function<std::optional<base::AppSettings>()>;
using StatusSettingsChange = std::function<bool(const std::function<bool(base::AppSettings&)>& fn)>;
using StatusConnect = std::function<std::unique_ptr<StatusChannel>()>;

// The presence over the chat client's channel, sent by the thread `acars-discord`: at most
// one status every 5 s, the latest wanted winning; a connection tried at most every 30 s.
class DiscordPresence final : public DiscordStatus {
 public:
  struct Options {
    // The application's identifier with the chat service (decimal digits); empty: the one
    // presence_app_id gives for the current settings, read at each connection.
    std::string app_id;
    // Opens the channel; empty: connect_status over status_socket_paths().
    StatusConnect connect;
    // Empty: the system's clocks.
    std::shared_ptr<Clock> clock;
  };

  DiscordPresence(StatusSettings settings, StatusSettingsChange change, const Options& options);
  ~DiscordPresence() override;
  DiscordPresence(const DiscordPresence&) = delete;
  DiscordPresence& operator=(const DiscordPresence&) = delete;

  // Never blocks: it builds the activity, compares it and wakes the sender.
  void show(const Json& booking, const std::string& phase) override;
  void clear() override;
  void close() override;
  bool on() const override;
  bool offered() const override;
  bool change(bool on) override;

  struct Share;

 private:
  StatusSettings settings_;
  StatusSettingsChange change_;
  std::string app_id_;
  std::shared_ptr<Share> share_;
  std::jthread sender_;
};

// The presence of the program: a DiscordPresence whose identifier is presence_app_id's; it
// shows nothing, and is not offered, while no identifier is set.
std::shared_ptr<DiscordStatus> build_presence(StatusSettings settings, StatusSettingsChange change);

}  // namespace acars::panel
