#pragma once
// The page bridge: every page call returns at once to the page, runs on a thread of its own
// under the app lock and hands its answer to the window, which gives it to the page.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "acars/common/json.hpp"
#include "acars/web/web_app.hpp"

namespace acars::web {

class Bridge {
 public:
  // Gets a call's answer on the call's thread; it must not wait for the window.
  using Answer = std::function<void(const Json& answer)>;
  // Gets a call's answer as compact JSON text, likewise.
  using TextAnswer = std::function<void(const std::string& text)>;
  // One page call's action, with the page's arguments as a JSON list.
  using Action = std::function<void(WebApp& app, const Json& args)>;

  // Offers every page call the window answers beside `state` and `texts`.
  explicit Bridge(WebApp& app);
  // Detaches, waiting for the calls in progress.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Adds or replaces a page call.
  void add(std::string name, Action action);
  // Starts the call on a thread of its own and returns at once. `answer` gets the page state
  // for `state`, the text map for `texts`, the result record for any other call, and null
  // while an outside page is shown; after detach it is never called.
  void call(std::string name, Json args, Answer answer);
  // call with the answer's compact text, which for `state` is written without a copy of its
  // bulk.
  void call_text(std::string name, Json args, TextAnswer answer);
  // The call's answer, on the calling thread.
  Json run(const std::string& name, const Json& args);
  // Calls already started end first; later ones do nothing.
  void detach();

 private:
  struct Share;
  static Json run_in(Share& share, const std::string& name, const Json& args);
  std::shared_ptr<Share> share_;
};

// The state texts sent to one page, so that a poll whose answer has not changed costs the page
// next to nothing: each new text gets the next serial, and a page asking with the serial of the
// text it holds, while that is still the answer, is told only that it is the same.
class SentStates {
 public:
  struct Sent {
    std::int64_t serial;  // the serial of `text`
    bool same;            // the page holds `text` already
  };
  // Notes `text` as the answer to a page that holds serial `held` (0: none).
  Sent note(const std::string& text, std::int64_t held);

 private:
  std::string last_;
  std::int64_t serial_ = 0;
};

}  // namespace acars::web
