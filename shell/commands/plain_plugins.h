#pragma once

// The framework plugins that need no window system, made once at start-up: store, http, path,
// os, app, fs, resources, opener, shell, and the granted plugins no page feature uses here (tray, image,
// menu), which answer "not supported on this platform".

#include <filesystem>
#include <memory>

#include "command_group.h"
#include "plain_plugins/folders.h"
#include "plain_plugins/opener_plugins.h"
#include "plain_plugins/store.h"
#include "resource_table.h"
#include "agent_lifecycle/settings_store.h"

namespace zentil::commands {

struct PlainPlugins {
  std::shared_ptr<ResourceTable> resources;
  std::shared_ptr<StoreManager> stores;   // flush_all() on exit writes pending changes
  std::unique_ptr<SettingsStore> settings;  // "zentil.settings.dat"
  CommandGroupRegistry registry;
};

// `app_data` is the application's data folder ($XDG_DATA_HOME/ai.zentil.desktop), where the
// store files live. `launcher` opens addresses and folders (default: xdg-open). Fails only when
// the settings file exists and cannot be read.
std::expected<PlainPlugins, std::string> make_plain_plugins(const AppIdentity& app,
                                                           const std::filesystem::path& app_data,
                                                           std::shared_ptr<DesktopLauncher> launcher = nullptr);

}  // namespace zentil::commands
