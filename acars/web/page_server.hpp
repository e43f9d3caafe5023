#pragma once
// The web window's page server on 127.0.0.1: the files of one folder, HTTP/1.0, one thread
// per request, read-only.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/panel/local_http.hpp"

namespace acars::web {

// The largest page file served.
inline constexpr std::size_t kPageFileMaxBytes = 16 * 1024 * 1024;

// The file below the folder that a request's path (its query cut off) names, percent-decoded;
// "/" is index.html. Nothing for a path that could leave the folder: no empty, "." or ".."
// segments, no hidden names, no backslash, colon or NUL.
std::optional<std::filesystem::path> page_file(std::string_view path);

// The answer to one request for the files of `folder` served at `port`: GET only, a `Host` of
// this computer at that port (so a page of another site cannot read these through a name of
// its own that leads here), "/" as index.html, nothing outside the folder (no "." or ".."
// segments, no hidden names, no link leading out).
panel::Answer page_answer(const std::filesystem::path& folder, const panel::Request& request,
                          int port);

class PageServer {
 public:
  // Binds 127.0.0.1 at `port` (0: one the system picks); a port that cannot be bound leaves
  // the server stopped with `error` set.
  PageServer(std::filesystem::path folder, int port);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The bound port while the server runs.
  std::optional<int> port() const noexcept { return port_; }
  std::string error() const { return error_; }
  // The address of a page file, such as "index.html".
  std::string url(std::string_view file) const;
  // Stops accepting; requests in progress finish on their own threads.
  void close();

 private:
  std::unique_ptr<panel::LocalListener> listener_;
  std::optional<int> port_;
  std::string error_;
};

// A page server on the first of `ports` that is free when it binds, kept for as long as the
// server runs; when none is, the stopped server of the first with its reason.
std::unique_ptr<PageServer> open_page_server(const std::filesystem::path& folder,
                                             const std::vector<int>& ports);

}  // namespace acars::web
