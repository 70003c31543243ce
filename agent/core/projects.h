#pragma once

// Projects: which repository a directory belongs to, registered and announced on first use.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/event_bus.h"
#include "core/failure.h"
#include "core/storage.h"

namespace agentry {

// Which project a directory belongs to: the git repository around it (id = its first root
// commit), else the project "global".
struct ProjectRoot {
  std::string id;
  std::filesystem::path worktree;  // main repository's top level; "/" for "global"
  std::filesystem::path git_dir;   // empty outside git
  bool git = false;
};

class ProjectService {
 public:
  ProjectService(Storage& storage, EventBus& bus) : storage_(storage), bus_(bus) {}

  // Works the project out without registering it.
  ProjectRoot resolve(const std::string& directory);
  // The project record of a directory, registered (and announced) on first use.
  Outcome<json> current(const std::string& directory);
  // Registers a project with a fixed id and folder (the gateway's "im-bot").
  Outcome<json> ensure(const std::string& id, const std::filesystem::path& worktree);
  std::vector<json> list();
  // Applies `name`, `icon` {color, override, url} and `commands` {start}.
  Outcome<json> update(const std::string& id, const json& patch);
  // Adds or removes a workspace folder in `sandboxes`; announces the project.
  Outcome<json> add_sandbox(const std::string& id, const std::string& directory);
  Outcome<json> remove_sandbox(const std::string& id, const std::string& directory);
  // {branch} of the directory's repository; {} outside git.
  json vcs(const std::string& directory);
  void forget(const std::optional<std::string>& directory = {});

 private:
  Outcome<json> register_root(const ProjectRoot& root);
  Outcome<json> edit_sandboxes(const std::string& id, const std::string& directory, bool add);

  Storage& storage_;
  EventBus& bus_;
  std::mutex mutex_;
  std::map<std::string, ProjectRoot> cache_;
  std::map<std::filesystem::path, std::string> ids_by_worktree_;  // walking history is slow
};

}  // namespace agentry
