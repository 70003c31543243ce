/*
 * Keeps the whole application in one shared AppCore, which AppHandle copies merely point at.
 * Builder::build fills the core, starts the async workers, sets up the plugins and then
 * initialises the backend. App::run queues the set-up hook and the Ready event, enters the loop,
 * and ends the process after the Exit event. The window map belongs to the main thread, so work
 * from other threads is queued there through the backend. The callbacks made here for the router,
 * the backend and the windows hold the core weakly, so that it does not keep itself alive.
 */
#include "framework/app.h"

#include "framework/async_runtime.h"
#include "zentil/common/env.h"

#include <atomic>
#include <iostream>
#include <map>
#include <unistd.h>

namespace zentil::framework {

// Members are destroyed in reverse order: the windows are released before the backend that made
// them, and the runtime joins its workers while the router, registry and context still exist.
struct AppCore {
  AppContext context;
  StateRegistry registry;
  Router router;
  AsyncRuntime runtime;
  std::unique_ptr<Backend> backend;
  std::vector<std::shared_ptr<Plugin>> plugins;
  std::vector<std::string> args;
  SetupHook setup;
  RunEventHandler on_run_event;
  std::map<std::string, std::shared_ptr<Window>> windows;  // main thread only
  std::atomic<bool> loop_running{false};
  std::atomic<bool> exiting{false};
  std::atomic<bool> restart{false};
  std::atomic<int> exit_code{0};
};

namespace {

// Plugins hear an event in registration order, before the application's own handler, which may be
// unset.
void dispatch_run_event(AppHandle& app, const RunEvent& event) {
  for (const auto& plugin : app.plugins()) plugin->on_event(app, event);
  if (app.core()->on_run_event) app.core()->on_run_event(app, event);
}

// Main thread only. The first call wins: after exit(3), the closing of the last window calls this
// with 0, finds `exiting` set and returns, so the code stays 3. The same flag stops a handler that
// calls exit() during ExitRequested from recursing. Handlers cannot veto the exit, since the loop
// is told to quit whatever they do.
void begin_exit(const std::shared_ptr<AppCore>& core, int code) {
  if (core->exiting.exchange(true)) return;
  core->exit_code = code;
  AppHandle app(core);
  RunEvent requested{RunEventKind::ExitRequested};
  requested.exit_code = code;
  dispatch_run_event(app, requested);
  core->backend->quit_loop();
}

}  // namespace

std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
  // A relative value counts as unset: with XDG_DATA_HOME=data and HOME=/home/u the result is
  // /home/u/.local/share. Without HOME it is /tmp/.local/share.
  if (auto value = env::get(variable); value && !value->empty() && value->front() == '/') return *value;
  std::string home = env::get("HOME").value_or("");
  if (home.empty()) home = "/tmp";
  return std::filesystem::path(home) / fallback_under_home;
}

const AppContext& AppHandle::context() const { return core_->context; }
StateRegistry& AppHandle::registry() const { return core_->registry; }
Router& AppHandle::router() const { return core_->router; }
AsyncRuntime& AppHandle::runtime() const { return core_->runtime; }
// Needs a backend; a handle from detached_app may have none.
Backend& AppHandle::backend() const { return *core_->backend; }
const std::vector<std::shared_ptr<Plugin>>& AppHandle::plugins() const { return core_->plugins; }
const std::vector<std::string>& AppHandle::args() const { return core_->args; }

bool AppHandle::run_on_main_thread(std::function<void()> work) const {
  if (!core_->backend) return false;
  return core_->backend->invoke_on_main(std::move(work));
}

void AppHandle::emit(const std::string& event, const nlohmann::json& payload) const {
  // Text that is not UTF-8 (an odd command-line argument, say) is replaced, never thrown on.
  const auto text = [](const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  // Dumping the name as JSON quotes and escapes it, so it stays one string literal in the script.
  // The leading test makes the script do nothing on a page without the IPC object.
  const std::string script = "window.__ZENTIL_IPC__ && window.__ZENTIL_IPC__.__dispatch(" + text(nlohmann::json(event)) +
                             ", " + text(payload) + ");";
  auto core = core_;
  // The window map may only be walked on the main thread. The result is ignored, so an event sent
  // without a backend or after the loop has gone is dropped.
  run_on_main_thread([core, script] {
    for (auto& [label, window] : core->windows) window->eval_script(script);
  });
}

std::shared_ptr<Window> AppHandle::get_window(const std::string& label) const {
  auto it = core_->windows.find(label);
  return it == core_->windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> AppHandle::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [label, window] : core_->windows) out.push_back(window);
  return out;
}

std::shared_ptr<Window> AppHandle::create_window(const WindowBuildOptions& options,
                                                 std::string& error) const {
  if (core_->windows.contains(options.config.label)) {
    error = "a window labelled " + options.config.label + " already exists";
    return nullptr;
  }
  auto window = core_->backend->create_window(options, error);
  if (!window) return nullptr;
  const std::string label = window->label();
  // Registered before the plugin hooks run, so a hook can already find the window by its label.
  core_->windows[label] = window;
  // The core owns the window and the window keeps this handler; a shared pointer here would close
  // a cycle.
  std::weak_ptr<AppCore> weak = core_;
  window->add_event_handler([weak, label](const WindowEvent& event) {
    auto core = weak.lock();
    if (!core) return;
    AppHandle app(core);
    RunEvent run_event{RunEventKind::WindowEvent};
    run_event.window_label = label;
    run_event.window_event = event;
    dispatch_run_event(app, run_event);
    // Handlers have seen Destroyed while the window was still in the map. Removing the last window
    // ends the application with code 0.
    if (event.kind == WindowEventKind::Destroyed) {
      core->windows.erase(label);
      if (core->windows.empty()) begin_exit(core, 0);
    }
  });
  AppHandle self(core_);
  for (const auto& plugin : core_->plugins) plugin->on_window_created(self, *window);
  return window;
}

void AppHandle::exit(int code) const {
  auto core = core_;
  // On the main thread ExitRequested is dispatched before exit() returns; from another thread it
  // happens later, when the queued work runs.
  if (on_main_thread()) {
    begin_exit(core, code);
    return;
  }
  run_on_main_thread([core, code] { begin_exit(core, code); });
}

void AppHandle::restart() const {
  // Set before exit() so that handlers of ExitRequested and Exit already see restart_requested()
  // as true.
  core_->restart = true;
  exit(0);
}

bool AppHandle::restart_requested() const { return core_->restart.load(); }

std::filesystem::path AppHandle::app_data_dir() const {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / config().identifier;
}
std::filesystem::path AppHandle::app_config_dir() const {
  return xdg_dir("XDG_CONFIG_HOME", ".config") / config().identifier;
}
std::filesystem::path AppHandle::app_cache_dir() const {
  return xdg_dir("XDG_CACHE_HOME", ".cache") / config().identifier;
}

namespace {
// Read once at start: after an update has swapped the installed folder, /proc/self/exe names the
// kept old folder, while a relaunch must start the installed one.
const std::filesystem::path kExecutablePath = [] {
  // This runs during static initialisation, where an exception would terminate the program, so a
  // failed read gives an empty path instead. resource_dir() is then empty too.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}();
}  // namespace

const std::filesystem::path& executable_path() { return kExecutablePath; }

std::filesystem::path AppHandle::resource_dir() const { return kExecutablePath.parent_path(); }

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(AppInvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::args(std::vector<std::string> args) {
  args_ = std::move(args);
  return *this;
}
Builder& Builder::automation(bool on) {
  automation_ = on;
  return *this;
}
Builder& Builder::mock_capture(bool on) {
  mock_capture_ = on;
  return *this;
}
Builder& Builder::notifier(std::shared_ptr<Notifier> notifier) {
  notifier_ = std::move(notifier);
  return *this;
}

// The runtime is not started and the backend not initialised, so tasks spawned on this core wait
// until someone calls start().
AppHandle detached_app(AppContext context, std::unique_ptr<Backend> backend) {
  auto core = std::make_shared<AppCore>();
  core->context = std::move(context);
  core->backend = std::move(backend);
  return AppHandle(core);
}

std::optional<App> Builder::build(AppContext context, std::unique_ptr<Backend> backend,
                                  std::string& error) {
  auto core = std::make_shared<AppCore>();
  core->context = std::move(context);
  core->backend = std::move(backend);
  // Plugins, arguments and hooks are moved out of the builder, so one builder serves one build.
  core->plugins = std::move(plugins_);
  core->args = std::move(args_);
  core->setup = std::move(setup_);
  if (handler_) {
    // The router is a member of the core, hence the weak reference. Once the core is gone the
    // command counts as unknown.
    std::weak_ptr<AppCore> owner = core;
    core->router.set_app_command_handler([owner, handler = std::move(handler_)](Request& request) {
      auto c = owner.lock();
      if (!c) return false;
      AppHandle app(c);
      return handler(app, request);
    });
  }

  AppHandle app(core);
  BackendOptions options;
  options.automation = automation_;
  options.mock_capture = mock_capture_;
  options.notifier = notifier_;
  options.web_data_dir = app.app_data_dir() / "webview";
  options.web_cache_dir = app.app_cache_dir() / "webview";
  options.app_name = core->context.config.product_name;
  options.app_version = core->context.config.version;
  std::weak_ptr<AppCore> weak = core;
  auto sink = [weak](Request request) {
    if (auto c = weak.lock()) c->router.dispatch(std::move(request));
  };
  // Started before plugin set-up so that tasks a plugin spawns there can run, even if the set-up
  // waits for them.
  core->runtime.start();
  // Plugins set up before the toolkit opens the display: a second start is handed over here
  // and ends without touching the screen.
  for (const auto& plugin : core->plugins) plugin->setup(app);
  if (!core->backend->init(core->context, options, sink, error)) return std::nullopt;
  return App(core);
}

void App::run(RunEventHandler on_run_event) {
  auto core = core_;
  core->on_run_event = std::move(on_run_event);
  AppHandle app(core);
  mark_main_thread();
  // Queued before the loop starts and run by it, so the set-up hook works with a live loop and
  // finishes before Ready is sent.
  core->backend->invoke_on_main([core] {
    AppHandle app(core);
    core->loop_running = true;
    if (core->setup) core->setup(app);
    dispatch_run_event(app, RunEvent{RunEventKind::Ready});
  });
  core->backend->run_loop();
  core->loop_running = false;
  dispatch_run_event(app, RunEvent{RunEventKind::Exit});
  // Read after the Exit handlers; it is 0 if the loop ended without begin_exit.
  end_process(core->exit_code.load());
}

}  // namespace zentil::framework
