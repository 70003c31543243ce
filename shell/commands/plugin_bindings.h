#pragma once

// The page's types of the plugin commands it calls (TypeScript), rendered from their declarations
// (framework/plugin_command_list.h).

#include <string>

namespace zentil::commands {

std::string render_plugin_bindings();

}  // namespace zentil::commands
