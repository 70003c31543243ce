/*
 * Checks path resolution, listing, reading, searching and base64 encoding by calling the core
 * functions directly, with no server between. Most tests share a small project tree that is built
 * anew for each of them, next to a folder that must stay out of reach. Failures are inspected
 * through the returned error's status, message and data. The large-project and base64 tests stand
 * apart from that tree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "support/test_support.h"

namespace agentry {
namespace {

namespace fs = std::filesystem;

// GoogleTest creates a new object for each test, so each one gets its own temporary folder and may
// add files without affecting the others. The project is "p"; "outside" is its sibling.
class AgentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("p/.gitignore", "build/\n*.log\n/only-root.txt\n");
    dir.write("p/README.md", "# Title\n");
    dir.write("p/src/main.cpp", "int main() {}\n");
    dir.write("p/src/util/strings.cpp", "\n");
    // The length is given because the literal starts with a NUL; without it the string would be
    // empty.
    dir.write("p/build/out.o", std::string("\0\1\2", 3));
    dir.write("p/debug.log", "log\n");
    dir.write("p/项目/笔记.txt", "中文\n");
    dir.write("p/image.png", std::string("\x89PNG\r\n\x1a\n", 8));
    dir.write("p/icon.svg", "<svg/>");
    dir.write("p/blob.bin", std::string("a\0b", 3));
    dir.write("outside/secret.txt", "secret");
    // By its text the link's path stays inside the project, so only following the link reveals
    // that it leads out.
    fs::create_symlink(dir / "outside", dir / "p/link-out");
  }
  testing::TempDir dir;
  fs::path root() { return dir / "p"; }
};

TEST_F(AgentFiles, PathsOutsideTheProjectAreRefused) {
  struct Case {
    // A std::string rather than a char pointer, so the last case keeps its embedded NUL and all
    // three bytes.
    std::string path;
    bool allowed;
  } cases[] = {{"src/main.cpp", true},
               {"", true},
               {"src/../README.md", true},
               {(dir / "p/README.md").string(), true},
               {"../outside/secret.txt", false},
               {"src/../../outside", false},
               {(dir / "outside/secret.txt").string(), false},
               {"/etc/passwd", false},
               {"link-out/secret.txt", false},
               {std::string("a\0b", 3), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = resolve_inside(root(), c.path);
    EXPECT_EQ(r.has_value(), c.allowed);
    if (!r) {
      EXPECT_GE(r.error().status, 400);
    }
  }
}

TEST_F(AgentFiles, ListingPutsFoldersFirstAndMarksIgnored) {
  auto listed = list_files(root(), "");
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& e : *listed) names.push_back(e["name"]);
  ASSERT_GE(names.size(), 5u);
  // By name alone "blob.bin" would come before "build", so finding "build" first shows that
  // folders lead.
  EXPECT_EQ(names[0], "build");
  // Looks an entry up by name, so the checks do not depend on its position; an unknown name gives
  // a null value.
  auto entry = [&](const std::string& name) {
    for (const auto& e : *listed)
      if (e["name"] == name) return e;
    return json();
  };
  EXPECT_EQ(entry("build")["type"], "directory");
  EXPECT_TRUE(entry("build")["ignored"]);
  EXPECT_TRUE(entry("debug.log")["ignored"]);
  EXPECT_FALSE(entry("README.md")["ignored"]);
  EXPECT_EQ(entry("README.md")["absolute"], (root() / "README.md").string());
  auto sub = list_files(root(), "项目");
  ASSERT_TRUE(sub);
  EXPECT_EQ((*sub)[0]["path"], "项目/笔记.txt");
  EXPECT_EQ(list_files(root(), "missing").error().message, "Not a folder: missing");
  EXPECT_FALSE(list_files(root(), "../outside"));
  // a project folder gone: the message names it, not an empty relative path
  EXPECT_EQ(list_files(dir / "gone", "").error().message, "Not a folder: " + (dir / "gone").string());
}

TEST_F(AgentFiles, ContentByKind) {
  struct Case {
    const char* path;
    const char* type;
    const char* mime;  // "" when absent
    bool base64;
  } cases[] = {{"README.md", "text", "", false},
               {"项目/笔记.txt", "text", "", false},
               {"image.png", "binary", "image/png", true},
               {"icon.svg", "text", "image/svg+xml", false},
               {"blob.bin", "binary", "application/octet-stream", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto content = read_file_content(root(), c.path);
    ASSERT_TRUE(content);
    EXPECT_EQ((*content)["type"], c.type);
    // The default "" makes a missing key equal to the table's empty string, so absence is checked
    // too.
    EXPECT_EQ(content->value("mimeType", ""), c.mime);
    EXPECT_EQ(content->value("encoding", "") == "base64", c.base64);
  }
  // Eight bytes make two full groups of three and one of two, hence 12 characters with a single
  // "=".
  EXPECT_EQ((*read_file_content(root(), "image.png"))["content"], "iVBORw0KGgo=");
  EXPECT_EQ((*read_file_content(root(), "项目/笔记.txt"))["content"], "中文\n");
  // Binary data that is not an image is reported by type only: neither content nor an encoding is
  // sent.
  EXPECT_EQ((*read_file_content(root(), "blob.bin"))["content"], "");
  EXPECT_EQ(read_file_content(root(), "nope.txt").error().status, 404);
}

TEST_F(AgentFiles, ContentRefusesAFileOverTheLimitWithItsSizes) {
  // One byte over 64 MiB, 67,108,865, so the test sits right at the edge of the limit.
  const std::uintmax_t size = 64 * 1024 * 1024 + 1;
  { std::ofstream(root() / "huge.log"); }
  // resize_file needs an existing file, which the stream above has created and closed.
  std::filesystem::resize_file(root() / "huge.log", size);  // sparse: nothing is written
  auto refused = read_file_content(root(), "huge.log");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ(refused.error().data["size"], size);
  EXPECT_EQ(refused.error().data["limit"], 64 * 1024 * 1024);
  EXPECT_NE(refused.error().message.find("huge.log"), std::string::npos);
}

TEST_F(AgentFiles, FindRanksNamesAndMarksFolders) {
  auto hits = find_files(root(), "main", true, false, 50);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0], "src/main.cpp");

  // The first flag admits folders and the second keeps only folders: "src/util/strings.cpp" also
  // contains "util" but is not returned. Folders are marked by a trailing slash.
  auto dirs = find_files(root(), "util", true, true, 50);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0], "src/util/");

  auto files_only = find_files(root(), "src", false, false, 50);
  for (const auto& h : files_only) EXPECT_NE(h.get<std::string>().back(), '/');

  auto everything = find_files(root(), "", true, false, 3);
  EXPECT_EQ(everything.size(), 3u);
  for (const auto& h : find_files(root(), "", true, false, 100)) {
    const auto text = h.get<std::string>();
    EXPECT_EQ(text.find("build/"), std::string::npos) << "ignored folders are not searched";
    EXPECT_EQ(text.find(".log"), std::string::npos);
  }
}

// A project larger than any walk bound: every file in it can still be found.
TEST(AgentFind, EveryFileOfALargeProjectIsFound) {
  testing::TempDir dir;
  const fs::path root = dir / "big";
  for (int d = 0; d < 60; ++d) {
    const fs::path folder = root / ("d" + std::to_string(d));
    fs::create_directories(folder);
    // Each temporary stream closes at once, so 60,000 files are created without holding
    // descriptors open.
    for (int f = 0; f < 1000; ++f) std::ofstream(folder / ("f" + std::to_string(f) + ".txt"));
  }
  // Placed in the last folder created, beside 1,000 other files.
  std::ofstream(root / "d59" / "zz-target-file.txt");
  auto hits = find_files(root, "zz-target", false, false, 50);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0], "d59/zz-target-file.txt");
  // A folder search stays bounded but still answers.
  EXPECT_FALSE(find_files(root, "d5", true, true, 50).empty());
}

TEST(AgentBase64, Encodes) {
  // Input lengths 0 to 3 cover each padding form: one leftover byte gives "==", two give "=",
  // three give none. The ten bytes of the last case leave one over.
  const std::pair<const char*, const char*> cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"agentry:pw", "YWdlbnRyeTpwdw=="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
}

}  // namespace
}  // namespace agentry
