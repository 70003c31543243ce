#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "zentil/common/atomic_write.h"
#include "zentil/common/os_error.h"
#include "zentil/common/process.h"
#include "zentil/common/random_token.h"
#include "zentil/common/url.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zentil-atomic-" + zentil::random::token(10));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static mode_t mode_of(const fs::path& file) {
    struct stat st {};
    ::lstat(file.c_str(), &st);
    return st.st_mode & 07777;
  }
  // Only the given names: no temporary file left behind.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  fs::path dir_;
};

TEST_F(AtomicWrite, ModeIsForcedKeptOrNew) {
  const auto old_mask = ::umask(022);
  const fs::path kept = dir_ / "kept.sh";
  std::ofstream(kept) << "old";
  fs::permissions(kept, static_cast<fs::perms>(0750));
  ASSERT_TRUE(zentil::write_atomic(kept, "new"));
  EXPECT_EQ(read(kept), "new");
  EXPECT_EQ(mode_of(kept), 0750u);

  const fs::path fresh = dir_ / "fresh.json";
  ASSERT_TRUE(zentil::write_atomic(fresh, "{}", {.new_file_mode = 0666}));
  EXPECT_EQ(mode_of(fresh), 0644u) << "a new file's mode is reduced by the umask";

  ASSERT_TRUE(zentil::write_atomic(kept, "secret", {.mode = 0600}));
  EXPECT_EQ(mode_of(kept), 0600u);
  ::umask(old_mask);
  EXPECT_EQ(names(), (std::set<std::string>{"kept.sh", "fresh.json"}));
}

TEST_F(AtomicWrite, ALinkIsReplacedNotWrittenThrough) {
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "target";
  fs::create_symlink(target, dir_ / "link");
  ASSERT_TRUE(zentil::write_atomic(dir_ / "link", "replaced"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(read(dir_ / "link"), "replaced");
  EXPECT_EQ(read(target), "target");
}

TEST_F(AtomicWrite, FailureLeavesTheTargetAndNoTemporaryFile) {
  // A folder cannot be renamed over by a file: the write happens, the rename fails.
  fs::create_directories(dir_ / "folder");
  auto r = zentil::write_atomic(dir_ / "folder", "text");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), zentil::os_error_text(EISDIR));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_EQ(names(), std::set<std::string>{"folder"});

  EXPECT_FALSE(zentil::write_atomic(dir_ / "missing" / "file", "text")) << "the folder must exist";
  if (::geteuid() != 0) {
    std::ofstream(dir_ / "file") << "old";
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    r = zentil::write_atomic(dir_ / "file", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), zentil::os_error_text(EACCES));
    EXPECT_EQ(read(dir_ / "file"), "old");
  }
}

TEST_F(AtomicWrite, ConcurrentWritersEachLandWhole) {
  const fs::path file = dir_ / "shared";
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) EXPECT_TRUE(zentil::write_atomic(file, std::string(4096, static_cast<char>('a' + i))));
    });
  for (auto& w : writers) w.join();
  const auto text = read(file);
  ASSERT_EQ(text.size(), 4096u);
  EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
  EXPECT_EQ(names(), std::set<std::string>{"shared"});
}

TEST(OsErrorText, SystemTextAndNumber) {
  EXPECT_EQ(zentil::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(zentil::os_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
  EXPECT_EQ(zentil::os_error_text(std::make_error_code(std::future_errc::no_state)),
            std::make_error_code(std::future_errc::no_state).message());
  // Numbers the system has no name for get their text made per call: from many threads at
  // once each text is still its own number's.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &wrong] {
      const std::string n = std::to_string(5000 + t);
      for (int i = 0; i < 2000; ++i)
        if (zentil::os_error_text(5000 + t) != "Unknown error " + n + " (os error " + n + ")") ++wrong;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(RandomToken, LengthAlphabetAndNoRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto t = zentil::random::token(24, zentil::random::kHex);
    ASSERT_EQ(t.size(), 24u);
    EXPECT_EQ(t.find_first_not_of(zentil::random::kHex), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Every character of a small alphabet turns up: none is excluded by the rejection step.
  const auto many = zentil::random::token(4000, "abc");
  for (char c : std::string("abc")) EXPECT_NE(many.find(c), std::string::npos);
  EXPECT_THROW(zentil::random::token(4, "a"), std::invalid_argument);
}

TEST(Url, PartsOfAParsedUrl) {
  auto url = zentil::url::parse("https://user@Example.com:8443/a/b?q=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(zentil::url::part(url.get(), CURLUPART_HOST), "Example.com");
  EXPECT_EQ(zentil::url::part(url.get(), CURLUPART_PORT), "8443");
  EXPECT_EQ(zentil::url::part(url.get(), CURLUPART_USER), "user");
  EXPECT_EQ(zentil::url::part(url.get(), CURLUPART_PASSWORD), std::nullopt);
  EXPECT_FALSE(zentil::url::parse("http://exa mple.com/"));
  EXPECT_FALSE(zentil::url::parse("no scheme"));
}

TEST(SpawnDetached, RunsInItsOwnSessionWithTheGivenArguments) {
  const fs::path out = fs::temp_directory_path() / ("zentil-detached-" + zentil::random::token(10));
  auto pid = zentil::process::spawn_detached(
      "sh", {"named", "-c", "echo \"$0 $(cut -d' ' -f6 /proc/$$/stat)\" > " + out.string() + ".part && mv " +
                                out.string() + ".part " + out.string()});
  ASSERT_TRUE(pid) << pid.error();
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(out);
  std::string name, session;
  in >> name >> session;
  EXPECT_EQ(name, "named");
  EXPECT_EQ(session, std::to_string(*pid)) << "the child leads a session of its own";
  fs::remove(out);

  auto missing = zentil::process::spawn_detached("/nonexistent/program");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), zentil::os_error_text(ENOENT));
}

}  // namespace
