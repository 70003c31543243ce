#pragma once

// Helpers for the framework's page-facing plugin commands that act on windows: they run on the
// main thread and find their window by the "label" argument or the calling window.

#include "framework/app.h"
#include "framework/panic.h"

#include <functional>
#include <memory>
#include <string>

namespace zentil::framework::plugins {

// Runs `work` on the main thread: now when already there, else through the event loop. A loop
// that is gone answers the request with an error.
inline void on_main(const AppHandle& app, const Request& request, std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  if (!app.run_on_main_thread(std::move(work))) request.reply.error("the application is shutting down");
}

// The window the command names ("label"), else the one whose page sent it.
inline std::string target_label(const Request& request) {
  if (auto it = request.args.find("label"); it != request.args.end() && it->is_string()) return it->get<std::string>();
  return request.window_label;
}

inline std::string window_not_found_text(const std::string& label) { return "window not found: " + label; }

}  // namespace zentil::framework::plugins
