// The answer of every page call that runs an action: {ok: true}, or {ok: false, error} with the
// failure's kind name, ": " and its message.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "acars/common/json.hpp"

namespace acars::web {

struct CallResult {
  bool ok = true;
  std::string error;  // "Kind: message" when !ok
  friend bool operator==(const CallResult&, const CallResult&) = default;
};

// The page's form of a result.
Json to_json(const CallResult& result);

// "Kind: message" for any failure: the program's own errors by their kind, the JSON library's
// missing keys and wrong types as MissingKey and WrongType, others as "Error".
std::string error_text(const std::exception& e);

// What the pilot is told of a failed call: "That didn't work ({error})." in the current
// language, the error's white-space runs folded into one blank and cut to 160 characters.
std::string failure_message(const std::string& error);

// Runs `action`: ok when it returns, else the failure's record; `on_failure` gets the error text
// for the window to log, report and tell (it is not run when the action succeeds); it runs
// while the failure is handled, so std::current_exception gives it.
CallResult run_call(const std::function<void()>& action,
                    const std::function<void(const std::string& error)>& on_failure = {});

}  // namespace acars::web
