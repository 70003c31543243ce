// `scripts/package.sh pack` on this build, taken by the updater: the manifest it writes is read,
// the package it signs with the development key is downloaded and verified, and it installs into
// a folder whose programs then run.

#include "framework/plugins/updater/updater.h"
#include "loopback_http_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace zentil::framework::updater;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so a
// missing file shows up as a failed comparison in the test.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Wraps the text in single quotes, inside which the shell expands nothing. An embedded quote has
// to close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line; its exit status and combined output.
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A program ended by a signal has no exit status and gives -1, so it can't be mistaken for
  // success.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class ReleaseScript : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ZENTIL_UPDATER_DEV_KEY_DIR
    // A skip here leaves out the test body, but TearDown still runs. That is why TearDown first
    // checks that root_ was set.
    GTEST_SKIP() << "the build has a configured update key, so no development key to sign with";
#else
    key_dir_ = ZENTIL_UPDATER_DEV_KEY_DIR;
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "zentil-release-script-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
#endif
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  fs::path key_dir_, root_;
};

}  // namespace

TEST_F(ReleaseScript, PackOfTheBuiltTreeIsOfferedVerifiedAndInstalled) {
  const std::string version = ZENTIL_VERSION_TEXT;
  // The server has to be up before the script runs, because its address goes into the manifest.
  // The folder is still empty then; the handler looks into it only when a request arrives.
  const fs::path out = root_ / "out";
  // Serves the script's output folder as the release's published folder.
  zentil::test::LoopbackHttpServer server([&](const zentil::test::ReceivedRequest& request) {
    // Only the last part of the address picks the file, so /latest.json and
    // /v<version>/latest.json both lead to out/<version>/latest.json.
    const fs::path file = out / version / request.target.substr(request.target.rfind('/') + 1);
    if (request.target.find("..") != std::string::npos || !fs::is_regular_file(file))
      return zentil::test::ScriptedReply{.status = 404};
    return zentil::test::ScriptedReply{.status = 200, .body = read(file)};
  });
  // The line break, the double quotes and the non-ASCII text must survive both the shell command
  // and the JSON the script writes.
  const std::string notes = "Faster start.\n\"Quoted\" and 中文 notes";

  // The assignments in front of the command set these variables for the script alone, not for the
  // test process.
  const auto [status, output] =
      run("ZENTIL_RELEASE_OUT=" + quoted(out.string()) + " ZENTIL_RELEASE_URL=" + quoted(server.base_url() + "/v" + version) +
          " ZENTIL_RELEASE_NOTES=" + quoted(notes) + " " + quoted(ZENTIL_SOURCE_DIR "/scripts/package.sh") + " pack " +
          quoted(ZENTIL_BUILD_DIR) + " " + quoted((key_dir_ / "secret.key").string()));
  ASSERT_EQ(status, 0) << output;

  UpdaterConfig config;
  config.endpoints = {server.base_url() + "/latest.json"};
  config.pubkey = read(key_dir_ / "public.key.b64");
  // Low enough for the built version to count as newer; otherwise nothing would be offered.
  config.current_version = "0.0.1";
  config.install_dir = root_ / "Zentil";
  config.download_dir = root_ / "downloads";
  fs::create_directories(config.install_dir);
  // Stands for the installed program. Its text is compared at the end to show that the file was
  // replaced.
  std::ofstream(config.install_dir / "zentil") << "old zentil\n";

  auto found = check_for_update(config);
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value()) << "version " << version << " was not offered";
  const Release& release = **found;
  EXPECT_EQ(release.version, version);
  EXPECT_EQ(release.notes, notes);
  EXPECT_FALSE(release.pub_date.empty());
  // The script builds this address from ZENTIL_RELEASE_URL, which brings the package request back
  // to the loopback server.
  EXPECT_EQ(release.url, server.base_url() + "/v" + version + "/zentil-" + version + "-" + current_target() + ".tar.gz");

  auto package = download_update(config, release, {});
  ASSERT_TRUE(package.has_value()) << package.error();
  auto installed = install_update(config, release, *package);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  // The installed folder is the app's own layout, and its programs run.
  for (const char* file : {"zentil", "agentry-cli", "resources/icon.png", "resources/preinstall-skills.tar.gz"})
    EXPECT_TRUE(fs::is_regular_file(config.install_dir / file)) << file;
  // Running the installed program shows that it came through packing and unpacking intact and
  // executable, which comparing file names would not.
  const auto [agent_status, agent_output] = run(quoted((config.install_dir / "agentry-cli").string()) + " --version");
  EXPECT_EQ(agent_status, 0) << agent_output;
  EXPECT_NE(agent_output.find(version), std::string::npos) << agent_output;
  EXPECT_NE(read(config.install_dir / "zentil"), "old zentil\n");
  EXPECT_TRUE((fs::status(config.install_dir / "zentil").permissions() & fs::perms::owner_exec) != fs::perms::none);
}
