#include "plugin_bindings.h"

#include "framework/plugin_command_list.h"

namespace zentil::commands {

std::string render_plugin_bindings() {
  std::string out =
      "// Generated from the plugin command list (shell/framework/plugin_command_list.h) by\n"
      "// zentil_gen_plugin_bindings. Do not edit by hand; refresh it with the build target\n"
      "// web_refresh_generated.\n\n";
  for (const auto& r : framework::plugin_records)
    out += "export type " + std::string(r.name) + " = " + std::string(r.type) + "\n";
  out += "\n/** The plugin commands the page calls: their arguments (undefined: none) and results. */\n";
  out += "export interface PluginCommands {\n";
  for (const auto& c : framework::plugin_commands) {
    if (c.result.empty()) continue;
    out += "  \"plugin:" + std::string(c.plugin) + "|" + std::string(c.command) + "\": { args: " +
           (c.arguments.empty() ? std::string("undefined") : std::string(c.arguments)) +
           "; result: " + std::string(c.result) + " }\n";
  }
  out += "}\n\nexport type PluginCommand = keyof PluginCommands\n";
  return out;
}

}  // namespace zentil::commands
