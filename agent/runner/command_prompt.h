#pragma once

// Slash commands turned into prompts: arguments split and filled into the command's template.

#include <string>
#include <vector>

#include "core/app.h"
#include "core/mcp.h"

namespace agentry::runner {

// Arguments split at white space; double or single quotes keep a group together.
std::vector<std::string> split_arguments(const std::string& text);

// A command's template with `$ARGUMENTS` and `$1…$n` filled in; the arguments are appended
// when the template has no placeholder.
std::string expand_template(const std::string& text, const std::string& arguments);

// A tool server prompt's arguments from a command's argument text: one declared argument gets
// the whole text; with more, the words (split_arguments) go in order and the last argument also
// gets the words left over.
json prompt_arguments(const McpPrompt& prompt, const std::string& text);

// The prompt body for `POST /session/{id}/command`: the expanded command (or skill, or tool
// server prompt, which never replaces a command or skill of the same name) as a text part
// followed by the request's own parts, agent and model from the command first, then from the
// request. Unknown command: 404.
Outcome<json> command_prompt(const Snapshot& snapshot, const json& body, McpManager* servers = nullptr);
inline Outcome<json> command_prompt(const Snapshot& snapshot, const json& body, McpManager& servers) {
  return command_prompt(snapshot, body, &servers);
}

}  // namespace agentry::runner
