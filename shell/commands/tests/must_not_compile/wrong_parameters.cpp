// A body whose parameters are not the declared arguments (update_provider_auth takes two texts).
#include "command_registry.h"

namespace zentil::commands {

void bind_one_short(CommandRegistry& registry) {
  registry.bind<"update_provider_auth">([](const CommandCall&, const std::string&) -> CommandResult {
    return Json(nullptr);
  });
}

}  // namespace zentil::commands
