// Feeds outside bytes as the relay's answer to the WebSocket handshake: it refuses with one of
// its two failures or takes the answer, and an answer taken always has the status code 101,
// the right accept key, and both upgrade headers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"
#include "acars/shared_cockpit/websocket.hpp"

namespace {

// The RFC's sample key, whose accept key the seeds carry.
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view head(reinterpret_cast<const char*>(data), size);
  try {
    acars::cockpit::check_answer(head, kKey);
  } catch (const acars::ConnectionFailure& e) {
    std::string_view what = e.what();
    if (what.rfind("the relay refused: ", 0) != 0 && what != "the relay's answer doesn't match") {
      __builtin_trap();
    }
    return 0;
  }
  std::string_view status = head.substr(0, head.find("\r\n"));
  if (status.rfind("HTTP/", 0) != 0) __builtin_trap();
  std::string_view after_version = status.substr(status.find(' ') + 1);
  if (after_version.substr(0, 3) != "101" ||
      (after_version.size() > 3 && after_version[3] != ' ')) {
    __builtin_trap();
  }
  if (head.find("\r\n") == std::string_view::npos ||
      head.find(acars::cockpit::accept_key(kKey)) == std::string_view::npos) {
    __builtin_trap();
  }
  std::string lower = acars::ascii_lower(head);
  if (lower.find("upgrade") == std::string::npos || lower.find("websocket") == std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
