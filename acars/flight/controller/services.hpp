#pragma once
// What the composition root (or a test) hands to the controller's set-up.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acars/base/config.hpp"
#include "acars/base/settings.hpp"
#include "acars/cabin/soundpack.hpp"
#include "acars/cabin/voice.hpp"
#include "acars/common/clock.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/flight/controller/controller_events.hpp"
#include "acars/flight/controller/open_url.hpp"
#include "acars/panel/discord_status.hpp"
#include "acars/panel/efb_window.hpp"
#include "acars/panel/hotkey.hpp"
#include "acars/panel/panel_feed.hpp"

namespace acars::flight {

// Gives a copy of the current settings record (nothing while signed out).
using SettingsGetter = std::function<std::optional<base::AppSettings>()>;
// Saves the current settings record.
using SettingsSave = std::function<void()>;
// What the composition root (or a test) hands to setup. Every factory may be left empty;
// the controller then uses the form of this build (the panel server, the presence and the
// cabin sounds serve nothing until they are built).
struct ControllerServices {
  // The user folder in use, and its settings files.
  std::filesystem::path folder;
  std::shared_ptr<base::SettingsFiles> files;
  std::shared_ptr<Clock> clock;
  // The running version, as confirm_installed and the crew centre see it.
  std::string version;
  crewcentre::ClientIdentity identity;
  Opener opener;
  // The outbox; made on `folder` when empty.
  std::shared_ptr<crewcentre::Store> store;
  std::function<std::shared_ptr<panel::Feed>()> make_feed;
  std::function<std::shared_ptr<panel::EfbBridge>(panel::ClientSource, panel::BookingSource)>
      make_efb;
  std::shared_ptr<panel::HotkeyRegistrar> hotkey_registrar;
  std::function<std::shared_ptr<cabin::Cabin>(SettingsGetter, LogFn, SettingsSave)> make_cabin;
  std::function<std::shared_ptr<cabin::Voice>(SettingsGetter, SettingsSave, LogFn)> make_voice;
  std::function<std::shared_ptr<panel::DiscordStatus>(SettingsGetter, SettingsSave)> make_discord;

  // ---- updates and the EFB window (controller_updates.cpp)
  // The running copy as the updater sees it; nothing: this process's own.
  std::optional<crewcentre::updater::RunningCopy> running_copy;
  // The publisher keys that sign the build lists; empty: the built-in ones.
  std::vector<std::string> manifest_keys;
  // The EFB window process; empty: this build's (the program's own executable).
  std::shared_ptr<panel::EfbWindow> efb_window;

  // Takes a flight worker that shutdown left running past the close wait; empty: the thread is
  // detached. A test joins it once it has ended.
  std::function<void(std::thread)> left_worker;

  // The longest a sign-out's revocation waits on the network. A test that needs the revocation
  // done on a loaded machine gives it longer.
  double revoke_wait_s = 3;
};

}  // namespace acars::flight
