#include "bash_paths.h"

#include <glob.h>
#include <pwd.h>

#include <filesystem>
#include <set>

#include "agentry/tools/path_guard.h"
#include "core/bash_command.h"
#include "zentil/common/env.h"

namespace agentry::tools::bash_paths {
namespace {

std::string home_of(const std::string& user) {
  if (user.empty()) return zentil::env::get("HOME").value_or("");
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
  return found->pw_dir;
}

// The paths one word of the command may name, as the shell would expand it (roughly: `~`,
// `~user` and globs; a glob that matches many files stands for its folder).
std::vector<std::string> expand(const bash::PathWord& word, const std::filesystem::path& directory) {
  std::string text = word.text;
  if (word.tilde) {
    const auto slash = text.find('/');
    const std::string home = home_of(text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1));
    if (home.empty()) return {};  // left as it is by the shell: a name inside the folder
    text = home + (slash == std::string::npos ? "" : text.substr(slash));
  }
  if (text.empty() || text == "/dev/null" || text == "/dev/stdin" || text == "/dev/stdout" || text == "/dev/stderr")
    return {};
  if (!word.glob) return {text};
  const std::string pattern = text.starts_with("/") ? text : (directory / text).string();
  std::vector<std::string> out;
  // The folder part before the first wildcard, always.
  const auto wild = pattern.find_first_of("*?[");
  const auto cut = pattern.rfind('/', wild);
  out.push_back(cut == 0 ? "/" : pattern.substr(0, cut));
  glob_t found{};
  if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc && i < 256; ++i) out.emplace_back(found.gl_pathv[i]);
  ::globfree(&found);
  return out;
}

}  // namespace

std::vector<PermissionNeed> outside_needs(const std::string& command, const ToolContext& ctx) {
  std::vector<PermissionNeed> needs;
  std::set<std::string> seen;
  for (const auto& word : bash::path_words(command))
    for (const auto& path : expand(word, ctx.directory)) {
      auto need = external_need(ctx, path, true);
      if (need && seen.insert(need->patterns.front()).second) needs.push_back(std::move(*need));
      if (needs.size() >= 16) return needs;
    }
  return needs;
}

}  // namespace agentry::tools::bash_paths
