#pragma once

// The command router between the page and native code.
//
// Every call from the page becomes a Request: the command name, its JSON arguments and a
// one-shot Reply. Names of the form "plugin:NAME|command" go to the command that plugin NAME
// registered; every other name goes to the application's command handler. Before either, the
// access check sees the request and may refuse it with an error text (the default allows all).
//
// The Reply (framework/reply.h) is answered once, from any thread; it never leaves the page's
// promise hanging.

#include "framework/plugin_command_list.h"
#include "framework/reply.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentil::framework {

struct Request {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  Reply reply;
  std::string window_label;  // the window whose page sent it
  // Where the call came from, for the access check: the page's origin and whether the top frame
  // sent it. Calls the web view has not vouched for carry no origin.
  std::string origin;
  bool top_frame = true;
};

// Handles an application command. Returns false when it does not know the name (the router then
// answers "Command NAME not found"); when it returns true it owns the reply.
using AppCommandHandler = std::function<bool(Request&)>;
// Returns an error text to refuse the request, nullopt to let it through.
using AccessCheck = std::function<std::optional<std::string>(const Request&)>;
using PluginCommand = std::function<void(Request&)>;

class Router {
 public:
  void set_app_command_handler(AppCommandHandler handler);
  void set_access_check(AccessCheck check);
  // False when the plugin already registered that command.
  bool register_plugin_command(const std::string& plugin, const std::string& command,
                               PluginCommand handler);

  // Routes one request; always answers it, now or later.
  void dispatch(Request request) const;

 private:
  mutable std::mutex mutex_;
  AppCommandHandler app_handler_;
  AccessCheck access_check_;
  std::map<std::string, PluginCommand, std::less<>> plugin_commands_;  // "plugin:NAME|command"
};

// Registers the body of the declared plugin command `Name` ("PLUGIN|command"); a name with no
// declaration does not compile.
template <FixedName Name>
void bind_plugin_command(Router& router, PluginCommand handler) {
  constexpr const PluginCommandDeclaration& declared = plugin_command<Name>();
  router.register_plugin_command(std::string(declared.plugin), std::string(declared.command), std::move(handler));
}

}  // namespace zentil::framework
