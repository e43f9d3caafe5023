/*
 * Checks logging and crash reporting at two levels. In-process tests write through a rotating log
 * or call the crash-record functions directly, then read back what landed in the log folder.
 * Faults that would kill the test runner happen in a separate probe program. Its mode argument
 * picks how it ends, and a second probe run on the same folder in "pending" mode plays the next
 * start. The log, the native dump and the crash record in that folder are the state handed from
 * one run to the next, so the order of the runs matters.
 */
#include "acars/base/diagnostics.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "acars/base/app.hpp"
#include "acars/base/machine.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/process.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "base_fixture.hpp"

namespace acars::base {
namespace {

using test::BaseEnv;
namespace fs = std::filesystem;

// Runs the probe program to its end on the given log folder and returns its exit code and output.
// The 60-second limit stops a hung probe from blocking the suite.
ProcessResult probe(const std::string& mode, const fs::path& logs) {
  ProcessSpec spec;
  spec.argv = {acars::base::test::base_probe(), mode, logs.string()};
  spec.timeout_s = 60;
  // The probe's own crash must reach our handler, not the sanitizer's report.
  spec.env_add["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:detect_leaks=0";
  return run_process(spec);
}

class Diagnostics : public BaseEnv {
 protected:
  void SetUp() override {
    BaseEnv::SetUp();
    logs_ = root_ / "logs";
    fs::create_directories(logs_);
  }
  fs::path logs_;
};

// The info level set here is what discards debug lines. Tests pass a small max_bytes to force
// rotation after a few lines.
std::shared_ptr<spdlog::logger> file_logger(const fs::path& path,
                                            std::uint64_t max_bytes = kLogBytes) {
  auto sink = std::make_shared<RotatingLogSink>(path, max_bytes, kLogFiles);
  auto log = std::make_shared<spdlog::logger>("test", sink);
  log->set_formatter(make_log_formatter());
  log->set_level(spdlog::level::info);
  return log;
}

TEST_F(Diagnostics, LineLayoutHasTimeLevelThreadAndMessage) {
  const fs::path path = logs_ / kLogName;
  auto log = file_logger(path);
  log->info("plain note");
  log->warn("über");
  log->debug("dropped");
  auto th = start_thread("acars-dispatch", [&] { log->error("from a worker"); });
  th.join();
  log->critical("last");
  // The trailing newline is stripped first, since otherwise split would give an empty fifth entry.
  // Five calls are made, but the debug one is below the logger's level, which leaves four lines.
  const auto lines = split(std::string(rstrip(read(path))), "\n");
  ASSERT_EQ(lines.size(), 4u) << read(path);
  const Regex layout(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (INFO|WARNING|ERROR|CRITICAL) ([^:]+): (.*))");
  const std::vector<std::tuple<std::string, std::string, std::string>> expect = {
      {"INFO", "MainThread", "plain note"},
      {"WARNING", "MainThread", "über"},
      {"ERROR", "acars-dispatch", "from a worker"},
      {"CRITICAL", "MainThread", "last"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto m = layout.fullmatch(lines[i]);
    ASSERT_TRUE(m) << lines[i];
    EXPECT_EQ(m->group(1), std::get<0>(expect[i]));
    EXPECT_EQ(m->group(2), std::get<1>(expect[i]));
    EXPECT_EQ(m->group(3), std::get<2>(expect[i]));
  }
}

TEST_F(Diagnostics, SecretsNeverReachTheFile) {
  const fs::path path = logs_ / kLogName;
  auto log = file_logger(path);
  log->info("GET /api with Authorization: Bearer sk-live-1234 and password=hunter2");
  log->info(R"(body {"email": "a@b.example", "password": "pw 1", "key": "abc"})");
  const std::string text = read(path);
  for (const char* secret : {"sk-live-1234", "hunter2", "pw 1", "\"abc\""}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  // The scheme word stays and the credential after it is replaced, so a reader can still see which
  // kind of authorization was sent.
  EXPECT_NE(text.find("Bearer <hidden>"), std::string::npos);
}

TEST_F(Diagnostics, RotationKeepsThreeBackups) {
  const fs::path path = logs_ / kLogName;
  auto log = file_logger(path);
  const std::string filler(1000, 'x');
  // About 4.5 MiB of lines: four rotations, so one backup has already been dropped.
  for (int i = 0; i < 4700; ++i) log->info("{} {}", i, filler);
  for (const char* name : {"app.log", "app.log.1", "app.log.2", "app.log.3"}) {
    ASSERT_TRUE(fs::exists(logs_ / name)) << name;
    // Strictly below the limit: rotation has to happen before the line that would overflow the
    // file, not after it.
    EXPECT_LT(fs::file_size(logs_ / name), kLogBytes) << name;
  }
  EXPECT_FALSE(fs::exists(logs_ / "app.log.4"));
  // A line here takes at most 1047 bytes: 41 of prefix, 4 of counter, a space, 1000 of filler and
  // a newline. A backup closed because the next line did not fit is therefore less than 1100 bytes
  // short of the limit.
  EXPECT_GT(fs::file_size(logs_ / "app.log.1"), kLogBytes - 1100);
  // Newest backup first: the last line of app.log.1 comes right before the first of app.log.
  const auto first_now = std::stoi(split(read(path), "\n")[0].substr(
      std::string("0000-00-00 00:00:00,000 INFO MainThread: ").size()));
  const auto backup = split(std::string(rstrip(read(logs_ / "app.log.1"))), "\n");
  const auto last_backup = std::stoi(
      backup.back().substr(std::string("0000-00-00 00:00:00,000 INFO MainThread: ").size()));
  EXPECT_EQ(last_backup + 1, first_now);
}

TEST_F(Diagnostics, LogTailTakesTheMissingLinesFromTheBackup) {
  // The current log has 151 lines, 150 numbered ones plus the unterminated token line. The default
  // tail of 200 needs 200 - 151 = 49 more, which are old 451 to old 499 at indexes 0 to 48, so new
  // 0 sits at index 49.
  std::string older, newer;
  for (int i = 0; i < 500; ++i) older += "old " + std::to_string(i) + "\n";
  for (int i = 0; i < 150; ++i) newer += "new " + std::to_string(i) + "\n";
  write(logs_ / "app.log.1", older);
  write(logs_ / "app.log", newer + "token=abc /home/someone/x");
  const auto lines = split(log_tail(logs_), "\n");
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.front(), "old 451");
  EXPECT_EQ(lines[48], "old 499");
  EXPECT_EQ(lines[49], "new 0");
  EXPECT_EQ(lines.back(), "token=<hidden> /home/…/x");
  EXPECT_EQ(log_tail(logs_, 2), "new 149\ntoken=<hidden> /home/…/x");
  // The third argument caps the length in characters, not bytes. The difference matters because
  // the "…" put into masked paths is one character but three bytes in UTF-8.
  EXPECT_EQ(utf8_length(log_tail(logs_, 200, 30)), 30u);
  // A folder that doesn't exist gives an empty tail, not an exception.
  EXPECT_EQ(log_tail(root_ / "none"), "");
}

TEST_F(Diagnostics, CrashRecordKeepPendingClear) {
  EXPECT_FALSE(pending_crash(logs_));
  CrashReport r = build("Failure: boom ü", "trace", "xplane");
  keep_crash(logs_, r);
  const std::string text = read(logs_ / kCrashName);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
  EXPECT_NE(text.find("\\u00fc"), std::string::npos) << "non-ASCII escaped";
  const auto back = pending_crash(logs_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->error, r.error);
  ASSERT_TRUE(back->kept_at);
  // The time is in seconds since the Unix epoch, where 1.7e9 falls in November 2023. A value
  // counted from process start would fail here.
  EXPECT_GT(*back->kept_at, 1.7e9);
  clear_crash(logs_);
  EXPECT_FALSE(fs::exists(logs_ / kCrashName));
  // Clearing a second time, with the file already gone, must not throw.
  clear_crash(logs_);
  // Unusable records count as no crash: cut-off JSON, an array where an object is needed, an empty
  // error, and a missing error.
  for (const char* bad : {"{", "[]", R"({"error": ""})", R"({"traceback": "x"})"}) {
    write(logs_ / kCrashName, bad);
    EXPECT_FALSE(pending_crash(logs_)) << bad;
  }
}

TEST_F(Diagnostics, NativeDumpBecomesAPendingNativeRecord) {
  // The blank lines and indent in front check that the error is taken from the first line with
  // text, trimmed. The user name in the path has to be masked on the way.
  std::string dump = "\n\n  Fatal fault: Segmentation fault (signal 11) in /home/bob/acars\n";
  // Two thousand frames make the dump long enough that the traceback has to be shortened, which
  // leaves the "characters left out" marker.
  for (int i = 0; i < 2000; ++i) dump += "frame " + std::to_string(i) + " in libsomething.so\n";
  write(logs_ / kNativeName, dump);
  const auto r = native_crash(logs_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->native);
  EXPECT_EQ(r->error, "Fatal fault: Segmentation fault (signal 11) in /home/…/acars");
  EXPECT_EQ(
      r->traceback.rfind(
          "Norvane ACARS " + std::string(kAppVersion) + " build " + std::string(kBuild) + "\n", 0),
      0u);
  EXPECT_NE(r->traceback.find(" characters left out ...]"), std::string::npos);
  EXPECT_EQ(r->sim, "");
  // Reading the dump also stores it as the pending record, so it can be found again without the
  // dump.
  const auto kept = pending_crash(logs_);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->native);
  // A dump holding nothing but whitespace counts as no crash.
  write(logs_ / kNativeName, "  \n ");
  EXPECT_FALSE(native_crash(logs_));
}

TEST_F(Diagnostics, SegfaultLeavesARecordTheNextStartOffers) {
  const auto crashed = probe("crash", logs_);
  // A negative exit code is the signal that ended the process. Getting -11 shows that the handler
  // writes its dump and still lets the fault kill the program.
  EXPECT_EQ(crashed.exit_code, -11) << crashed.stderr_data;
  const std::string dump = read(logs_ / kNativeName);
  EXPECT_EQ(dump.rfind("Fatal fault: Segmentation fault (signal 11)", 0), 0u) << dump;
  EXPECT_NE(dump.find("MainThread"), std::string::npos) << dump;
  // The line logged just before the fault is already on disk, so log lines can't sit in a buffer
  // that a crash would lose.
  EXPECT_NE(read(logs_ / kLogName).find("INFO MainThread: about to fail"), std::string::npos);

  const auto next = probe("pending", logs_);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_data;
  const Json record = Json::parse(next.stdout_data);
  EXPECT_EQ(record["native"], true);
  EXPECT_EQ(record["error"].get<std::string>().rfind("Fatal fault: Segmentation fault", 0), 0u);
  EXPECT_EQ(read(logs_ / kNativeName), "") << "a normal run leaves an empty dump";
  // The record outlives the run that printed it, because it stays until clear_crash removes it.
  const auto kept = pending_crash(logs_);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->native);
}

TEST_F(Diagnostics, EveryFileInTheUserFolderIsOwnerOnly) {
  const fs::path user = root_ / "user";
  const fs::path logs = user / "logs";
  const auto r = probe("throw-main", logs);  // the log, the dump and a crash record
  ASSERT_EQ(r.exit_code, 1) << r.stderr_data;
  ASSERT_TRUE(fs::exists(logs / kCrashName));
  {
    // Each line takes 70 bytes, so five of them need 350 and overflow the 200-byte limit. That
    // brings a rotated backup into the permission check.
    auto log = file_logger(logs / kLogName, 200);
    for (int i = 0; i < 5; ++i) log->info("line {} of a log that rotates", i);
  }
  ASSERT_TRUE(fs::exists(logs / "app.log.1"));
  keep_crash(logs, build("Failure: again", "trace", ""));
  // Called for its side effect, which is creating the machine id file in the user folder.
  fingerprint(user);
  ASSERT_TRUE(fs::exists(user / kMachineIdName));
  for (const fs::path& folder : {user, logs})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700)) << folder;
  for (const auto& e : fs::recursive_directory_iterator(user)) {
    if (e.is_regular_file()) {
      // Masking with perms::all leaves the nine read, write and execute bits, so a setgid bit
      // inherited from a parent folder can't fail the comparison.
      EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms(0600)) << e.path();
    }
  }
}

TEST_F(Diagnostics, AbortIsDumpedToo) {
  const auto r = probe("abort", logs_);
  EXPECT_EQ(r.exit_code, -6);
  EXPECT_EQ(read(logs_ / kNativeName).rfind("Fatal fault: Aborted (signal 6)", 0), 0u);
}

// Dump text left by a run that ends normally is moved into the log as a warning and the dump is
// emptied. The next start then finds nothing to offer and prints "none".
TEST_F(Diagnostics, CaughtFaultOfANormalRunIsNotACrash) {
  const auto r = probe("survive", logs_);
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_EQ(read(logs_ / kNativeName), "");
  EXPECT_NE(read(logs_ / kLogName)
                .find("WARNING MainThread: Caught and survived during this run, not a crash:\n"
                      "Fatal fault: handled elsewhere"),
            std::string::npos)
      << read(logs_ / kLogName);
  const auto next = probe("pending", logs_);
  EXPECT_EQ(next.stdout_data, "none\n");
}

TEST_F(Diagnostics, ErrorEscapingMainIsKeptForTheNextStart) {
  const auto r = probe("throw-main", logs_);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stderr_data.find("std::runtime_error: the main body failed"), std::string::npos)
      << r.stderr_data;
  // The log entry still shows the start of the address, while the stored record below has it
  // replaced by <email>.
  EXPECT_NE(read(logs_ / kLogName)
                .find("CRITICAL MainThread: ACARS stopped on an error\nstd::runtime_error: the "
                      "main body failed for alice@"),
            std::string::npos)
      << read(logs_ / kLogName);
  const auto next = probe("pending", logs_);
  ASSERT_EQ(next.exit_code, 0);
  const Json record = Json::parse(next.stdout_data);
  EXPECT_EQ(record["error"], "std::runtime_error: the main body failed for <email>");
  EXPECT_EQ(record["sim"], "");
  // For an escaped C++ error the key is left out altogether, not written as false.
  EXPECT_FALSE(record.contains("native"));
}

TEST_F(Diagnostics, ThreadErrorGoesToTheCallbackUnlessThePageWentAway) {
  std::vector<std::pair<std::string, std::string>> got;
  // The callback records its arguments before throwing, so the test sees the call and also proves
  // that thread_error swallows the exception.
  set_error_callback([&](const std::string& thread, std::exception_ptr, const std::string& trace) {
    got.emplace_back(thread, trace);
    throw std::runtime_error("the callback failing never reaches the thread");
  });
  // Returning true marks the error as a vanished page, and thread_error then drops it. Of the
  // three errors below, the ConnectionFailure is the one missing from the result.
  set_page_gone_test([](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const ConnectionFailure&) {
      return true;
    } catch (...) {
      return false;
    }
  });
  thread_error("acars-refresh", std::make_exception_ptr(BadValue("bad")));
  thread_error("", std::make_exception_ptr(MissingKey("k")));
  thread_error("window", std::make_exception_ptr(ConnectionFailure("page gone")));
  // Both hooks outlive this test unless emptied, and the callback refers to the local vector, so
  // leaving it set would give later tests a dangling reference.
  set_error_callback({});
  set_page_gone_test({});
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"acars-refresh", "BadValue: bad"}, {"", "MissingKey: k"}}));
}

// A normal return value passes through unchanged, and an exception becomes 1.
TEST_F(Diagnostics, RunMainTurnsAnEscapedErrorIntoExitCodeOne) {
  EXPECT_EQ(run_main([] { return 7; }), 7);
  EXPECT_EQ(run_main([]() -> int { throw Failure("x"); }), 1);
}

}  // namespace
}  // namespace acars::base
