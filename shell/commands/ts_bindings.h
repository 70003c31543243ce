#pragma once

// The page's command bindings (TypeScript), rendered from the command descriptions.

#include <string>
#include <vector>

#include "command_metadata.h"
#include "type_description.h"

namespace zentil::commands {

std::string render_ts_bindings(const std::vector<CommandDescription>& commands, const TypeCollection& types);

}  // namespace zentil::commands
