#include "framework/plugins/window_commands.h"

#include "framework/plugins/page_command.h"

#include <cmath>
#include <map>
#include <optional>
#include <utility>

namespace zentil::framework::plugins {
namespace {

using Action = std::function<CommandResult(const AppHandle&, Window&)>;
using ArgAction = std::function<CommandResult(const AppHandle&, Window&, const nlohmann::json&)>;

double scale_factor_of(const AppHandle& app) {
  auto monitor = app.backend().primary_monitor();
  return monitor && monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
}

// A size as the page sends it: {"Logical": {width, height}}, {"Physical": {...}},
// {"type": "Logical"|"Physical", "data": {...}} or a bare {width, height} (logical). The answer
// is in logical units.
std::expected<std::pair<int, int>, std::string> logical_size(const nlohmann::json& value, double scale) {
  const nlohmann::json* size = &value;
  bool physical = false;
  if (value.is_object()) {
    if (auto it = value.find("Logical"); it != value.end()) {
      size = &*it;
    } else if (auto ph = value.find("Physical"); ph != value.end()) {
      size = &*ph;
      physical = true;
    } else if (auto type = value.find("type"); type != value.end() && value.contains("data")) {
      physical = *type == "Physical";
      if (!physical && *type != "Logical") return std::unexpected(std::string("unknown size type"));
      size = &value.at("data");
    }
  }
  const auto dimension = [&](const char* key) -> std::optional<double> {
    if (!size->is_object()) return std::nullopt;
    auto it = size->find(key);
    if (it == size->end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!(v >= 1 && v <= 100000)) return std::nullopt;
    return physical ? v / scale : v;
  };
  auto width = dimension("width");
  auto height = dimension("height");
  if (!width || !height)
    return std::unexpected(std::string("invalid args `value` for command `set_size`: expected a size with a positive width and height"));
  return std::pair{static_cast<int>(std::lround(*width)), static_cast<int>(std::lround(*height))};
}

const std::map<std::string, ArgAction>& actions_with_args() {
  static const std::map<std::string, ArgAction> table = {
      {"set_size",
       [](const AppHandle& app, Window& w, const nlohmann::json& args) -> CommandResult {
         auto value = args.find("value");
         if (value == args.end()) return std::unexpected(std::string("missing required key `value` for command `set_size`"));
         auto size = logical_size(*value, scale_factor_of(app));
         if (!size) return std::unexpected(size.error());
         w.set_size(size->first, size->second);
         return nullptr;
       }},
  };
  return table;
}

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
      // The page area in physical pixels.
      {"inner_size", [](const AppHandle& app, Window& w) -> CommandResult {
         const auto g = w.geometry();
         const double scale = scale_factor_of(app);
         return nlohmann::json{{"width", std::lround(g.width * scale)}, {"height", std::lround(g.height * scale)}};
       }},
      {"is_decorated", [](const AppHandle&, Window& w) -> CommandResult { return w.geometry().decorated; }},
  };
  return table;
}

}  // namespace

// Each command runs on the main thread against the window the request names (or calls from).
template <typename Table, typename Call>
void register_each(const AppHandle& app, const Table& table, Call call) {
  for (const auto& [name, action] : table) {
    app.router().register_plugin_command("window", name, [app, action, call](Request& request) {
      on_main(app, request, [app, action, call, request] {
        const std::string label = target_label(request);
        auto window = app.get_window(label);
        if (!window) {
          request.reply.error(window_not_found_text(label));
          return;
        }
        request.reply.answer(call(action, app, *window, request));
      });
    });
  }
}

void register_window_commands(const AppHandle& app) {
  register_each(app, actions(), [](const auto& action, const AppHandle& a, Window& w, const Request&) {
    return action(a, w);
  });
  register_each(app, actions_with_args(), [](const auto& action, const AppHandle& a, Window& w, const Request& r) {
    return action(a, w, r.args);
  });
}

}  // namespace zentil::framework::plugins
