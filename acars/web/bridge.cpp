#include "acars/web/bridge.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <mutex>
#include <utility>

#include "acars/base/diagnostics.hpp"
#include "acars/base/reports.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/thread.hpp"
#include "acars/web/page/call_result.hpp"
#include "acars/web/page/page_calls.hpp"
#include "acars/web/page/page_texts.hpp"
#include "acars/web/page_actions.hpp"

namespace acars::web {

struct Bridge::Share {
  std::shared_mutex mu;
  WebApp* app = nullptr;  // null once detached
  std::map<std::string, Action, std::less<>> actions;
};

Bridge::Bridge(WebApp& app) : share_(std::make_shared<Share>()) {
  share_->app = &app;
  // Each call the window answers, through the page table's argument checks; its failure
  // passes on to the bridge's own handling.
  for (const PageCall& call : page_calls()) {
    share_->actions.emplace(
        std::string(call.name), [name = call.name](WebApp& a, const Json& args) {
          std::exception_ptr failure;
          run_page_call(a.page(), name, args,
                        [&failure](const std::string&) { failure = std::current_exception(); });
          if (failure) std::rethrow_exception(failure);
        });
  }
}

Bridge::~Bridge() { detach(); }

void Bridge::add(std::string name, Action action) {
  std::unique_lock lock(share_->mu);
  share_->actions.insert_or_assign(std::move(name), std::move(action));
}

void Bridge::detach() {
  std::unique_lock lock(share_->mu);
  share_->app = nullptr;
}

Json Bridge::run(const std::string& name, const Json& args) {
  std::shared_lock lock(share_->mu);
  return run_in(*share_, name, args);
}

void Bridge::call(std::string name, Json args, Answer answer) {
  start_daemon("web-call", [share = share_, name = std::move(name), args = std::move(args),
                            answer = std::move(answer)] {
    std::shared_lock lock(share->mu);
    if (share->app == nullptr) return;
    answer(run_in(*share, name, args));
  });
}

void Bridge::call_text(std::string name, Json args, TextAnswer answer) {
  start_daemon("web-call", [share = share_, name = std::move(name), args = std::move(args),
                            answer = std::move(answer)] {
    std::shared_lock lock(share->mu);
    if (share->app == nullptr) return;
    WebApp& app = *share->app;
    if (name == "state" && !app.outside_page_shown()) {
      answer(app.page_state_text());
      return;
    }
    answer(to_text(run_in(*share, name, args), {.compact = true}));
  });
}

SentStates::Sent SentStates::note(const std::string& text, std::int64_t held) {
  if (serial_ > 0 && text == last_) return {serial_, held == serial_};
  last_ = text;
  return {++serial_, false};
}

Json Bridge::run_in(Share& share, const std::string& name, const Json& args) {
  if (share.app == nullptr) throw Failure("the page bridge has no window");
  WebApp& app = *share.app;
  if (app.outside_page_shown()) return nullptr;
  if (name == "state") return app.page_state();
  if (name == "texts") {
    std::lock_guard lock(app.lock());
    return texts();
  }
  std::exception_ptr failure;
  std::string error;
  std::string trace;
  {
    std::lock_guard lock(app.lock());
    try {
      const auto action = share.actions.find(name);
      if (action == share.actions.end()) throw MissingKey("no page call named " + name);
      action->second(app, args);
    } catch (const std::exception& e) {
      failure = std::current_exception();
      error = error_text(e);
      trace = base::describe_error(failure);
    }
  }
  if (!failure) return to_json(CallResult{});
  // Logged and reported without the lock, which the report does not need.
  base::log_with_trace(spdlog::level::err, "Error in the window", trace);
  app.account().report_error(failure, trace);
  app.tell(failure_message(error));
  return to_json(CallResult{false, error});
}

}  // namespace acars::web
