#pragma once

#include <filesystem>
#include <map>
#include <mutex>

#include "snapshot/tracker.h"

namespace agentry::snapshot {

// States of a folder as tree hashes in a shadow git repository of our own (`git_dir`), never
// the folder's own `.git`. Files the folder's ignore rules leave out are not tracked. Runs the
// real `git` with the user's global and system configuration switched off, so no hook, filter
// or file-system monitor of theirs runs.
class GitTracker final : public Tracker {
 public:
  GitTracker(std::filesystem::path git_dir, std::filesystem::path directory);

  std::optional<std::string> track() override;
  std::vector<std::string> changed(const std::string& from, const std::string& to) override;
  std::vector<FileDiff> diff(const std::string& from, const std::string& to) override;
  std::vector<std::string> differing(const std::string& state, const std::string& now,
                                     const std::vector<std::string>& files) override;
  std::vector<Kept> restore(const std::string& state, const std::vector<std::string>& files) override;
  // Files under a `.git` folder and those the ignore rules leave out.
  std::vector<std::string> left_out(const std::vector<std::string>& files) override;

  // A tree hash this tracker could have given.
  static bool is_state(const std::string& state);

 private:
  bool ensure_repository();
  // Texts of "state:path" names that exist and are under the size cap ("" when binary).
  std::map<std::string, std::string> blobs(const std::vector<std::string>& names);

  std::filesystem::path git_dir_;
  std::filesystem::path directory_;
  std::mutex mutex_;  // one git command sequence at a time per repository
  bool ready_ = false;
};

}  // namespace agentry::snapshot
