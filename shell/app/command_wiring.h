#pragma once

// The native commands and the plain plugins, attached to the framework's router: the dispatcher
// answers every application command, the access grant sees every call first, and each granted
// "plugin:NAME|command" of a plain plugin runs on the async run time.

#include "commands/access_grant.h"
#include "commands/command_host.h"
#include "commands/command_registry.h"
#include "commands/plain_plugins.h"
#include "framework/app.h"

#include <memory>

namespace zentil::app {

// The dispatcher's host: async bodies run as tasks on the framework's run time, the server state
// comes from the managed-state registry.
class FrameworkCommandHost : public commands::CommandHost {
 public:
  explicit FrameworkCommandHost(framework::AppHandle app) : app_(std::move(app)) {}
  void spawn(std::function<void()> task) override;
  ServerState* server_state() override;

 private:
  framework::AppHandle app_;
};

struct CommandWiring {
  commands::CommandRegistry registry;  // bodies bound before the first request
  commands::AccessGrant grant;
  commands::PlainPlugins plugins;
};

// Installs the access check, the application command handler and the plain plugins' commands on
// the application's router, and answers "not supported on this platform" for every granted
// framework command that is still unanswered: call it after every plugin registered its commands.
// `wiring` stays alive with the handlers.
void attach_commands(const framework::AppHandle& app, std::shared_ptr<CommandWiring> wiring);

}  // namespace zentil::app
