/*
 * Builds the plugins around one resource table, one store manager and one launcher, so those that
 * need the same object share it. The stores come first, since the settings are opened from them; a
 * failure there returns before any plugin is added. The caller gets the table, stores and settings
 * along with the registry, and so can reach the same objects the plugins use.
 */
#include "plain_plugins.h"

#include "plain_plugins/fs_plugin.h"
#include "plain_plugins/http_plugin.h"
#include "plain_plugins/info_plugins.h"
#include "plain_plugins/path_plugin.h"
#include "plain_plugins/resources_plugin.h"
#include "plain_plugins/store_plugin.h"

namespace zentil::commands {

std::expected<PlainPlugins, std::string> make_plain_plugins(const AppIdentity& app,
                                                           const std::filesystem::path& app_data,
                                                           std::shared_ptr<DesktopLauncher> launcher) {
  if (!launcher) launcher = std::make_shared<XdgOpenLauncher>();
  PlainPlugins p;
  p.resources = std::make_shared<ResourceTable>();
  p.stores = std::make_shared<StoreManager>(app_data);
  auto settings = StoreSettings::open(*p.stores);
  if (!settings) return std::unexpected(settings.error());
  p.settings = std::move(*settings);
  p.registry.add(std::make_shared<StorePlugin>(p.stores, p.resources));
  p.registry.add(std::make_shared<HttpPlugin>(p.resources));
  p.registry.add(std::make_shared<PathPlugin>(app));
  p.registry.add(std::make_shared<OsPlugin>());
  p.registry.add(std::make_shared<AppPlugin>(app));
  p.registry.add(std::make_shared<FsPlugin>());
  p.registry.add(std::make_shared<ResourcesPlugin>(p.resources));
  // Opener and shell go through the same launcher, either the caller's or the default chosen
  // above.
  p.registry.add(std::make_shared<OpenerPlugin>(launcher));
  p.registry.add(std::make_shared<ShellPlugin>(launcher));
  for (const char* name : {"tray", "image", "menu"}) p.registry.add(std::make_shared<UnsupportedCommandGroup>(name));
  return p;
}

}  // namespace zentil::commands
