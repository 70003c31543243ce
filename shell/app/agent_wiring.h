#pragma once

// The agent server's lifecycle inside the application: the host it runs against, the managed
// states the set-up step registers, the two start-up tasks and the two commands' framework side.

#include "agent_lifecycle/agent_lifecycle.h"
#include "framework/app.h"
#include "framework/dialogs.h"

#include <memory>

namespace zentil::app {

// The lifecycle's view of the application: the executable's folder, the local data folder, the
// store's "zentil.settings.dat", the two-button dialog on the main thread and the console.
class FrameworkLifecycleHost : public LifecycleHost {
 public:
  FrameworkLifecycleHost(framework::AppHandle app, SettingsStore* settings, std::shared_ptr<framework::Dialogs> dialogs,
                         Console& console = std_console());

  void out(std::string_view text) override { console_.out(text); }
  void err(std::string_view text) override { console_.err(text); }
  std::expected<std::filesystem::path, std::string> sidecar_dir() override;
  std::expected<std::filesystem::path, std::string> app_local_data_dir() override;
  std::expected<SettingsStore*, std::string> open_settings() override;
  // Blocks the calling worker until the user answered; false at once on the main thread (the
  // dialog could never be answered there) or once the event loop is gone.
  bool ask(const std::string& title, const std::string& message, const std::string& confirm_label,
           const std::string& cancel_label) override;

 private:
  framework::AppHandle app_;
  SettingsStore* settings_;
  std::shared_ptr<framework::Dialogs> dialogs_;
  Console& console_;
};

// Registers an empty LogState and a new JobObjectState (a value already registered stays).
void register_agent_states(const framework::AppHandle& app);

// The page event sent with the new {url, password} when a crashed agent server was started
// again and answers.
inline constexpr const char* kServerRestartedEvent = "agent-server-restarted";

// Starts the start-up task (under the sidecar supervisor, which starts a crashed server again)
// and the command-line sync as detached tasks on the run time, with the LifecycleHost registered
// as managed state. Without one (tests of the set-up step) the sender is parked, so the outcome
// stays pending.
void start_agent_tasks(const framework::AppHandle& app, ServerReadySender sender);

// The exit path: stops the spawned server, if any.
void kill_sidecar(const framework::AppHandle& app, Console& console = std_console());

}  // namespace zentil::app
