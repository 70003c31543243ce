/*
 * Checks version ordering and the task that brings an installed command-line tool up to date. The
 * tool is a small shell script inside a FakeHost's temporary home, so each test decides what
 * version text, exit code or delay the task meets. Results are read from the captured console and
 * from the file left on disk. The host must be built before the tool is installed, because the
 * tool's path lies under its folder.
 */
#include "cli_sync.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "semver.h"

using namespace std::chrono_literals;
using zentil::test::FakeHost;

namespace zentil {
namespace {

// An installed tool that runs `script` when asked for its version.
void install_tool(FakeHost& host, const std::string& script) {
  const auto path = host.root / "home/.zentil/bin/zentil";
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so the file is closed at the end of this statement. Running a
  // script that is still open for writing can fail with "text file busy".
  std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
  ::chmod(path.c_str(), 0755);
}

}  // namespace

TEST(SemVerOrder, PrecedenceThenBuildMetadata) {
  // Numeric parts must compare as numbers: 0.1.9 comes before 0.1.20, and beta.2 before beta.11,
  // where plain text order would reverse both. Build metadata, which has no say in semantic
  // version precedence, still breaks ties here.
  const char* ascending[] = {"0.1.9",         "0.1.20",       "0.1.24-alpha", "0.1.24-alpha.1", "0.1.24-alpha.beta",
                             "0.1.24-beta.2", "0.1.24-beta.11", "0.1.24-rc.1", "0.1.24",         "0.1.24+build.1",
                             "0.1.24+build.2", "1.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = SemVer::parse(ascending[i]), b = SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(SemVer::parse("1.2.3-rc.1+b5")->to_string(), "1.2.3-rc.1+b5");
  for (const char* bad : {"", "1.2", "01.2.3", "1.2.3-", "v1.2.3", "1.2.3 x", "zentil 0.1.20", "1.2.3-01"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(CliSync, Outcomes) {
  // Every case expects text on one stream and silence on the other, so a message sent to the wrong
  // stream fails too.
  struct Case {
    std::optional<std::string> script;  // nothing: no installed tool
    std::string out, err;
  } cases[] = {
      {std::nullopt, "No CLI installation found, skipping sync\n", ""},
      {"echo 0.1.24", "CLI version 0.1.24 is up to date (app version: 0.1.24), skipping sync\n", ""},
      {"printf '0.2.0\\r\\n'", "CLI version 0.2.0 is up to date (app version: 0.1.24), skipping sync\n", ""},
      {"echo zentil 0.1.20", "",
       "Failed to sync CLI: Failed to parse CLI version 'zentil 0.1.20': unexpected character 'z' while "
       "parsing major version number\n"},
      {"exit 1", "", "Failed to sync CLI: Failed to get CLI version\n"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    if (c.script) install_tool(host, *c.script);
    cli_sync_task(host, "0.1.24");
    EXPECT_EQ(host.stdout_text(), c.out) << c.script.value_or("-");
    EXPECT_EQ(host.stderr_text(), c.err) << c.script.value_or("-");
  }
}

TEST(CliSync, OlderToolIsReplacedByTheSidecar) {
  FakeHost host;
  host.install_fake_server();
  install_tool(host, "echo 0.1.20");
  cli_sync_task(host, "0.1.24");
  EXPECT_EQ(host.stdout_text(), "CLI version 0.1.20 is older than app version 0.1.24, syncing\nSynced installed CLI\n");
  EXPECT_EQ(host.stderr_text(), "");
  const auto installed = host.root / "home/.zentil/bin/zentil";
  // The script is a few dozen bytes and the fake server a compiled program, so equal sizes show
  // that the file was really replaced.
  EXPECT_EQ(std::filesystem::file_size(installed), std::filesystem::file_size(host.root / "bin/agentry-cli"));
  EXPECT_EQ(std::filesystem::status(installed).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
}

TEST(CliSync, HangingToolIsStoppedAtTheLimit) {
  FakeHost host;
  install_tool(host, "sleep 30");
  const auto begin = std::chrono::steady_clock::now();
  cli_sync_task(host, "0.1.24", 300ms);
  // The bound is loose enough for a slow machine with a 300 ms limit, yet far below the 30 s the
  // script would sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(host.stderr_text().starts_with("Failed to sync CLI: Failed to get CLI version")) << host.stderr_text();
}

TEST(CliSync, NoHomeMeansNoInstallation) {
  // The host comes first because its constructor sets HOME, which this test then removes.
  FakeHost host;
  ::unsetenv("HOME");
  cli_sync_task(host, "0.1.24");
  EXPECT_EQ(host.stdout_text(), "No CLI installation found, skipping sync\n");
  EXPECT_EQ(install_cli(host.root / "bin").error(), "Could not determine CLI install path");
}

}  // namespace zentil
