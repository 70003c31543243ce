#pragma once

// What a repository's own configuration could make git run. A project folder may come with a
// `.git` someone else prepared; its configuration (and what it includes) and its hooks are
// theirs, not the user's. The user's global and system configuration are the user's own.

#include <filesystem>
#include <string>
#include <vector>

namespace agentry::git {

// The repository's own settings that are not on the list of settings known to name no
// program, as "key = value" (with the file in brackets when it is not the repository's
// `config`), and the hooks a reading command may run ("hook post-index-change"); empty when
// git would run nothing of the repository's. Read are the configuration of the git dir and the
// common dir (`config`, `config.worktree`, linked worktrees' `config.worktree`), of every
// submodule's git dir (under `modules/`, nested ones too, and the `.git` of each submodule
// checkout the index lists) and every file they include, whatever the include's condition;
// each file is read by `git config --file`, which runs nothing. A file that cannot be read, or
// more of them than the search takes, counts as naming a program. `folder` is where git would
// run (also a linked worktree or a submodule's checkout); outside a repository, or without git,
// the answer is empty.
std::vector<std::string> program_settings(const std::filesystem::path& folder);

// Options put before the sub-command of every git read the server makes on the user's folder:
// no file-system monitor, no hooks, no index write, no fetch of missing objects.
std::vector<std::string> read_options();

// Whether a local setting is on the list of settings that name no program.
bool harmless_setting(const std::string& key);

}  // namespace agentry::git
