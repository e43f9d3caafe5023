/*
 * Shows the tracked flight in the chat client's status by sending JSON frames over a local Unix
 * socket. show turns a booking and phase into an Activity and leaves it in Share as the wanted
 * one; a sender thread, started by the first activity, compares it with the one last sent,
 * connects when needed and sends. show and clear change only fields under the mutex and wake the
 * sender; the channel and the send times are the sender's own. close comes last: no sender starts
 * after it.
 */
#include "acars/panel/discord_status.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#include "acars/base/lang.hpp"
#include "acars/common/bytes.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::panel {

namespace fs = std::filesystem;

namespace {

// The socket's send and receive time-out.
constexpr int kStatusSocketTimeoutS = 5;
// How long close waits for the sender.
constexpr double kStatusCloseWaitS = 2.0;

// Goes by the Unicode category. The plain blank is not printable here, being a space separator,
// nor is the zero-width joiner U+200D, a format character.
bool status_printable(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

// "taxi out" -> "Taxi Out": a letter after a non-letter raised, every other letter lowered.
std::string status_title(std::string_view phase) {
  // Only ASCII letters change; digits and the bytes of other characters count as non-letters, so
  // 2nd becomes 2Nd. activity looks the result up with base::t, so other casing here means another
  // key.
  std::string out;
  bool after_letter = false;
  for (const char c : phase) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (lower && !after_letter)
      out += static_cast<char>(c - 'a' + 'A');
    else if (upper && after_letter)
      out += static_cast<char>(c - 'A' + 'a');
    else
      out += c;
    after_letter = lower || upper;
  }
  return out;
}

// A new random version-4 identifier as 32 lower-case hex digits.
std::string status_nonce() {
  std::string bytes = random_bytes(16);
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3f) | 0x80);
  return hex_encode(bytes);
}

// The chat client's channel on a Unix stream socket.
class SocketStatusChannel final : public StatusChannel {
 public:
  explicit SocketStatusChannel(UniqueFd fd) : fd_(std::move(fd)) {}

  void send(std::uint32_t opcode, const Json& body) override {
    const std::string bytes = status_frame(opcode, body);
    std::size_t done = 0;
    while (done < bytes.size()) {
      // The socket may take part of the frame, hence the loop. Without MSG_NOSIGNAL a write to a
      // closed channel would raise SIGPIPE, which by default ends the program.
      const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw ConnectionFailure("Discord's channel took no more: " +
                                std::string(std::strerror(errno)));
      done += static_cast<std::size_t>(n);
    }
  }

  std::pair<std::uint32_t, Json> read() override {
    std::string frame(8, '\0');
    read_exactly(frame.data(), frame.size());
    // Refuses a body too big from the head alone.
    (void)status_answer(frame);
    const auto length = get_le<std::uint32_t>(
        std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()), 4);
    // The length was held to kStatusReadLimit above, so the buffer grows to 65544 bytes at most.
    frame.resize(8 + std::size_t{length});
    read_exactly(frame.data() + 8, length);
    // All 8 + length bytes are there, so the result is never empty; a body that is not JSON still
    // throws.
    StatusAnswer answer = *status_answer(frame);
    return {answer.opcode, std::move(answer.body)};
  }

 private:
  void read_exactly(void* to, std::size_t size) {
    auto* p = static_cast<char*>(to);
    std::size_t done = 0;
    // An empty body asks for 0 bytes and skips the loop; a recv of 0 bytes would look like a
    // closed connection.
    while (done < size) {
      const ssize_t n = ::recv(fd_.get(), p + done, size - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) throw ConnectionFailure("Discord closed the connection");
      if (n < 0)
        throw ConnectionFailure("Discord's channel failed: " + std::string(std::strerror(errno)));
      done += static_cast<std::size_t>(n);
    }
  }

  UniqueFd fd_;
};

// A socket of this user at `path`, connected to a program of this user; nothing when there is
// none to try.
std::unique_ptr<StatusChannel> open_status_socket(const fs::path& path) {
  struct stat st {};
  // Another user's socket could read the pilot's flight or answer in the client's name.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
    return nullptr;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The closing zero byte must fit as well: with Linux's 108 bytes the longest path has 107.
  if (text.size() >= sizeof(addr.sun_path)) return nullptr;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return nullptr;
  // Set before the handshake, so a client that accepts and stays silent fails a read after 5 s
  // instead of holding the sender.
  timeval tv{};
  tv.tv_sec = kStatusSocketTimeoutS;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return nullptr;
  // The socket file may be ours while another user's program listens on it.
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
      peer_size != sizeof peer || peer.uid != ::geteuid())
    return nullptr;
  return std::make_unique<SocketStatusChannel>(std::move(fd));
}

}  // namespace

std::optional<StatusAnswer> status_answer(std::string_view bytes) {
  if (bytes.size() < 8) return std::nullopt;
  const std::span head(reinterpret_cast<const std::uint8_t*>(bytes.data()), 8);
  const auto opcode = get_le<std::uint32_t>(head, 0);
  const auto length = get_le<std::uint32_t>(head, 4);
  if (length > kStatusReadLimit) throw BadValue("reply too big");
  if (bytes.size() - 8 < length) return std::nullopt;
  const std::string_view body = bytes.substr(8, length);
  StatusAnswer out{opcode, Json::object(), 8 + std::size_t{length}};
  if (strip(body).empty()) return out;
  Json parsed = parse_json(body);
  if (parsed.is_object()) out.body = std::move(parsed);
  return out;
}

// ---------------------------------------------------------------- the activity

Json Activity::json() const {
  Json out = Json::object();
  out["details"] = details;
  out["state"] = state;
  out["type"] = 0;
  if (start_s) out["timestamps"] = Json{{"start", *start_s}};
  return out;
}

std::string status_text(std::string_view text, std::size_t max_chars) {
  const std::string valid = utf8_replace_invalid(text);
  std::string out;
  // A run of blanks is remembered here and written only before the next printable character, so
  // blanks at the ends are dropped: blank, A, tab, blank, B, blank gives A B.
  bool blank = false;
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t cp = utf8_next(valid, pos);
    if (cp == U' ' || !status_printable(cp)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    utf8_append(out, cp);
  }
  return utf8_cut(out, max_chars);
}

// The route appears only when both airports are known. Each part is cut on its own, so one long
// value cannot crowd out another: details reaches at most 20 + 3 + 8 + 3 + 8 = 42 characters and
// state 40 + 3 + 12 = 55.
std::optional<Activity> activity(const tracking::Booking& booking, std::string_view phase,
                                 std::optional<double> start_wall_s) {
  const std::string number = status_text(booking.flight_number().value_or(""), 20);
  if (number.empty()) return std::nullopt;
  const auto icao = [](const std::optional<tracking::BookedAirport>& airport) {
    return status_text(airport ? airport->icao.value_or("") : "", 8);
  };
  const std::string from = icao(booking.departure());
  const std::string to = icao(booking.arrival());
  Activity out;
  out.details = status_text(
      from.empty() || to.empty() ? number : number + " · " + from + " → " + to, kStatusMaxText);
  std::string state =
      status_text(phase.empty() ? base::t("Getting ready") : base::t(status_title(phase)), 40);
  const std::string type =
      status_text(booking.aircraft() ? booking.aircraft()->type.value_or("") : "", 12);
  if (!type.empty()) state += " · " + type;
  out.state = status_text(state, kStatusMaxText);
  if (start_wall_s && std::isfinite(*start_wall_s))
    out.start_s = static_cast<std::int64_t>(std::floor(*start_wall_s));
  return out;
}

// The head counts bytes, not characters, in 32 bits. Opcode 2 with the text {} gives 02 00 00 00
// 02 00 00 00 before it.
std::string status_frame(std::uint32_t opcode, const Json& body) {
  const std::string text = to_text(body);
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw BadValue("frame too big");
  std::vector<std::uint8_t> head;
  put_le(head, opcode);
  put_le(head, static_cast<std::uint32_t>(text.size()));
  return std::string(head.begin(), head.end()) + text;
}

// ---------------------------------------------------------------- finding the client

std::vector<fs::path> status_socket_paths() {
  std::vector<std::string> bases;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') bases.emplace_back(value);
  }
  bases.emplace_back("/tmp");
  std::vector<std::string> seen;
  std::vector<fs::path> out;
  for (const std::string& base : bases) {
    if (std::find(seen.begin(), seen.end(), base) != seen.end()) continue;
    seen.push_back(base);
    for (const fs::path& folder : {fs::path(base), fs::path(base) / "app/com.discordapp.Discord",
                                   fs::path(base) / "snap.discord"})
      for (int i = 0; i < 10; ++i) out.push_back(folder / ("discord-ipc-" + std::to_string(i)));
  }
  return out;
}

std::unique_ptr<StatusChannel> connect_status(const std::string& app_id,
                                              const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) {
    std::unique_ptr<StatusChannel> channel = open_status_socket(path);
    if (!channel) continue;
    // A time-out, a broken reply or an answer other than READY costs only this path; a stale
    // socket must not hide a working client further down.
    try {
      channel->send(kOpHandshake, Json{{"v", 1}, {"client_id", app_id}});
      const auto [opcode, body] = channel->read();
      if (opcode == kOpFrame && get_string(body, "evt", "") == "READY") return channel;
    } catch (const std::exception&) {
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- the presence

struct DiscordPresence::Share {
  std::shared_ptr<Clock> clock;
  StatusConnect connect;
  // Wakes the sender's turn; the second one cuts its wait for the gap short on close.
  Waker wake;
  StopFlag closing_wake;
  StopFlag ended;

  // Under mu: what show, clear and close set.
  std::mutex mu;
  std::optional<Activity> wanted;
  bool closing = false;
  bool started = false;
  std::optional<tracking::BookingId> start_id;
  std::optional<double> start_wall;

  // The sender's alone (and close's once the sender has ended).
  std::unique_ptr<StatusChannel> channel;
  // What the client last took; empty at first and after a failure. With nothing wanted it is then
  // equal to wanted, so no connection is made just to clear.
  std::optional<Activity> sent;
  double last_send = -std::numeric_limits<double>::infinity();
  double last_attempt = -std::numeric_limits<double>::infinity();

  // wake and closing_wake take the member clock, as c has been moved from; clock must stay
  // declared before them.
  Share(std::shared_ptr<Clock> c, StatusConnect open)
      : clock(std::move(c)), connect(std::move(open)), wake(clock), closing_wake(clock) {}

  std::optional<Activity> wanted_now() {
    std::lock_guard lock(mu);
    return wanted;
  }

  // Sends the wanted activity when it is not the one sent; a failure waits for the next turn.
  void step() {
    // Read again, since run may have waited up to 5 s after its own look; the latest activity is
    // sent.
    const std::optional<Activity> want = wanted_now();
    if (want == sent) return;
    if (!channel) {
      if (!want) {
        sent.reset();
        return;
      }
      const double now = clock->monotonic();
      // Failed attempts count too: after one at 100 s, turns before 130 s stop here and leave want
      // unsent for a later turn.
      if (now - last_attempt < kStatusRetryS) return;
      last_attempt = now;
      try {
        channel = connect();
      } catch (const std::exception&) {
        channel.reset();
      }
      if (!channel) return;
    }
    try {
      const Json body{{"cmd", "SET_ACTIVITY"},
                      {"nonce", status_nonce()},
                      {"args", {{"pid", ::getpid()}, {"activity", want ? want->json() : Json()}}}};
      channel->send(kOpFrame, body);
      // The reply's content is not used, but left unread it would be taken for the answer to the
      // next command.
      channel->read();
    } catch (const std::exception&) {
      // The channel may have broken off inside a frame, so it is dropped. With sent forgotten, a
      // wanted activity goes out again on the next one.
      close_channel();
      sent.reset();
      return;
    }
    sent = want;
    last_send = clock->monotonic();
  }

  void close_channel() {
    std::unique_ptr<StatusChannel> open = std::move(channel);
    if (!open) return;
    try {
      open->send(kOpClose, Json::object());
    } catch (const std::exception&) {
    }
  }

  void run() {
    for (;;) {
      // Wakes on a change or after 5 s, which gives failed sends their next turn. The flag is
      // cleared before wanted is read, so a change made after the read sets it again.
      wake.wait_for(kStatusGapS);
      wake.clear();
      std::optional<Activity> want;
      bool closing_now = false;
      {
        std::lock_guard lock(mu);
        want = wanted;
        closing_now = closing;
      }
      if (want != sent) {
        // Keeps the gap: 2 s after the last send, wait is 3 s. On closing it is skipped, so that
        // the clearing frame goes out at once.
        if (!closing_now) {
          const double wait = kStatusGapS - (clock->monotonic() - last_send);
          if (wait > 0) closing_wake.wait_for(std::min(wait, kStatusGapS));
        }
        step();
      }
      if (closing_now) {
        close_channel();
        return;
      }
    }
  }
};

std::optional<std::string> presence_app_id(const std::optional<base::AppSettings>& record) {
  const char* value = std::getenv(kAppIdEnv);
  const std::string over = value ? value : "";
  // Takes 1 to 32 digits; other content, such as 12a, is passed over for the record's identifier.
  if (!over.empty() && over.size() <= 32 &&
      std::all_of(over.begin(), over.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return over;
  return record ? record->discord_app_id() : std::nullopt;
}

DiscordPresence::DiscordPresence(StatusSettings settings, StatusSettingsChange change,
                                 const Options& options)
    : settings_(std::move(settings)), change_(std::move(change)), app_id_(options.app_id) {
  std::shared_ptr<Clock> clock = options.clock ? options.clock : SystemClock::shared();
  StatusConnect connect = options.connect;
  // Copies what it needs instead of holding this, because a detached sender may call it after the
  // presence is gone. settings is therefore called on the sender's thread as well as the caller's.
  if (!connect)
    connect = [app_id = app_id_, settings = settings_]() -> std::unique_ptr<StatusChannel> {
      std::optional<std::string> id =
          app_id.empty() ? presence_app_id(settings ? settings() : std::nullopt) : app_id;
      if (!id) return nullptr;
      return connect_status(*id, status_socket_paths());
    };
  share_ = std::make_shared<Share>(std::move(clock), std::move(connect));
}

// Without it the jthread would join on destruction with no limit of time.
DiscordPresence::~DiscordPresence() { close(); }

bool DiscordPresence::on() const {
  const std::optional<base::AppSettings> record = settings_ ? settings_() : std::nullopt;
  return record && record->discord_status();
}

bool DiscordPresence::offered() const {
  if (!app_id_.empty()) return true;
  return presence_app_id(settings_ ? settings_() : std::nullopt).has_value();
}

// Switching on shows nothing until the next show. Switching off also returns false, so that result
// does not tell signed out from off.
bool DiscordPresence::change(bool on) {
  const bool signed_in = change_ && change_([on](base::AppSettings& record) {
                           return record.set_discord_status(on) && record.key().has_value();
                         });
  if (!signed_in) return false;
  if (!on) clear();
  return on;
}

void DiscordPresence::show(const Json& booking_record, const std::string& phase) {
  if (!on() || !offered()) return clear();
  const tracking::Booking booking(booking_record);
  std::optional<double> start;
  {
    std::lock_guard lock(share_->mu);
    // One start time serves all phases of a booking; another booking, or a clear in between, takes
    // a new one.
    if (!share_->start_id || *share_->start_id != booking.id() || !share_->start_wall) {
      share_->start_id = booking.id();
      share_->start_wall = share_->clock->wall();
    }
    start = share_->start_wall;
  }
  std::optional<Activity> want = activity(booking, phase, start);
  {
    std::lock_guard lock(share_->mu);
    if (want == share_->wanted) return;
    share_->wanted = std::move(want);
    // Marked under the mutex, so two calls cannot start two senders, and none starts once close
    // has begun.
    if (!share_->started && !share_->closing) {
      share_->started = true;
      sender_ = start_thread("acars-discord", [share = share_] {
        struct Ended {
          StopFlag& flag;
          ~Ended() { flag.set(); }
        } ended{share->ended};
        share->run();
      });
    }
  }
  share_->wake.set();
}

void DiscordPresence::clear() {
  bool woke = false;
  {
    std::lock_guard lock(share_->mu);
    share_->start_id.reset();
    share_->start_wall.reset();
    if (share_->wanted) {
      share_->wanted.reset();
      woke = true;
    }
  }
  if (woke) share_->wake.set();
}

// clear comes before closing is set, so the sender's last turn takes the status down first. wake
// ends its wait for a turn, closing_wake its wait for the gap.
void DiscordPresence::close() {
  clear();
  bool started = false;
  {
    std::lock_guard lock(share_->mu);
    share_->closing = true;
    started = share_->started;
  }
  share_->wake.set();
  share_->closing_wake.set();
  if (!started) return share_->close_channel();
  if (!sender_.joinable()) return;
  if (share_->ended.wait_for(kStatusCloseWaitS)) {
    sender_.join();
    share_->close_channel();
  } else {
    // The sender may still be in a socket call. It holds its own reference to Share, so it can end
    // later, and the channel stays with it.
    sender_.detach();
  }
}

std::shared_ptr<DiscordStatus> build_presence(StatusSettings settings,
                                              StatusSettingsChange change) {
  return std::make_shared<DiscordPresence>(std::move(settings), std::move(change),
                                           DiscordPresence::Options{});
}

}  // namespace acars::panel
