#include "app/run_events.h"

#include "app/agent_wiring.h"
#include "framework/plugins/single_instance.h"

#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace zentil::app {
namespace {

// Starts the application again with the same arguments, once this instance let go of its socket.
void relaunch(const framework::AppHandle& app) {
  if (auto single = app.try_state<framework::plugins::SingleInstanceState>()) single->release();
  const auto& exe = framework::executable_path();
  if (exe.empty()) {
    std::cerr << "⚠️ Zentil could not be started again: its executable is unknown" << std::endl;
    return;
  }
  std::vector<std::string> args = app.args();
  if (args.empty()) args.push_back(exe.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ) != 0)
    std::cerr << "⚠️ Zentil could not be started again" << std::endl;
  posix_spawnattr_destroy(&attr);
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

void handle_run_event(framework::AppHandle& app, const framework::RunEvent& event, const ExitActions& actions) {
  if (event.kind != framework::RunEventKind::Exit) return;
  *actions.out << "Received Exit" << std::endl;
  actions.kill_sidecar(app);
  if (app.restart_requested() && actions.relaunch) actions.relaunch(app);
  actions.end_process(0);
}

void on_run_event(framework::AppHandle& app, const framework::RunEvent& event) {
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
