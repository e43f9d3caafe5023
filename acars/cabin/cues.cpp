#include "acars/cabin/cues.hpp"

namespace acars::cabin {

std::string_view cue_action_text(CueAction action) noexcept {
  switch (action) {
    case CueAction::play:
      return "play";
    case CueAction::cancel:
      return "cancel";
    case CueAction::hold:
      return "hold";
    case CueAction::release:
      return "release";
  }
  return "";
}

std::vector<std::string> backfill(tracking::Phase phase) {
  std::vector<std::string> out;
  for (const auto& c : CUES)
    if (c.phase && *c.phase < phase) out.emplace_back(c.cue);
  return out;
}

}  // namespace acars::cabin
