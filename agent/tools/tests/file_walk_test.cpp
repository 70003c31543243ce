/*
 * Checks the glob matcher and the ignore rules on plain strings, without touching the disk. The
 * matcher is a function of pattern and path alone, so its cases stand apart. The ignore cases
 * share one rule set, where the order in which patterns were added decides the outcome.
 */
#include "agentry/tools/file_walk.h"

#include <gtest/gtest.h>

using agentry::tools::glob_match;
using agentry::tools::IgnoreRules;

TEST(ToolGlobMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"*.ts", "a.ts", true},
      {"*.ts", "src/a.ts", false},
      {"src/*.ts", "src/a.ts", true},
      {"src/*.ts", "src/x/a.ts", false},
      {"**/*.ts", "a.ts", true},
      {"**/*.ts", "src/x/a.ts", true},
      {"src/**", "src/x/a.ts", true},
      {"src/**/a.ts", "src/a.ts", true},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"[ab]x", "bx", true},
      {"[!ab]x", "bx", false},
      {"[a-c]x", "cx", true},
      {"*.{md,txt}", "notes.txt", true},
      {"*.{md,txt}", "notes.ts", false},
      {"{src,lib}/**/*.c", "lib/a/b.c", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
}

TEST(ToolIgnoreRules, GitignoreSemantics) {
  IgnoreRules rules;
  // The order matters: !keep.log must follow *.log to bring that one file back. The comment and
  // the blank line must add no rule.
  for (const char* line : {"# comment", "*.log", "!keep.log", "build/", "/root-only.txt", "docs/*.tmp", "  "})
    rules.add_pattern(line, "");
  rules.add_pattern("generated.ts", "src");
  struct Case {
    const char* path;
    bool is_dir;
    bool ignored;
  };
  const Case cases[] = {
      {"a.log", false, true},
      {"deep/x/a.log", false, true},
      {"keep.log", false, false},
      {"build", true, true},
      {"build", false, false},  // only folders
      {"sub/build", true, true},
      {"root-only.txt", false, true},
      {"sub/root-only.txt", false, false},
      {"docs/a.tmp", false, true},
      {"docs/x/a.tmp", false, false},
      {"src/generated.ts", false, true},
      {"generated.ts", false, false},  // the rule belongs to src/
      {"# comment", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(rules.ignored(c.path, c.is_dir), c.ignored) << c.path;
}
