#pragma once
// Keeps the booked airline's sound pack on this computer: after every crew-centre refresh a
// sync on the thread "acars-soundpacks" checks the airline's pack block, fetches a new
// version, retries failures at a measured pace, remembers the last booked airline and gives
// the front ends their status lines.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "acars/cabin/soundpack.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::crewcentre {
class CrewCentre;
}

namespace acars::cabin {

namespace soundpack {
inline constexpr double kRetryS = 600;
inline constexpr std::size_t kMaxLastBytes = 4'096;
inline constexpr std::string_view kLast = "last-airline.json";
}  // namespace soundpack

// A status line keeps its English template and values, so it shows in the pilot's language.
using StatusLine = tracking::Said;

class SoundPacks {
 public:
  using Log = std::function<void(const std::string& line)>;
  // Fetches a pack version into its folder, as `soundpack::ensure` does (a seam for tests).
  using Fetch = std::function<std::filesystem::path(
      crewcentre::CrewCentre& client, std::string_view slug, const Json& block,
      const std::optional<std::filesystem::path>& base)>;
  // A null clock is the system clock; no base folder is the user folder's sound-pack folder;
  // no fetch is `soundpack::ensure`.
  SoundPacks(Log log, std::shared_ptr<Clock> clock = nullptr,
             std::optional<std::filesystem::path> base = std::nullopt, Fetch fetch = {});
  ~SoundPacks();
  SoundPacks(const SoundPacks&) = delete;
  SoundPacks& operator=(const SoundPacks&) = delete;

  // Called at the end of every sync (on the sync's thread).
  void set_on_change(std::function<void()> callback);
  // Starts `sync` on a daemon thread unless the previous one still runs; gives whether it
  // started. The thread holds the client and its own share of the packs' state.
  bool start(std::shared_ptr<crewcentre::CrewCentre> client, const Json& pilot,
             const Json& booking);
  // One sync on this thread.
  void sync(crewcentre::CrewCentre& client, const Json& pilot, const Json& booking);
  // Whether a sync runs now.
  bool syncing() const;

  // The pack of that version when the slug and block are valid and its folder holds the
  // manifest; without a block, the slug's last known block.
  std::optional<Pack> pack_for(std::string_view slug,
                               const std::optional<Json>& block = std::nullopt) const;
  // pack_for of the airline in use.
  std::optional<Pack> in_use() const;
  // The line that says which pack is in use, in the pilot's language.
  std::string in_use_line() const;
  // in_use_line, then "name: status" per airline with a status, in slug order.
  std::vector<std::string> lines() const;
  // The status line of an airline, or nothing.
  std::optional<StatusLine> status_of(std::string_view slug) const;
  // The sound-pack folder.
  std::filesystem::path folder() const;

  // What a sync thread shares with its packs (opaque).
  struct State;

 private:
  static void run_sync(State& state, crewcentre::CrewCentre& client, const Json& pilot,
                       const Json& booking);
  std::shared_ptr<State> state_;
};

}  // namespace acars::cabin
