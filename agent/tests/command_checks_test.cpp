// What a call is checked for before it runs: paths as the kernel resolves them, the words a
// shell passes as paths, a bounded glob expansion that abort ends, and everything git reads of
// a repository for a status or diff. Tools called directly, then through the server with a
// scripted model.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "agentry/tools/acting_tools.h"
#include "agentry/tools/path_guard.h"
#include "agentry/tools/tool.h"
#include "core/git_safety.h"
#include "core/permission_rules.h"
#include "fake_provider.h"
#include "support/loop_fixture.h"
#include "support/test_support.h"
#include "tools/src/bash_paths.h"
#include "zentil/common/process.h"

namespace agentry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace fake = agentry::testing;
using testing::EventReader;
using Clock = std::chrono::steady_clock;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// git for setting fixtures up, away from the machine's own configuration.
std::vector<std::string> patterns_of(const std::vector<tools::PermissionNeed>& needs, const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& n : needs)
    if (n.kind == kind) out.insert(out.end(), n.patterns.begin(), n.patterns.end());
  return out;
}

// A project with a committed-looking link to the file-system root and a secret outside it.
class Paths : public ::testing::Test {
 protected:
  Paths() {
    fs::create_directories(project);
    write(outside / "secret.txt", "secret\n");
    fs::create_directory_symlink("/", project / "sys");
    ctx.directory = project;
    ctx.aborted = &aborted;
  }
  // `sys/..` and the outside file's absolute path: lexically inside the project, for the
  // kernel the outside file.
  std::string through_sys(const fs::path& target) const { return "sys/.." + target.string(); }

  testing::TempDir dir;
  fs::path project = dir / "project", outside = dir / "outside";
  std::atomic<bool> aborted{false};
  tools::ToolContext ctx;
};

TEST_F(Paths, FileToolsAndBashWordsResolveLinksBeforeDotDot) {
  const std::string secret = through_sys(outside / "secret.txt");
  const std::string outside_folder = outside.string() + "/*";
  // The guard itself.
  EXPECT_FALSE(tools::resolve_inside(project, secret));
  auto need = tools::external_need(ctx, secret);
  ASSERT_TRUE(need);
  EXPECT_EQ(need->patterns, std::vector<std::string>{outside_folder});
  // The file tools: asked about, refused without approval, the real file with it.
  auto bash = tools::make_bash_tool();
  auto registry = tools::all_tools();
  const auto* read = registry.find("read");
  ASSERT_NE(read, nullptr);
  const json input = {{"filePath", secret}};
  EXPECT_EQ(patterns_of(*read->permissions(input, ctx), "external_directory"), std::vector<std::string>{outside_folder});
  auto refused = read->execute(input, ctx);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("outside the working directory"), std::string::npos) << refused.error();
  tools::ToolContext approved = ctx;
  approved.external_allowed = true;
  auto shown = read->execute(input, approved);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_NE(shown->output.find("secret"), std::string::npos);
  const auto* write_tool = registry.find("write");
  ASSERT_NE(write_tool, nullptr);
  EXPECT_EQ(patterns_of(*write_tool->permissions({{"filePath", through_sys(outside / "new.txt")}, {"content", "x"}}, ctx),
                        "external_directory"),
            std::vector<std::string>{outside_folder});

  // A link inside the project: `deep/..` is the folder above the link's target.
  write(project / "a/b/.keep", "");
  write(project / "a/c.txt", "in a\n");
  fs::create_directory_symlink(project / "a/b", project / "deep");
  EXPECT_EQ(*tools::resolve_inside(project, "deep/../c.txt"), project / "a/c.txt");
  auto c = read->execute({{"filePath", "deep/../c.txt"}}, ctx);
  ASSERT_TRUE(c) << c.error();
  EXPECT_NE(c->output.find("in a"), std::string::npos);
  // A folder the command may create first, stepped out of again, does not hide the link.
  EXPECT_FALSE(tools::resolve_inside(project, "new/../" + secret));
  // A link to nothing: the file tools take the link itself; a command writing to it would
  // make the file where it points, so that is asked about.
  fs::create_symlink(outside / "made-by-echo", project / "dangling");
  EXPECT_EQ(*tools::resolve_inside(project, "dangling"), project / "dangling");
  auto echo = bash->permissions({{"command", "echo x > dangling"}}, ctx);
  ASSERT_TRUE(echo);
  EXPECT_EQ(patterns_of(*echo, "external_directory"), std::vector<std::string>{outside_folder});
  // A loop of links resolves to nothing.
  fs::create_symlink("loop", project / "loop");
  EXPECT_FALSE(tools::resolve_inside(project, "loop/x"));

  // bash words, globs included.
  for (const std::string& command : {"cat " + secret, "cat " + through_sys(outside) + "/*.txt",
                                     "head -n1 -- " + through_sys(outside / "secret.txt")}) {
    SCOPED_TRACE(command);
    auto needs = bash->permissions({{"command", command}}, ctx);
    ASSERT_TRUE(needs) << needs.error();
    EXPECT_EQ(patterns_of(*needs, "external_directory"), std::vector<std::string>{outside_folder});
  }
}

}  // namespace
}  // namespace agentry
