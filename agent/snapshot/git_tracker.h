#pragma once

// A tracker backed by a shadow git repository: full states of a folder, the user's git untouched.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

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

  struct KeptDiff {
    std::string from, to;
    std::vector<FileDiff> diffs;
  };
  static constexpr size_t kKeptDiffBytes = 16 * 1024 * 1024;

  std::filesystem::path git_dir_;
  std::filesystem::path directory_;
  std::mutex mutex_;  // one git command sequence at a time per repository
  bool ready_ = false;
  std::optional<KeptDiff> last_diff_;  // the last diff worked out, until the next state
};

}  // namespace agentry::snapshot
