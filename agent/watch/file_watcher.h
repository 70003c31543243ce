#pragma once

// A project folder followed with inotify, its changes reported debounced; past the system's
// limits it degrades to partial watching and says so once.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/event_types.h"
#include "core/json_io.h"

namespace agentry::watch {

struct WatchOptions {
  // Quiet time before a path's change is reported; a path that keeps changing is reported at
  // least every `longest_delay`.
  std::chrono::milliseconds debounce{100};
  std::chrono::milliseconds longest_delay{1000};
  // Folders watched at most (each takes one of the user's inotify watches); past it, or when
  // the system refuses more, the rest of the tree goes unwatched and that is logged once.
  std::size_t max_folders = 20000;
};

// Follows a project folder with inotify, recursively, leaving out hidden folders, `node_modules`
// and folders the top-level .gitignore ignores. Reports `file.watcher.updated`
// {file (absolute), event: "add"|"change"|"unlink"} once per path per quiet period, and
// `vcs.branch.updated` {branch} when `.git/HEAD` names another branch. Events are emitted
// from the watcher's own thread.
class FileWatcher {
 public:
  using Emit = std::function<void(EventType type, json properties)>;

  FileWatcher(std::filesystem::path root, Emit emit, WatchOptions options = {});
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // True once the initial folders are watched (changes before that may be missed).
  bool wait_ready(std::chrono::milliseconds limit);
  std::size_t watched_folders() const;
  bool degraded() const;  // some folders are not watched

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "main" from "ref: refs/heads/main"; the commit's first 7 characters when detached.
std::string branch_from_head(const std::string& head_text);

}  // namespace agentry::watch
