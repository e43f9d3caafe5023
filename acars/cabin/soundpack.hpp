#pragma once
// Cabin sounds: airline sound packs (the crew centre's block, download, strict unpacking
// into a cache, the unpacked pack), and the seam through which the controller and the
// flight loop use the packs, the cabin sound player and the flight's announcements.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "acars/base/settings.hpp"
#include "acars/cabin/cues.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"

namespace acars::crewcentre {
class CrewCentre;
}
namespace acars::tracking {
class FlightTracker;
}

namespace acars::cabin {

namespace soundpack {

namespace fs = std::filesystem;

inline constexpr std::int64_t kMaxPackBytes = 68'157'440;
inline constexpr std::size_t kMaxEntries = 80;
inline constexpr std::uint64_t kMaxManifestBytes = 65'536;
inline constexpr std::uint64_t kMaxFileBytes = 16'777'216;
inline constexpr std::uint64_t kMaxUnpackedBytes = 2 * kMaxPackBytes;
inline constexpr std::uint64_t kMaxDecodedBytes = 534'773'760;
inline constexpr std::size_t kKeepVersions = 2;
inline constexpr std::string_view kApiPrefix = "/api/v1/acars/sound-pack/";

// A pack problem; its message is short English text shown after "Download failed: ".
class PackError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "PackError"; }
};
// The downloaded archive is not the one the crew centre described.
class ChecksumChanged : public PackError {
 public:
  using PackError::PackError;
  const char* kind() const noexcept override { return "ChecksumChanged"; }
};

// The sound-pack folder "sound-packs" of the user folder.
fs::path root();
// An airline slug: ^[a-z0-9][a-z0-9_-]{0,79}$.
bool valid_slug(std::string_view slug);
// Whether a `SoundPackInfo` block holds every required key within its limits.
bool valid_block(const Json& block);
// An outside https link the crew-centre client accepts.
bool is_external(std::string_view url);
// The version folder's name: the version, "-" and 12 hexadecimal digits of the SHA-256.
std::string folder_name(const Json& block);
fs::path pack_path(std::string_view slug, const Json& block,
                   const std::optional<fs::path>& base = std::nullopt);
// Whether the booking names a pack block at all, and that block (null when not).
std::pair<bool, Json> block_of(const Json& booking);
// The booked airline's slug, whether the block key is there, and the block; no slug when
// the airline's slug is not valid.
std::tuple<std::optional<std::string>, bool, Json> booked(const Json& booking);

// The folder of that pack version, downloaded, checked and unpacked when missing (a folder
// without its manifest.json is replaced). Throws
// PackError or ChecksumChanged, and the client's and the file system's errors unchanged.
fs::path ensure(crewcentre::CrewCentre& client, std::string_view slug, const Json& block,
                const std::optional<fs::path>& base = std::nullopt);
// The caps of one unpacking over all its entries: the bytes read and the decoded copies.
struct Limits {
  std::uint64_t unpacked_bytes = kMaxUnpackedBytes;
  std::uint64_t decoded_bytes = kMaxDecodedBytes;
};
// Unpacks and checks an archive into `dest` (which must not exist); gives the manifest.
// Throws PackError; `dest` may hold a part of the pack then.
Json unpack(const fs::path& archive, const fs::path& dest, const Limits& limits = {});
// Removes leftovers and all but the two newest versions of an airline, never `keep`.
void prune(std::string_view slug, std::string_view keep,
           const std::optional<fs::path>& base = std::nullopt);
// Removes the other airlines' folders; gives their names.
std::vector<std::string> remove_others(std::string_view keep,
                                       const std::optional<fs::path>& base = std::nullopt);

// A recording's name: ^[a-z0-9_-]{1,60}\.(?:ogg|wav)$ and no Windows device stem.
bool audio_name_ok(std::string_view name);
// Throws PackError unless the bytes are a WAV file the player can play.
void check_wav(std::string_view bytes, std::string_view name);
// The manifest, or PackError.
Json check_manifest(std::string_view bytes);
// The decoded WAV file's bytes of an Ogg Vorbis recording of one logical stream; PackError
// when it is none.
std::string decode_ogg(std::string_view bytes, std::string_view name);
// Writes the decoded WAV file at `file` and gives its size; PackError "the pack's recordings
// are too large once decoded" before it would pass `budget` bytes.
std::uint64_t decode_ogg_to(std::string_view bytes, std::string_view name, const fs::path& file,
                            std::uint64_t budget = kMaxDecodedBytes);
// The decoded copy's name of an .ogg recording: its stem and ".wav".
std::string decoded_name(std::string_view name);

}  // namespace soundpack

// Gives a whole number below n, each equally likely.
using RandomPick = std::function<std::size_t(std::size_t n)>;
// The recording names of one announcement of `cue` for the aircraft type and language.
std::vector<std::string> pick_files(const Json& manifest, std::string_view cue,
                                    const std::optional<std::string>& aircraft_type,
                                    std::string_view lang, const RandomPick& random = {});
// The caption of a cue in a language; empty when the manifest has none.
std::string caption_text(const Json& manifest, std::string_view cue, std::string_view lang);

// One unpacked pack version; only reads files that never change once it exists.
class Pack {
 public:
  Pack(std::filesystem::path folder, Json info);
  const std::filesystem::path& path() const { return folder; }
  const Json& info() const { return block; }
  const Json& manifest() const { return manifest_; }
  // The block's name, the manifest's, or "Sound pack"; at most 80 characters.
  std::string name() const;
  // Up to four 2- or 3-letter languages of the manifest.
  std::vector<std::string> languages() const;
  // Cue name to the first numeric delay of its entries.
  CueDelays delays() const;
  // The files that exist for one announcement; .ogg names give their decoded copies.
  std::vector<std::filesystem::path> files_for(std::string_view cue,
                                               const std::optional<std::string>& aircraft_type,
                                               std::string_view lang,
                                               const RandomPick& random = {}) const;
  std::string caption(std::string_view cue, std::string_view lang) const;

 private:
  std::filesystem::path folder;
  Json block;
  Json manifest_;
};

// The cabin sounds of the program: one per controller.
class Cabin {
 public:
  virtual ~Cabin() = default;

  // ---- sound packs
  // Sets the callback called whenever the packs change.
  virtual void on_packs_change(std::function<void()> callback) = 0;
  // Starts the pack download thread unless one runs; returns at once. The thread holds the
  // client, so a sign-out that drops the controller's copy cannot pull it from under it.
  virtual void start_packs(std::shared_ptr<crewcentre::CrewCentre> client, const Json& pilot,
                           const Json* booking) = 0;
  // The sound-pack root folder (the voice's chime folder is its sub-folder ".chime"), or nothing.
  virtual std::optional<std::filesystem::path> packs_root() const = 0;

  // ---- player
  // The folder of the cabin chime, or nothing when the chime is off.
  virtual std::optional<std::filesystem::path> chime_dir() const = 0;
  // Whether a cabin sound plays now.
  virtual bool busy() const = 0;

  // ---- what the front ends use; the defaults are those of cabin sounds that are switched out
  // The sound settings of the current record (the defaults while signed out).
  virtual base::settings::SoundSettings settings() const { return {}; }
  // Applies `on`, `volume`, `lang`, `chime`, `mood` and `told` of `changes`; gives the settings.
  virtual base::settings::SoundSettings change(const Json&) { return settings(); }
  // Mutes (and cuts) or unmutes this flight's announcements.
  virtual void mute(bool) {}
  virtual bool muted() const { return false; }
  // The languages of the pack in use.
  virtual std::vector<std::string> languages() const { return {}; }
  // Plays the boarding announcement of the pack in use; gives the text to show.
  virtual std::string test() { return ""; }
  // The line of the pack in use, then one status line per airline.
  virtual std::vector<std::string> lines() const { return {}; }
  // Empties the player's queue and cuts what plays.
  virtual void stop() {}
  // The live preview of the volume slider.
  virtual void set_volume(int) {}

  // ---- flight
  // Reads the volume and chime settings again.
  virtual void use_config() = 0;
  // Picks the pack for the booking, clears the mute and gives the pack's cue delays.
  virtual CueDelays prepare_flight(const Json* booking) = 0;
  // The flight's pack's cue delays; nothing without a pack.
  virtual std::optional<CueDelays> pack_delays() const = 0;
  // The booking prepared for, or nothing.
  virtual std::optional<Json> flight_booking() const = 0;
  // Plays, cancels, holds or releases an announcement; a missing pack is no failure.
  virtual void on_cue(const Cue& cue, tracking::FlightTracker& tracker) = 0;
  // Closes the sound player.
  virtual void close() = 0;
};

// Cabin sounds that are switched out: no packs, no player, silence. Stateless, so any
// thread may call it.
class NoCabin final : public Cabin {
 public:
  void on_packs_change(std::function<void()>) override {}
  void start_packs(std::shared_ptr<crewcentre::CrewCentre>, const Json&, const Json*) override {}
  std::optional<std::filesystem::path> packs_root() const override { return std::nullopt; }
  std::optional<std::filesystem::path> chime_dir() const override { return std::nullopt; }
  bool busy() const override { return false; }
  void use_config() override {}
  CueDelays prepare_flight(const Json*) override { return {}; }
  std::optional<CueDelays> pack_delays() const override { return std::nullopt; }
  std::optional<Json> flight_booking() const override { return std::nullopt; }
  void on_cue(const Cue&, tracking::FlightTracker&) override {}
  void close() override {}
};

}  // namespace acars::cabin
