// A body bound to a name no declaration has.
#include "command_registry.h"

namespace zentil::commands {

void bind_misspelt(CommandRegistry& registry) {
  registry.bind<"kill_sidecars">([](const CommandCall&) -> CommandResult { return Json(nullptr); });
}

}  // namespace zentil::commands
