#pragma once

// The application's answers to run events: the exit path, and a second start handing over its
// arguments.

#include "framework/app.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace zentil::app {

// What the exit path does; tests replace the parts that end or start processes.
struct ExitActions {
  std::ostream* out = nullptr;
  std::function<void(const framework::AppHandle&)> kill_sidecar;
  std::function<void(const framework::AppHandle&)> relaunch;  // only when a restart was asked for
  std::function<void(int)> end_process;
};
ExitActions default_exit_actions();

// On the exit event: "Received Exit", stop the agent server, relaunch when asked, end with 0.
// Every other event is left alone.
void handle_run_event(framework::AppHandle& app, const framework::RunEvent& event, const ExitActions& actions);
void on_run_event(framework::AppHandle& app, const framework::RunEvent& event);

// A later start of the application handed over its arguments: the deep-link plugin has already
// seen them; the main window takes the focus and leaves the minimized state.
void on_second_instance(framework::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace zentil::app
