#pragma once

// Snapshots of the folders sessions work in. A folder gets a shadow git repository under
// `root/<projectID>/<hash of the folder>`, unless it is the home folder, a file-system root, or
// holds more than `max_files` files, or two snapshots in a row took longer than `slow`: then
// (after that snapshot, and from then on) a journal of tool edits stands in. States of either kind may be
// mixed in a session's records; a git state compares with a later journal state across the
// switch, other mixes give nothing.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "snapshot/tracker.h"

namespace agentry::snapshot {

struct Options {
  size_t max_files = 20'000;
  std::chrono::milliseconds slow{3'000};
};

class Snapshots {
 public:
  Snapshots(std::filesystem::path root, std::filesystem::path home, Options options = {});

  // The tracker of one folder; the same object for the server's life.
  std::shared_ptr<Tracker> tracker(const std::string& project_id, const std::string& directory);

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  Options options_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Tracker>> trackers_;  // by folder
};

// The folder's files, not counting `.git`, up to `limit + 1`.
size_t count_files(const std::filesystem::path& directory, size_t limit);

}  // namespace agentry::snapshot
