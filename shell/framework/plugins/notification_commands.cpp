/*
 * Lets pages show desktop notifications and ask whether they are possible. Each handler copies
 * what it needs into a closure and touches the notifier on the main thread. The click callback has
 * its own app handle and `extra` object, because a click can come long after the request was
 * answered.
 */
#include "framework/plugins/notification_commands.h"

#include "framework/plugins/page_command.h"

namespace zentil::framework::plugins {
namespace {

std::string member_text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Shows and restores the window before asking for focus. Without a "main" window it does nothing,
// and the click event is still sent.
void bring_forward(const AppHandle& app) {
  auto window = app.get_window("main");
  if (!window) return;
  window->show();
  window->unminimize();
  window->set_focus();
}

}  // namespace

void register_notification_commands(const AppHandle& app, std::shared_ptr<Notifier> notifier) {
  auto& router = app.router();
  bind_plugin_command<"notification|is_permission_granted">(router, [app, notifier](Request& request) {
    on_main(app, request, [notifier, request] { request.reply.ok(notifier->available()); });
  });
  // Serves both commands below: requesting permission prompts nobody and only reports the present
  // state.
  const auto permission = [app, notifier](Request& request) {
    on_main(app, request, [notifier, request] { request.reply.ok(notifier->available() ? "granted" : "denied"); });
  };
  bind_plugin_command<"notification|request_permission">(router, permission);
  bind_plugin_command<"notification|permission_state">(router, permission);
  const auto notify = [app, notifier](Request& request) {
    // Options may be nested or given directly: {"options": {"title": "a"}} and {"title": "a"} both
    // give the title "a".
    const nlohmann::json options =
        request.args.contains("options") ? request.args["options"] : request.args;
    const std::string title = member_text(options, "title");
    const std::string body = member_text(options, "body");
    nlohmann::json extra = nlohmann::json::object();
    // Other types are dropped, so the click event carries an object in every case, if only an
    // empty one.
    if (options.is_object() && options.contains("extra") && options["extra"].is_object()) extra = options["extra"];
    on_main(app, request, [app, notifier, request, title, body, extra] {
      auto clicked = [app, extra] {
        bring_forward(app);
        app.emit(kNotificationClickEvent, extra);
      };
      if (!notifier->show(title, body, clicked))
        return request.reply.error("the desktop's notification service is not available");
      request.reply.ok(nullptr);
    });
  };
  bind_plugin_command<"notification|notify">(router, notify);
  bind_plugin_command<"notification|show">(router, notify);
}

}  // namespace zentil::framework::plugins
