/*
 * Binds the page's exit and restart commands to the application; both reply before they act, so
 * that the answer is given before the shutdown begins.
 */
#include "framework/plugins/process.h"

#include "framework/app.h"

namespace zentil::framework::plugins {

void ProcessPlugin::setup(AppHandle& app) {
  bind_plugin_command<"process|exit">(app.router(), [app](Request& request) {
    int code = 0;
    if (auto it = request.args.find("code"); it != request.args.end()) {
      // A missing code means 0, but null or 1.5 is refused.
      if (!it->is_number_integer()) {
        request.reply.error("invalid args `code` for command `exit`: expected an integer");
        return;
      }
      code = it->get<int>();
    }
    request.reply.ok(nullptr);
    app.exit(code);
  });
  bind_plugin_command<"process|restart">(app.router(), [app](Request& request) {
    request.reply.ok(nullptr);
    app.restart();
  });
}

}  // namespace zentil::framework::plugins
