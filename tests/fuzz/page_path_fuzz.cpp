// Outside request paths through the page server's path rule: a path it takes names a file that
// stays in the folder, whatever the decoding made of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "acars/web/page_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto file = acars::web::page_file(path);
  if (!file) return 0;
  if (file->empty() || file->is_absolute() || file->has_root_name() || file->has_root_directory())
    __builtin_trap();
  for (const fs::path& part : *file) {
    const std::string name = part.string();
    if (name.empty() || name.front() == '.' ||
        name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
      __builtin_trap();
  }
  const fs::path folder = "/srv/page";
  const fs::path joined = (folder / *file).lexically_normal();
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), joined.begin(), joined.end());
  if (end != folder.end() || joined == folder) __builtin_trap();
  return 0;
}
