#pragma once

// Permission rules: which tool calls run, which ask the user, which are refused.
//
// Rules come from sources applied in order (defaults, global configuration, project
// configuration, agent, session, approvals given with "always"). A source that sets a kind to
// one action replaces what earlier sources said about that kind; one that gives patterns adds
// them, replacing the same pattern. For a value the most specific matching pattern wins (the
// most characters that are not wildcards; a later source wins a tie); no match asks.

#include <string>
#include <vector>

#include "core/json_io.h"

namespace agentry::permission {

enum class Action { Allow, Ask, Deny };

struct Rule {
  std::string kind;     // "*" for every kind
  std::string pattern;  // "*" and "?" wildcards ("*" also spans "/")
  Action action = Action::Ask;
};

using Ruleset = std::vector<Rule>;

// The built-in rules: reads allowed, edits ask, bash asks except read-only commands.
json default_permission();

// Adds one source: "allow"|"ask"|"deny" for every kind, an object {kind: action | {pattern:
// action}}, or a list of {permission, pattern, action}. Anything else is ignored. "write" is
// the same kind as "edit".
void add_source(Ruleset& rules, const json& permission);

Action evaluate(const Ruleset& rules, const std::string& kind, const std::string& value);

// Every rule of the kind denies: a tool of that kind is not offered.
bool denied_outright(const Ruleset& rules, const std::string& kind);

bool wildcard_match(const std::string& pattern, const std::string& value);

// A command a prefix rule ("ls *") may allow: one simple command with no chaining, pipes,
// redirection, substitution or line break, and none of the options that make a reading
// command run or write something (rg --pre, git diff --output, find -exec…).
bool simple_read_command(const std::string& command);

// What an "always" reply to a bash call approves: its first word, or its first two for tools
// with sub-commands ("git status"), followed by " *".
std::string command_prefix_pattern(const std::string& command);

Action parse_action(const std::string& text, bool& ok);
const char* action_name(Action action);

}  // namespace agentry::permission
