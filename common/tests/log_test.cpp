/*
 * Points the logger at a string stream and compares the exact text, covering level filtering,
 * whole lines under concurrent writers and shortened secrets. Sink and level outlive a single
 * test, so each test that logs holds a CapturedLog, which resets both.
 */
#include "zentil/common/log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace {

struct CapturedLog {
  std::ostringstream out;
  CapturedLog() { zentil::log::set_sink(&out); }
  ~CapturedLog() {
    zentil::log::set_sink(nullptr);
    // The thread test logs at info without choosing a level, so an Off left by an earlier test
    // would silence it.
    zentil::log::set_level(zentil::log::Level::Info);
  }
};

TEST(Log, WritesWholeLinesAtOrAboveTheLevel) {
  CapturedLog log;
  zentil::log::set_level(zentil::log::Level::Warn);
  zentil::log::info("hidden");
  zentil::log::warn("disk ", 95, "% full");
  zentil::log::error("gone");
  EXPECT_EQ(log.out.str(), "[warn] disk 95% full\n[error] gone\n");

  zentil::log::set_level(zentil::log::Level::Off);
  zentil::log::error("also hidden");
  EXPECT_EQ(log.out.str(), "[warn] disk 95% full\n[error] gone\n");
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
  CapturedLog log;
  const std::string payload(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) zentil::log::info(payload);
    });
  // The stream is read only after the last writer has finished.
  for (auto& t : threads) t.join();
  std::istringstream lines(log.out.str());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) ASSERT_EQ(line, "[info] " + payload);
  EXPECT_EQ(count, 8 * 200);
}

TEST(Log, RedactKeepsOnlyTheStartOfASecret) {
  EXPECT_EQ(zentil::log::redact("sk-live-123456"), "sk-l…");
  // Four characters are the whole secret here, so showing the usual prefix would reveal it all.
  EXPECT_EQ(zentil::log::redact("abcd"), "…");
  EXPECT_EQ(zentil::log::redact(""), "…");
}

}  // namespace
