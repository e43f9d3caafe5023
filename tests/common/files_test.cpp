#include "acars/common/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void TearDown() override { test_hooks::set_write_fn(nullptr); }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every entry of the folder (a leftover temporary shows up here).
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  acars::test::TempDir tmp_{"acars-files"};
  fs::path dir_ = tmp_.path();
};

TEST_F(Files, AtomicWriteCreatesAndReplaces) {
  auto p = dir_ / "config.json";
  atomic_write(p, "first");
  EXPECT_EQ(slurp(p), "first");
  atomic_write(p, std::string("sec\0ond", 7), {.owner_only = false, .sync = false});
  EXPECT_EQ(slurp(p), std::string("sec\0ond", 7));
  atomic_write(p, "");
  EXPECT_EQ(slurp(p), "");
  std::string big(3 << 20, 'x');
  atomic_write(p, big);
  EXPECT_EQ(slurp(p), big);
  EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});
}

TEST_F(Files, ModesFollowOwnerOnly) {
  mode_t old = ::umask(022);
  const std::pair<bool, mode_t> cases[] = {{true, 0600}, {false, 0644}};
  for (const auto& [owner_only, want] : cases) {
    auto p = dir_ / (owner_only ? "secret" : "plain");
    atomic_write(p, "x", {.owner_only = owner_only});
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, want) << p;
  }
  ::umask(old);
}

TEST_F(Files, TemporaryIsOwnerOnlyFromItsFirstByte) {
  auto p = dir_ / "key";
  mode_t seen = 0;
  test_hooks::set_write_fn([&](int fd, const void* data, std::size_t size) {
    struct stat st {};
    ::fstat(fd, &st);
    seen = st.st_mode & 0777;
    return ::write(fd, data, size);
  });
  atomic_write(p, "secret", {.owner_only = true});
  EXPECT_EQ(seen, 0600u);
}

TEST_F(Files, WriteFailureKeepsTheOldFileAndRemovesTheTemporary) {
  auto p = dir_ / "config.json";
  atomic_write(p, "old");
  struct Case {
    int err;
    int partial_bytes;  // bytes accepted before the failure
  };
  for (const Case c : {Case{ENOSPC, 0}, Case{ENOSPC, 3}, Case{EIO, 1}, Case{EDQUOT, 0}}) {
    int calls = 0;
    test_hooks::set_write_fn([&](int fd, const void* data, std::size_t size) -> ssize_t {
      if (calls++ == 0 && c.partial_bytes > 0)
        return ::write(fd, data, std::min<std::size_t>(size, c.partial_bytes));
      errno = c.err;
      return -1;
    });
    try {
      atomic_write(p, "new contents");
      ADD_FAILURE() << "no error for " << c.err;
    } catch (const SystemFailure& e) {
      EXPECT_EQ(e.code(), c.err);
      EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
    }
    EXPECT_EQ(slurp(p), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});
  }
}

TEST_F(Files, ShortAndInterruptedWritesAreRetried) {
  auto p = dir_ / "f";
  int calls = 0;
  test_hooks::set_write_fn([&](int fd, const void* data, std::size_t size) -> ssize_t {
    if (++calls % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, std::min<std::size_t>(size, 2));
  });
  atomic_write(p, "0123456789");
  EXPECT_EQ(slurp(p), "0123456789");
  EXPECT_GT(calls, 5);
}

TEST_F(Files, RenameAndCreateFailuresSurfaceErrno) {
  fs::create_directory(dir_ / "target-is-dir");
  fs::create_directory(dir_ / "target-is-dir" / "inner");
  try {
    atomic_write(dir_ / "target-is-dir", "x");
    ADD_FAILURE();
  } catch (const SystemFailure& e) {
    EXPECT_TRUE(e.code() == EISDIR || e.code() == ENOTEMPTY || e.code() == EEXIST) << e.code();
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"target-is-dir"});
  try {
    atomic_write(dir_ / "missing" / "f", "x");
    ADD_FAILURE();
  } catch (const SystemFailure& e) {
    EXPECT_EQ(e.code(), ENOENT);
    // The program's own words: what was tried on which path, the system's text, its number.
    const std::string text = e.what();
    EXPECT_NE(text.find("'" + (dir_ / "missing").string()), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(": No such file or directory (error 2)")) << text;
  }
}

TEST_F(Files, ConcurrentWritersNeverMixContents) {
  auto p = dir_ / "shared.json";
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 20; ++i)
        atomic_write(p, std::string(4096, static_cast<char>('a' + w)), {.sync = false});
    });
  }
  for (auto& t : writers) t.join();
  std::string got = slurp(p);
  ASSERT_EQ(got.size(), 4096u);
  EXPECT_EQ(got, std::string(4096, got[0]));
  EXPECT_EQ(entries(), std::vector<std::string>{"shared.json"});
}

TEST_F(Files, ReadBounded) {
  auto p = dir_ / "data";
  atomic_write(p, "0123456789");
  EXPECT_EQ(read_bounded(p, 10), "0123456789");
  EXPECT_EQ(read_bounded(p, 100), "0123456789");
  try {
    read_bounded(p, 9);
    ADD_FAILURE();
  } catch (const SystemFailure& e) {
    EXPECT_EQ(e.code(), EFBIG);
  }
  EXPECT_FALSE(read_bounded(dir_ / "nothing", 10).has_value());
  try {
    read_bounded(dir_, 10);
    ADD_FAILURE();
  } catch (const SystemFailure& e) {
    EXPECT_EQ(e.code(), EISDIR);
  }
  // A file that reports no size is still bounded while reading.
  EXPECT_THROW(read_bounded("/proc/self/maps", 16), SystemFailure);
  EXPECT_EQ(read_text(p), "0123456789");
  try {
    read_text(dir_ / "nothing");
    ADD_FAILURE();
  } catch (const SystemFailure& e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
}

TEST_F(Files, ReadBoundedTakesOnlyRegularFilesAndNeverWaits) {
  const fs::path fifo = dir_ / "config.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {fifo, fs::path("/dev/null")}) {
    SCOPED_TRACE(p.string());
    auto reading = std::async(std::launch::async, [p]() -> std::optional<int> {
      try {
        (void)read_bounded(p, 1 << 20);
        return std::nullopt;
      } catch (const SystemFailure& e) {
        return e.code();
      }
    });
    if (reading.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      // Its open waits for a writer: be one, so that the test ends.
      const UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      ADD_FAILURE() << "the read waited on the FIFO";
    }
    EXPECT_EQ(reading.get(), std::optional<int>(EINVAL));
  }
}

TEST_F(Files, DescriptorsAreNotLeaked) {
  auto count_fds = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  int before = count_fds();
  auto p = dir_ / "f";
  for (int i = 0; i < 20; ++i) {
    atomic_write(p, "x");
    (void)read_bounded(p, 10);
    EXPECT_THROW(read_bounded(p, 0), SystemFailure);
  }
  test_hooks::set_write_fn([](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  });
  EXPECT_THROW(atomic_write(p, "y"), SystemFailure);
  EXPECT_EQ(count_fds(), before);
}

}  // namespace
}  // namespace acars
