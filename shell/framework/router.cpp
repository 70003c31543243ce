/*
 * Looks up the handler for a request by its name, lets the access check refuse it first, and
 * otherwise hands it over. Names that no handler takes, and handlers that throw, end in an error
 * reply. The setters and the lookup share one mutex, while handlers run outside it.
 */
#include "framework/router.h"

#include "framework/panic.h"

#include <atomic>

namespace zentil::framework {

void Router::set_app_command_handler(AppCommandHandler handler) {
  std::lock_guard lock(mutex_);
  app_handler_ = std::move(handler);
}

void Router::set_access_check(AccessCheck check) {
  std::lock_guard lock(mutex_);
  access_check_ = std::move(check);
}

bool Router::register_plugin_command(const std::string& plugin, const std::string& command,
                                     PluginCommand handler) {
  std::lock_guard lock(mutex_);
  return plugin_commands_.try_emplace("plugin:" + plugin + "|" + command, std::move(handler)).second;
}

void Router::dispatch(Request request) const {
  AppCommandHandler app_handler;
  AccessCheck check;
  PluginCommand plugin_command;
  const bool is_plugin = request.command.starts_with("plugin:");
  {
    // Handlers are copied out under the lock and called after it is released, so one may take long
    // or call back into the router without deadlocking on this non-recursive mutex.
    std::lock_guard lock(mutex_);
    app_handler = app_handler_;
    check = access_check_;
    if (is_plugin) {
      auto it = plugin_commands_.find(request.command);
      if (it != plugin_commands_.end()) plugin_command = it->second;
    }
  }
  if (check) {
    if (auto refusal = check(request)) {
      request.reply.error(*refusal);
      return;
    }
  }
  // Copied before the call because a handler gets the request by mutable reference and may move
  // the reply or name out of it.
  const Reply reply = request.reply;
  const std::string name = request.command;
  try {
    if (is_plugin) {
      if (plugin_command) {
        plugin_command(request);
        return;
      }
    } else if (app_handler && app_handler(request)) {
      return;
    }
  } catch (...) {
    report_exception(std::current_exception(), std::source_location::current());
    // Has no effect if the handler had already answered before it threw.
    reply.error("command " + name + " failed");
    return;
  }
  reply.error("Command " + name + " not found");
}

}  // namespace zentil::framework
