#pragma once

// Assembly of the application and its event loop.

#include "app/agent_wiring.h"
#include "app/command_wiring.h"
#include "config/asset_table.h"
#include "framework/app.h"
#include "framework/notifier.h"
#include "framework/plugin.h"

#include <string>
#include <vector>

namespace zentil::app {

// Assembles the application (plugins in their fixed order, the command handler, the set-up step,
// the updater last), builds the context on its own thread and runs the event loop.
[[noreturn]] void run(std::vector<std::string> args);

// The body of the context thread: the whole context around the asset table.
framework::AppContext context_thread_body(const config::AssetTableData& assets);

// Runs `context_thread_body` on a new thread with an 8 MiB stack and waits for it. A failure there
// ends the process with status 101.
framework::AppContext create_context_on_thread(const config::AssetTableData& assets);

// The plugins in the order the application registers them (the updater comes after the set-up
// step is installed, so it is not in this list).
std::vector<std::shared_ptr<framework::Plugin>> application_plugins();

// The application's own plugin: for each new window it queues an empty action on the window's
// web view, which has no visible effect.
class WindowCreatedHookPlugin : public framework::Plugin {
 public:
  std::string name() const override { return "Does not matter here"; }
  void on_window_created(framework::AppHandle& app, framework::Window& window) override;
};

// The native commands, the plain plugins and the agent lifecycle's host, assembled around a built
// application: bodies bound, the router's handlers installed, LifecycleHost registered as managed
// state for the set-up step. Fails only when the settings store cannot be read.
struct Assembly {
  std::shared_ptr<CommandWiring> commands;
  std::shared_ptr<FrameworkLifecycleHost> lifecycle;
};
// The page-facing window plugins (event, window, webview, dialog, notification) are registered
// here too; every granted framework command that nothing answers says it is not supported.
std::expected<Assembly, std::string> assemble(const framework::AppHandle& app,
                                              std::shared_ptr<framework::Dialogs> dialogs,
                                              std::shared_ptr<framework::Notifier> notifier);

}  // namespace zentil::app
