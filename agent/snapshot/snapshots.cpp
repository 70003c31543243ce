#include "snapshot/snapshots.h"

#include <algorithm>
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

// Git while the folder allows it; the journal once it does not. Each state names its kind. The
// last git state and the journal's first state are kept at the switch, so a turn that started
// under git and ends under the journal still gets its whole diff.
class FolderTracker final : public Tracker {
 public:
  FolderTracker(std::unique_ptr<GitTracker> git, fs::path directory, std::chrono::milliseconds slow)
      : git_(std::move(git)), directory_(directory), journal_(std::move(directory)), slow_(slow) {}

  std::optional<std::string> track() override {
    if (use_git()) {
      const auto start = std::chrono::steady_clock::now();
      auto state = git_->track();
      const auto took = std::chrono::steady_clock::now() - start;
      // The first snapshot hashes every file once; later ones only look at what changed.
      const bool first = !tracked_once_.exchange(true);
      std::lock_guard lock(mutex_);
      if (state) last_git_ = *state;
      // One slow snapshot may be a moment of load on the machine; two in a row are the folder.
      slow_in_a_row_ = took <= slow_ || first ? 0 : slow_in_a_row_ + 1;
      if (state && slow_in_a_row_ < 2) return state;
      zentil::log::warn("agentry: snapshots of this folder ", state ? "are too slow" : "failed",
                        "; recording tool edits instead");
      git_failed_ = true;
      bridge_journal_ = journal_.track();
      // A slow snapshot is still a good one; the journal takes over from here.
      if (state) return state;
      return bridge_journal_;
    }
    return journal_.track();
  }
  std::vector<std::string> changed(const std::string& from, const std::string& to) override {
    if (auto* t = pick(from, to)) return t->changed(from, to);
    std::vector<std::string> files;
    if (const auto bridge = bridged(from, to)) {
      files = git_->changed(from, bridge->first);
      for (auto& f : journal_.changed(bridge->second, to))
        if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(std::move(f));
    }
    return files;
  }
  std::vector<FileDiff> diff(const std::string& from, const std::string& to) override {
    if (auto* t = pick(from, to)) return t->diff(from, to);
    const auto bridge = bridged(from, to);
    if (!bridge) return {};
    // Each file's before from the git side, its after from the journal side when it has one.
    auto joined = git_->diff(from, bridge->first);
    for (auto& later : journal_.diff(bridge->second, to)) {
      auto at = std::find_if(joined.begin(), joined.end(), [&](const FileDiff& d) { return d.file == later.file; });
      if (at == joined.end()) {
        joined.push_back(std::move(later));
        continue;
      }
      at->after = std::move(later.after);
      std::tie(at->additions, at->deletions) = count_line_changes(at->before, at->after);
    }
    std::erase_if(joined, [](const FileDiff& d) { return !d.before.empty() && d.before == d.after; });
    return joined;
  }
  std::vector<std::string> differing(const std::string& state, const std::string& now,
                                     const std::vector<std::string>& files) override {
    if (auto* t = pick(state, now)) return t->differing(state, now, files);
    // Across the switch to the journal: git still compares the folder as it is now.
    if (git_ && GitTracker::is_state(state) && EditJournal::is_state(now))
      if (const auto git_now = git_->track()) return git_->differing(state, *git_now, files);
    return files;
  }
  std::vector<Kept> restore(const std::string& state, const std::vector<std::string>& files) override {
    // Once the journal has taken over, what a git state brings back is a write it must know of,
    // as a tool's is: a later restore to one of its marks needs the content it replaces.
    if (GitTracker::is_state(state) && !use_git())
      for (const auto& file : files) journal_.before_write(directory_ / file);
    if (auto* t = pick(state, state)) return t->restore(state, files);
    std::vector<Kept> kept;
    for (const auto& file : files) kept.push_back({file, "its earlier version is not in the snapshots"});
    return kept;
  }
  std::vector<std::string> left_out(const std::vector<std::string>& files) override {
    return git_ ? git_->left_out(files) : std::vector<std::string>{};
  }
  bool knows(const std::string& state) override {
    if (auto* t = pick(state, state)) return t->knows(state);
    return false;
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
  // The git state and journal state at the switch, when `from` is git and `to` is the journal.
  std::optional<std::pair<std::string, std::string>> bridged(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    if (!git_ || !GitTracker::is_state(from) || !EditJournal::is_state(to) || last_git_.empty() || !bridge_journal_)
      return std::nullopt;
    return std::make_pair(last_git_, *bridge_journal_);
  }

  std::unique_ptr<GitTracker> git_;
  fs::path directory_;
  EditJournal journal_;
  std::chrono::milliseconds slow_;
  std::mutex mutex_;
  bool git_failed_ = false;
  int slow_in_a_row_ = 0;
  std::string last_git_;
  std::optional<std::string> bridge_journal_;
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
