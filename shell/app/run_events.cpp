/*
 * Carries out the exit path and the answer to a second start. The steps that touch processes sit
 * behind ExitActions, so handle_run_event holds just their order, while on_run_event supplies the
 * real ones.
 */
#include "app/run_events.h"

#include "app/agent_wiring.h"
#include "framework/plugins/single_instance.h"

#include <filesystem>
#include <iostream>

#include "zentil/common/log.h"
#include "zentil/common/process.h"

namespace zentil::app {
namespace {

// Starts the application again with the same arguments, once this instance let go of its socket.
void relaunch(const framework::AppHandle& app) {
  // Releasing comes before the spawn; otherwise the new process could find this instance still
  // registered and hand its arguments to it instead of starting.
  if (auto single = app.try_state<framework::plugins::SingleInstanceState>()) single->release();
  const auto& exe = framework::executable_path();
  if (exe.empty()) {
    log::error("Zentil could not be started again: its executable is unknown");
    return;
  }
  if (auto started = process::spawn_detached(exe, app.args()); !started)
    log::error("Zentil could not be started again: ", started.error());
}

}  // namespace

ExitActions default_exit_actions() {
  ExitActions actions;
  actions.out = &std::cout;
  actions.kill_sidecar = [](const framework::AppHandle& app) { kill_sidecar(app); };
  actions.relaunch = relaunch;
  actions.end_process = [](int status) { framework::end_process(status); };
  return actions;
}

// The agent server is stopped before a new instance starts, and ending the process comes last
// since nothing can follow it. A missing `relaunch` is skipped, but `out`, `kill_sidecar` and
// `end_process` are used unchecked and must be set.
void handle_run_event(framework::AppHandle& app, const framework::RunEvent& event, const ExitActions& actions) {
  if (event.kind != framework::RunEventKind::Exit) return;
  *actions.out << "Received Exit" << std::endl;
  actions.kill_sidecar(app);
  if (app.restart_requested() && actions.relaunch) actions.relaunch(app);
  actions.end_process(0);
}

void on_run_event(framework::AppHandle& app, const framework::RunEvent& event) {
  // Built at the first event and reused for later ones.
  static const ExitActions actions = default_exit_actions();
  handle_run_event(app, event, actions);
}

void on_second_instance(framework::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  auto window = app.get_window("main");
  if (!window) return;
  window->set_focus();
  window->unminimize();
}

}  // namespace zentil::app
