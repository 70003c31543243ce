#pragma once

// A conservative reading of the shell commands the model asks to run. It understands plain
// words, quotes and backslashes, and splits a command at `;`, `&&`, `||`, `|` and line breaks;
// anything it does not follow (substitutions, variables, redirections, subshells, background
// jobs, control characters, invalid UTF-8, very long commands) makes it give up, and a command
// it gave up on is never allowed by a rule that is not an exact match or an allow-everything.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agentry::bash {

struct Word {
  std::string text;    // quotes and backslashes removed
  bool glob = false;   // has an unquoted * ? or [
  bool tilde = false;  // starts with an unquoted ~
};

struct SimpleCommand {
  std::string text;  // as written, trimmed
  std::vector<Word> words;
  size_t assignments = 0;  // leading NAME=value words
};

// The parts of a command, or nothing when it holds something this reading does not follow.
std::optional<std::vector<SimpleCommand>> parse(std::string_view command);

// A command that only reads inside its folder: the program (and git sub-command) is on the
// read-only list and every option is one that list allows for it.
bool read_only(const SimpleCommand& command);

// An option that makes a command run another program or write a file (rg --pre, find -exec,
// git --output…); a wildcard rule never allows a command carrying one.
bool runs_or_writes(const SimpleCommand& command);

// The words of a command that may name files: every argument, the values of options and of
// assignments. When the command cannot be parsed, a rough split at blanks and shell operators
// that leaves out arithmetic and the pattern text of parameter expansions (not the commands
// substituted in them).
struct PathWord {
  std::string text;
  bool glob = false;
  bool tilde = false;
};
std::vector<PathWord> path_words(std::string_view command);

// The git sub-commands among the command's parts that the read-only list allows (status, diff,
// log, show): such a command is allowed only while the repository names no program.
bool runs_read_only_git(std::string_view command);

}  // namespace agentry::bash
