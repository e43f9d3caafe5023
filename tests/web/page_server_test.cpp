// The page server on loopback: the folder's files and nothing outside it.
#include "acars/web/page_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acars/common/fd.hpp"
#include "acars/common/thread.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::web {
namespace {

namespace fs = std::filesystem;

// The whole answer of the server to one raw request.
std::string page_exchange(int port, const std::string& request) {
  // The descriptor belongs to the UniqueFd, so the early returns close it too. A failed connect or
  // write gives "", which no check for a status line or a body accepts.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "";
  if (::write(fd.get(), request.data(), request.size()) < 0) return "";
  std::string out;
  char buf[4096];
  // Reads to the end of the stream, as an HTTP/1.0 answer may end with the connection instead of a
  // length. A read error ends the loop too and leaves what came before it.
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The target goes into the request line as it stands, without escaping, so a test can send
// "%2e%2e" or a target with no leading slash. The Host line names no port, which the server is
// expected to accept.
std::string page_get(int port, const std::string& target) {
  return page_exchange(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

// The served folder is "page" inside the temporary root, so secret.txt lies one level above it,
// within reach of a ".." or a link. The root is removed after TearDown has waited for the request
// threads.
class PageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root.path() / "page" / "fonts");
    std::ofstream(root.path() / "page" / "index.html") << "<p>home</p>";
    std::ofstream(root.path() / "page" / "fonts" / "a b.woff2") << "font";
    std::ofstream(root.path() / "page" / ".hidden") << "hidden";
    std::ofstream(root.path() / "secret.txt") << "secret";
    // The link's own path is inside the folder and only its target is outside, so comparing path
    // texts would let it through.
    fs::create_symlink(root.path() / "secret.txt", root.path() / "page" / "out.txt");
  }
  // The request threads are joined before the process ends.
  void TearDown() override { EXPECT_TRUE(wait_for_daemons(10)); }
  acars::test::TempDir root;
};

TEST_F(PageServerTest, ServesTheFolderWithItsTypesAndRefusesWhatLiesOutside) {
  // Port 0 lets the system choose a free port, so tests running side by side don't collide. The
  // number is then read from port().
  PageServer server(root.path() / "page", 0);
  ASSERT_TRUE(server.error().empty()) << server.error();
  const int port = *server.port();
  EXPECT_EQ(server.url("index.html"), "http://127.0.0.1:" + std::to_string(port) + "/index.html");

  const std::string home = page_get(port, "/index.html");
  EXPECT_TRUE(home.starts_with("HTTP/1.0 200 OK\r\n")) << home;
  EXPECT_NE(home.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_TRUE(home.ends_with("\r\n\r\n<p>home</p>"));
  EXPECT_TRUE(page_get(port, "/").ends_with("<p>home</p>"));
  // The query is no part of the file name: "/index.html?v=2" must find index.html.
  EXPECT_TRUE(page_get(port, "/index.html?v=2").ends_with("<p>home</p>"));
  const std::string font = page_get(port, "/fonts/a%20b.woff2");
  EXPECT_NE(font.find("Content-Type: font/woff2\r\n"), std::string::npos);
  EXPECT_TRUE(font.ends_with("font"));

  // The targets climb with plain and escaped dots and slashes, follow the link, or name a dot
  // file, a missing file, a folder, an absolute path and a broken escape. The last one names a
  // real file but lacks the leading slash.
  for (const std::string target :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/fonts/..%2f..%2fsecret.txt", "/out.txt",
        "/.hidden", "/missing.js", "/fonts", "//etc/passwd", "/fonts/%zz", "index.html"}) {
    const std::string answer = page_get(port, target);
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 404 ")) << target << ": " << answer;
    // Three of the targets hold the word "secret" themselves, so this also fails if the 404 answer
    // repeats the path it was asked for.
    EXPECT_EQ(answer.find("secret"), std::string::npos) << target;
  }
  // This request has no Host line, which a GET would get 403 for, so the 501 shows that the method
  // is judged before the host.
  EXPECT_TRUE(page_exchange(port, "POST /index.html HTTP/1.0\r\nContent-Length: 0\r\n\r\n")
                  .starts_with("HTTP/1.0 501 "));
}

// The candidates are bound in their order, at the moment of binding: taken ones are passed
// over, the first free one is kept, and with none free the first one's reason is told.
TEST_F(PageServerTest, TheFirstCandidateFreeWhenBindingIsKept) {
  const fs::path page = root.path() / "page";
  // Live servers hold both ports, so the two are truly taken while the candidates are tried.
  PageServer held_a(page, 0);
  PageServer held_b(page, 0);
  ASSERT_TRUE(held_a.port() && held_b.port());
  const int a = *held_a.port();
  const int b = *held_b.port();

  // Even with every candidate taken a server object comes back. It has no port, and its error
  // names the failed bind.
  const auto none = open_page_server(page, {a, b});
  EXPECT_FALSE(none->port());
  EXPECT_NE(none->error().find("bind"), std::string::npos) << none->error();

  const auto after = open_page_server(page, {a, b, 0});
  ASSERT_TRUE(after->port()) << after->error();
  EXPECT_NE(*after->port(), a);
  EXPECT_NE(*after->port(), b);
  EXPECT_TRUE(page_get(*after->port(), "/").ends_with("<p>home</p>"));

  // b freed: it is the first free candidate now, ahead of the later ones.
  held_b.close();
  // Port a is still held and passed over, b binds, and the 0 behind it is not reached.
  const auto freed = open_page_server(page, {a, b, 0});
  ASSERT_TRUE(freed->port()) << freed->error();
  EXPECT_EQ(*freed->port(), b);
  EXPECT_TRUE(page_get(b, "/index.html").ends_with("<p>home</p>"));
}

TEST_F(PageServerTest, OnlyAHostOfThisComputerAtItsPortIsServed) {
  PageServer server(root.path() / "page", 0);
  const int port = *server.port();
  const std::string ours = std::to_string(port);
  // A neighbouring port that stays in range: 65535 has no successor, so 65534 is used there.
  const std::string other = std::to_string(port == 65535 ? port - 1 : port + 1);
  struct Case {
    std::string host_line;
    bool served;
  };
  // Both the name and the port must match: a foreign name at the right port is refused, and so is
  // the right address at another port. An empty Host value and a missing Host line are separate
  // cases.
  const Case cases[] = {
      {"Host: 127.0.0.1:" + ours, true},
      {"Host: localhost:" + ours, true},
      {"Host: rebound.example:" + ours, false},
      {"Host: 127.0.0.1:" + other, false},
      {"Host: ", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // For the empty case no line break is added either, since a blank line there would end the
    // headers early.
    const std::string head =
        "GET /index.html HTTP/1.0\r\n" + (c.host_line.empty() ? "" : c.host_line + "\r\n") + "\r\n";
    const std::string answer = page_exchange(port, head);
    EXPECT_EQ(answer.starts_with("HTTP/1.0 200 "), c.served) << c.host_line << ": " << answer;
    EXPECT_EQ(answer.find("home") != std::string::npos, c.served) << c.host_line;
    EXPECT_TRUE(c.served || answer.starts_with("HTTP/1.0 403 ")) << c.host_line;
  }
}

TEST_F(PageServerTest, ATakenPortLeavesTheServerStoppedWithItsReason) {
  PageServer first(root.path() / "page", 0);
  ASSERT_TRUE(first.port());
  // The constructor doesn't throw on a taken port. Callers learn of it from the empty port() and
  // the error text.
  PageServer second(root.path() / "page", *first.port());
  EXPECT_FALSE(second.port());
  EXPECT_NE(second.error().find("bind"), std::string::npos) << second.error();
  first.close();
  EXPECT_FALSE(first.port());
}

}  // namespace
}  // namespace acars::web
