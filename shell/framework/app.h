#pragma once

// The application: its copyable handle (managed state, windows, events to the page, the async run
// time, the command router, paths), the builder that assembles it from plugins, a command handler
// and a set-up step, and the run that drives the event loop.

#include "framework/backend.h"
#include "framework/context.h"
#include "framework/panic.h"
#include "framework/plugin.h"
#include "framework/router.h"
#include "framework/run_event.h"
#include "framework/state_registry.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace zentil::framework {

struct AppCore;
class AsyncRuntime;  // framework/async_runtime.h (Asio), for the units that use runtime()
using RunEventHandler = std::function<void(class AppHandle&, const RunEvent&)>;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  template <typename T>
  bool manage(std::shared_ptr<T> value) const {
    return registry().manage<T>(std::move(value));
  }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    return registry().try_get<T>();
  }
  // A missing state is a programming error of the shell itself.
  template <typename T>
  T& state(std::source_location where = std::source_location::current()) const {
    auto value = try_state<T>();
    if (!value) fatal(std::string("state not managed for type ") + typeid(T).name(), where);
    return *value;
  }

  const AppContext& context() const;
  const AppConfig& config() const { return context().config; }
  StateRegistry& registry() const;
  Router& router() const;
  AsyncRuntime& runtime() const;
  Backend& backend() const;
  const std::vector<std::shared_ptr<Plugin>>& plugins() const;
  const std::vector<std::string>& args() const;  // the process's arguments, program first

  // Thread-safe. False when the event loop is gone.
  bool run_on_main_thread(std::function<void()> work) const;

  // Sends an event to the pages of every window ("deep-link://new-url", payload). Thread-safe.
  void emit(const std::string& event, const nlohmann::json& payload) const;

  // Main thread only.
  std::shared_ptr<Window> get_window(const std::string& label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  // Builds a window and its web view; the plugins' window-created hooks run before it returns.
  std::shared_ptr<Window> create_window(const WindowBuildOptions& options, std::string& error) const;

  // Ends the event loop; the exit event follows. Thread-safe.
  void exit(int code) const;
  // Marks a relaunch and ends the event loop as `exit(0)` does.
  void restart() const;
  bool restart_requested() const;

  std::filesystem::path app_data_dir() const;    // $XDG_DATA_HOME/<identifier>
  std::filesystem::path app_config_dir() const;  // $XDG_CONFIG_HOME/<identifier>
  std::filesystem::path app_cache_dir() const;   // $XDG_CACHE_HOME/<identifier>
  std::filesystem::path resource_dir() const;    // the folder of the executable

  std::shared_ptr<AppCore> core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

using SetupHook = std::function<void(AppHandle&)>;
// The application's own commands. Returns false for a name it does not know; when it returns
// true it owns the request's reply.
using AppInvokeHandler = std::function<bool(AppHandle&, Request&)>;

// An application that is built but never run, with no windows; for tests and tools.
AppHandle detached_app(AppContext context, std::unique_ptr<Backend> backend = nullptr);

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  AppHandle handle() const { return AppHandle(core_); }
  // Runs plugin set-up, the set-up step and the event loop, then the exit event. Does not return:
  // when the run-event handler comes back from the exit event, the process ends with the exit code.
  [[noreturn]] void run(RunEventHandler on_run_event);

 private:
  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder& plugin(std::shared_ptr<Plugin> plugin);
  Builder& invoke_handler(AppInvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& args(std::vector<std::string> args);
  Builder& automation(bool on);
  Builder& mock_capture(bool on);
  Builder& notifier(std::shared_ptr<Notifier> notifier);
  // False with `error` set when the windowing toolkit cannot start.
  std::optional<App> build(AppContext context, std::unique_ptr<Backend> backend, std::string& error);

 private:
  std::vector<std::shared_ptr<Plugin>> plugins_;
  AppInvokeHandler handler_;
  SetupHook setup_;
  std::vector<std::string> args_;
  bool automation_ = false;
  bool mock_capture_ = false;
  std::shared_ptr<Notifier> notifier_;
};

// The program's own file as it was at start (empty when unknown).
const std::filesystem::path& executable_path();

// Standard per-user folders ($XDG_* with the usual defaults under $HOME).
std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home);

}  // namespace zentil::framework
