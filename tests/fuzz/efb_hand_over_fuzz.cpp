// Outside bytes as the EFB window's standard input: a hand-over taken holds only addresses the
// window may show and one of the program's languages.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "acars/panel/efb_window.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace acars::panel;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const auto got = read_hand_over(in);
  if (!got) return 0;
  if (!safe_url(got->address) || !safe_url(got->fallback)) __builtin_trap();
  if (got->address.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  bool known = got->lang == "en";
  for (const auto& [lang, _] : kHelpSections) known = known || got->lang == lang;
  if (!known) __builtin_trap();
  return 0;
}
