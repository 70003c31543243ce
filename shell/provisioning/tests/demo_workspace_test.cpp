/*
 * Checks how the bundled demo workspace is copied into the user's Documents folder and what
 * happens when something is there already. The hidden marker file decides the path: with it the
 * copy counts as complete and is left alone, without it the folder is either completed or moved
 * aside. The fixture builds a small bundle in a temporary profile, passes its location in through
 * a callback, and the tests compare both trees. Failures are checked by their full texts.
 */
#include "demo_workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "test_env.h"

namespace fs = std::filesystem;
using namespace zentil::provisioning;
using zentil::test::read_text;
using zentil::test::TempProfile;
using zentil::test::write_text;

namespace {

// The order of the members matters: they are initialized from top to bottom, and each path is
// built from members above it.
struct Fixture {
  TempProfile profile;
  fs::path resources = profile.root() / "app";
  fs::path source = resources / "resources" / "demo-workspace";
  fs::path demo = profile.home() / "Documents" / "ZentilDemo";
  std::ostringstream out;
  int resource_lookups = 0;

  Fixture() {
    write_text(source / ".zentil-demo", "");
    write_text(source / "README.md", "readme");
    write_text(source / "data" / "results.csv", "a,b\n1,2\n");
    write_text(source / "data" / "raw" / "deep.txt", "deep");
  }
  // The callback counts its calls, which lets a test prove that the bundle was not looked up at
  // all.
  std::expected<nlohmann::ordered_json, std::string> copy() {
    return copy_demo_workspace(
        [this] {
          ++resource_lookups;
          return std::expected<fs::path, std::string>(resources);
        },
        out);
  }
};

}  // namespace

TEST(DemoWorkspace, CopiedOnceThenLeftToTheUser) {
  Fixture f;
  EXPECT_TRUE(check_demo_exists()->is_null());
  auto first = f.copy();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, f.demo.string());
  EXPECT_EQ(read_text(f.demo / "data" / "raw" / "deep.txt"), "deep");
  EXPECT_TRUE(fs::exists(f.demo / ".zentil-demo"));
  EXPECT_EQ(*check_demo_exists(), f.demo.string());

  write_text(f.demo / "README.md", "my notes");
  // Edits and deletions by the user both have to outlast a second call, so that call must not
  // refill gaps either.
  fs::remove(f.demo / "data" / "results.csv");
  fs::remove_all(f.source);  // a complete copy never looks at the resources again
  f.resource_lookups = 0;
  EXPECT_EQ(*f.copy(), f.demo.string());
  EXPECT_EQ(f.resource_lookups, 0);
  EXPECT_EQ(read_text(f.demo / "README.md"), "my notes");
  EXPECT_FALSE(fs::exists(f.demo / "data" / "results.csv"));
}

TEST(DemoWorkspace, FolderWithoutMarker) {
  {
    Fixture f;  // an interrupted copy is completed in place
    // The leftover is the first three bytes of the bundled "readme", and there are no files
    // foreign to the bundle. The next block has different text and a file that the bundle lacks,
    // and there the folder is moved away.
    write_text(f.demo / "README.md", "rea");
    ASSERT_TRUE(f.copy().has_value());
    EXPECT_EQ(read_text(f.demo / "README.md"), "readme");
    EXPECT_TRUE(fs::exists(f.demo / ".zentil-demo"));
    EXPECT_TRUE(f.out.str().empty());
  }
  {
    Fixture f;  // a folder of the user's own is moved aside, whole
    write_text(f.demo / "README.md", "the user's readme");
    write_text(f.demo / "thesis.docx", "precious");
    // The check reports a folder that exists, with or without the marker.
    EXPECT_EQ(*check_demo_exists(), f.demo.string());
    ASSERT_TRUE(f.copy().has_value());
    EXPECT_EQ(read_text(f.demo / "README.md"), "readme");
    EXPECT_FALSE(fs::exists(f.demo / "thesis.docx"));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(f.demo.parent_path()))
      if (e.path().filename().string().starts_with("ZentilDemo.bak-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0] / "thesis.docx"), "precious");
    EXPECT_EQ(read_text(aside[0] / "README.md"), "the user's readme");
  }
}

TEST(DemoWorkspace, FailuresAnswerTheirTexts) {
  {
    Fixture f;
    fs::remove_all(f.source);
    EXPECT_EQ(f.copy().error(), "Demo workspace not found in bundle: " + f.resources.string() + "/resources/demo-workspace");
    // The missing bundle is noticed before anything is created on the user's side.
    EXPECT_FALSE(fs::exists(f.profile.home() / "Documents"));
  }
  {
    Fixture f;  // a folder stands where a file goes: the copy stops, unmarked
    fs::create_directories(f.demo / "README.md");
    write_text(f.demo / "data" / "results.csv", "old");
    auto answer = f.copy();
    EXPECT_EQ(answer.error(), "Failed to copy " + (f.source / "README.md").string() + " → " + (f.demo / "README.md").string() +
                                  ": Is a directory (os error 21)");
    // The marker stands for a finished copy. If it were present after a failure, the next call
    // would take the partial folder as complete and leave it so.
    EXPECT_FALSE(fs::exists(f.demo / ".zentil-demo"));
  }
  {
    Fixture f;
    f.profile.set_env("USERPROFILE", std::nullopt);
    EXPECT_EQ(f.copy().error(), "Failed to get USERPROFILE: environment variable not found");
    EXPECT_EQ(check_demo_exists().error(), "Failed to get USERPROFILE: environment variable not found");
  }
  {
    Fixture f;
    auto answer = copy_demo_workspace([] { return std::expected<fs::path, std::string>(std::unexpected("no exe")); });
    EXPECT_EQ(answer.error(), "Failed to get resource dir: no exe");
  }
  Fixture f;
  EXPECT_EQ(copy_dir_recursive(f.profile.root() / "nowhere", f.demo).error(),
            "Failed to read dir " + (f.profile.root() / "nowhere").string() + ": No such file or directory (os error 2)");
}

TEST(DemoWorkspace, LinksAndDepthAreBounded) {
  Fixture f;
  // The link points back to the folder that contains it. Links to folders are skipped, while a
  // link to a file is copied as a plain file with the target's content.
  fs::create_directory_symlink(f.source, f.source / "data" / "loop");  // would descend forever
  fs::create_symlink(f.source / "README.md", f.source / "readme-link.md");
  fs::path deep = f.source / "nest";
  // Builds 70 folders below "nest", 71 levels with "nest" itself.
  for (int i = 0; i < 70; ++i) deep /= "d";
  write_text(deep / "bottom.txt", "b");
  ASSERT_TRUE(f.copy().has_value());
  EXPECT_FALSE(fs::exists(f.demo / "data" / "loop"));
  EXPECT_FALSE(fs::is_symlink(f.demo / "readme-link.md"));
  EXPECT_EQ(read_text(f.demo / "readme-link.md"), "readme");
  std::size_t levels = 0;
  for (fs::path p = f.demo / "nest"; fs::is_directory(p); p /= "d") ++levels;
  // The copy stops descending after 64 to 66 levels and still succeeds; what lies deeper, here
  // bottom.txt, is left out.
  EXPECT_LE(levels, 66u);
  EXPECT_GE(levels, 64u);
}
