#pragma once
// The self-updater: which build the default crew centre offers, checked against the
// publisher's Ed25519-signed build lists, and the download, swap and restart of the
// running program. Every text here is English only (shown inside translated sentences).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/base/settings.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/common/process.hpp"
#include "acars/crewcentre/crew_centre.hpp"

namespace acars::crewcentre::updater {

// Update channels, their shown names (translated when shown) and the channels of the builds each
// takes.
using base::kChannels;
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kChannelNames = {
    {{"stable", "Stable"}, {"beta", "Beta"}, {"dev", "Development"}}};
// The channels whose builds `channel` takes, in table order; an unknown channel takes `stable`
// only.
std::vector<std::string_view> channel_gets(std::string_view channel);
// Whether `channel` is one of CHANNELS.
using base::known_channel;

// The built-in Ed25519 public keys of the build lists' publisher, 32 bytes each in standard base64.
std::vector<std::string> manifest_keys();

// A signed list whose `issued` lies further ahead of the local clock than this is refused.
inline constexpr double kIssuedAheadMaxS = 86400;
// A signed list issued longer ago than this (30 days) is refused, so that an old list cannot be
// replayed to a copy that never saw a newer one; the publisher signs each list anew within it.
inline constexpr double kIssuedAgeMaxS = 30 * 86400;

// The macOS working folder beside the app bundle.
inline constexpr std::string_view kStaging = ".norvane-update";
inline constexpr std::string_view kStoreText =
    "This copy came from the Microsoft Store, which installs new versions by itself.";
// The Microsoft Store link to the product's page (opened for a Store copy).
extern const std::string_view kStoreApp;
// Store pages are offered only under this address.
inline constexpr std::string_view kStoreDetailPrefix = "https://apps.microsoft.com/detail/";
// Seconds a new copy must survive after its start.
inline constexpr double kStartCheckS = 5;
// The downloaded build beside the program is named kDownloadPrefix, a random part, kDownloadSuffix.
inline constexpr std::string_view kDownloadPrefix = "NorvaneACARS-";
inline constexpr std::string_view kDownloadSuffix = ".download";
// The previous executable after a swap: its name with this appended.
inline constexpr std::string_view kOldSuffix = ".old";
// Bytes read at a time when the download's digest is computed.
inline constexpr std::size_t kHashBlock = 1048576;

// Channel to the highest signed-list sequence number seen.
using SeqMap = std::map<std::string, std::int64_t>;

// One build that the crew centre offers.
struct BuildInfo {
  std::string version;
  // `stable` when the answer had none.
  std::string channel = "stable";
  // Lower-case hexadecimal SHA-256 of the file; empty: never offered.
  std::string sha256;
  // Size of the file in bytes; nothing when the answer had no whole number.
  std::optional<std::int64_t> size;
  // Crew-centre path of the file.
  std::string path;
  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};
// A build record of the answer; nothing when it is not an object or a field has the wrong kind.
std::optional<BuildInfo> build_from_json(const Json& v);
Json to_json(const BuildInfo& b);

// One system's entry of a signed list.
struct ManifestBuild {
  std::string version;
  std::string sha256;
};

// The signed list of one channel, as read after its signature verified.
struct UpdateManifest {
  std::string channel;
  // Nothing when the list's `seq` is not a whole number (a fraction, a boolean, too large).
  std::optional<std::int64_t> seq;
  // `issued` as Unix seconds; nothing when missing or unreadable.
  std::optional<double> issued;
  // System kind to build; entries of the wrong shape are left out.
  std::map<std::string, ManifestBuild> builds;
};

// The sort key of a version: blanks at both ends and leading "v" removed, split at dots,
// each piece the digits it holds without leading zeros ("0" for none). Digit texts, so no
// version can overflow.
std::vector<std::string> version_key(std::string_view version);
// Whether `a` is not empty and sorts after `b` (2.8.10 after 2.8.9, 2.8.0 after 2.8).
bool is_newer(std::string_view a, std::string_view b);
// Whether `url` without trailing slashes is kDefaultUrl.
bool trusted_server(std::string_view url);

// The channel's list from a `latest` answer when a key of `keys` verifies it and it is an
// object naming that channel; nothing otherwise.
std::optional<UpdateManifest> signed_manifest(
    const Json& answer, std::string_view channel,
    const std::vector<std::string>& keys = manifest_keys());
// Whether the list may be used; raises the channel's entry of `seq` (null: no map, always fresh).
// A stored number admits only lists not below it whose `issued` is at most a day ahead of `now_s`
// and at most kIssuedAgeMaxS behind it.
bool manifest_fresh(const UpdateManifest& manifest, std::string_view channel, SeqMap* seq,
                    std::optional<double> now_s = std::nullopt);
// Whether the build's channel has a fresh signed list naming exactly this build for `kind`.
bool manifest_ok(const Json& answer, const BuildInfo& build, std::string_view kind, SeqMap* seq,
                 const std::vector<std::string>& keys = manifest_keys());
// The build to offer, or nothing; only the default crew centre is asked. Crew-centre and
// network errors pass up.
std::optional<BuildInfo> find_update(CrewCentre& api, std::string_view running_version,
                                     std::string_view channel, std::string_view installed_channel,
                                     const std::optional<std::string>& installed_sha256,
                                     SeqMap* seq,
                                     const std::vector<std::string>& keys = manifest_keys());

// The running copy of the program as the updater sees it; tests describe copies in
// temporary folders instead of the real one.
struct RunningCopy {
  // Resolved path of the executable.
  std::filesystem::path executable;
  // False when the program runs from its build tree rather than an installed package.
  bool packaged = false;
  // A Microsoft Store copy.
  bool store = false;
  // The system it runs on: "windows", "linux" or "mac".
  std::string system;
  // The running copy of this process.
  static RunningCopy current();
};

// Whether this is a Microsoft Store copy; always false off Windows.
bool store_copy();
// The app bundle holding the executable (Name.app/Contents/MacOS/exe), or nothing.
std::optional<std::filesystem::path> mac_bundle(const std::filesystem::path& executable);
// The system kind of a copy that can update itself: nothing when unpackaged or a Store copy.
std::optional<std::string> kind(const RunningCopy& copy = RunningCopy::current());
// The Store web page to offer a packaged Windows copy not from the Store, or nothing.
std::optional<std::string> store_page(CrewCentre& api,
                                      const RunningCopy& copy = RunningCopy::current());
// Why this copy cannot update itself, or nothing.
std::optional<std::string> blocked_reason(const RunningCopy& copy = RunningCopy::current());

// A failed download or install; the text is the reason shown to the pilot.
class UpdateError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "UpdateError"; }
};

// Fetches the build beside the executable into a new owner-only file, checks its size and
// SHA-256 and gives its path. On any failure the file is deleted and the failure passes on
// (UpdateError for a mismatch, the crew centre's or the system's errors otherwise).
std::filesystem::path download(CrewCentre& api, const BuildInfo& build,
                               const Progress& progress = {},
                               const RunningCopy& copy = RunningCopy::current());
// Swaps the downloaded file in for the executable and starts it with `extra_args` and
// "--after-update"; the old program is put back when the swap fails or the new one ends at
// once with a non-zero code (UpdateError, SystemFailure). Gives the new copy's process id; on
// success the caller ends the running program. Built for Linux only.
int install(const std::filesystem::path& file, const std::vector<std::string>& extra_args = {},
            const RunningCopy& copy = RunningCopy::current());
// Removes the leftovers of an earlier update (the old executable, downloads, the macOS staging
// folder).
void cleanup(const RunningCopy& copy = RunningCopy::current());
// The update self-test's part: copies `new_build` as a download beside the program and
// installs it with "--selftest" and `report`; the new copy writes the report. Fails as install
// does, or with the blocked reason.
int selftest_install(const std::filesystem::path& new_build, const std::filesystem::path& report,
                     const RunningCopy& copy = RunningCopy::current());

namespace detail {
// The environment for a child copy of the program: the program's own less the key variables
// (inherited_env; no loader passes state to children through it).
std::map<std::string, std::string> clean_env();
// Waits up to `seconds` for the new copy: nothing when it still runs or ended with 0, else its exit
// code.
std::optional<int> started(DetachedChild& child, double seconds = kStartCheckS);
}  // namespace detail

}  // namespace acars::crewcentre::updater
