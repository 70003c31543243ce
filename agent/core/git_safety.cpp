#include "core/git_safety.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <unistd.h>

#include "zentil/common/process.h"
#include "zentil/common/text.h"

namespace agentry::git {
namespace fs = std::filesystem;

namespace {

// Settings whose values are data, never a command: a short list, so that anything else a
// repository sets (and anything a later git learns to run) counts as a program.
constexpr std::array kHarmless = {
    "core.repositoryformatversion", "core.filemode", "core.bare", "core.logallrefupdates", "core.ignorecase",
    "core.precomposeunicode", "core.symlinks", "core.autocrlf", "core.eol", "core.safecrlf", "core.quotepath",
    "core.checkstat", "core.trustctime", "core.untrackedcache", "core.splitindex", "core.commitgraph",
    "core.multipackindex", "core.abbrev", "core.compression", "core.loosecompression", "core.preloadindex",
    "core.sparsecheckout", "core.sparsecheckoutcone", "core.whitespace", "core.longpaths", "core.fscache",
    "extensions.objectformat", "extensions.worktreeconfig", "init.defaultbranch", "include.path",
    "pull.rebase", "pull.ff", "push.default", "push.autosetupremote", "push.followtags", "fetch.prune",
    "fetch.prunetags", "fetch.writecommitgraph", "merge.ff", "merge.conflictstyle", "merge.log",
    "rebase.autostash", "rebase.autosquash", "rebase.updaterefs", "status.showuntrackedfiles",
    "status.relativepaths", "status.short", "status.branch", "status.aheadbehind", "status.renames",
    "status.renamelimit", "status.showstash", "diff.renames", "diff.algorithm", "diff.mnemonicprefix",
    "diff.noprefix", "diff.context", "diff.interhunkcontext", "diff.indentheuristic", "diff.colormoved",
    "diff.renamelimit", "diff.statgraphwidth", "log.date", "log.decorate", "log.abbrevcommit", "log.follow",
    "log.mailmap", "log.showroot", "user.name", "user.email", "user.signingkey", "lfs.repositoryformatversion",
    "lfs.url", "gc.auto", "maintenance.auto", "i18n.commitencoding", "i18n.logoutputencoding"};
// section.<name>.key settings: (section, key).
constexpr std::array<std::pair<const char*, const char*>, 18> kHarmlessNamed = {{
    {"remote", "url"}, {"remote", "pushurl"}, {"remote", "fetch"}, {"remote", "push"}, {"remote", "tagopt"},
    {"remote", "prune"}, {"remote", "mirror"}, {"remote", "skipdefaultupdate"}, {"branch", "remote"},
    {"branch", "merge"}, {"branch", "rebase"}, {"branch", "pushremote"}, {"branch", "description"},
    {"submodule", "url"}, {"submodule", "active"}, {"submodule", "branch"}, {"includeif", "path"},
    {"gui", "wmstate"},
}};

std::optional<zentil::process::RunResult> run_git(const fs::path& folder, std::vector<std::string> args) {
  auto result = zentil::process::run(
      {.program = "git", .args = std::move(args), .env = {{"GIT_TERMINAL_PROMPT", "0"}}, .cwd = folder},
      {.limit = std::chrono::seconds(10), .max_output = 4u << 20});
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace

bool harmless_setting(const std::string& key) {
  if (key.starts_with("color.")) return true;
  if (std::find_if(kHarmless.begin(), kHarmless.end(), [&](const char* k) { return key == k; }) != kHarmless.end())
    return true;
  const auto first = key.find('.'), last = key.rfind('.');
  if (first == std::string::npos || first == last) return false;
  const std::string section = key.substr(0, first), name = key.substr(last + 1);
  return std::any_of(kHarmlessNamed.begin(), kHarmlessNamed.end(),
                     [&](const auto& entry) { return section == entry.first && name == entry.second; });
}

std::vector<std::string> program_settings(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return found;
  auto inside = run_git(folder, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!inside || !inside->succeeded()) return found;  // not a repository, or no git
  const fs::path common_dir = std::string(zentil::text::trim(inside->stdout_bytes));

  auto listed = run_git(folder, {"config", "--list", "--show-scope", "-z"});
  if (!listed || !listed->succeeded()) {
    found.push_back("(the repository's configuration cannot be read)");
    return found;
  }
  // scope NUL key LF value NUL …
  const std::string& text = listed->stdout_bytes;
  size_t at = 0;
  while (at < text.size()) {
    const auto scope_end = text.find('\0', at);
    if (scope_end == std::string::npos) break;
    const std::string scope = text.substr(at, scope_end - at);
    const auto entry_end = text.find('\0', scope_end + 1);
    const std::string entry = text.substr(scope_end + 1, (entry_end == std::string::npos ? text.size() : entry_end) - scope_end - 1);
    at = entry_end == std::string::npos ? text.size() : entry_end + 1;
    if (scope != "local" && scope != "worktree") continue;
    const auto nl = entry.find('\n');
    const std::string key = entry.substr(0, nl);
    if (!harmless_setting(key)) found.push_back(key + (nl == std::string::npos ? "" : " = " + entry.substr(nl + 1)));
  }
  // Hooks a reading command can run: an index refresh written back runs post-index-change.
  for (const char* hook : {"post-index-change", "reference-transaction"}) {
    const fs::path file = common_dir / "hooks" / hook;
    if (fs::exists(file, ec) && ::access(file.c_str(), X_OK) == 0) found.push_back(std::string("hook ") + hook);
  }
  return found;
}

std::vector<std::string> read_options() {
  return {"--no-optional-locks", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c",
          "protocol.allow=never", "-c", "core.pager=cat", "-c", "log.showSignature=false"};
}

}  // namespace agentry::git
