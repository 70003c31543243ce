/*
 * Joins the agent server's lifecycle to the framework: a host answers questions about folders,
 * settings and dialogs, and free functions register states, launch the background work and stop
 * the server. `register_agent_states` has to run before `start_agent_tasks`, which looks up the
 * log and job states along with a host and a `ServerState` registered elsewhere. The readiness
 * sender then passes to the supervisor, or is parked when one of the four is absent.
 */
#include "app/agent_wiring.h"

#include "framework/async_runtime.h"
#include "framework/panic.h"

#include <future>
#include <tuple>

namespace zentil::app {
namespace {

// Keeps the readiness sender while no host can run the start-up task.
struct ParkedSender {
  explicit ParkedSender(ServerReadySender s) : sender(std::move(s)) {}
  ServerReadySender sender;
};

}  // namespace

// `settings` is borrowed and may be null, which `open_settings` reports; `console` is held by
// reference and has to outlive the host.
FrameworkLifecycleHost::FrameworkLifecycleHost(framework::AppHandle app, SettingsStore* settings,
                                               std::shared_ptr<framework::Dialogs> dialogs, Console& console)
    : app_(std::move(app)), settings_(settings), dialogs_(std::move(dialogs)), console_(console) {}

std::expected<std::filesystem::path, std::string> FrameworkLifecycleHost::sidecar_dir() {
  auto dir = app_.resource_dir();
  // An empty path becomes an error here, because joining a file name to it would give a path
  // relative to the working directory.
  if (dir.empty()) return std::unexpected(std::string("the folder of the running executable is unknown"));
  return dir;
}

std::expected<std::filesystem::path, std::string> FrameworkLifecycleHost::app_local_data_dir() {
  auto dir = app_.app_data_dir();
  if (dir.empty()) return std::unexpected(std::string("no local data folder: HOME is not set"));
  return dir;
}

std::expected<SettingsStore*, std::string> FrameworkLifecycleHost::open_settings() {
  if (settings_ == nullptr) return std::unexpected(std::string("the settings store is not loaded"));
  return settings_;
}

bool FrameworkLifecycleHost::ask(const std::string& title, const std::string& message,
                                 const std::string& confirm_label, const std::string& cancel_label) {
  if (!dialogs_ || framework::on_main_thread()) return false;
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  framework::MessageDialogRequest request{title, message, framework::MessageKind::Warning,
                                          {cancel_label, confirm_label}, "main"};
  const bool posted = app_.run_on_main_thread([dialogs = dialogs_, request, answer] {
    // `chosen` indexes the button list, cancel 0 and confirm 1, so only 1 gives true; an empty
    // optional compares unequal to 1 and counts as a refusal.
    dialogs->message(request, [answer](std::optional<std::size_t> chosen) { answer->set_value(chosen == 1u); });
  });
  // Without posted work nothing would set the promise, and `get` would block for good.
  if (!posted) return false;
  return result.get();
}

void register_agent_states(const framework::AppHandle& app) {
  app.manage(std::make_shared<LogState>());
  app.manage(std::make_shared<JobObjectState>(std_console()));
}

void start_agent_tasks(const framework::AppHandle& app, ServerReadySender sender) {
  auto host = app.try_state<LifecycleHost>();
  auto server = app.try_state<ServerState>();
  auto log = app.try_state<LogState>();
  auto job = app.try_state<JobObjectState>();
  if (!host || !server || !log || !job) {
    app.manage(std::make_shared<ParkedSender>(std::move(sender)));
    return;
  }
  // What the supervisor's references point to stays alive while a watcher runs.
  auto keep_alive = std::make_shared<std::tuple<decltype(host), decltype(server), decltype(job)>>(host, server, job);
  RestartPolicy policy;
  policy.restarted = [app](const ServerReadyData& data) { app.emit(kServerRestartedEvent, record::to_json(data)); };
  // The error box blocks this thread until it is closed; ensure_server_ready fails only then.
  policy.fatal = [](const std::string& message) { framework::report_panic({message, std::source_location::current()}); };
  // `log` goes in as the handle itself, so `keep_alive` covers just the three states passed by
  // reference.
  auto supervisor =
      std::make_shared<SidecarSupervisor>(StartupContext{*host, *server, log, *job}, std::move(policy), keep_alive);
  // The sender moves into a shared slot: the posted work must be copyable.
  auto slot = std::make_shared<std::optional<ServerReadySender>>(std::move(sender));
  app.runtime().post([supervisor, slot] {
    // This work may run only once: it leaves the slot empty, and a second run would dereference an
    // empty optional.
    ServerReadySender owned = std::move(**slot);
    slot->reset();
    supervisor->run(std::move(owned));
  });
  app.runtime().post([host, version = app.config().version] { cli_sync_task(*host, version); });
}

void kill_sidecar(const framework::AppHandle& app, Console& console) {
  zentil::kill_sidecar(app.try_state<ServerState>().get(), console);
}

}  // namespace zentil::app
