// The resources that the build puts beside the executable work with the commands that use them.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "demo_workspace.h"
#include "skills.h"
#include "test_env.h"

namespace fs = std::filesystem;
using namespace zentil::provisioning;

namespace {

// Stands in for the framework's lookup and cannot fail; its signature lets it be passed directly
// as a ResourceDirFn.
std::expected<fs::path, std::string> build_output() { return fs::path(ZENTIL_OUTPUT_DIR); }

}  // namespace

TEST(ShippedResources, EverySkillIsPreinstalledWithItsDescription) {
  zentil::test::TempProfile profile;
  std::ostringstream out;
  auto count = preinstall_skills(build_output, out);
  ASSERT_TRUE(count.has_value()) << count.error();
  const fs::path skills = profile.appdata() / "zentil" / "skill";
  std::size_t folders = 0;
  for (const auto& skill : fs::directory_iterator(skills)) {
    ++folders;
    const std::string text = zentil::test::read_text(skill.path() / "SKILL.md");
    const std::string name = skill.path().filename().string();
    // The name in the header must equal the folder's name, and the description must follow on the
    // next line. A skill shipped with only SKILL.enc would fail here.
    EXPECT_TRUE(text.starts_with("---\nname: " + name + "\ndescription: ")) << name;
  }
  // A loose file at the top of the archive would count as a skill too, so equality also depends on
  // the archive holding folders only.
  EXPECT_EQ(*count, folders);
  EXPECT_GE(folders, 6u);
}

TEST(ShippedResources, DemoWorkspaceCopiesComplete) {
  zentil::test::TempProfile profile;
  std::ostringstream out;
  auto path = copy_demo_workspace(build_output, out);
  ASSERT_TRUE(path.has_value()) << path.error();
  const fs::path demo(path->get<std::string>());
  EXPECT_TRUE(fs::exists(demo / ".zentil-demo"));
  EXPECT_TRUE(fs::exists(demo / "README.md"));
  // A file two levels down shows that subfolders are copied as well.
  EXPECT_TRUE(fs::exists(demo / "data" / "model-comparison.csv"));
}
