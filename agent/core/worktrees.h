#pragma once

// Git workspaces of a project: a linked worktree on a branch of its own under
// `<data>/worktree/<projectID>/<name>`, listed in the project's `sandboxes`. Creation answers
// at once; the project's start script then runs in the new folder (with a time limit) and
// `worktree.ready` or `worktree.failed` follows under that folder. Names are checked before any
// git command runs; remove and reset act only on the project's own sandboxes.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event_bus.h"
#include "core/failure.h"
#include "core/paths.h"
#include "core/projects.h"

namespace zentil::process {
class Child;
}

namespace agentry {

class WorktreeService {
 public:
  WorktreeService(Paths paths, ProjectService& projects, EventBus& bus);
  ~WorktreeService();  // ends running start scripts and waits for their threads

  // Body `name?`; replies {name, branch, directory}.
  Outcome<json> create(const std::string& directory, const json& body);
  // Body `{directory}` of a sandbox: worktree and branch removed.
  Outcome<json> remove(const std::string& directory, const json& body);
  // Body `{directory}` of a sandbox: back to the main worktree's branch, untracked files gone.
  Outcome<json> reset(const std::string& directory, const json& body);
  Outcome<json> list(const std::string& directory);

  // Letters, digits, ".", "_" and "-", not starting with "-" or ".", no "..", at most 64.
  static bool valid_name(const std::string& name);
  static bool reserved_name(const std::string& name);

  std::chrono::milliseconds start_limit = std::chrono::minutes(10);

 private:
  struct Sandbox {
    json project;
    ProjectRoot root;
    std::filesystem::path dir;
  };
  Outcome<Sandbox> sandbox_of(const std::string& directory, const json& body);
  void run_start(std::string script, std::filesystem::path dir, json info);

  Paths paths_;
  ProjectService& projects_;
  EventBus& bus_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::weak_ptr<zentil::process::Child>> scripts_;
};

}  // namespace agentry
