#include "framework/router.h"

#include "framework/panic.h"

#include <atomic>

namespace zentil::framework {

struct Reply::State {
  Deliver deliver;
  std::atomic<bool> done{false};
  ~State() {
    if (!done.exchange(true) && deliver) deliver(std::unexpected(std::string("command gave no answer")));
  }
};

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Reply::answer(CommandResult result) const {
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(result));
}

bool Reply::answered() const { return state_ && state_->done.load(); }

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
    reply.error("command " + name + " failed");
    return;
  }
  reply.error("command " + name + " not found");
}

}  // namespace zentil::framework
