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
#include "acars/web/page/page_texts.hpp"

namespace acars::web {

struct Bridge::Share {
  std::shared_mutex mu;
  WebApp* app = nullptr;  // null once detached
  std::map<std::string, Action, std::less<>> actions;
};

namespace {

// The page's argument at `i`, or `fallback` when the page left it out.
template <class T>
T bridge_arg(const Json& args, std::size_t i, T fallback) {
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return fallback;
  return args[i].get<T>();
}

}  // namespace

Bridge::Bridge(WebApp& app) : share_(std::make_shared<Share>()) {
  share_->app = &app;
  share_->actions.emplace("answer", [](WebApp& a, const Json& args) {
    a.answer(bridge_arg<std::int64_t>(args, 0, 0), bridge_arg<std::string>(args, 1, ""),
             bridge_arg<std::string>(args, 2, ""));
  });
  share_->actions.emplace("compact", [](WebApp& a, const Json& args) {
    a.set_compact(bridge_arg<bool>(args, 0, true));
  });
  share_->actions.emplace("copy_overlay_url", [](WebApp& a, const Json&) { a.copy_overlay_url(); });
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
  app.report_error(failure, trace);
  app.tell(failure_message(error));
  return to_json(CallResult{false, error});
}

}  // namespace acars::web
