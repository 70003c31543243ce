#pragma once

// What a repository's own configuration could make git run. A project folder may come with a
// `.git` someone else prepared; its configuration (and what it includes) and its hooks are
// theirs, not the user's. The user's global and system configuration are the user's own.

#include <filesystem>
#include <string>
#include <vector>

namespace agentry::git {

// The repository's own settings (local and worktree configuration, included files too) that
// are not on the list of settings known to name no program, as "key = value", and the hooks
// a reading command may run ("hook post-index-change"); empty when git would run nothing of
// the repository's. `folder` is where git would run; outside a repository, or without git,
// the answer is empty.
std::vector<std::string> program_settings(const std::filesystem::path& folder);

// Options put before the sub-command of every git read the server makes on the user's folder:
// no file-system monitor, no hooks, no index write, no fetch of missing objects.
std::vector<std::string> read_options();

// Whether a local setting is on the list of settings that name no program.
bool harmless_setting(const std::string& key);

}  // namespace agentry::git
