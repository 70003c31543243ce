// The rule engine's decisions on bash commands, the project's rules and "always" patterns.

#include <gtest/gtest.h>

#include "core/bash_command.h"
#include "core/git_safety.h"
#include "core/permission_rules.h"

namespace agentry {
namespace {

using permission::Action;

permission::Ruleset defaults() {
  permission::Ruleset rules;
  permission::add_source(rules, permission::default_permission());
  return rules;
}

struct Case {
  std::string command;
  Action expected;
};

// Every read-only command with what it may and may not carry; quoting, look-alikes, length.
const std::vector<Case> kDecisions = {
    // The read-only list, with options it allows.
    {"pwd", Action::Allow},
    {"pwd -P", Action::Allow},
    {"ls", Action::Allow},
    {"ls -la src", Action::Allow},
    {"ls --color=never -R --sort=time", Action::Allow},
    {"cat README.md", Action::Allow},
    {"cat -n a.txt b.txt", Action::Allow},
    {"head -n 20 a.txt", Action::Allow},
    {"head -20 a.txt", Action::Allow},
    {"tail -n +5 a.txt", Action::Allow},
    {"wc -l a.txt", Action::Allow},
    {"sort -u -k 2 a.txt", Action::Allow},
    {"grep -rn needle src", Action::Allow},
    {"grep -e foo -- -file", Action::Allow},
    {"rg needle", Action::Allow},
    {"rg -g '*.cpp' -n needle src", Action::Allow},
    {"rg --json -C 2 foo", Action::Allow},
    {"find . -name '*.txt' -type f", Action::Allow},
    {"find src -maxdepth 2 \\( -name a -o -name b \\) -print", Action::Allow},
    {"git status", Action::Allow},
    {"git status --short --branch", Action::Allow},
    {"git diff", Action::Allow},
    {"git diff --stat HEAD~1", Action::Allow},
    {"git diff --cached -M50% -- a.txt", Action::Allow},
    {"git log --oneline -n 5", Action::Allow},
    {"git log -p -3", Action::Allow},
    {"git log --format='%h %s' --since=2.weeks", Action::Allow},
    {"git show HEAD", Action::Allow},
    {"git show --stat HEAD", Action::Allow},
    {"git --no-pager log", Action::Allow},
    // Every part of a compound command on the list.
    {"git status && git log --oneline", Action::Allow},
    {"ls | wc -l", Action::Allow},
    {"cat a.txt | sort | head -5", Action::Allow},
    {"pwd; ls", Action::Allow},
    // Quoting read as the shell reads it.
    {"ls 'my file.txt'", Action::Allow},
    {"cat \"a b.txt\"", Action::Allow},
    {"'git' status", Action::Allow},
    {"cat 报告.txt", Action::Allow},
    {"git \"difftool\"", Action::Ask},
    {"git di\"fftool\" -x sh", Action::Ask},
    {"git diff '--ext-diff'", Action::Ask},
    // Whole words only: a sub-command is never a prefix.
    {"git difftool", Action::Ask},
    {"git difftool --no-index -y -x 'touch x' a.txt b.txt", Action::Ask},
    {"git diff-tree HEAD", Action::Ask},
    {"git statusx", Action::Ask},
    {"lsblk", Action::Ask},
    {"cats a", Action::Ask},
    {"git branch new", Action::Ask},
    {"git push", Action::Ask},
    // Options that run programs or write files.
    {"git diff --ext-diff", Action::Ask},
    {"git diff --output=x", Action::Ask},
    {"git diff --output x", Action::Ask},
    {"git diff --textconv", Action::Ask},
    {"git diff --submodule=diff", Action::Ask},
    {"git log --show-signature", Action::Ask},
    {"git log --format=%G?", Action::Ask},
    {"git log --pretty=format:%GS", Action::Ask},
    {"git show --textconv HEAD:a.txt", Action::Ask},
    {"git -c core.pager=sh log", Action::Ask},
    {"git -c diff.external=sh diff", Action::Ask},
    {"git --config-env=core.pager=X log", Action::Ask},
    {"git --git-dir=/tmp/x status", Action::Ask},
    {"git -C /tmp status", Action::Ask},
    {"git --exec-path=/tmp status", Action::Ask},
    {"git status --unknown-option", Action::Ask},
    {"rg --pre ./evil x", Action::Ask},
    {"rg --pre=./evil x", Action::Ask},
    {"rg --pre-glob '*' x", Action::Ask},
    {"rg --hostname-bin ./evil x", Action::Ask},
    {"rg -z x", Action::Ask},
    {"rg --search-zip x", Action::Ask},
    {"rg -L x", Action::Ask},
    {"rg --follow x", Action::Ask},
    {"find . -exec rm {} \\;", Action::Ask},
    {"find . -execdir sh \\;", Action::Ask},
    {"find . -ok rm \\;", Action::Ask},
    {"find . -delete", Action::Ask},
    {"find . -fprint out", Action::Ask},
    {"find . -fls out", Action::Ask},
    {"find -L .", Action::Ask},
    {"find . -follow", Action::Ask},
    {"sort -o out a.txt", Action::Ask},
    {"sort --output=out a.txt", Action::Ask},
    {"sort -uo out a.txt", Action::Ask},
    {"sort --compress-program=sh a.txt", Action::Ask},
    {"sort -T /tmp a.txt", Action::Ask},
    {"sort --files0-from=list", Action::Ask},
    {"tail -f log.txt", Action::Ask},
    {"tail --follow=name log.txt", Action::Ask},
    {"tail --pid=1 log.txt", Action::Ask},
    {"grep -R needle .", Action::Ask},
    {"wc --files0-from=list", Action::Ask},
    {"ls -L", Action::Ask},
    {"pwd extra", Action::Ask},
    // Shell operators the reading does not follow, or a part that is not on the list.
    {"ls > out.txt", Action::Ask},
    {"cat a.txt >> b.txt", Action::Ask},
    {"cat < /etc/shadow", Action::Ask},
    {"cat $(id)", Action::Ask},
    {"cat `id`", Action::Ask},
    {"cat $HOME/.ssh/id_rsa", Action::Ask},
    {"cat \"$HOME/x\"", Action::Ask},
    {"ls & rm x", Action::Ask},
    {"ls; rm -rf x", Action::Ask},
    {"ls && rm -rf x", Action::Ask},
    {"ls || rm -rf x", Action::Ask},
    {"git status; rm -rf x", Action::Ask},
    {"cat a.txt | sh", Action::Ask},
    {"ls\nrm -rf x", Action::Ask},
    {"ls ;; ls", Action::Ask},
    {"ls |", Action::Ask},
    {"ls # comment", Action::Ask},
    {"{ ls; }", Action::Ask},
    {"(ls)", Action::Ask},
    {"GIT_EXTERNAL_DIFF=./x git diff", Action::Ask},
    {"PAGER=sh git log", Action::Ask},
    {"cat 'unterminated", Action::Ask},
    {"ls \\\nrm", Action::Ask},
    // Look-alikes: what the shell runs decides.
    {"ｌｓ", Action::Ask},                       // fullwidth letters
    {"l\xd1\x95", Action::Ask},                  // Cyrillic dze for the s
    {"ls\xc2\xa0-la", Action::Ask},              // no-break space: one word "ls -la"
    {"git status\xe2\x80\xa8", Action::Ask},     // line separator glued to the sub-command
    {"ｇｉｔ diff", Action::Ask},
    {"cat a.txt\xcd\xbe rm x", Action::Allow},   // Greek question mark is no separator: cat only reads
    {"git diff \xe2\x88\x92\xe2\x88\x92output=x", Action::Allow},  // U+2212 minus: a path for git, no option
    // Control characters and very long lines are not judged.
    {"ls\rrm x", Action::Ask},
    {"ls \x1b[2K", Action::Ask},
    {"ls \xff", Action::Ask},
    {"cat " + std::string(5000, 'a'), Action::Ask},
    {"ls " + std::string(4000, 'b'), Action::Allow},
};

TEST(BashRules, DecisionTable) {
  const auto rules = defaults();
  for (const auto& c : kDecisions)
    EXPECT_EQ(permission::evaluate(rules, "bash", c.command), c.expected)
        << c.command.substr(0, 80) << " → " << permission::action_name(c.expected) << " expected";
}

TEST(BashRules, WildcardRulesAndApprovalsNeverAllowMoreThanTheyShow) {
  struct Approval {
    std::string command;   // what the user saw and answered "always" to
    std::string expected;  // the pattern remembered
    std::vector<Case> then;
  };
  const std::vector<Approval> approvals = {
      {"bash ./build.sh",
       "bash ./build.sh",
       {{"bash ./build.sh", Action::Allow}, {"bash -c 'rm -rf x'", Action::Ask}, {"bash ./build.sh; rm x", Action::Ask}}},
      // Exactly what was seen: another operand or an option asks again.
      {"git push origin main",
       "git push origin main",
       {{"git push origin main", Action::Allow},
        {"git push origin feature", Action::Ask},
        {"git push --receive-pack='touch x' . HEAD", Action::Ask},
        {"git push --receive-pack='touch x' origin main", Action::Ask},
        {"git push origin main && rm -rf x", Action::Ask},
        {"git -c core.sshCommand=x push", Action::Ask}}},
      {"git config user.name x", "git config user.name x", {{"git config core.fsmonitor x", Action::Ask}}},
      {"npm i --offline lodash", "npm i --offline lodash", {{"npm i ./evil.tgz", Action::Ask}}},
      {"FOO=1 make", "FOO=1 make", {{"make", Action::Ask}, {"FOO=1 CC=evil make", Action::Ask}}},
      {"ls *.txt", "ls \\*.txt", {{"ls *.txt", Action::Allow}, {"ls a.txt; rm b.txt", Action::Ask}}},
      {"npm run build", "npm run build", {{"npm run evil", Action::Ask}}},
      {"uv run script.py", "uv run script.py", {{"uv run python -c x", Action::Ask}}},
      {"git -c x=y log", "git -c x=y log", {{"git -c a=b log", Action::Ask}}},
      {"rm -rf build", "rm -rf build", {{"rm -rf /", Action::Ask}, {"rm -rf build", Action::Allow}}},
  };
  for (const auto& a : approvals) {
    SCOPED_TRACE(a.command);
    EXPECT_EQ(permission::always_pattern(a.command), a.expected);
    permission::Sources sources{.trusted = defaults(), .approvals = {{"bash", a.expected, Action::Allow}}};
    for (const auto& c : a.then) EXPECT_EQ(permission::decide(sources, "bash", c.command), c.expected) << c.command;
  }
  // The user's own wildcard rule: any npm command, one after another too, but never a part
  // that is not npm, nor options that run other programs.
  auto rules = defaults();
  permission::add_source(rules, json{{"bash", {{"npm *", "allow"}, {"rm *", "deny"}}}});
  EXPECT_EQ(permission::evaluate(rules, "bash", "npm test && npm run build"), Action::Allow);
  EXPECT_EQ(permission::evaluate(rules, "bash", "npm test | sh"), Action::Ask);
  EXPECT_EQ(permission::evaluate(rules, "bash", "ls && rm -rf x"), Action::Deny);
  EXPECT_EQ(permission::evaluate(rules, "bash", "npm test $(id)"), Action::Ask);
  // Allow-everything is the user's explicit choice, compound commands included; a part the
  // user denies is still denied.
  auto open = rules;
  permission::add_source(open, json{{"bash", {{"*", "allow"}}}});
  EXPECT_EQ(permission::evaluate(open, "bash", "ls; touch x"), Action::Allow);
  EXPECT_EQ(permission::evaluate(open, "bash", "ls; rm x"), Action::Deny);
  // An escaped pattern matches only itself.
  EXPECT_TRUE(permission::wildcard_match(permission::escape_pattern("a*b?c\\"), "a*b?c\\"));
  EXPECT_FALSE(permission::wildcard_match(permission::escape_pattern("a*b"), "axxb"));
  // A repository that names a program takes git reads off the list.
  EXPECT_EQ(permission::decide({.trusted = defaults()}, "bash", "git status", false), Action::Ask);
  EXPECT_EQ(permission::decide({.trusted = defaults()}, "bash", "ls", false), Action::Ask);
}

TEST(BashRules, ProjectConfigurationOnlyTightens) {
  struct ProjectCase {
    const char* name;
    json user;     // the user's own `permission`
    json project;  // the project's `permission`
    std::string kind, value;
    Action expected;
  };
  const std::vector<ProjectCase> cases = {
      {"bash allow still asks", nullptr, {{"bash", "allow"}}, "bash", "touch x", Action::Ask},
      {"edit allow still asks", nullptr, {{"edit", "allow"}}, "edit", "a.txt", Action::Ask},
      {"outside allow still asks", nullptr, {{"external_directory", "allow"}}, "external_directory", "/home/u/*",
       Action::Ask},
      {"allow for everything still asks", nullptr, json("allow"), "bash", "touch x", Action::Ask},
      {"a pattern allow still asks", nullptr, {{"bash", {{"touch *", "allow"}}}}, "bash", "touch x", Action::Ask},
      {"rule list allow still asks", nullptr,
       json::array({{{"permission", "webfetch"}, {"pattern", "*"}, {"action", "allow"}}}), "webfetch", "a.example",
       Action::Ask},
      {"deny denies", nullptr, {{"bash", {{"git status", "deny"}}}}, "bash", "git status", Action::Deny},
      {"deny of a kind", nullptr, {{"read", "deny"}}, "read", "a.txt", Action::Deny},
      {"ask takes a read off the list", nullptr, {{"bash", "ask"}}, "bash", "ls", Action::Ask},
      {"ask of the list itself", nullptr, {{"bash", {{"<read-only>", "ask"}}}}, "bash", "cat a", Action::Ask},
      {"a part denied", nullptr, {{"bash", {{"rm *", "deny"}}}}, "bash", "ls && rm x", Action::Deny},
      {"the user's allow, the project's ask", {{"bash", {{"npm *", "allow"}}}}, {{"bash", {{"npm *", "ask"}}}}, "bash",
       "npm test", Action::Ask},
      {"the user's deny is not loosened to ask", {{"bash", {{"rm *", "deny"}}}}, {{"bash", {{"rm *", "ask"}}}}, "bash",
       "rm x", Action::Deny},
      {"the user's deny is not loosened by a kind-wide ask", {{"bash", {{"rm *", "deny"}}}}, {{"bash", "ask"}}, "bash",
       "rm x", Action::Deny},
      {"the user's allow stands where the project is silent", {{"edit", "allow"}}, {{"bash", "ask"}}, "edit", "a.txt",
       Action::Allow},
  };
  for (const auto& c : cases) {
    permission::Sources sources{.trusted = defaults(), .project = permission::tightening_only(c.project)};
    if (!c.user.is_null()) permission::add_source(sources.trusted, c.user);
    EXPECT_EQ(permission::decide(sources, c.kind, c.value), c.expected) << c.name;
  }
  // The user's "always" answer loosens what the project asked about, never what it denies.
  permission::Sources answered{.trusted = defaults(),
                               .project = permission::tightening_only({{"bash", {{"make *", "ask"}, {"rm *", "deny"}}}}),
                               .approvals = {{"bash", "make all", Action::Allow}, {"bash", "rm x", Action::Allow}}};
  EXPECT_EQ(permission::decide(answered, "bash", "make all"), Action::Allow);
  EXPECT_EQ(permission::decide(answered, "bash", "rm x"), Action::Deny);
  // A kind the project denies outright is not offered; one it denies some commands of is.
  EXPECT_TRUE(permission::denied_outright(permission::tightening_only({{"webfetch", "deny"}}), "webfetch"));
  EXPECT_FALSE(permission::denied_outright(permission::tightening_only({{"bash", {{"touch *", "deny"}}}}), "bash"));
}

TEST(BashRules, PathWordsOfACommand) {
  auto texts = [](const std::string& command) {
    std::vector<std::string> out;
    for (const auto& w : bash::path_words(command)) out.push_back((w.tilde ? "~:" : "") + w.text);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(texts("cat /etc/passwd ../x"), (V{"/etc/passwd", "../x"}));
  EXPECT_EQ(texts("/bin/cat ~/a --file=/etc/b -I../inc"), (V{"~:~/a", "/etc/b", "../inc"}));
  EXPECT_EQ(texts("X=/opt/y make"), (V{"/opt/y"}));
  // Not parsed: a rough split, the program of each part left out, `$HOME` read as `~`.
  EXPECT_EQ(texts("ls 2>/dev/null; cat $(echo /etc)/x > ~/out"), (V{"2", "/dev/null", "/etc", "/x", "~:~/out"}));
  EXPECT_EQ(texts("cat \"$HOME/.ssh/id\""), (V{"~:~/.ssh/id"}));
  // Arithmetic and the operator text of a parameter expansion name no file; the commands
  // substituted inside them, a default word and the home folder do.
  const std::vector<std::pair<std::string, V>> rough = {
      {"for i in 1 2; do d=$((i / 100)); echo $d; done", {"i", "in", "1", "2", "0", "$d"}},
      {"echo $(( (a + 1) / 2 )) /etc/x", {"0", "/etc/x"}},
      {"cat /etc/$((1 + 1))", {"/etc/0"}},
      {"echo $(( $(cat /etc/a) / 2 ))", {"/etc/a", "0"}},
      {"echo $(( `cat /etc/b` / 2 ))", {"/etc/b", "0"}},
      {"x=${y#/}; echo ${x/a/b} ${x%/*} ${x//\\//_} ${#x}", {"$_", "$_", "$_", "$_", "0"}},
      {"echo ${x:-/etc/c} ${x-/etc/d} ${x:+/etc/e} ${x:0:1}", {"/etc/c", "/etc/d", "/etc/e", "$_"}},
      {"echo ${x#$(cat /etc/f)}", {"/etc/f", "$_"}},
      {"cat ${HOME}/.ssh/id ${HOME%/}/x", {"~:~/.ssh/id", "~:~/x"}},
      {"(( count / 2 )) && echo ok", {"ok"}},
      {"for ((i = 0; i < n / 2; i++)); do true; done", {"true"}},
      // A POSIX shell runs `((…))` as subshells: with a program first it is a command.
      {"((grep -r key /))", {"key", "/"}},
      {"((cat /etc/g))", {"/etc/g"}},
      {"(( $(cat /etc/h) / 2 ))", {"/etc/h", "/", "2"}},
      // Left as they were: a substitution's words, unbalanced text.
      {"cat $(echo /etc/passwd)", {"/etc/passwd"}},
      {"echo $((1 + 2", {"+", "2"}},
  };
  for (const auto& [command, expected] : rough) EXPECT_EQ(texts(command), expected) << command;
  // A here-document's body is the program's input, not words of the command.
  EXPECT_EQ(texts("python3 - <<'PY'\nopen('/etc/x')\nPY\ncat /etc/y"), (V{"PY", "/etc/y"}));
  EXPECT_EQ(texts("cat <<- EOF > /tmp/out\n\t/etc/z\n\tEOF"), (V{"EOF", "/tmp/out"}));
  // Settings that never name a program, and some that do.
  for (const char* key : {"core.bare", "remote.origin.url", "branch.main.merge", "color.ui", "user.email"})
    EXPECT_TRUE(git::harmless_setting(key)) << key;
  for (const char* key : {"core.fsmonitor", "core.pager", "core.hooksPath", "core.sshcommand", "diff.external",
                          "diff.x.textconv", "diff.x.command", "filter.x.clean", "gpg.program", "credential.helper",
                          "log.showsignature", "remote.origin.uploadpack", "remote.origin.promisor", "alias.st",
                          "pager.log", "core.worktree"})
    EXPECT_FALSE(git::harmless_setting(key)) << key;
}

}  // namespace
}  // namespace agentry
