// A body of a command declared with a record (check_python_status: PythonStatus) that answers
// JSON made by hand.
#include "command_registry.h"

namespace zentil::commands {

void bind_hand_made(CommandRegistry& registry) {
  registry.bind<"check_python_status">([](const CommandCall&) -> CommandResult {
    return Json{{"installed", true}};
  });
}

}  // namespace zentil::commands
