/*
 * Keeps a set of inotify watches over a project tree and turns raw kernel events into one merged
 * report per path. A background thread runs everything: it scans the tree, then loops over poll,
 * handle and fire_due. Handle merges events into a table of pending paths, and fire_due emits
 * those that have gone quiet. Only that thread touches the pending table, the descriptor map and
 * the branch, so they need no lock; the mutex covers just what callers query. The destructor sets
 * stop, wakes the poll and joins the thread before the state goes away.
 */
#include "watch/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "core/files.h"
#include "zentil/common/fd.h"
#include "zentil/common/log.h"
#include "zentil/common/os_error.h"

namespace agentry::watch {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
// Git replaces HEAD by renaming a lock file over it, so IN_MOVED_TO is the event that usually
// marks a branch switch.
constexpr std::uint32_t kGitMask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR;
// Shares the pending table with real paths; those are absolute and begin with a slash, so this key
// cannot collide with one.
const std::string kHeadKey = "\x01HEAD";

// A file that cannot be opened gives an empty string, which fire_due treats as no branch.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string branch_from_head(const std::string& head_text) {
  std::string text = head_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const std::string ref = "ref: refs/heads/";
  // Only the prefix is cut, so "ref: refs/heads/feature/x" keeps its slash and gives "feature/x".
  if (text.rfind(ref, 0) == 0) return text.substr(ref.size());
  if (text.rfind("ref: ", 0) == 0) return text.substr(5);
  return text.substr(0, 7);
}

struct FileWatcher::Impl {
  fs::path root;
  Emit emit;
  WatchOptions options;
  IgnoreRules rules;
  zentil::Fd inotify;
  zentil::Fd wake;
  std::atomic<bool> stop{false};
  std::thread thread;

  // Guards ready, folders and degraded. It is not recursive, so degrade must be called without it
  // held.
  mutable std::mutex mutex;
  std::condition_variable ready_cv;
  bool ready = false;
  std::size_t folders = 0;
  bool degraded = false;

  std::unordered_map<int, fs::path> folder_of;  // watch descriptor -> folder
  int git_watch = -1;
  std::string branch;

  struct Pending {
    std::string event;
    Clock::time_point first;
    Clock::time_point last;
  };
  std::map<std::string, Pending> pending;

  // Rules are built from the member root, not the moved-from parameter; this relies on root being
  // declared before rules.
  Impl(fs::path r, Emit e, WatchOptions o) : root(std::move(r)), emit(std::move(e)), options(o), rules(root) {}

  // Applied to folders found below the root, not to the root itself, so a project whose own folder
  // name starts with a dot is still watched.
  bool skipped(const fs::path& folder) const {
    const std::string name = folder.filename().string();
    if (name.starts_with(".") || name == "node_modules") return true;
    const std::string rel = folder.lexically_relative(root).generic_string();
    return rules.ignored(rel, true);
  }

  void degrade(const std::string& why) {
    std::lock_guard lock(mutex);
    if (!degraded) zentil::log::warn("watcher: ", root.string(), ": ", why, "; the rest of the tree is not watched");
    degraded = true;
  }

  // Watches `start` and the folders under it. `report` adds an "add" for what is found (a
  // folder that appeared after the watch began may already hold files).
  void watch_tree(const fs::path& start, bool report) {
    // Breadth first, so when the folder limit is hit the levels nearest the start are already
    // covered. Checking stop lets the destructor interrupt a long scan.
    std::deque<fs::path> queue{start};
    while (!queue.empty() && !stop) {
      const fs::path folder = queue.front();
      queue.pop_front();
      bool full;
      {
        std::lock_guard lock(mutex);
        full = folders >= options.max_folders;
      }
      if (full) {
        degrade("more than " + std::to_string(options.max_folders) + " folders");
        return;
      }
      // The watch goes on before the folder is listed: an entry created in between shows up as an
      // event, in the listing or in both, and note merges duplicates.
      const int wd = ::inotify_add_watch(inotify.get(), folder.c_str(), kFolderMask);
      if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM) {
          degrade("the system refused more watches: " + zentil::os_error_text(errno));
          return;
        }
        continue;  // gone or unreadable meanwhile
      }
      folder_of[wd] = folder;
      {
        std::lock_guard lock(mutex);
        ++folders;
      }
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // is_directory follows links, so the second test keeps symlinked folders out of the queue;
        // a link back to a parent would otherwise be walked again.
        const bool dir = it->is_directory(type_ec) && !it->is_symlink(type_ec);
        if (dir && !skipped(it->path())) queue.push_back(it->path());
        if (report && !dir) note(it->path().string(), "add");
      }
    }
  }

  void note(const std::string& path, const std::string& event) {
    const auto now = Clock::now();
    auto it = pending.find(path);
    if (it == pending.end()) {
      pending.emplace(path, Pending{event, now, now});
      return;
    }
    // Folds two events into the net effect: add then change stays add, unlink then add (a file
    // deleted and rewritten on save) becomes change, and otherwise the newer event wins, so add
    // then unlink is unlink.
    std::string& held = it->second.event;
    // What the page needs to know about the path after the quiet period.
    if (held == "add" && event == "change") {
    } else if (held == "unlink" && event == "add") {
      held = "change";
    } else {
      held = event;
    }
    // First stays as it was, since fire_due measures the longest delay from it.
    it->second.last = now;
  }

  void handle(const inotify_event& e) {
    // Must come before the git_watch test: an overflow event carries descriptor -1, which is also
    // git_watch's value when no .git folder is watched.
    if (e.mask & IN_Q_OVERFLOW) {
      zentil::log::warn("watcher: ", root.string(), ": events were lost (queue overflow)");
      return;
    }
    if (e.wd == git_watch) {
      if (e.len > 0 && std::strcmp(e.name, "HEAD") == 0) note(kHeadKey, "change");
      return;
    }
    auto folder = folder_of.find(e.wd);
    if (folder == folder_of.end()) return;
    if (e.mask & (IN_DELETE_SELF | IN_IGNORED)) {
      // IN_IGNORED is the last event for a watch, so the map entry and the count go here and not
      // at IN_DELETE_SELF, which precedes it.
      if (e.mask & IN_IGNORED) {
        folder_of.erase(folder);
        std::lock_guard lock(mutex);
        if (folders > 0) --folders;
      }
      return;
    }
    if (e.len == 0) return;
    const fs::path path = folder->second / e.name;
    const bool dir = e.mask & IN_ISDIR;
    if (dir) {
      if (skipped(path)) return;
      if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
        // Files may have been written before the new folder had a watch, so the scan notes them as
        // added.
        watch_tree(path, true);
        note(path.string(), "add");
      } else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
        note(path.string(), "unlink");
      }
      return;
    }
    if (e.mask & (IN_CREATE | IN_MOVED_TO)) note(path.string(), "add");
    else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) note(path.string(), "unlink");
    else if (e.mask & (IN_MODIFY | IN_CLOSE_WRITE)) note(path.string(), "change");
  }

  // Reports the paths whose quiet period is over; the time until the next one is due.
  std::chrono::milliseconds fire_due() {
    const auto now = Clock::now();
    auto next = std::chrono::milliseconds(1000);
    for (auto it = pending.begin(); it != pending.end();) {
      // With the defaults, a path touched every 50 ms from time 0 keeps moving last + 100 ahead,
      // until first + 1000 is the earlier bound and it is reported at 1000 ms.
      const auto due = std::min(it->second.last + options.debounce, it->second.first + options.longest_delay);
      if (due > now) {
        // The cast truncates, so 99.6 ms becomes 99; the extra millisecond keeps poll from waking
        // just before the path is due.
        next = std::min(next, std::chrono::duration_cast<std::chrono::milliseconds>(due - now) + std::chrono::milliseconds(1));
        ++it;
        continue;
      }
      if (it->first == kHeadKey) {
        // HEAD is read only after the quiet period, and a rewrite that leaves the same branch
        // emits nothing.
        const std::string now_branch = branch_from_head(read_text(root / ".git" / "HEAD"));
        if (!now_branch.empty() && now_branch != branch) {
          branch = now_branch;
          emit(events::vcs_branch_updated, {{"branch", branch}});
        }
      } else {
        emit(events::file_watcher_updated, {{"file", it->first}, {"event", it->second.event}});
      }
      it = pending.erase(it);
    }
    return next;
  }

  void run() {
    watch_tree(root, false);
    std::error_code ec;
    if (fs::is_directory(root / ".git", ec)) {
      // The scan skips .git as a hidden folder, so it gets its own watch, which watched_folders
      // does not count. Reading the branch afterwards means a later switch still raises an event.
      git_watch = ::inotify_add_watch(inotify.get(), (root / ".git").c_str(), kGitMask);
      branch = branch_from_head(read_text(root / ".git" / "HEAD"));
    }
    {
      std::lock_guard lock(mutex);
      ready = true;
    }
    ready_cv.notify_all();
    alignas(inotify_event) char buffer[64 * 1024];
    auto wait = std::chrono::milliseconds(1000);
    while (!stop) {
      // The wake descriptor is never read, so once written it stays readable and even a poll that
      // starts later returns at once.
      pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      ::poll(fds, 2, static_cast<int>(pending.empty() ? 1000 : wait.count()));
      if (stop) break;
      if (fds[0].revents & POLLIN) {
        // Drains the queue until the non-blocking read has nothing left, so a burst is merged
        // before anything is reported.
        for (;;) {
          const ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
          if (n <= 0) break;
          for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
            handle(*e);
            // Records vary in length: the 16-byte header is followed by len bytes of padded name,
            // so a name padded to 16 advances 32.
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
          }
        }
      }
      wait = fire_due();
    }
  }
};

FileWatcher::FileWatcher(fs::path root, Emit emit, WatchOptions options)
    : impl_(std::make_unique<Impl>(fs::absolute(root).lexically_normal(), std::move(emit), options)) {
  impl_->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  impl_->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!impl_->inotify || !impl_->wake) {
    zentil::log::warn("watcher: ", impl_->root.string(), ": inotify unavailable: ", zentil::os_error_text(errno));
    impl_->degraded = true;
    // No thread will run, so ready is set here to keep wait_ready from sitting out its whole
    // limit.
    impl_->ready = true;
    return;
  }
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

FileWatcher::~FileWatcher() {
  // Stop is set before the write so that the woken thread sees it. The join means the watcher must
  // not be destroyed from inside its own emit callback.
  impl_->stop = true;
  if (impl_->wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(impl_->wake.get(), &one, sizeof one);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool FileWatcher::wait_ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  return impl_->ready_cv.wait_for(lock, limit, [&] { return impl_->ready; });
}

std::size_t FileWatcher::watched_folders() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->folders;
}

bool FileWatcher::degraded() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->degraded;
}

}  // namespace agentry::watch
