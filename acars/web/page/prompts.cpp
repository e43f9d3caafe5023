/*
 * Keeps the questions and messages waiting for the pilot, and turns them and the one-shot requests
 * into the JSON the page reads. A prompt lives in two places under one id: the queue holds what is
 * shown, the callback map what runs on its answer. Asking fills both, while answering or taking
 * away empties both, so a callback runs at most once. Ids only rise, so a late answer to an old
 * prompt cannot hit a newer one.
 */
#include "acars/web/page/prompts.hpp"

#include <algorithm>
#include <utility>

#include "acars/base/lang.hpp"

namespace acars::web {

const char* style_name(ButtonStyle style) noexcept {
  switch (style) {
    case ButtonStyle::kPrimary:
      return "primary";
    case ButtonStyle::kGo:
      return "go";
    case ButtonStyle::kGhost:
      return "ghost";
    case ButtonStyle::kDanger:
      return "danger";
  }
  return "primary";
}

Json to_json(const Prompt& prompt) {
  Json buttons = Json::array();
  for (const Button& b : prompt.buttons) {
    buttons.push_back({{"id", b.id}, {"label", b.label}, {"style", style_name(b.style)}});
  }
  Json field = nullptr;
  if (prompt.field) {
    field = {{"kind", "textarea"},
             {"label", prompt.field->label},
             {"value", prompt.field->value},
             {"max", prompt.field->max}};
  }
  return {{"id", prompt.id},
          {"title", prompt.title},
          {"text", prompt.text},
          {"field", std::move(field)},
          {"buttons", std::move(buttons)}};
}

Prompts::Prompts(std::function<void()> before_ask) : before_ask_(std::move(before_ask)) {}

std::int64_t Prompts::ask(std::string text, std::vector<Button> buttons, OnAnswer on_answer,
                          std::string title, std::optional<Field> field) {
  if (before_ask_) before_ask_();
  const std::int64_t id = ++last_id_;
  waiting_.push_back(
      Prompt{id, std::move(title), std::move(text), std::move(field), std::move(buttons)});
  // An empty callback is not stored, so answering a message from tell only takes it off the queue;
  // calling an empty std::function would throw.
  if (on_answer) callbacks_.emplace(id, std::move(on_answer));
  return id;
}

std::int64_t Prompts::tell(std::string text, std::string title) {
  return ask(std::move(text), {Button{"ok", base::t("OK"), ButtonStyle::kPrimary}}, {},
             std::move(title));
}

void Prompts::answer(std::int64_t id, const std::string& choice, const std::string& value) {
  // Off the queue before the callback runs, so first already gives the next prompt while the
  // callback works.
  std::erase_if(waiting_, [id](const Prompt& p) { return p.id == id; });
  auto it = callbacks_.find(id);
  if (it == callbacks_.end()) return;
  // Out of the map before it runs, so a callback that answers again or asks anew finds its
  // own entry gone.
  OnAnswer callback = std::move(it->second);
  callbacks_.erase(it);
  callback(choice, value);
}

bool Prompts::take_away(std::int64_t id) {
  callbacks_.erase(id);
  return std::erase_if(waiting_, [id](const Prompt& p) { return p.id == id; }) > 0;
}

const Prompt* Prompts::first() const noexcept {
  return waiting_.empty() ? nullptr : &waiting_.front();
}

bool Prompts::waiting(std::int64_t id) const noexcept {
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [id](const Prompt& p) { return p.id == id; });
}

void OneShots::go_to(std::string page) {
  ++goto_.count;
  goto_.page = std::move(page);
}

void OneShots::copy_text(std::string text) {
  // The number rises even when the text is the same, so copying one text twice still reaches the
  // page as two requests.
  const std::int64_t n = clipboard_ ? clipboard_->n + 1 : 1;
  clipboard_ = Clipboard{std::move(text), n};
}

Json to_json(const GoTo& go) { return Json::array({go.count, go.page}); }

Json to_json(const std::optional<Clipboard>& clipboard) {
  if (!clipboard) return nullptr;
  return {{"text", clipboard->text}, {"n", clipboard->n}};
}

}  // namespace acars::web
