// The chat-service presence: its texts, its frames, finding the client and the sender's pace,
// against the stand-in chat client of tools/chat_peer.
#include "acars/panel/discord_status.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "acars/base/lang.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/regex.hpp"
#include "acars/tracking/booking.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/chat_peer/chat_peer.hpp"

namespace acars::panel {
namespace {

namespace fs = std::filesystem;
using tools::ChatPeer;

Json status_booking(Json extra = Json::object()) {
  Json b{{"id", 41},
         {"flight_number", "NVA 123"},
         {"departure", {{"icao", "EGLL"}}},
         {"arrival", {{"icao", "LFPG"}}},
         {"aircraft", {{"type", "A320"}}}};
  for (auto& [key, value] : extra.items()) b[key] = value;
  return b;
}

TEST(StatusText, OnlyPrintableTextOnOneLine) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"NVA\t123\n", 20, "NVA 123"},
           {"  a \u00a0 b\u2028c\u200dd  ", 20, "a b c d"},  // separators and a format character
           {"\x1b[2Jgone\x7f", 20, "[2Jgone"},
           {"\xff\xfe"
            "bad",
            20, "\ufffd\ufffdbad"},
           {"ÄÖÜ→ab", 4, "ÄÖÜ→"},
           {"123456789012345678901234567890", 20, "12345678901234567890"},
           {"", 20, ""},
       })
    EXPECT_EQ(status_text(c.in, c.max), c.out) << c.in;
}

TEST(StatusActivity, TheFlightItsRouteAndItsPhase) {
  struct Case {
    Json extra;
    std::string phase;
    std::string details;
    std::string state;
  };
  for (const Case& c : std::vector<Case>{
           {Json::object(), "taxi out", "NVA 123 · EGLL → LFPG", "Taxi Out · A320"},
           {Json::object(), "", "NVA 123 · EGLL → LFPG", "Getting ready · A320"},
           {{{"arrival", Json::object()}}, "climb", "NVA 123", "Climb · A320"},
           {{{"aircraft", {{"type", ""}}}}, "cruise", "NVA 123 · EGLL → LFPG", "Cruise"},
           {{{"flight_number", "NVA\t12\n3"}}, "climb", "NVA 12 3 · EGLL → LFPG", "Climb · A320"},
           {{{"flight_number", std::string(30, '7')}},
            "climb",
            std::string(20, '7') + " · EGLL → LFPG",
            "Climb · A320"},
       }) {
    const std::optional<Activity> a =
        activity(tracking::Booking(status_booking(c.extra)), c.phase, 1.7e9 + 0.9);
    ASSERT_TRUE(a) << c.extra;
    EXPECT_EQ(a->details, c.details);
    EXPECT_EQ(a->state, c.state);
    EXPECT_EQ(a->start_s, 1700000000);
  }
  EXPECT_EQ(activity(tracking::Booking(status_booking({{"flight_number", " \t "}})), "climb", {}),
            std::nullopt);
  EXPECT_EQ(activity(tracking::Booking(Json::object()), "climb", {}), std::nullopt);

  const Activity plain = *activity(tracking::Booking(status_booking()), "climb", std::nullopt);
  EXPECT_EQ(
      to_text(plain.json()),
      R"({"details": "NVA 123 \u00b7 EGLL \u2192 LFPG", "state": "Climb \u00b7 A320", "type": 0})");

  base::use("de");
  const std::optional<Activity> german =
      activity(tracking::Booking(status_booking()), "taxi out", std::nullopt);
  base::use("en");
  EXPECT_EQ(german->state, "Rollen zum Start · A320");
}

TEST(StatusFrame, OpcodeAndLengthLittleEndianThenTheBody) {
  EXPECT_EQ(status_frame(kOpHandshake, Json{{"v", 1}, {"client_id", "42"}}),
            std::string("\x00\x00\x00\x00\x1b\x00\x00\x00", 8) + R"({"v": 1, "client_id": "42"})");
  EXPECT_EQ(status_frame(kOpClose, Json::object()),
            std::string("\x02\x00\x00\x00\x02\x00\x00\x00{}", 10));
}

TEST(StatusSockets, TheBaseFoldersInTheirOrderEachOnce) {
  acars::test::EnvVar runtime("XDG_RUNTIME_DIR", "/run/user/7");
  acars::test::EnvVar tmpdir("TMPDIR", "/var/tmp");
  acars::test::EnvVar tmp("TMP", "");
  acars::test::EnvVar temp("TEMP", "/run/user/7");
  const std::vector<fs::path> paths = status_socket_paths();
  ASSERT_EQ(paths.size(), 90u) << "three bases, three folders each, ten sockets each";
  EXPECT_EQ(paths[0], "/run/user/7/discord-ipc-0");
  EXPECT_EQ(paths[9], "/run/user/7/discord-ipc-9");
  EXPECT_EQ(paths[10], "/run/user/7/app/com.discordapp.Discord/discord-ipc-0");
  EXPECT_EQ(paths[20], "/run/user/7/snap.discord/discord-ipc-0");
  EXPECT_EQ(paths[30], "/var/tmp/discord-ipc-0");
  EXPECT_EQ(paths[60], "/tmp/discord-ipc-0");
  EXPECT_EQ(paths[89], "/tmp/snap.discord/discord-ipc-9");
}

// A short folder for sockets: a socket's path has at most 107 bytes.
class StatusClient : public ::testing::Test {
 protected:
  acars::test::TempDir dir_{"efb-ipc", "/tmp"};
};

TEST_F(StatusClient, TheFirstClientThatAnswersReady) {
  const fs::path app = dir_.path() / "app/com.discordapp.Discord";
  fs::create_directories(app);
  ChatPeer busy(dir_.path() / "discord-ipc-0");
  busy.answer_handshake_with("ERROR");
  ChatPeer ready(app / "discord-ipc-0");
  std::unique_ptr<StatusChannel> channel = connect_status(
      "1234",
      {dir_.path() / "discord-ipc-missing", dir_.path() / "discord-ipc-0", app / "discord-ipc-0"});
  ASSERT_TRUE(channel);
  ASSERT_EQ(busy.connections(), 1) << "it was asked and passed over";
  ASSERT_TRUE(ready.wait_for_frames(kOpHandshake, 1, 5));
  EXPECT_EQ(ready.frames()[0].body, (Json{{"v", 1}, {"client_id", "1234"}}));
}

TEST_F(StatusClient, AnotherUsersSocketIsNotTried) {
  ChatPeer peer(dir_.path() / "discord-ipc-0");
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a socket to another user";
  ASSERT_EQ(::chown(peer.path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(connect_status("1234", {peer.path()}), nullptr);
  EXPECT_EQ(peer.connections(), 0);
  ASSERT_EQ(::chown(peer.path().c_str(), ::geteuid(), ::getegid()), 0);
  EXPECT_NE(connect_status("1234", {peer.path()}), nullptr);
}

// A chat client in a child process that listens on a socket file this user made, as the user
// `uid`, and answers the handshake with READY.
class ForeignListener {
 public:
  ForeignListener(const fs::path& path, uid_t uid) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.string().size() + 1);
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("bind failed");
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
    const std::string answer = status_frame(kOpFrame, Json{{"cmd", "DISPATCH"}, {"evt", "READY"}});
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls here: the test process has other threads.
      ::close(ready[0]);
      if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
      // A listening socket's peer is whoever called listen.
      if (::listen(sock.get(), 4) != 0) ::_exit(4);
      (void)!::write(ready[1], "x", 1);
      for (;;) {
        const int conn = ::accept(sock.get(), nullptr, nullptr);
        if (conn < 0) ::_exit(5);
        char head[256];
        if (::read(conn, head, sizeof head) > 0) (void)!::write(conn, answer.data(), answer.size());
        while (::read(conn, head, sizeof head) > 0) {
        }
        ::close(conn);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!listening) throw std::runtime_error("the listener did not start");
  }
  ~ForeignListener() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

 private:
  pid_t pid_ = -1;
};

TEST_F(StatusClient, OnlyAClientOfThisUserIsTalkedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user";
  struct Case {
    uid_t uid;
    bool taken;
  };
  for (const Case& c : {Case{65534, false}, Case{::geteuid(), true}}) {
    const fs::path path = dir_.path() / "discord-ipc-0";
    fs::remove(path);
    ForeignListener client(path, c.uid);
    // The file is this user's either way.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid());
    EXPECT_EQ(connect_status("1234", {path}) != nullptr, c.taken) << c.uid;
  }
}

TEST_F(StatusClient, AnAnswerOfMoreThan64KibIsRefused) {
  ChatPeer peer(dir_.path() / "discord-ipc-0");
  peer.pad_answer_to(kStatusReadLimit);
  EXPECT_NE(connect_status("1", {peer.path()}), nullptr);
  peer.pad_answer_to(kStatusReadLimit + 1);
  EXPECT_EQ(connect_status("1", {peer.path()}), nullptr);
}

// The settings record as the controller's store holds it: a getter and a change that saves.
struct StatusSettingsStub {
  std::mutex mu;
  std::optional<base::AppSettings> record;
  int saves = 0;
  StatusSettings getter() {
    return [this] {
      std::lock_guard lock(mu);
      return record;
    };
  }
  StatusSettingsChange change() {
    return [this](const std::function<bool(base::AppSettings&)>& fn) {
      std::lock_guard lock(mu);
      if (!record) return false;
      if (fn(*record)) ++saves;
      return true;
    };
  }
  void set_on(bool on) {
    std::lock_guard lock(mu);
    record->set_discord_status(on);
  }
};

std::vector<ChatPeer::Frame> activity_frames(const ChatPeer& peer) {
  std::vector<ChatPeer::Frame> out;
  for (const auto& f : peer.frames())
    if (f.opcode == kOpFrame) out.push_back(f);
  return out;
}

const Json& sent_activity(const ChatPeer::Frame& frame) { return frame.body["args"]["activity"]; }

TEST_F(StatusClient, TenPhasesWithinFiveSecondsAreTwoSendsAndCloseClearsThenCloses) {
  ChatPeer peer(dir_.path() / "discord-ipc-0");
  StatusSettingsStub settings;
  settings.record = base::AppSettings::signed_in("https://crew.example", "key");
  settings.set_on(true);
  DiscordPresence presence(settings.getter(), settings.change(),
                           {"1234", [&] { return connect_status("1234", {peer.path()}); }, {}});
  const char* phases[] = {"boarding", "pushback", "taxi out", "takeoff", "climb",
                          "cruise",   "descent",  "approach", "final",   "landed"};
  for (const char* phase : phases) {
    presence.show(status_booking(), phase);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(peer.wait_for_frames(kOpFrame, 2, 8));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<ChatPeer::Frame> sent = activity_frames(peer);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[1].at_s - sent[0].at_s, kStatusGapS - 0.05);
  EXPECT_EQ(sent_activity(sent[1])["state"], "Landed · A320") << "the latest phase wins";
  EXPECT_EQ(peer.frames()[0].opcode, kOpHandshake);
  for (const auto& f : sent) {
    EXPECT_EQ(f.body["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(f.body["args"]["pid"], ::getpid());
    const std::string nonce = f.body["nonce"];
    EXPECT_TRUE(Regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}").fullmatch(nonce).has_value())
        << nonce;
  }
  EXPECT_NE(sent[0].body["nonce"], sent[1].body["nonce"]);

  const auto t0 = std::chrono::steady_clock::now();
  presence.close();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.5);
  ASSERT_TRUE(peer.wait_for_frames(kOpClose, 1, 3));
  const std::vector<ChatPeer::Frame> all = peer.frames();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[3].opcode, kOpFrame);
  EXPECT_TRUE(sent_activity(all[3]).is_null()) << "the status cleared first";
  EXPECT_EQ(all[4].opcode, kOpClose);
  EXPECT_EQ(all[4].body, Json::object());
}

TEST_F(StatusClient, TheIdentifierIsASettingTheEnvironmentOverridesAndWithoutOneNothingIsOffered) {
  acars::test::EnvVar runtime("XDG_RUNTIME_DIR", dir_.path().string());
  ChatPeer peer(dir_.path() / "discord-ipc-0");
  struct Case {
    const char* name;
    Json setting;
    std::optional<std::string> env;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"neither", nullptr, std::nullopt, std::nullopt},
      {"a setting that is no number", "12ab", std::nullopt, std::nullopt},
      {"an override that is no number", nullptr, "x1", std::nullopt},
      {"the setting", "1234", std::nullopt, "1234"},
      {"the override", nullptr, "98765", "98765"},
      {"the override over the setting", "1234", "98765", "98765"},
  };
  for (const Case& c : cases) {
    acars::test::EnvVar over(kAppIdEnv, c.env);
    StatusSettingsStub settings;
    Json record{{"url", "https://crew.example"}, {"key", "key"}, {"discord_status", true}};
    if (!c.setting.is_null()) record["discord_app_id"] = c.setting;
    settings.record = base::AppSettings(record);
    const std::size_t before = peer.frames().size();
    std::shared_ptr<DiscordStatus> presence = build_presence(settings.getter(), settings.change());
    EXPECT_EQ(presence->offered(), c.sent.has_value()) << c.name;
    presence->show(status_booking(), "cruise");
    if (c.sent) {
      ASSERT_TRUE(peer.wait_for_frames(kOpFrame, before / 2 + 1, 5)) << c.name;
      const std::vector<ChatPeer::Frame> frames = peer.frames();
      ASSERT_GT(frames.size(), before + 1) << c.name;
      EXPECT_EQ(frames[before].body, (Json{{"v", 1}, {"client_id", *c.sent}})) << c.name;
      EXPECT_EQ(sent_activity(frames[before + 1])["details"], "NVA 123 · EGLL → LFPG") << c.name;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(peer.frames().size(), before) << c.name << ": nothing is sent";
    }
    presence->close();
    // Closing clears the status and closes the channel: the next case starts after both.
    if (c.sent) {
      ASSERT_TRUE(peer.wait_for_frames(kOpClose, before / 4 + 1, 5)) << c.name;
    }
  }
}

TEST_F(StatusClient, WithoutAClientAConnectionIsTriedEveryThirtySecondsAtMost) {
  auto clock = std::make_shared<FakeClock>();
  StatusSettingsStub settings;
  settings.record = base::AppSettings::signed_in("https://crew.example", "key");
  settings.set_on(true);
  std::mutex mu;
  std::vector<double> attempts;
  DiscordPresence presence(settings.getter(), settings.change(),
                           {"1",
                            [&]() -> std::unique_ptr<StatusChannel> {
                              std::lock_guard lock(mu);
                              attempts.push_back(clock->monotonic());
                              return nullptr;
                            },
                            clock});
  presence.show(status_booking(), "climb");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (attempts.size() >= 4) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  presence.close();
  std::lock_guard lock(mu);
  for (std::size_t i = 1; i < attempts.size(); ++i)
    EXPECT_GE(attempts[i] - attempts[i - 1], kStatusRetryS) << i;
}

TEST_F(StatusClient, SwitchedOffItClearsAndAClearedFlightStartsAgain) {
  ChatPeer peer(dir_.path() / "discord-ipc-0");
  auto clock = std::make_shared<FakeClock>(1000.0, 1.7e9);
  StatusSettingsStub settings;
  settings.record = base::AppSettings::signed_in("https://crew.example", "key");
  settings.set_on(true);
  DiscordPresence presence(settings.getter(), settings.change(),
                           {"1", [&] { return connect_status("1", {peer.path()}); }, clock});
  presence.show(status_booking(), "climb");
  ASSERT_TRUE(peer.wait_for_frames(kOpFrame, 1, 5));
  EXPECT_EQ(sent_activity(activity_frames(peer)[0])["timestamps"]["start"], 1700000000);

  // The same booking after a clear: a new start time.
  presence.clear();
  ASSERT_TRUE(peer.wait_for_frames(kOpFrame, 2, 5));
  EXPECT_TRUE(sent_activity(activity_frames(peer)[1]).is_null());
  const double later = clock->wall();
  ASSERT_GT(later, 1.7e9 + 1) << "the sender's waits moved the clock on";
  presence.show(status_booking(), "climb");
  ASSERT_TRUE(peer.wait_for_frames(kOpFrame, 3, 5));
  EXPECT_GE(sent_activity(activity_frames(peer)[2])["timestamps"]["start"].get<std::int64_t>(),
            static_cast<std::int64_t>(later));

  // Off: show clears what was shown.
  settings.set_on(false);
  presence.show(status_booking(), "cruise");
  ASSERT_TRUE(peer.wait_for_frames(kOpFrame, 4, 5));
  EXPECT_TRUE(sent_activity(activity_frames(peer)[3]).is_null());
  presence.close();
  EXPECT_EQ(activity_frames(peer).size(), 4u) << "nothing more to clear at the close";
}

TEST(StatusChange, OnlyWithASignInAndOffRemovesTheKey) {
  StatusSettingsStub settings;
  int opened = 0;
  DiscordPresence presence(settings.getter(), settings.change(),
                           {"1",
                            [&]() -> std::unique_ptr<StatusChannel> {
                              ++opened;
                              return nullptr;
                            },
                            std::make_shared<FakeClock>()});
  EXPECT_FALSE(presence.change(true)) << "signed out";
  EXPECT_FALSE(presence.on());
  presence.show(status_booking(), "climb");

  settings.record = base::AppSettings::signed_in("https://crew.example", "key");
  EXPECT_TRUE(presence.change(true));
  EXPECT_TRUE(presence.on());
  EXPECT_EQ(settings.record->json()["discord_status"], true);
  EXPECT_TRUE(presence.change(true));
  EXPECT_EQ(settings.saves, 1) << "an unchanged record is not saved again";
  EXPECT_FALSE(presence.change(false));
  EXPECT_FALSE(settings.record->json().contains("discord_status"));
  EXPECT_EQ(settings.saves, 2);
  presence.close();
  EXPECT_EQ(opened, 0) << "never shown while off";
}

}  // namespace
}  // namespace acars::panel
