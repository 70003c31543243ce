#include "framework/plugins/window_commands.h"

#include "framework/plugins/page_command.h"

#include <map>

namespace zentil::framework::plugins {
namespace {

using Action = std::function<CommandResult(const AppHandle&, Window&)>;

const std::map<std::string, Action>& actions() {
  static const std::map<std::string, Action> table = {
      {"is_focused", [](const AppHandle&, Window& w) -> CommandResult { return w.is_focused(); }},
      {"is_maximized", [](const AppHandle&, Window& w) -> CommandResult { return w.geometry().maximized; }},
      {"is_minimized", [](const AppHandle&, Window& w) -> CommandResult { return w.geometry().minimized; }},
      {"is_fullscreen", [](const AppHandle&, Window& w) -> CommandResult { return w.geometry().fullscreen; }},
      {"is_visible", [](const AppHandle&, Window& w) -> CommandResult { return w.is_visible(); }},
      {"show", [](const AppHandle&, Window& w) -> CommandResult { w.show(); return nullptr; }},
      {"set_focus", [](const AppHandle&, Window& w) -> CommandResult { w.set_focus(); return nullptr; }},
      {"unminimize", [](const AppHandle&, Window& w) -> CommandResult { w.unminimize(); return nullptr; }},
      {"minimize", [](const AppHandle&, Window& w) -> CommandResult { w.minimize(); return nullptr; }},
      {"maximize", [](const AppHandle&, Window& w) -> CommandResult { w.set_maximized(true); return nullptr; }},
      {"unmaximize", [](const AppHandle&, Window& w) -> CommandResult { w.set_maximized(false); return nullptr; }},
      {"toggle_maximize",
       [](const AppHandle&, Window& w) -> CommandResult {
         w.set_maximized(!w.geometry().maximized);
         return nullptr;
       }},
      {"internal_toggle_maximize",
       [](const AppHandle&, Window& w) -> CommandResult {
         w.set_maximized(!w.geometry().maximized);
         return nullptr;
       }},
      {"close", [](const AppHandle&, Window& w) -> CommandResult { w.close(); return nullptr; }},
      {"start_dragging",
       [](const AppHandle&, Window& w) -> CommandResult {
         if (!w.start_dragging()) return std::unexpected(std::string("the window cannot be dragged now"));
         return nullptr;
       }},
      {"title", [](const AppHandle& app, Window& w) -> CommandResult {
         const WindowConfig* entry = app.config().find_window(w.label());
         return entry != nullptr ? entry->title : std::string();
       }},
      {"scale_factor", [](const AppHandle& app, Window&) -> CommandResult {
         auto monitor = app.backend().primary_monitor();
         return monitor ? monitor->scale_factor : 1.0;
       }},
  };
  return table;
}

}  // namespace

void register_window_commands(const AppHandle& app) {
  for (const auto& [name, action] : actions()) {
    app.router().register_plugin_command("window", name, [app, action](Request& request) {
      on_main(app, request, [app, action, request] {
        const std::string label = target_label(request);
        auto window = app.get_window(label);
        if (!window) {
          request.reply.error(window_not_found_text(label));
          return;
        }
        request.reply.answer(action(app, *window));
      });
    });
  }
}

}  // namespace zentil::framework::plugins
