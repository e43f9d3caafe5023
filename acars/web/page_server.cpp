/*
 * Answers HTTP requests from this computer with the files of one folder. The listener passes each
 * connection to page_serve, which gets an answer from page_answer, writes it and ends the sending
 * side. page_answer checks the method, the host and the path before it touches the disk. The
 * folder's limits are kept twice: page_file judges the text of the path, and page_answer compares
 * the resolved locations to catch links. open_page_server picks the port by trying to bind each
 * candidate.
 */
#include "acars/web/page_server.hpp"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/files.hpp"

namespace acars::web {

namespace fs = std::filesystem;

namespace {

struct PageType {
  std::string_view ext;
  std::string_view type;
};
// Extensions match exactly, so ".PNG" falls through to the general type. Keep the count equal to
// the rows: a spare empty row would match files without an extension and give them an empty type.
constexpr std::array<PageType, 10> kPageTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff2", "font/woff2"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".pmtiles", "application/octet-stream"},
    {".ico", "image/x-icon"},
}};

std::string_view page_type(const fs::path& file) {
  const std::string ext = file.extension().string();
  for (const PageType& t : kPageTypes)
    if (t.ext == ext) return t.type;
  return "application/octet-stream";
}

// The value of one hex digit, such as 11 for 'b' or 'B', and -1 for other characters.
int page_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void page_serve(const fs::path& folder, int port, const panel::Arrival& arrival) {
  const int fd = arrival.conn.get();
  panel::set_timeouts(fd, panel::kSocketTimeoutS);
  // Without a parsed request there is still an answer: 431 when it was too big, else 400.
  const panel::Answer answer = arrival.request ? page_answer(folder, *arrival.request, port)
                                               : panel::error_answer(arrival.too_big ? 431 : 400);
  panel::write_all(fd, panel::answer_bytes(answer));
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

// Decoding comes before splitting, so an encoded slash separates and "%2e%2e" is refused just like
// "..".
std::optional<fs::path> page_file(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // Two characters must follow the percent sign: "/a%4" has length 4 with the sign at 2, and 2 +
    // 2 >= 4 refuses it; "/a%41" passes and gives "/aA".
    if (i + 2 >= path.size()) return std::nullopt;
    const int hi = page_hex(path[i + 1]);
    const int lo = page_hex(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Decoded only once: "%252e" becomes the literal text "%2e".
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (decoded == "/") return fs::path("index.html");
  fs::path out;
  std::size_t start = 1;
  // The <= gives a trailing slash its own empty part: in "/fonts/" start reaches 7, the length,
  // and the path is refused.
  while (start <= decoded.size()) {
    const std::size_t end = std::min(decoded.find('/', start), decoded.size());
    const std::string_view part = std::string_view(decoded).substr(start, end - start);
    // Hidden names, "." and ".." are refused alike, and so are separators of other systems.
    if (part.empty() || part.front() == '.' ||
        part.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos)
      return std::nullopt;
    out /= fs::path(std::string(part));
    start = end + 1;
  }
  return out;
}

panel::Answer page_answer(const fs::path& folder, const panel::Request& request, int port) {
  if (request.method != "GET") return panel::error_answer(501);
  if (!panel::host_ok(request.header("host").value_or(""), port)) return panel::error_answer(403);
  const auto relative = page_file(request.path());
  if (!relative) return panel::error_answer(404);
  std::error_code ec;
  // The root is resolved too; otherwise a folder reached through a link would never match its
  // resolved files.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return panel::error_answer(404);
  const fs::path file = fs::canonical(root / *relative, ec);
  if (ec) return panel::error_answer(404);
  // A link inside the folder may not lead out of it.
  const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  // Compared by path component, not by character, so "webui-old" does not pass for "webui". The
  // file lies inside only when the root's components are used up.
  if (end != root.end()) return panel::error_answer(404);
  std::optional<std::string> body;
  try {
    body = read_bounded(file, kPageFileMaxBytes);
  } catch (const SystemFailure&) {
    return panel::error_answer(404);
  }
  if (!body) return panel::error_answer(404);
  panel::Answer a;
  // The type follows the resolved file, so a link gets its target's type. With "no-cache" a
  // browser may store the file but must ask again before using it.
  a.headers = {{"Content-Type", std::string(page_type(file))}, {"Cache-Control", "no-cache"}};
  a.body = std::move(*body);
  return a;
}

// The handler exists before the port is known, so both share an atomic that gets the real port
// after binding.
PageServer::PageServer(fs::path folder, int port) {
  // Port 0 is known once bound; until then no client knows where to ask.
  auto bound = std::make_shared<std::atomic<int>>(port);
  auto opened =
      panel::LocalListener::open("127.0.0.1", port, "web-pages", "web-page",
                                 [folder = std::move(folder), bound](panel::Arrival arrival) {
                                   page_serve(folder, bound->load(), arrival);
                                 });
  // A failed bind does not throw: listener_ and port_ stay empty, and an empty port() is how
  // callers notice.
  if (auto* failure = std::get_if<panel::LocalListener::Failure>(&opened)) {
    error_ = system_text(failure->call, failure->code);
    return;
  }
  listener_ = std::move(std::get<std::unique_ptr<panel::LocalListener>>(opened));
  port_ = listener_->port();
  bound->store(*port_);
}

PageServer::~PageServer() { close(); }

// A stopped server gives port 0 here, so check port() first. The file name is not percent-encoded.
std::string PageServer::url(std::string_view file) const {
  return "http://127.0.0.1:" + std::to_string(port_.value_or(0)) + "/" + std::string(file);
}

// A second call does nothing, so the destructor may follow an explicit close.
void PageServer::close() {
  if (!listener_) return;
  listener_->close();
  listener_.reset();
  port_.reset();
}

std::unique_ptr<PageServer> open_page_server(const fs::path& folder,
                                             const std::vector<int>& ports) {
  std::unique_ptr<PageServer> first;
  for (const int port : ports) {
    auto server = std::make_unique<PageServer>(folder, port);
    if (server->port()) return server;
    // Only the first failure is kept, so the reported reason belongs to the preferred port.
    if (!first) first = std::move(server);
  }
  // With an empty list nothing was tried, and the system picks the port.
  return first ? std::move(first) : std::make_unique<PageServer>(folder, 0);
}

}  // namespace acars::web
