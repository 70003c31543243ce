/*
 * Sets a window's zoom for the page: the value is checked and clamped on the calling thread, then
 * the window is looked up and changed on the main thread.
 */
#include "framework/plugins/webview_commands.h"

#include "framework/plugins/page_command.h"

#include <algorithm>
#include <cmath>

namespace zentil::framework::plugins {

void register_webview_commands(const AppHandle& app) {
  bind_plugin_command<"webview|set_webview_zoom">(app.router(), [app](Request& request) {
    auto it = request.args.find("value");
    if (it == request.args.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
      request.reply.error("invalid args `value` for command `set_webview_zoom`: expected a number");
      return;
    }
    // A value of 0.1 becomes 0.2 and 25 becomes 10; clamp would let NaN through, hence the finite
    // check above.
    const double zoom = std::clamp(it->get<double>(), kMinZoom, kMaxZoom);
    on_main(app, request, [app, request, zoom] {
      const std::string label = target_label(request);
      auto window = app.get_window(label);
      if (!window) {
        request.reply.error(window_not_found_text(label));
        return;
      }
      window->set_zoom(zoom);
      request.reply.ok(nullptr);
    });
  });
}

}  // namespace zentil::framework::plugins
