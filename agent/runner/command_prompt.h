#pragma once

#include <string>
#include <vector>

#include "core/app.h"

namespace agentry::runner {

// Arguments split at white space; double or single quotes keep a group together.
std::vector<std::string> split_arguments(const std::string& text);

// A command's template with `$ARGUMENTS` and `$1…$n` filled in; the arguments are appended
// when the template has no placeholder.
std::string expand_template(const std::string& text, const std::string& arguments);

// The prompt body for `POST /session/{id}/command`: the expanded command (or skill) as a text
// part followed by the request's own parts, agent and model from the command first, then
// from the request. Unknown command: 404.
Outcome<json> command_prompt(const Snapshot& snapshot, const json& body);

}  // namespace agentry::runner
