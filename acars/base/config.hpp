#pragma once
// The user folder, the one-time move from the former folder, and the settings
// file config.json with the shipped and downloaded settings files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "acars/base/lang.hpp"
#include "acars/base/settings.hpp"
#include "acars/common/url.hpp"

namespace acars::base {

// Names of the settings files that the airline hands out, in search order.
inline constexpr std::string_view kConfigName = "norvane-acars.json";
inline constexpr std::string_view kOldConfigName = "quorvant-acars.json";
// The note left in the former folder after the move.
inline constexpr std::string_view kMovedNote = "MOVED-TO-NorvaneACARS.txt";
// The settings file in the folder in use.
inline constexpr std::string_view kSettingsName = "config.json";
// A settings file larger than this is not read at all.
inline constexpr std::size_t kSettingsMaxBytes = std::size_t{1} << 20;
// The highest signed build-list numbers seen on this computer, kept apart from the sign-in.
inline constexpr std::string_view kSeqSeenName = "update-seq.json";

// The home folder: HOME (USERPROFILE on Windows), else the password database; empty when none.
std::filesystem::path home_folder();

// The user folder for `system`, from the environment as it is now (read on every call).
std::filesystem::path new_user_folder(Platform system = this_platform());
// The former product's user folder beside it.
std::filesystem::path old_user_folder(Platform system = this_platform());

// The user folder of this system from the environment as it is now: the folder in use unless
// this run's move failed (the composition root has the folder in use from migrate_user_folder).
std::filesystem::path user_folder();
// user_folder() / "config.json".
std::filesystem::path user_config_path();

// The folder a run uses, made once at start by the composition root and passed on.
struct FolderInUse {
  // The former folder when this run's move could not be made, else the user folder.
  std::filesystem::path path;
  // The English note to show ("" when nothing was moved).
  std::string note;
};

// Moves the former user folder to the user folder once, under the folder-move lock, and
// gives the folder in use. Never throws. Without the lock, or while a copy of the program
// runs in the former folder, nothing is moved and the former folder stays in use for this run.
FolderInUse migrate_user_folder();

// The folder of the running program (outside a macOS bundle); empty when unknown.
std::filesystem::path program_dir();

// Whether `url` may be a crew-centre address (acars/common/url.hpp).
using acars::local_or_https;
// `url` without surrounding blanks and trailing slashes; a former address (any case) gives
// kDefaultUrl.
std::string current_url(std::string_view url);
// The first 32 lower-case hex digits of SHA-256 over the key's bytes.
std::string key_fingerprint(std::string_view key);

// A downloaded settings file for the default crew centre that signs in with another key.
struct OtherSignIn {
  std::filesystem::path path;
  AppSettings record;
};

// The settings files of one user folder: config.json there, the files shipped beside the
// program and the downloaded ones, with the pending offer of another sign-in. Made by the
// composition root over the folder in use; safe from any thread.
class SettingsFiles {
 public:
  explicit SettingsFiles(std::filesystem::path folder,
                         std::filesystem::path program_dir = base::program_dir());
  SettingsFiles(const SettingsFiles&) = delete;
  SettingsFiles& operator=(const SettingsFiles&) = delete;

  const std::filesystem::path& folder() const noexcept { return folder_; }
  // folder() / "config.json".
  std::filesystem::path config_path() const;

  // The settings record (adopting shipped files as needed), or nothing; also sets
  // other_sign_in(). Unreadable or malformed files count as absent. Never throws.
  std::optional<AppSettings> load();
  // The pending offer left by the last load(), if any.
  std::optional<OtherSignIn> other_sign_in() const;

  // Writes `record` to config.json atomically with owner-only permissions. A failure is
  // logged as a warning and otherwise ignored: the previous file stays.
  void save(const AppSettings& record) const noexcept;
  // Deletes config.json here (and in the former folder when that is not this one).
  void forget() const noexcept;
  // Channel to the highest signed build-list sequence number seen here, from update-seq.json,
  // which signing out leaves in place so that an older list is never taken again. Unreadable
  // or malformed counts as empty. Never throws.
  std::map<std::string, std::int64_t> seq_seen() const;
  // Raises update-seq.json to `seq` channel by channel (a stored number is never lowered);
  // writes only when a number rose. A failure is logged as a warning and otherwise ignored.
  void raise_seq_seen(const std::map<std::string, std::int64_t>& seq) const noexcept;
  // Rewrites `url` in the settings file after the crew centre announced a move; no file, no change.
  void move_to(std::string_view url) const noexcept;
  // Takes up the pending offer: the kept keys of `current` overlaid with the found file, saved.
  // Without an offer, `current` unchanged.
  std::optional<AppSettings> adopt_other(const std::optional<AppSettings>& current);
  // Refuses the pending offer: the found key's fingerprint joins `declined_keys` (10 newest kept),
  // saved. Without an offer, `current` unchanged.
  std::optional<AppSettings> decline_other(const std::optional<AppSettings>& current);

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_dir_;
  mutable std::mutex mu_;
  std::optional<OtherSignIn> offer_;
};

}  // namespace acars::base
