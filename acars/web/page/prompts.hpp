// The questions and messages the program asks the page to show, one at a time, and the
// one-shot counters by which it asks the page to reload its texts, switch page or copy a text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::web {

// How the page draws an answer button.
enum class ButtonStyle {
  kPrimary = 1,  // the main answer
  kGo,           // an answer that starts something
  kGhost,        // a quiet answer such as Cancel or Not now
  kDanger,       // an answer that deletes or ends something
};

// The page's word for a style.
const char* style_name(ButtonStyle style) noexcept;

// One answer offered: `id` is the choice the answer carries back.
struct Button {
  std::string id;
  std::string label;
  ButtonStyle style = ButtonStyle::kPrimary;
  friend bool operator==(const Button&, const Button&) = default;
};

// A text input the page shows with a prompt (always a text area).
struct Field {
  std::string label;
  std::string value;
  int max = 2000;  // the most characters the pilot may type
  friend bool operator==(const Field&, const Field&) = default;
};

// One question or message; `text` is already translated, paragraphs parted by an empty line.
struct Prompt {
  std::int64_t id = 0;
  std::string title;
  std::string text;
  std::optional<Field> field;
  std::vector<Button> buttons;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};

// The page's form of a prompt.
Json to_json(const Prompt& prompt);

// Called with the chosen button's id and the field's text ('' without a field).
using OnAnswer = std::function<void(const std::string& choice, const std::string& value)>;

// The waiting prompts in the order asked; only the oldest is shown. Not locked: the window
// holds its app lock around every call.
class Prompts {
 public:
  // `before_ask` runs at the start of every ask: the window shows its own flight page there
  // when an outside page is shown, so that the prompt can be seen.
  explicit Prompts(std::function<void()> before_ask = {});

  // Queues a prompt and answers its id (1 for the first, then one more each time).
  std::int64_t ask(std::string text, std::vector<Button> buttons, OnAnswer on_answer = {},
                   std::string title = {}, std::optional<Field> field = std::nullopt);
  // A message with the one button "OK" and no callback.
  std::int64_t tell(std::string text, std::string title = {});
  // Removes the prompt and runs its callback once; an id not waiting changes nothing. The
  // callback may ask further prompts, which queue behind those still waiting.
  void answer(std::int64_t id, const std::string& choice, const std::string& value = {});
  // Removes the prompt without an answer, its callback dropped unrun; false when not waiting.
  bool take_away(std::int64_t id);

  // The oldest waiting prompt, or nothing.
  const Prompt* first() const noexcept;
  // Whether a prompt with this id waits.
  bool waiting(std::int64_t id) const noexcept;
  std::size_t size() const noexcept { return waiting_.size(); }

 private:
  std::function<void()> before_ask_;
  std::int64_t last_id_ = 0;
  std::vector<Prompt> waiting_;
  std::map<std::int64_t, OnAnswer> callbacks_;
};

// A copy request: the page copies `text` whenever it sees a new `n`.
struct Clipboard {
  std::string text;
  std::int64_t n = 0;
  friend bool operator==(const Clipboard&, const Clipboard&) = default;
};

// A page switch request: the page switches whenever `count` rises.
struct GoTo {
  std::int64_t count = 0;
  std::string page;
  friend bool operator==(const GoTo&, const GoTo&) = default;
};

// The one-shot counters the page reads from the page state; they only rise.
class OneShots {
 public:
  // The language changed: the page fetches its texts again.
  void texts_changed() noexcept { ++texts_version_; }
  // Asks the page to switch to `page`.
  void go_to(std::string page);
  // Asks the page to copy `text` to the clipboard.
  void copy_text(std::string text);

  std::int64_t texts_version() const noexcept { return texts_version_; }
  const GoTo& go() const noexcept { return goto_; }
  // Nothing until the first copy.
  const std::optional<Clipboard>& clipboard() const noexcept { return clipboard_; }

 private:
  std::int64_t texts_version_ = 0;
  GoTo goto_;
  std::optional<Clipboard> clipboard_;
};

// The page state's forms: `goto` as [count, page], `clipboard` as {text, n} or null.
Json to_json(const GoTo& go);
Json to_json(const std::optional<Clipboard>& clipboard);

}  // namespace acars::web
