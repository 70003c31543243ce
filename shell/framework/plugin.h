#pragma once

// Plugins extend the application. The framework keeps them in registration order and calls each
// hook in that order: setup while the application starts, the window-created hook for each new
// window, the event hook for every run event (before the application's own run-event handler).
// Page-facing commands are registered with the router during setup, under the plugin's name.

#include "framework/run_event.h"

#include <string>

namespace zentil::framework {

class AppHandle;
class Window;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual void setup(AppHandle&) {}
  virtual void on_window_created(AppHandle&, Window&) {}
  virtual void on_event(AppHandle&, const RunEvent&) {}
};

// A plugin that only holds its place in the order until its commands exist.
class NamedPlugin : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace zentil::framework
