/*
 * Registers the page's window commands and runs them on the main thread. Each command is bound by
 * name to a small action; the binder finds the window, answers with an error if there is none, and
 * otherwise passes the action's result to the reply. Actions come in two shapes, with and without
 * arguments, and the second is wrapped into the first so that both take one path. Sizes are
 * handled in logical units inside and converted with the primary monitor's scale factor where the
 * page uses physical pixels.
 */
#include "framework/plugins/window_commands.h"

#include "framework/plugins/page_command.h"

#include <cmath>
#include <optional>
#include <utility>

namespace zentil::framework::plugins {
namespace {

using Action = std::function<CommandResult(const AppHandle&, Window&)>;
using ArgAction = std::function<CommandResult(const AppHandle&, Window&, const nlohmann::json&)>;

// Falls back to 1.0 when there is no primary monitor or its factor is not positive, so
// logical_size can divide by the result.
double scale_factor_of(const AppHandle& app) {
  auto monitor = app.backend().primary_monitor();
  return monitor && monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
}

// A size as the page sends it: {"Logical": {width, height}}, {"Physical": {...}},
// {"type": "Logical"|"Physical", "data": {...}} or a bare {width, height} (logical). The answer
// is in logical units.
std::expected<std::pair<int, int>, std::string> logical_size(const nlohmann::json& value, double scale) {
  // Points at the object holding width and height. It stays on the value itself for the bare form,
  // which therefore counts as logical.
  const nlohmann::json* size = &value;
  bool physical = false;
  if (value.is_object()) {
    // The forms are tried in this order, so "Logical" wins if both keys are present, and a "type"
    // without "data" is read as a bare size.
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
    // The limits apply to the number as sent, before scaling. Writing the test as a negated range
    // also refuses NaN, and the upper bound keeps the later conversion to int within range.
    if (!(v >= 1 && v <= 100000)) return std::nullopt;
    // A physical width of 1200 at scale 1.5 gives 800 logical units.
    return physical ? v / scale : v;
  };
  auto width = dimension("width");
  auto height = dimension("height");
  // One missing or refused dimension rejects the whole size, so a window is not resized in one
  // direction alone.
  if (!width || !height)
    return std::unexpected(std::string("invalid args `value` for command `set_size`: expected a size with a positive width and height"));
  return std::pair{static_cast<int>(std::lround(*width)), static_cast<int>(std::lround(*height))};
}

// Binds a command that runs on the main thread against the window the request names (or calls
// from).
template <FixedName Name>
void bind_window_command(const AppHandle& app, ArgAction action) {
  bind_plugin_command<Name>(app.router(), [app, action](Request& request) {
    // The request is captured by value because the task may run after the handler has returned.
    // The window is looked up inside the task, so one closed in the meantime is reported as not
    // found.
    on_main(app, request, [app, action, request] {
      const std::string label = target_label(request);
      auto window = app.get_window(label);
      if (!window) {
        request.reply.error(window_not_found_text(label));
        return;
      }
      request.reply.answer(action(app, *window, request.args));
    });
  });
}

// The same for a command that reads no arguments.
template <FixedName Name>
void bind_window_command(const AppHandle& app, Action action) {
  // std::function accepts just callables that fit its signature, so a two-parameter lambda selects
  // this overload and a three-parameter one the other.
  bind_window_command<Name>(app, ArgAction([action](const AppHandle& a, Window& w, const nlohmann::json&) {
                              return action(a, w);
                            }));
}

// Decides from the window's state at the time of the call; two command names share this function.
CommandResult toggle_maximized(const AppHandle&, Window& w) {
  w.set_maximized(!w.geometry().maximized);
  return nullptr;
}

}  // namespace

void register_window_commands(const AppHandle& app) {
  bind_window_command<"window|is_focused">(app, [](const AppHandle&, Window& w) -> CommandResult {
    return w.is_focused();
  });
  bind_window_command<"window|is_maximized">(app, [](const AppHandle&, Window& w) -> CommandResult {
    return w.geometry().maximized;
  });
  bind_window_command<"window|is_minimized">(app, [](const AppHandle&, Window& w) -> CommandResult {
    return w.geometry().minimized;
  });
  bind_window_command<"window|is_fullscreen">(app, [](const AppHandle&, Window& w) -> CommandResult {
    return w.geometry().fullscreen;
  });
  bind_window_command<"window|is_visible">(app, [](const AppHandle&, Window& w) -> CommandResult {
    return w.is_visible();
  });
  bind_window_command<"window|is_decorated">(app, [](const AppHandle&, Window& w) -> CommandResult {
    return w.geometry().decorated;
  });
  bind_window_command<"window|show">(app, [](const AppHandle&, Window& w) -> CommandResult {
    w.show();
    return nullptr;
  });
  bind_window_command<"window|set_focus">(app, [](const AppHandle&, Window& w) -> CommandResult {
    w.set_focus();
    return nullptr;
  });
  bind_window_command<"window|unminimize">(app, [](const AppHandle&, Window& w) -> CommandResult {
    w.unminimize();
    return nullptr;
  });
  bind_window_command<"window|minimize">(app, [](const AppHandle&, Window& w) -> CommandResult {
    w.minimize();
    return nullptr;
  });
  bind_window_command<"window|maximize">(app, [](const AppHandle&, Window& w) -> CommandResult {
    w.set_maximized(true);
    return nullptr;
  });
  bind_window_command<"window|unmaximize">(app, [](const AppHandle&, Window& w) -> CommandResult {
    w.set_maximized(false);
    return nullptr;
  });
  bind_window_command<"window|toggle_maximize">(app, Action(toggle_maximized));
  bind_window_command<"window|internal_toggle_maximize">(app, Action(toggle_maximized));
  bind_window_command<"window|close">(app, [](const AppHandle&, Window& w) -> CommandResult {
    w.close();
    return nullptr;
  });
  bind_window_command<"window|start_dragging">(app, [](const AppHandle&, Window& w) -> CommandResult {
    // A refused drag is reported to the page as an error, not as a silent success.
    if (!w.start_dragging()) return std::unexpected(std::string("the window cannot be dragged now"));
    return nullptr;
  });
  bind_window_command<"window|title">(app, [](const AppHandle& a, Window& w) -> CommandResult {
    // The title comes from the configuration entry with the window's label, not from the live
    // window; a window without an entry answers with an empty string.
    const WindowConfig* entry = a.config().find_window(w.label());
    return entry != nullptr ? entry->title : std::string();
  });
  bind_window_command<"window|scale_factor">(app, [](const AppHandle& a, Window&) -> CommandResult {
    // Without a primary monitor the page is told 1.0, the same fallback the size commands use.
    auto monitor = a.backend().primary_monitor();
    return monitor ? monitor->scale_factor : 1.0;
  });
  // The page area in physical pixels.
  bind_window_command<"window|inner_size">(app, [](const AppHandle& a, Window& w) -> CommandResult {
    const auto g = w.geometry();
    const double scale = scale_factor_of(a);
    // At scale 1.25 a logical width of 1024 is answered as 1280. This is the reverse of the
    // division in logical_size, so a size read here can be sent back to set_size as "Physical".
    return nlohmann::json{{"width", std::lround(g.width * scale)}, {"height", std::lround(g.height * scale)}};
  });
  bind_window_command<"window|set_size">(
      app, ArgAction([](const AppHandle& a, Window& w, const nlohmann::json& args) -> CommandResult {
        auto value = args.find("value");
        // An absent value and a malformed one get different messages; logical_size reports the
        // second.
        if (value == args.end())
          return std::unexpected(std::string("missing required key `value` for command `set_size`"));
        auto size = logical_size(*value, scale_factor_of(a));
        if (!size) return std::unexpected(size.error());
        // The pair is already logical and rounded, whichever form the page sent.
        w.set_size(size->first, size->second);
        return nullptr;
      }));
}

}  // namespace zentil::framework::plugins
