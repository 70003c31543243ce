// A plugin body bound to a command that only another plugin declares.
#include "command_group.h"

namespace zentil::commands {

class MisboundPlugin : public DeclaredCommandGroup<"fs"> {
 public:
  MisboundPlugin() {
    bind<"fetch">([](const PluginCall&) -> CommandResult { return Json(nullptr); });
  }
};

void make_misbound() { MisboundPlugin plugin; }

}  // namespace zentil::commands
