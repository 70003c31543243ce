#pragma once

// Binds the bodies of the native commands, which live in the subsystems (agent lifecycle,
// provisioning, Markdown, messaging gateway, Python), to the command registry. This is wiring
// only: every body is the subsystem's own.

#include <functional>

#include "agent_lifecycle/lifecycle_host.h"
#include "command_registry.h"
#include "python/python_context.h"
#include "skills.h"

namespace zentil::commands {

struct CommandBodyDeps {
  // Executable folder, settings, dialogs and the console of the agent lifecycle.
  LifecycleHost* lifecycle = nullptr;
  // The application's resource folder (the demo workspace and the skills archive).
  provisioning::ResourceDirFn resource_dir;
  python::PythonContext python;
};

void bind_command_bodies(CommandRegistry& registry, CommandBodyDeps deps);

}  // namespace zentil::commands
