#include "acars/common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"

namespace acars {

namespace {

std::mutex g_write_mu;
test_hooks::WriteFn g_write_fn;

ssize_t do_write(int fd, const void* data, std::size_t size) {
  test_hooks::WriteFn fn;
  {
    std::lock_guard lock(g_write_mu);
    fn = g_write_fn;
  }
  return fn ? fn(fd, data, size) : ::write(fd, data, size);
}

[[noreturn]] void throw_os(const std::string& what, const std::filesystem::path& path, int code) {
  throw SystemFailure(system_text(what + " '" + path.string() + "'", code), code);
}

constexpr std::string_view kTempMark = ".tmp-";

std::string temp_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%d-%u-%08llx", kTempMark.data(), static_cast<int>(::getpid()),
                ++counter, static_cast<unsigned long long>(rng() & 0xffffffffULL));
  return buf;
}

}  // namespace

void remove_write_leftovers(const std::filesystem::path& path) noexcept {
  try {
    const std::string prefix = path.filename().string() + std::string(kTempMark);
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    for (std::filesystem::directory_iterator
             it(path.parent_path().empty() ? "." : path.parent_path(), ec),
         end;
         !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
    }
    for (const auto& p : found) ::unlink(p.c_str());
  } catch (...) {
  }
}

void create_private_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw_os("cannot create folder", folder, ENOTDIR);
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
      throw_os("cannot protect", folder, errno);
    return;
  }
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    struct stat pst {};
    if (::stat(parent.c_str(), &pst) != 0) create_private_folder(parent);
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw_os("cannot create folder", folder, errno);
}

void test_hooks::set_write_fn(WriteFn fn) {
  std::lock_guard lock(g_write_mu);
  g_write_fn = std::move(fn);
}

void atomic_write(const std::filesystem::path& path, std::string_view bytes,
                  const AtomicWriteOptions& opts) {
  const mode_t mode = opts.owner_only ? 0600 : 0644;
  std::filesystem::path tmp;
  UniqueFd f;
  for (int attempt = 0; attempt < 16 && !f; ++attempt) {
    tmp = path;
    tmp += temp_suffix();
    f.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!f && errno != EEXIST) throw_os("cannot create", tmp, errno);
  }
  if (!f) throw_os("cannot create", tmp, EEXIST);

  auto fail = [&](const char* what, int code) {
    f.reset();
    ::unlink(tmp.c_str());
    throw_os(what, path, code);
  };

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = do_write(f.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno);
    }
    if (n == 0) fail("cannot write", EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (opts.sync && ::fsync(f.get()) != 0) fail("cannot sync", errno);
  // close can report a delayed write error (network file systems).
  if (f.close() != 0 && errno != EINTR) fail("cannot close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot replace", errno);
  if (opts.sync) {
    // The rename is only durable once the folder is synced; a folder that cannot be
    // synced (some file systems refuse) leaves the new file in place all the same.
    auto dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
  }
}

std::optional<std::string> read_bounded(const std::filesystem::path& path, std::size_t max_bytes) {
  // Without O_NONBLOCK the open of a FIFO would wait for a writer that may never come.
  const UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!f) {
    if (errno == ENOENT) return std::nullopt;
    throw_os("cannot open", path, errno);
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) throw_os("cannot stat", path, errno);
  if (S_ISDIR(st.st_mode)) throw_os("cannot read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw_os("not a regular file", path, EINVAL);
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw_os("too large", path, EFBIG);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  // The size is checked again while reading: the file may grow, or report no size (/proc).
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os("cannot read", path, errno);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) throw_os("too large", path, EFBIG);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string read_text(const std::filesystem::path& path, std::size_t max_bytes) {
  auto data = read_bounded(path, max_bytes);
  if (!data) throw_os("cannot open", path, ENOENT);
  return std::move(*data);
}

}  // namespace acars
