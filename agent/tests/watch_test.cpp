// The file watcher against real folders, with deadlines.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/test_support.h"
#include "watch/file_watcher.h"

namespace agentry::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Collects what a watcher emits, with waits bounded by a deadline.
class Recorder {
 public:
  // The lambda captures `this`, so the recorder has to outlive the watcher that holds it. The
  // tests declare the recorder first, which makes it the last of the two to be destroyed.
  watch::FileWatcher::Emit sink() {
    return [this](EventType type, json properties) {
      std::lock_guard lock(mutex_);
      events_.push_back({{"type", type.name()}, {"properties", std::move(properties)}});
      cv_.notify_all();
    };
  }
  // Waits until an event satisfies `match`; the events seen so far are kept.
  bool wait_for(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit = 30s) {
    // The whole history is searched before any waiting, so an event that came early still counts,
    // and one event can satisfy several waits. `match` runs with `mutex_` held and must not call
    // back into the recorder, which would lock it twice.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      return std::any_of(events_.begin(), events_.end(), match);
    });
  }
  bool wait_file(const fs::path& file, const std::string& event, std::chrono::milliseconds limit = 30s) {
    return wait_for([&](const json& e) {
      return e["type"] == "file.watcher.updated" && e["properties"]["file"] == file.string() &&
             e["properties"]["event"] == event;
    }, limit);
  }
  // Returns a copy, so a test can loop over it while the watcher's thread keeps adding events.
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Counts events of whatever kind for the path; those without a "file" property read as "" and do
  // not match.
  size_t count_for(const fs::path& file) {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const json& e) {
      return e["properties"].value("file", "") == file.string();
    }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json> events_;
};

// The temporary stream closes at the end of the statement, so the text has been handed to the
// system before the function returns.
void write_file(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(FileWatcher, ReportsAddChangeUnlinkAndSkipsIgnoredFolders) {
  TempDir dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "node_modules/pkg");
  fs::create_directories(dir / "build");
  dir.write(".gitignore", "build/\n");
  Recorder rec;
  watch::FileWatcher watcher(dir.path(), rec.sink());
  ASSERT_TRUE(watcher.wait_ready(30s));

  const fs::path file = dir / "src/a.txt";
  // Each step waits for its event before the next change; made back to back, the changes could be
  // merged by the debounce.
  write_file(file, "one");
  ASSERT_TRUE(rec.wait_file(file, "add"));
  write_file(file, "two");
  ASSERT_TRUE(rec.wait_file(file, "change"));
  fs::remove(file);
  ASSERT_TRUE(rec.wait_file(file, "unlink"));

  // A folder made after the start is followed too, with what it already holds.
  fs::create_directories(dir / "src/new/deeper");
  write_file(dir / "src/new/deeper/b.txt", "b");
  ASSERT_TRUE(rec.wait_file(dir / "src/new/deeper/b.txt", "add"));
  write_file(dir / "src/new/deeper/b.txt", "bb");
  ASSERT_TRUE(rec.wait_file(dir / "src/new/deeper/b.txt", "change"));

  write_file(dir / "node_modules/pkg/x.js", "x");
  write_file(dir / "build/out.o", "o");
  // Written after the ignored files, so its event shows that the watcher is still reporting; the
  // pause then gives a late event for an ignored file time to show up.
  write_file(dir / "src/marker", "m");
  ASSERT_TRUE(rec.wait_file(dir / "src/marker", "add"));
  std::this_thread::sleep_for(300ms);
  for (const auto& e : rec.events()) {
    const std::string f = e["properties"].value("file", "");
    EXPECT_EQ(f.find("node_modules"), std::string::npos) << f;
    EXPECT_EQ(f.find("/build/"), std::string::npos) << f;
  }
}

TEST(FileWatcher, ManyWritesToOnePathAreDebounced) {
  TempDir dir;
  Recorder rec;
  watch::FileWatcher watcher(dir.path(), rec.sink(), {.debounce = 150ms, .longest_delay = 5s});
  ASSERT_TRUE(watcher.wait_ready(30s));
  const fs::path file = dir / "busy.log";
  {
    std::ofstream out(file);
    // Flushing each line makes 200 separate writes instead of a few large buffered ones.
    for (int i = 0; i < 200; ++i) out << "line " << i << "\n" << std::flush;
  }
  ASSERT_TRUE(rec.wait_file(file, "add"));
  // 400 ms is over twice the 150 ms debounce, so a second event for the burst would have arrived
  // by now. The count of 1 is the "add" alone, with no "change" after it.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(rec.count_for(file), 1u);
}

TEST(FileWatcher, BranchSwitchIsReported) {
  TempDir dir;
  fs::create_directories(dir / ".git");
  dir.write(".git/HEAD", "ref: refs/heads/main\n");
  Recorder rec;
  watch::FileWatcher watcher(dir.path(), rec.sink());
  ASSERT_TRUE(watcher.wait_ready(30s));
  // As git does it: a lock file renamed over HEAD.
  dir.write(".git/HEAD.lock", "ref: refs/heads/feature/x\n");
  fs::rename(dir / ".git/HEAD.lock", dir / ".git/HEAD");
  ASSERT_TRUE(rec.wait_for([](const json& e) {
    return e["type"] == "vcs.branch.updated" && e["properties"]["branch"] == "feature/x";
  }));
  // Nothing else from inside .git.
  for (const auto& e : rec.events()) EXPECT_NE(e["type"], "file.watcher.updated") << e.dump();
  // A HEAD that holds a bare commit hash gives its first seven characters: 0123456789abcdef
  // becomes 0123456.
  EXPECT_EQ(watch::branch_from_head("0123456789abcdef\n"), "0123456");
}

TEST(FileWatcher, PastItsFolderLimitItDegradesAndKeepsWorking) {
  TempDir dir;
  // With the root this makes 31 folders, well past the limit of 10 set below.
  for (int i = 0; i < 30; ++i) fs::create_directories(dir / ("d" + std::to_string(i)));
  Recorder rec;
  watch::FileWatcher watcher(dir.path(), rec.sink(), {.max_folders = 10});
  ASSERT_TRUE(watcher.wait_ready(30s));
  EXPECT_TRUE(watcher.degraded());
  EXPECT_LE(watcher.watched_folders(), 10u);
  write_file(dir / "top.txt", "t");  // the root is watched first
  EXPECT_TRUE(rec.wait_file(dir / "top.txt", "add"));
}

TEST(FileWatcher, ServerWatchesTheFolderThePageShows) {
  TestServer server({.watch_files = true});
  EventReader events(server.port());
  const auto dir = server.project();
  ASSERT_EQ(server.get("/file?directory=" + url_encode(dir.string())).status, 200);
  // The watcher starts on its own thread; poll with a deadline until a write is seen.
  std::optional<EventReader::Event> seen;
  // Every try writes a new file name and waits up to 500 ms, so the 20 tries give the watcher
  // about 10 seconds to start.
  for (int i = 0; i < 20 && !seen; ++i) {
    write_file(dir / ("w" + std::to_string(i) + ".txt"), "x");
    seen = events.next_of("file.watcher.updated", 500ms);
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->data["directory"], dir.string());
}

}  // namespace
}  // namespace agentry::testing
