#pragma once
// After a filed PIREP, asking the pilot once per aircraft and check whether a switch that read
// as off was in fact on; a yes goes to the crew centre against the PIREP.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/base/settings.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/tracking/tracker_checks.hpp"

namespace acars::aircraft {

// A check that can be asked about, with its question (English; shown through t).
struct Question {
  std::string_view code;
  std::string_view text;
};
// In the order they are considered.
inline constexpr std::array<Question, 6> kQuestions = {{
    {"beacon_start", "Norvane read the beacon as off when the engines started. Was it on?"},
    {"strobes_takeoff", "Norvane read the strobe lights as off at take-off. Were they on?"},
    {"landing_lights_takeoff", "Norvane read the landing lights as off at take-off. Were they on?"},
    {"nav_lights_takeoff", "Norvane read the nav lights as off at take-off. Were they on?"},
    {"pitot_heat_takeoff", "Norvane read the probe heat as off at take-off. Was it on?"},
    {"transponder_takeoff", "Norvane read the transponder as off at take-off. Was it on?"},
}};
// The setting that remembers the questions asked, and how many it keeps.
inline constexpr std::string_view kAskedKey = "was_on_asked";
inline constexpr std::size_t kMaxAsked = 60;

// One answer the pilot may give.
struct Choice {
  std::string id;
  std::string label;
  std::string style;
  friend bool operator==(const Choice&, const Choice&) = default;
};

// What asking uses of the window's controller.
struct AskKit {
  std::shared_ptr<base::SettingsStore> settings;
  // A new crew-centre client for each use; throws while signed out.
  std::function<std::unique_ptr<crewcentre::CrewCentre>()> api;
  std::shared_ptr<Clock> clock;
  // Puts the question; `answer` later gets the chosen id (empty when the prompt is dismissed).
  std::function<void(const std::string& text, const std::vector<Choice>& choices,
                     std::function<void(const std::string& id)> answer)>
      prompt;
};

// The title lower-cased, white space made single, cut to 120 characters, "|" and the code.
std::string asked_key(std::string_view title, std::string_view code);
// The first check of the table that tripped and was not asked about for this title.
std::optional<std::string> pick(const base::AppSettings* settings, std::string_view title,
                                const tracking::CheckCounts& checks);
// Records the question as asked at `now_s` (the newest 60 kept) and saves.
void remember(base::SettingsStore& settings, std::string_view title, std::string_view code,
              double now_s);
// Asks about the first tripped check, remembered before it is shown; a yes is sent on a
// thread of its own. True when a question was put.
bool ask(const AskKit& kit, std::string_view title, const tracking::CheckCounts& checks,
         const Json& pirep_id);

}  // namespace acars::aircraft
