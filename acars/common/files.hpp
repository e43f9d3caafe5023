#pragma once
// Crash-safe file writes and bounded reads; every descriptor is close-on-exec.
#include <sys/types.h>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace acars {

// How atomic_write creates and settles the file.
struct AtomicWriteOptions {
  // Mode 0600 from the first byte when true, else 0644 (both less the umask).
  bool owner_only = false;
  // fsync the file before the rename and the folder after it.
  bool sync = true;
};

// Writes `bytes` to a temporary file beside `path` (created exclusively), then renames it
// over `path`; on any failure the temporary is removed, `path` is left as it was and
// SystemFailure is thrown with the errno (e.g. ENOSPC).
void atomic_write(const std::filesystem::path& path, std::string_view bytes,
                  const AtomicWriteOptions& opts = {});

// Deletes the temporary files that interrupted atomic writes of `path` left beside it;
// every failure is ignored.
void remove_write_leftovers(const std::filesystem::path& path) noexcept;

// Creates `folder` and its missing parents, each made here with mode 0700; an existing
// `folder` that others may enter is narrowed to 0700. Throws SystemFailure.
void create_private_folder(const std::filesystem::path& folder);

// The whole file when it holds at most `max_bytes`; nullopt when it does not exist;
// throws SystemFailure for a larger file (EFBIG), for anything but a regular file (EISDIR for a
// folder, EINVAL for a FIFO, socket or device; never waiting on one) or any other failure.
std::optional<std::string> read_bounded(const std::filesystem::path& path, std::size_t max_bytes);
// The whole file as bytes (at most `max_bytes`); throws SystemFailure when missing (ENOENT),
// too large (EFBIG) or unreadable.
std::string read_text(const std::filesystem::path& path,
                      std::size_t max_bytes = std::size_t{64} << 20);

namespace test_hooks {
// The write(2) used by atomic_write; tests swap it in to inject failures (empty = ::write).
using WriteFn = std::function<ssize_t(int fd, const void* data, std::size_t size)>;
void set_write_fn(WriteFn fn);
}  // namespace test_hooks

}  // namespace acars
