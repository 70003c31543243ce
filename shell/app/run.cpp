/*
 * Brings the application up from its arguments to a running event loop. run() collects plugins and
 * options in a builder, has the context made on a thread of its own, builds the application and
 * only then calls assemble(), which needs a handle to a built application. The dialogs and the
 * notifier are each one shared object, given both to the builder side and to the command side. A
 * failed context, build or assembly ends the process, so the loop starts only with all three in
 * place. After that control returns through run events, and the exit event flushes the stores
 * before the exit path runs.
 */
#include "app/run.h"

#include "command_bodies.h"
#include "python/python_jobs.h"
#include "app/page_language.h"
#include "app/panic_hook.h"
#include "app/run_events.h"
#include "app/setup_hook.h"
#include "app/window_state_saver.h"
#include "config/built_in_config.h"
#include "framework/plugins/deep_link.h"
#include "framework/plugins/dialog_commands.h"
#include "framework/plugins/event_commands.h"
#include "framework/plugins/notification_commands.h"
#include "framework/plugins/page_recovery.h"
#include "framework/plugins/webview_commands.h"
#include "framework/plugins/window_commands.h"
#include "framework/plugins/process.h"
#include "framework/plugins/single_instance.h"
#include "framework/plugins/updater_plugin.h"
#include "framework/plugins/updater/install_owner.h"
#include "framework/plugins/window_state.h"
#include "zentil/common/os_error.h"

#include <cstdlib>
#include <iostream>
#include <pthread.h>

namespace zentil::app {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// Passed by bare pointer to the context thread and kept on the creator's stack, so the creator
// must join the thread before it reads `context` or returns. An empty `context` after the join
// means the creation threw.
struct ContextJob {
  const config::AssetTableData* assets = nullptr;
  std::optional<framework::AppContext> context;
};

// An exception must not leave a pthread start routine, as that would terminate the process on the
// spot. It is reported here instead, and the job's context stays empty for the creator to notice.
void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = context_thread_body(*job->assets);
  } catch (...) {
    framework::report_exception(std::current_exception(), std::source_location::current());
  }
  return nullptr;
}

}  // namespace

framework::AppContext context_thread_body(const config::AssetTableData& assets) {
  return config::generated_context(assets);
}

framework::AppContext create_context_on_thread(const config::AssetTableData& assets) {
  ContextJob job;
  job.assets = &assets;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  // pthread_create returns the error number rather than setting errno, so `rc` itself is turned
  // into the message text.
  const int rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) framework::fatal("unable to create thread with 8MiB stack: " + zentil::os_error_text(rc));
  // Linux limits a thread name to 15 characters; this one has 11.
  pthread_setname_np(thread, "gen-context");
  // The join both keeps `job` alive for the thread and makes its write to `context` visible here.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "the generated context failed during its creation" << std::endl;
    framework::end_process(101);
  }
  return std::move(*job.context);
}

// A window whose label no longer resolves through the handle is skipped.
void WindowCreatedHookPlugin::on_window_created(framework::AppHandle& app, framework::Window& window) {
  if (!app.get_window(window.label())) return;
  app.run_on_main_thread([] {});
}

// run() registers these first, then page recovery, then the updater.
std::vector<std::shared_ptr<framework::Plugin>> application_plugins() {
  using framework::NamedPlugin;
  namespace p = framework::plugins;
  return {
      std::make_shared<p::SingleInstancePlugin>(&on_second_instance),
      std::make_shared<p::DeepLinkPlugin>(),
      std::make_shared<NamedPlugin>("os"),
      std::make_shared<p::WindowStatePlugin>(kWindowStateFlags),
      std::make_shared<NamedPlugin>("store"),
      std::make_shared<NamedPlugin>("dialog"),
      std::make_shared<NamedPlugin>("shell"),
      std::make_shared<p::ProcessPlugin>(),
      std::make_shared<NamedPlugin>("opener"),
      std::make_shared<NamedPlugin>("fs"),
      std::make_shared<NamedPlugin>("clipboard-manager"),
      std::make_shared<NamedPlugin>("http"),
      std::make_shared<NamedPlugin>("notification"),
      std::make_shared<WindowCreatedHookPlugin>(),
      std::make_shared<NamedPlugin>("title-bar"),
  };
}

// Plugins are made first, then the lifecycle host, then the command bodies that use both. The
// handle is copied into the callbacks, so they don't depend on the caller's reference. The host
// and the command bodies get bare pointers (the settings and the host itself), which is why the
// returned Assembly holds the shared owners of both.
std::expected<Assembly, std::string> assemble(const framework::AppHandle& app,
                                              std::shared_ptr<framework::Dialogs> dialogs,
                                              std::shared_ptr<framework::Notifier> notifier) {
  commands::AppIdentity identity;
  identity.name = app.config().product_name;
  identity.version = app.config().version;
  identity.identifier = app.config().identifier;
  identity.resource_dir = app.resource_dir();
  auto plugins = commands::make_plain_plugins(identity, app.app_data_dir());
  // Up to here the application has only been read, so a failure leaves no managed state or
  // commands behind.
  if (!plugins) return std::unexpected(plugins.error());

  auto wiring = std::make_shared<CommandWiring>();
  wiring->plugins = std::move(*plugins);
  auto host = std::make_shared<FrameworkLifecycleHost>(app, wiring->plugins.settings.get(), dialogs);
  app.manage<LifecycleHost>(host);

  // Turns an empty folder into an error text, so users of this function get either a usable path
  // or a reason.
  auto resource_dir = [app]() -> std::expected<std::filesystem::path, std::string> {
    auto dir = app.resource_dir();
    if (dir.empty()) return std::unexpected(std::string("the folder of the running executable is unknown"));
    return dir;
  };
  python::PythonContext python;
  // Looked up once, now, while the command bodies below receive the function itself and can ask
  // again.
  python.sidecar_dir = resource_dir();
  // Flushed on each call so that text without a line end also appears at once when the output is a
  // pipe.
  python.print = [](std::string_view text) { std::cout << text << std::flush; };
  // Converting ordered_json to json gives up the insertion order: the object's keys reach the
  // event sorted by name.
  python.emit = [app](std::string event, nlohmann::ordered_json payload) {
    app.emit(event, nlohmann::json(payload));
  };
  python.jobs = std::make_shared<python::PythonJobs>();
  commands::bind_command_bodies(wiring->registry, {host.get(), resource_dir, std::move(python)});

  namespace p = framework::plugins;
  p::register_event_commands(app);
  p::register_window_commands(app);
  p::register_webview_commands(app);
  // Null dialogs or a null notifier are accepted and leave that group of commands unregistered, as
  // the wiring tests do.
  if (dialogs) p::register_dialog_commands(app, dialogs);
  if (notifier) p::register_notification_commands(app, notifier);
  attach_commands(app, wiring);
  return Assembly{wiring, host};
}

void run(std::vector<std::string> args) {
  bool automation = false;
  // Takes out each occurrence of the flag and keeps the order of the rest: {"a", "--automation",
  // "b"} becomes {"a", "b"} with automation on. This has to happen before the arguments are moved
  // into the builder.
  std::erase_if(args, [&](const std::string& a) {
    if (a != "--automation") return false;
    automation = true;
    return true;
  });

  auto dialogs = framework::make_gtk_dialogs();
  framework::Builder builder;
  for (auto& plugin : application_plugins()) builder.plugin(plugin);
  builder.plugin(std::make_shared<framework::plugins::PageRecoveryPlugin>(
      dialogs, &std::chrono::steady_clock::now,
      [](const framework::AppHandle& app) { return stored_page_locale(app.app_data_dir()); }));
  // A package manager's install, or one in a folder this user cannot replace, is updated by its
  // package: the page then offers no update check.
  const std::filesystem::path install_dir = framework::executable_path().parent_path();
  const auto package = framework::updater::owning_package(framework::executable_path());
  // A package owner settles the matter first; the folder is examined only when no package owns the
  // executable.
  const bool updater_enabled = !package && framework::updater::folder_replaceable(install_dir);
  if (package)
    std::cout << "📦 Installed by the package manager (package " << *package
              << "): updates come with the package (apt-get install --only-upgrade " << *package << ")" << std::endl;
  else if (!updater_enabled)
    std::cout << "📦 " << install_dir.string() << " is not writable: updates are off for this install" << std::endl;
  builder.setup([updater_enabled](framework::AppHandle& app) { setup_hook(app, updater_enabled); });
  builder.plugin(std::make_shared<framework::plugins::UpdaterPlugin>());
  // Test mode: the web engine's mock microphone records a tone where no microphone is.
  const char* mock = std::getenv("ZENTIL_MOCK_MICROPHONE");
  // Only the exact value "1" turns it on; "true" or "0" does not. The null check comes first
  // because a string_view must not be built from a null pointer.
  const bool mock_capture = mock != nullptr && std::string_view(mock) == "1";
  if (mock_capture) std::cout << "🔧 Mock microphone on (ZENTIL_MOCK_MICROPHONE=1)" << std::endl;
  builder.args(std::move(args)).automation(automation).mock_capture(mock_capture);

  // Needed before the notifier, which takes its name and identifier from this context, and the
  // notifier in turn must be made before build() consumes the context.
  framework::AppContext context = create_context_on_thread(config::embedded_asset_table());
  // One notifier for the notification commands and the page's own notifications.
  auto notifier = framework::make_desktop_notifier(
      {context.config.product_name, install_dir / "resources" / "icon.png", context.config.identifier});
  builder.notifier(notifier);

  std::string error;
  auto app = builder.build(std::move(context), framework::make_gtk_backend(), error);
  if (!app) framework::fatal("running the application failed: " + error);

  framework::AppHandle handle = app->handle();
  auto assembly = assemble(handle, dialogs, notifier);
  if (!assembly) framework::fatal("Failed to load the settings store: " + assembly.error());
  // The handle is copied into both callbacks, so the presenter does not refer to locals of this
  // function.
  set_panic_box_presenter({
      [handle](const std::string& title, const std::string& text) { handle.backend().show_message_box(title, text); },
      [handle](std::function<void()> work) { return handle.run_on_main_thread(std::move(work)); },
  });
  // The stores are flushed before on_run_event because its exit path ends the process, and nothing
  // after that call would run. The lambda holds its own share of the stores, so they last as long
  // as the callback.
  app->run([stores = assembly->commands->plugins.stores](framework::AppHandle& a, const framework::RunEvent& event) {
    if (event.kind == framework::RunEventKind::Exit) stores->flush_all();
    on_run_event(a, event);
  });
}

}  // namespace zentil::app
