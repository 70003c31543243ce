#include "plugin_bindings.h"

#include "command_list.h"
#include "framework/plugin_command_list.h"
#include "framework/plugins/dialog_arguments.h"
#include "ts_bindings.h"

namespace zentil::commands {
namespace {

// Choices and records the plugin declarations name that are declared in C++.
template <typename E>
std::string choice_alias() {
  std::string names;
  for (auto n : record::Choices<E>::names) names += (names.empty() ? "\"" : " | \"") + std::string(n) + "\"";
  return "export type " + std::string(record::Choices<E>::type_name) + " = " + names + "\n";
}

template <typename T>
std::string record_alias() {
  const NamedType t = TypeOf<T>::describe();
  return "export type " + t.name + " = " + ts_record_body(t) + "\n";
}

}  // namespace

std::string render_plugin_bindings() {
  std::string out =
      "// Generated from the plugin command list (shell/framework/plugin_command_list.h) by\n"
      "// zentil_gen_plugin_bindings. Do not edit by hand; refresh it with the build target\n"
      "// web_refresh_generated.\n\n";
  for (const auto& r : framework::plugin_records)
    out += "export type " + std::string(r.name) + " = " + std::string(r.type) + "\n";
  out += choice_alias<framework::MessageKind>();
  out += record_alias<framework::plugins::MessageArguments>();
  out += record_alias<framework::plugins::AskArguments>();
  out += record_alias<framework::plugins::ConfirmArguments>();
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
