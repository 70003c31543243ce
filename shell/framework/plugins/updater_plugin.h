#pragma once

// The updater plugin: "plugin:updater|check", "download", "install" and "download_and_install".
//
//   check {}                    -> null, or {rid, currentVersion, version, date, body, rawJson}
//   download {rid, onEvent}     -> null once the package is fetched and its signature verified;
//                                  on the event named by `onEvent` the page receives
//                                  {event: "Started", data: {contentLength}} (null when unknown),
//                                  {event: "Progress", data: {chunkLength}} and {event: "Finished"}
//   install {rid}               -> null once the downloaded package is installed
//   download_and_install {rid, onEvent}
//
// Endpoints and the public key come from the "updater" plugin settings of the application's
// context (ZENTIL_UPDATER_ENDPOINTS may replace the endpoints, never the key); the installed folder
// is the executable's. When the application is ready, the folder an earlier install kept is removed:
// the new version has started.

#include "framework/plugin.h"
#include "framework/plugins/updater/updater.h"

#include <memory>
#include <optional>

namespace zentil::framework::plugins {

class UpdaterPlugin : public Plugin {
 public:
  // Without a configuration, it is read from the application at setup.
  explicit UpdaterPlugin(std::optional<updater::UpdaterConfig> config = std::nullopt);
  ~UpdaterPlugin() override;
  std::string name() const override { return "updater"; }
  void setup(AppHandle& app) override;
  void on_event(AppHandle& app, const RunEvent& event) override;

  struct State;

 private:
  std::optional<updater::UpdaterConfig> preset_;
  std::shared_ptr<State> state_;
};

// The configuration the application's context and environment give.
updater::UpdaterConfig updater_config_from(const AppHandle& app);

}  // namespace zentil::framework::plugins
