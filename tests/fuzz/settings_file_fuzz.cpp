// Feeds outside bytes as the settings file read at start: loading never throws, a record
// it accepts gives every setting without failing, and saving it loses nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "acars/base/config.hpp"
#include "acars/base/settings.hpp"
#include "acars/common/files.hpp"
#include "acars/common/json.hpp"

namespace {

namespace fs = std::filesystem;

// One private home for the whole run: the settings file lives in its user folder.
const fs::path& home() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/acars-fuzz-settings-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    const fs::path root = made;
    fs::create_directories(root / "home");
    fs::create_directories(root / "xdg");
    fs::create_directories(root / "prog");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
    return root;
  }();
  return dir;
}

void read_every_setting(const acars::Json& r) {
  namespace s = acars::base::settings;
  (void)s::url(r), (void)s::key(r), (void)s::channel(r), (void)s::error_reports(r), (void)s::declined_keys(r);
  (void)s::lang(r), (void)s::site_lang(r), (void)s::sim(r), (void)s::panel_hotkey(r), (void)s::text_scale(r);
  (void)s::stream_overlay(r), (void)s::gate_faults(r), (void)s::system_faults(r), (void)s::tod_pause(r);
  (void)s::phone_pause(r), (void)s::voice_told(r), (void)s::discord_status(r), (void)s::store_offer_seen(r);
  (void)s::sounds(r), (void)s::voice(r), (void)s::installing(r), (void)s::installed_channel(r);
  (void)s::installed_sha256(r), (void)s::manifest_seq(r), (void)s::store_update_seen(r), (void)s::seen_version(r);
  (void)s::wizard_offers(r), (void)s::teach_pending(r), (void)s::teach_progress(r), (void)s::was_on_asked(r);
  (void)s::gate_fault_live(r), (void)s::system_fault_live(r);
  (void)acars::base::kept_part(r), (void)acars::base::without_updater_keys(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  acars::base::SettingsFiles files(acars::base::user_folder(), home() / "prog");
  const fs::path file = files.config_path();
  fs::create_directories(file.parent_path());
  acars::atomic_write(file, std::string_view(reinterpret_cast<const char*>(data), size),
                      acars::AtomicWriteOptions{.owner_only = true, .sync = false});
  const auto record = files.load();
  if (!record) return 0;
  read_every_setting(*record);
  files.save(*record);
  // A file saved larger than the reader's bound counts as absent, as any such file does.
  if (fs::file_size(file) > acars::base::SETTINGS_MAX_BYTES) return 0;
  const auto again = files.load();
  // The text form tells NaN from null and 1.0 from 1.
  if (!again || acars::dumps(*again) != acars::dumps(*record)) std::abort();
  return 0;
}
