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
  static const fs::path kDir = [] {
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
  return kDir;
}

void read_every_setting(const acars::base::AppSettings& r) {
  using acars::base::settings::Drill;
  (void)r.url(), (void)r.url_as_stored(), (void)r.key(), (void)r.channel(), (void)r.error_reports();
  (void)r.declined_keys(), (void)r.lang(), (void)r.site_lang(), (void)r.sim(),
      (void)r.panel_hotkey();
  (void)r.text_scale(), (void)r.stream_overlay(), (void)r.gate_faults(), (void)r.system_faults(),
      (void)r.tod_pause();
  (void)r.phone_pause(), (void)r.voice_told(), (void)r.discord_status(), (void)r.store_offer_seen();
  (void)r.sounds(), (void)r.voice(), (void)r.installing(), (void)r.installed_channel();
  (void)r.installed_sha256(), (void)r.manifest_seq(), (void)r.store_update_seen(),
      (void)r.seen_version();
  (void)r.wizard_offers(), (void)r.teach_pending(), (void)r.teach_progress(),
      (void)r.was_on_asked();
  (void)r.live_fault(Drill::kGate), (void)r.live_fault(Drill::kSystem);
  (void)acars::base::AppSettings::kept_part(r), (void)r.without_updater_keys();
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
  if (fs::file_size(file) > acars::base::kSettingsMaxBytes) return 0;
  const auto again = files.load();
  // The text form tells NaN from null and 1.0 from 1.
  if (!again || acars::to_text(again->json()) != acars::to_text(record->json())) std::abort();
  return 0;
}
