#include "app/run.h"

#include "app/pending_agent_lifecycle.h"
#include "app/panic_hook.h"
#include "app/run_events.h"
#include "app/setup_hook.h"
#include "app/window_state_saver.h"
#include "config/built_in_config.h"
#include "framework/plugins/deep_link.h"
#include "framework/plugins/process.h"
#include "framework/plugins/single_instance.h"
#include "framework/plugins/window_state.h"

#include <cstring>
#include <iostream>
#include <pthread.h>

namespace zentil::app {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const config::AssetTableData* assets = nullptr;
  std::optional<framework::AppContext> context;
};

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
  const int rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) framework::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "the generated context failed during its creation" << std::endl;
    framework::end_process(101);
  }
  return std::move(*job.context);
}

void WindowCreatedHookPlugin::on_window_created(framework::AppHandle& app, framework::Window& window) {
  if (!app.get_window(window.label())) return;
  app.run_on_main_thread([] {});
}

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

bool handle_app_command(framework::AppHandle& app, framework::Request& request) {
  if (request.command == "ensure_server_ready") {
    ensure_server_ready(app, request.reply);
    return true;
  }
  if (request.command == "kill_sidecar") {
    kill_sidecar(app);
    request.reply.ok(nullptr);
    return true;
  }
  return false;
}

void run(std::vector<std::string> args) {
  bool automation = false;
  std::erase_if(args, [&](const std::string& a) {
    if (a != "--automation") return false;
    automation = true;
    return true;
  });

  framework::Builder builder;
  for (auto& plugin : application_plugins()) builder.plugin(plugin);
  builder.invoke_handler(&handle_app_command);
  const bool updater_enabled = true;
  builder.setup([updater_enabled](framework::AppHandle& app) { setup_hook(app, updater_enabled); });
  builder.plugin(std::make_shared<framework::NamedPlugin>("updater"));
  builder.args(std::move(args)).automation(automation);

  framework::AppContext context = create_context_on_thread(config::embedded_asset_table());

  std::string error;
  auto app = builder.build(std::move(context), framework::make_gtk_backend(), error);
  if (!app) framework::fatal("running the application failed: " + error);

  framework::AppHandle handle = app->handle();
  set_panic_box_presenter({
      [handle](const std::string& title, const std::string& text) { handle.backend().show_message_box(title, text); },
      [handle](std::function<void()> work) { return handle.run_on_main_thread(std::move(work)); },
  });
  app->run(&on_run_event);
}

}  // namespace zentil::app
