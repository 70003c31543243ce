#pragma once

// Permission rules: which tool calls run, which ask the user, which are refused.
//
// Rules come from sources applied in order (defaults, global configuration, agent, session).
// A source that sets a kind to one action replaces what earlier sources said about that kind;
// one that gives patterns adds them, replacing the same pattern. For a value the most specific
// matching pattern wins (the most characters that are not wildcards; a later source wins a
// tie); no match asks. Two more sources are kept apart (see `decide`): the project's own
// configuration, which may only tighten, and the user's "always" answers.
//
// bash commands are matched part by part (`;`, `&&`, `||`, `|`): a command is allowed only
// when every part is, and refused when any part is. A wildcard rule never allows a part it
// cannot read (see core/bash_command.h) or one whose options run programs or write files; the
// read-only list (the pattern "<read-only>") allows only the commands and options it names.

#include <string>
#include <vector>

#include "core/json_io.h"

namespace agentry::permission {

enum class Action { Allow, Ask, Deny };

// The bash pattern that stands for the read-only list.
inline constexpr const char* kReadOnly = "<read-only>";
// The kind of a change to a file that makes tools run code: only an answer allows it.
inline constexpr const char* kProtectedWrite = "protected_write";

struct Rule {
  std::string kind;     // "*" for every kind
  std::string pattern;  // "*" and "?" wildcards ("*" also spans "/"); "\" makes the next one literal
  Action action = Action::Ask;
};

using Ruleset = std::vector<Rule>;

// The built-in rules: reads allowed, edits ask, bash asks except the read-only list.
json default_permission();

// Adds one source: "allow"|"ask"|"deny" for every kind, an object {kind: action | {pattern:
// action}}, or a list of {permission, pattern, action}. Anything else is ignored. "write" is
// the same kind as "edit".
void add_source(Ruleset& rules, const json& permission);

// Rules of a source that may only tighten: its allow rules are dropped.
Ruleset tightening_only(const json& permission);

struct Options {
  Action fallback = Action::Ask;  // when no rule matches
  bool read_only_list = true;     // false: the read-only list allows nothing
};

Action evaluate(const Ruleset& rules, const std::string& kind, const std::string& value, Options options = {});

// The decision over every source: the project's rules can only make it stricter, and the
// user's "always" answers turn an ask into an allow (never a refusal).
struct Sources {
  Ruleset trusted;    // defaults, global configuration, agent, session
  Ruleset project;    // the project's own configuration, allow rules dropped
  Ruleset approvals;  // "always" answers
};
Action decide(const Sources& sources, const std::string& kind, const std::string& value, bool read_only_list = true);

// Every rule of the kind denies: a tool of that kind is not offered.
bool denied_outright(const Ruleset& rules, const std::string& kind);

bool wildcard_match(const std::string& pattern, const std::string& value);
// `text` as a pattern that matches only itself.
std::string escape_pattern(const std::string& text);

// What an "always" reply to a bash call approves: exactly the command the user saw. A pattern
// such as `git push *` would also approve options and operands the user never saw
// (`--receive-pack=<program>`), so none is derived.
std::string always_pattern(const std::string& command);

Action parse_action(const std::string& text, bool& ok);
const char* action_name(Action action);

}  // namespace agentry::permission
