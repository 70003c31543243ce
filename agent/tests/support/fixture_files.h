/*
 * Lets tests read and write whole files and run git in a chosen folder. Both file helpers work on
 * raw bytes, so text comes back as it was written.
 */
#pragma once

// Files and git repositories for test fixtures.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zentil/common/process.h"

namespace agentry::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives "", the same as an empty one.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write(const fs::path& file, const std::string& text) {
  // An ofstream does not create missing folders, so they are made first.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// git for setting fixtures up, away from the machine's own configuration.
inline void git(const fs::path& dir, std::vector<std::string> args) {
  auto r = zentil::process::run({.program = "git",
                                 .args = std::move(args),
                                 .env = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
                                         {"GIT_CONFIG_NOSYSTEM", "1"},
                                         {"GIT_AUTHOR_NAME", "t"},
                                         {"GIT_AUTHOR_EMAIL", "t@example.com"},
                                         {"GIT_COMMITTER_NAME", "t"},
                                         {"GIT_COMMITTER_EMAIL", "t@example.com"}},
                                 .cwd = dir},
                                {.limit = 30s});
  // The ASSERT returns from this helper only: the test is marked as failed, but its caller goes
  // on.
  ASSERT_TRUE(r && r->succeeded()) << (r ? r->stderr_bytes : r.error());
}

}  // namespace agentry::testing
