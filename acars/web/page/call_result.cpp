#include "acars/web/page/call_result.hpp"

#include <string_view>

#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"

namespace acars::web {
namespace {

// Each run of ASCII white space as one blank; unlike a split and join the edges keep theirs.
std::string fold_error_blanks(std::string_view s) {
  std::string out;
  bool in_run = false;
  for (char c : s) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (blank && in_run) continue;
    out += blank ? ' ' : c;
    in_run = blank;
  }
  return out;
}

}  // namespace

Json to_json(const CallResult& result) {
  if (result.ok) return {{"ok", true}};
  return {{"ok", false}, {"error", result.error}};
}

std::string error_text(const std::exception& e) {
  // A record read with the JSON library's own lookups fails with its exceptions; they get the
  // program's names for the same failures.
  if (dynamic_cast<const Json::out_of_range*>(&e) != nullptr)
    return std::string("MissingKey: ") + e.what();
  if (dynamic_cast<const Json::type_error*>(&e) != nullptr)
    return std::string("WrongType: ") + e.what();
  return error_kind(e) + ": " + e.what();
}

std::string failure_message(const std::string& error) {
  const std::string folded = utf8_cut(fold_error_blanks(error), 160);
  return base::t("That didn't work ({error}).", {{"error", folded}});
}

CallResult run_call(const std::function<void()>& action,
                    const std::function<void(const std::string& error)>& on_failure) {
  try {
    action();
    return {};
  } catch (const std::exception& e) {
    // Still inside the handler, so the hook can take the failure itself.
    const std::string error = error_text(e);
    if (on_failure) on_failure(error);
    return CallResult{false, error};
  }
}

}  // namespace acars::web
