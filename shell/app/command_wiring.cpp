#include "app/command_wiring.h"

#include "agent_lifecycle/server_state.h"

#include <atomic>

namespace zentil::app {

void FrameworkCommandHost::spawn(std::function<void()> task) { app_.runtime().post(std::move(task)); }

ServerState* FrameworkCommandHost::server_state() { return app_.try_state<ServerState>().get(); }

framework::CommandResult to_reply_value(const commands::CommandResult& result) {
  if (!result) return std::unexpected(result.error());
  // The reply carries plain JSON; text that is not UTF-8 is replaced rather than thrown on.
  return nlohmann::json::parse(result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

commands::AnswerChannel answer_to(framework::Reply reply) {
  return commands::AnswerChannel([reply](commands::CommandResult result) { reply.answer(to_reply_value(result)); });
}

void register_plain_plugin_commands(const framework::AppHandle& app, const std::shared_ptr<CommandWiring>& wiring) {
  constexpr std::string_view prefix = "plugin:";
  for (const auto& [full, entry] : wiring->grant.entries()) {
    const auto bar = full.find('|');
    if (!full.starts_with(prefix) || bar == std::string::npos) continue;
    const std::string plugin = full.substr(prefix.size(), bar - prefix.size());
    if (wiring->plugins.registry.find(plugin) == nullptr) continue;
    const commands::AccessScope* scope = entry.scope;
    app.router().register_plugin_command(
        plugin, full.substr(bar + 1), [app, wiring, full, scope](framework::Request& request) {
          app.runtime().post([wiring, full, scope, args = std::move(request.args), label = request.window_label,
                              reply = request.reply]() mutable {
            wiring->plugins.registry.dispatch(full, std::move(args), scope, std::move(label), answer_to(reply));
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
    access.args = &request.args;
    if (auto allowed = wiring->grant.check(access); !allowed) return allowed.error();
    return std::nullopt;
  });
  app.router().set_app_command_handler([wiring, host](framework::Request& request) {
    // A name the dispatcher does not know leaves the request with us: the router answers it, so
    // the channel made here must stay silent.
    auto declined = std::make_shared<std::atomic<bool>>(false);
    commands::CommandRequest call{request.command, commands::Payload(std::in_place_index<0>, request.args),
                                  commands::AnswerChannel([declined, reply = request.reply](commands::CommandResult r) {
                                    if (!declined->load()) reply.answer(to_reply_value(r));
                                  })};
    if (wiring->registry.invoke_handler(call, *host)) return true;
    declined->store(true);
    return false;
  });
  register_plain_plugin_commands(app, wiring);
  // Granted commands that no plugin here answers (a system feature of other platforms).
  for (const auto& [full, entry] : wiring->grant.entries()) {
    const auto bar = full.find('|');
    if (!full.starts_with("plugin:") || bar == std::string::npos) continue;
    app.router().register_plugin_command(full.substr(7, bar - 7), full.substr(bar + 1), [](framework::Request& request) {
      request.reply.error("not supported on this platform");
    });
  }
}

}  // namespace zentil::app
