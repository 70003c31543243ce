#include "snapshot/snapshots.h"

#include <atomic>
#include <cstdio>

#include "snapshot/edit_journal.h"
#include "snapshot/git_tracker.h"
#include "zentil/common/log.h"

namespace agentry::snapshot {
namespace fs = std::filesystem;

namespace {

std::string folder_key(const std::string& directory) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a: stable across builds and runs
  for (unsigned char c : directory) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

// Git while the folder allows it; the journal once it does not. Each state names its kind, so
// older git states still compare after a switch.
class FolderTracker final : public Tracker {
 public:
  FolderTracker(std::unique_ptr<GitTracker> git, fs::path directory, std::chrono::milliseconds slow)
      : git_(std::move(git)), journal_(std::move(directory)), slow_(slow) {}

  std::optional<std::string> track() override {
    if (use_git()) {
      const auto start = std::chrono::steady_clock::now();
      auto state = git_->track();
      const auto took = std::chrono::steady_clock::now() - start;
      // The first snapshot hashes every file once; later ones only look at what changed.
      const bool first = !tracked_once_.exchange(true);
      if (state && (took <= slow_ || first)) return state;
      zentil::log::warn("agentry: snapshots of this folder ", state ? "are too slow" : "failed",
                        "; recording tool edits instead");
      {
        std::lock_guard lock(mutex_);
        git_failed_ = true;
      }
      // A slow snapshot is still a good one: the turn that took it compares against its own
      // git start; the journal takes over from the next snapshot on.
      if (state) return state;
    }
    return journal_.track();
  }
  std::vector<std::string> changed(const std::string& from, const std::string& to) override {
    return pick(from, to) ? pick(from, to)->changed(from, to) : std::vector<std::string>{};
  }
  std::vector<FileDiff> diff(const std::string& from, const std::string& to) override {
    return pick(from, to) ? pick(from, to)->diff(from, to) : std::vector<FileDiff>{};
  }
  void restore(const std::string& state, const std::vector<std::string>& files) override {
    if (auto* t = pick(state, state)) t->restore(state, files);
  }
  void before_write(const fs::path& file) override {
    if (!use_git()) journal_.before_write(file);
  }

 private:
  bool use_git() {
    std::lock_guard lock(mutex_);
    return git_ && !git_failed_;
  }
  Tracker* pick(const std::string& a, const std::string& b) {
    if (git_ && GitTracker::is_state(a) && GitTracker::is_state(b)) return git_.get();
    if (EditJournal::is_state(a) && EditJournal::is_state(b)) return &journal_;
    return nullptr;
  }

  std::unique_ptr<GitTracker> git_;
  EditJournal journal_;
  std::chrono::milliseconds slow_;
  std::mutex mutex_;
  bool git_failed_ = false;
  std::atomic<bool> tracked_once_{false};
};

}  // namespace

size_t count_files(const fs::path& directory, size_t limit) {
  size_t count = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code type_ec;
    if (!it->is_directory(type_ec) && ++count > limit) break;
  }
  return count;
}

Snapshots::Snapshots(fs::path root, fs::path home, Options options)
    : root_(std::move(root)), home_(std::move(home)), options_(options) {}

std::shared_ptr<Tracker> Snapshots::tracker(const std::string& project_id, const std::string& directory) {
  std::lock_guard lock(mutex_);
  auto& slot = trackers_[directory];
  if (slot) return slot;
  const fs::path dir(directory);
  std::unique_ptr<GitTracker> git;
  std::error_code ec;
  const bool guarded = !dir.is_absolute() || !fs::is_directory(dir, ec) || dir == dir.root_path() ||
                       same_folder(dir, dir.root_path()) || same_folder(dir, home_) ||
                       count_files(dir, options_.max_files) > options_.max_files;
  if (!guarded) {
    const std::string project = project_id.empty() || project_id.find('/') != std::string::npos || project_id.starts_with(".")
                                    ? "global"
                                    : project_id;
    git = std::make_unique<GitTracker>(root_ / project / folder_key(directory), dir);
  }
  slot = std::make_shared<FolderTracker>(std::move(git), dir, options_.slow);
  return slot;
}

}  // namespace agentry::snapshot
