/*
 * Connects the framework's router to the native commands: requests are checked against the grant,
 * application commands go to the dispatcher, and plain plugin commands are posted to the run time.
 * The handlers that need the `CommandWiring` share one instance and keep it alive through their
 * captures. Plain plugins are registered before the fallback loop, and that order matters.
 */
#include "app/command_wiring.h"

#include "agent_lifecycle/server_state.h"
#include "framework/async_runtime.h"


namespace zentil::app {

void FrameworkCommandHost::spawn(std::function<void()> task) { app_.runtime().post(std::move(task)); }

// The pointer is borrowed and null when no state is registered; it stays usable while the managed
// state does.
ServerState* FrameworkCommandHost::server_state() { return app_.try_state<ServerState>().get(); }

namespace {

void register_plain_plugin_commands(const framework::AppHandle& app, const std::shared_ptr<CommandWiring>& wiring) {
  constexpr std::string_view prefix = "plugin:";
  for (const auto& [full, entry] : wiring->grant.entries()) {
    const auto bar = full.find('|');
    if (!full.starts_with(prefix) || bar == std::string::npos) continue;
    // For "plugin:store|get" the bar is at 12, so this takes 12 - 7 = 5 characters, "store", and
    // the command is what follows the bar, "get".
    const std::string plugin = full.substr(prefix.size(), bar - prefix.size());
    if (wiring->plugins.registry.find(plugin) == nullptr) continue;
    const commands::AccessScope* scope = entry.scope;
    app.router().register_plugin_command(
        plugin, full.substr(bar + 1), [app, wiring, full, scope](framework::Request& request) {
          // The task can run after the handler has returned, so it owns what it needs from
          // `request`; `mutable` lets it move those values on.
          app.runtime().post([wiring, full, scope, args = std::move(request.args), label = request.window_label,
                              reply = request.reply]() mutable {
            wiring->plugins.registry.dispatch(full, std::move(args), scope, std::move(label), std::move(reply));
          });
        });
  }
}

}  // namespace

void attach_commands(const framework::AppHandle& app, std::shared_ptr<CommandWiring> wiring) {
  auto host = std::make_shared<FrameworkCommandHost>(app);
  app.router().set_access_check([wiring](const framework::Request& request) -> std::optional<std::string> {
    commands::AccessRequest access;
    access.command = request.command;
    access.window_label = request.window_label;
    access.webview_label = request.window_label;
    access.top_frame = request.top_frame;
    access.origin = request.origin;
    // Points into the request rather than copying, so it is valid only during this check.
    access.args = &request.args;
    if (auto allowed = wiring->grant.check(access); !allowed) return allowed.error();
    return std::nullopt;
  });
  // The arguments are copied into the call, so a request the dispatcher declines still has them.
  app.router().set_app_command_handler([wiring, host](framework::Request& request) {
    // A name the dispatcher does not know leaves the request with us: the router answers it.
    commands::CommandRequest call{request.command, commands::Payload(std::in_place_index<0>, request.args),
                                  request.reply};
    return wiring->registry.invoke_handler(call, *host);
  });
  register_plain_plugin_commands(app, wiring);
  // Granted commands that no plugin here answers (a system feature of other platforms).
  for (const auto& [full, entry] : wiring->grant.entries()) {
    const auto bar = full.find('|');
    if (!full.starts_with("plugin:") || bar == std::string::npos) continue;
    // Plain plugin names come round again here without being skipped, so this relies on the router
    // keeping the earlier handler.
    app.router().register_plugin_command(full.substr(7, bar - 7), full.substr(bar + 1), [](framework::Request& request) {
      request.reply.error("not supported on this platform");
    });
  }
}

}  // namespace zentil::app
