/*
 * Runs the read, list, glob and grep tools on real files in a temporary folder. The fixture builds
 * a project with a second folder beside it, and its helper looks a tool up by name and executes it
 * with the shared context. A test steers a call by adding files or changing that context first,
 * then looks at the output or the error text. Two tests work without the fixture: one looks at the
 * tool descriptions, the other builds a small repository to see ignore files above the working
 * directory take effect.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "agentry/tools/read_only_tools.h"
#include "agentry/tools/tool.h"

namespace fs = std::filesystem;
using agentry::tools::ToolContext;
using nlohmann::json;

namespace {

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A small project: ignore files, nested folders, a long line, many lines, an image, a binary
// file, and links that lead out of the tree.
class ToolsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("agentry-tools-" + std::to_string(std::random_device{}()));
    root = base / "project";
    // The line for keep.log has to follow *.log to undo it for that file, and the leading slash
    // ties secret.txt to the project's top folder.
    write(root / ".gitignore", "*.log\nbuild/\n!keep.log\n/secret.txt\n");
    write(root / "README.md", "# Demo\nneedle in readme\nlast line\n");
    write(root / "a.log", "needle in log\n");
    write(root / "keep.log", "needle kept\n");
    write(root / "secret.txt", "needle secret\n");
    write(root / "src/main.cpp", "int main() {\n  return 0;  // needle\n}\n");
    write(root / "src/util.ts", "export const needle = 1;\n");
    // A second kind of ignore file, placed in a subfolder, so it is the only reason gen.ts stays
    // hidden.
    write(root / "src/.ignore", "gen.ts\n");
    write(root / "src/gen.ts", "needle generated\n");
    write(root / "build/out.txt", "needle built\n");
    write(root / ".git/config", "needle in git\n");
    write(root / "long.txt", std::string(3000, 'x') + "\nshort\n");
    std::string many;
    for (int i = 1; i <= 2500; ++i) many += "line " + std::to_string(i) + "\n";
    // 2500 lines, more than the 2000 that read returns when no limit is given.
    write(root / "many.txt", many);
    std::string wide;
    // Each line stays below the length at which read cuts lines, so only the total size can end
    // the output early.
    for (int i = 0; i < 100; ++i) wide += std::string(1990, 'w') + "\n";
    write(root / "wide.txt", wide);
    // The first 16 bytes of a PNG file. The length is explicit because they contain NUL bytes.
    write(root / "img.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    write(root / "blob.dat", std::string("ab\0cd", 5));
    // A text file by its name but binary by its content, because of the NUL after "needle".
    write(root / "weird.txt", std::string("needle\0binary", 13));
    write(base / "outside/secret.md", "needle outside\n");
    // Both links sit inside the project and lead to the folder beside it, one directly to a file
    // and one to a folder that a path can pass through.
    fs::create_symlink(base / "outside/secret.md", root / "link_out.md");
    fs::create_directory_symlink(base / "outside", root / "linkdir");
    ctx.directory = root;
    ctx.aborted = &aborted;
  }
  void TearDown() override { fs::remove_all(base); }

  // The registry is built anew for each call and has to outlive it, since the tool is reached
  // through a pointer obtained from it.
  std::expected<agentry::tools::ToolResult, std::string> run(const std::string& tool, const json& input) {
    auto registry = agentry::tools::read_only_tools();
    const auto* t = registry.find(tool);
    EXPECT_NE(t, nullptr);
    return t->execute(input, ctx);
  }

  fs::path base, root;
  std::atomic<bool> aborted{false};
  ToolContext ctx;
};

// Plain substring search, so dots, stars and parentheses in the expected text stand for
// themselves.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(ToolsFixture, ReadNumbersLinesAndHonoursOffsetAndLimit) {
  struct Case {
    const char* name;
    json input;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"whole file", {{"filePath", "README.md"}}, {"00001| # Demo", "00003| last line", "End of file - total 3 lines"}, {}},
      {"absolute path", {{"filePath", (root / "README.md").string()}}, {"00002| needle in readme"}, {}},
      {"offset and limit", {{"filePath", "many.txt"}, {"offset", 10}, {"limit", 2}},
       {"00010| line 10", "00011| line 11", "beyond line 11"}, {"00009|", "00012|"}},
      {"default limit", {{"filePath", "many.txt"}}, {"02000| line 2000", "beyond line 2000"}, {"02001|"}},
      {"long line cut", {{"filePath", "long.txt"}}, {"... (line truncated)", "00002| short"}, {std::string(2001, 'x')}},
      {"size cap", {{"filePath", "wide.txt"}}, {"00026| ", "beyond line 26"}, {"00027|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run("read", c.input);
    ASSERT_TRUE(r) << r.error();
    for (const auto& p : c.present) EXPECT_TRUE(has(r->output, p)) << p;
    // The message is cut to 20 characters because one absent text is 2001 characters long.
    for (const auto& a : c.absent) EXPECT_FALSE(has(r->output, a)) << a.substr(0, 20);
  }
}

TEST_F(ToolsFixture, ReadRefusals) {
  struct Case {
    const char* name;
    json input;
    std::string error_part;
  };
  // Each case names a fragment of the message a caller must get. READM.md is one letter short of
  // README.md, which is what earns it a suggestion, and offset 10 lies past a file of three lines.
  const std::vector<Case> cases = {
      {"missing file with suggestion", {{"filePath", "READM.md"}}, "Did you mean"},
      {"folder", {{"filePath", "src"}}, "is a directory"},
      {"binary by content", {{"filePath", "weird.txt"}}, "Cannot read binary file"},
      {"binary by name", {{"filePath", "blob.dat"}}, "Cannot read binary file"},
      {"offset past the end", {{"filePath", "README.md"}, {"offset", 10}}, "beyond the end"},
      {"no path", json::object(), "'filePath' parameter is required"},
      {"wrong type", {{"filePath", 3}}, "must be a string"},
      {"zero limit", {{"filePath", "README.md"}, {"limit", 0}}, "positive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run("read", c.input);
    ASSERT_FALSE(r);
    EXPECT_TRUE(has(r.error(), c.error_part)) << r.error();
  }
}

TEST_F(ToolsFixture, ReadReturnsImagesAsAttachments) {
  auto r = run("read", {{"filePath", "img.png"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->attachments.size(), 1u);
  EXPECT_EQ(r->attachments[0]["mime"], "image/png");
  // The text after the comma is how the fixed PNG signature begins in base64, so this shows that
  // the file's own bytes were encoded.
  EXPECT_TRUE(r->attachments[0]["url"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
}

TEST_F(ToolsFixture, EveryToolRefusesPathsOutsideTheDirectory) {
  // The ways out are dot-dot, an absolute path, a link to a file and a link in the middle of a
  // path. src/../.. starts inside the project and resolves to base, one level above it.
  const std::vector<std::pair<std::string, json>> calls = {
      {"read", {{"filePath", "../outside/secret.md"}}},
      {"read", {{"filePath", (base / "outside/secret.md").string()}}},
      {"read", {{"filePath", "link_out.md"}}},
      {"read", {{"filePath", "linkdir/secret.md"}}},
      {"list", {{"path", ".."}}},
      {"list", {{"path", "linkdir"}}},
      {"glob", {{"pattern", "*"}, {"path", "/etc"}}},
      {"grep", {{"pattern", "needle"}, {"path", "src/../.."}}},
  };
  for (const auto& [tool, input] : calls) {
    SCOPED_TRACE(tool + " " + input.dump());
    auto r = run(tool, input);
    ASSERT_FALSE(r);
    // The message must give this reason, as an error about a missing file would pass a mere check
    // for failure.
    EXPECT_TRUE(has(r.error(), "outside the working directory")) << r.error();
  }
}

TEST_F(ToolsFixture, ListShowsTheTreeWithoutIgnoredEntries) {
  auto r = run("list", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(has(r->output, root.string() + "/\n"));
  // Entries are indented two spaces per level. The line breaks in the expected text pin src/ to
  // the first level and main.cpp to the second.
  EXPECT_TRUE(has(r->output, "\n  src/\n"));
  EXPECT_TRUE(has(r->output, "\n    main.cpp\n"));
  EXPECT_TRUE(has(r->output, "  keep.log\n"));
  // The space put before each name limits the search to indented entries.
  for (const char* hidden : {"a.log", "build/", "secret.txt", "gen.ts", ".git/", "link_out", "linkdir"})
    EXPECT_FALSE(has(r->output, std::string(" ") + hidden)) << hidden;
  // The patterns in the ignore argument come on top of the ignore files, and the title is the path
  // relative to the working directory.
  auto sub = run("list", {{"path", "src"}, {"ignore", {"*.ts"}}});
  ASSERT_TRUE(sub);
  EXPECT_TRUE(has(sub->output, "main.cpp"));
  EXPECT_FALSE(has(sub->output, "util.ts"));
  EXPECT_EQ(sub->title, "src");
}

TEST_F(ToolsFixture, GlobFindsFilesNewestFirst) {
  // Dates util.ts an hour ahead, because the fixture writes its files so close together that their
  // times would not give a reliable order.
  fs::last_write_time(root / "src/util.ts", fs::file_time_type::clock::now() + std::chrono::hours(1));
  struct Case {
    json input;
    std::string output;
  };
  // A pattern without a slash also finds files in subfolders here, so *.ts reaches src/util.ts.
  // With path set to src the results are still given relative to the working directory.
  const std::vector<Case> cases = {
      {{{"pattern", "**/*.{ts,cpp}"}}, "src/util.ts\nsrc/main.cpp\n"},
      {{{"pattern", "*.ts"}}, "src/util.ts\n"},
      {{{"pattern", "*.log"}}, "keep.log\n"},
      {{{"pattern", "*.cpp"}, {"path", "src"}}, "src/main.cpp\n"},
      {{{"pattern", "*.nothing"}}, "No files found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    auto r = run("glob", c.input);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output, c.output);
  }
}

TEST_F(ToolsFixture, GrepSearchesTextFilesThatAreNotIgnored) {
  // The plus sign makes this a real pattern: a search for the literal text would find nothing.
  auto r = run("grep", {{"pattern", "need+le"}});
  ASSERT_TRUE(r) << r.error();
  for (const char* found : {"README.md:2: needle in readme", "keep.log:1: needle kept", "src/main.cpp:2:   return 0;  // needle",
                            "src/util.ts:1: export const needle = 1;"})
    EXPECT_TRUE(has(r->output, found)) << found << "\n" << r->output;
  // weird.txt is looked for with a colon, as it would begin a row, because its bare name does
  // appear in the note on binary files.
  for (const char* skipped : {"a.log", "secret.txt", "gen.ts", "build", ".git", "outside", "weird.txt:"})
    EXPECT_FALSE(has(r->output, skipped)) << skipped;
  // Counts the four rows shown above and leaves out the match in the binary file.
  EXPECT_EQ(r->metadata["matches"], 4);
  // The binary file that matches is named, not shown.
  EXPECT_TRUE(has(r->output, "(Not shown: 1 binary file matches: weird.txt.")) << r->output;

  auto only_ts = run("grep", {{"pattern", "needle"}, {"include", "*.ts"}});
  ASSERT_TRUE(only_ts);
  EXPECT_EQ(only_ts->output, "Found 1 matches\nsrc/util.ts:1: export const needle = 1;\n");
  // Finding nothing is a success with its own text, unlike a pattern that cannot be read, which is
  // an error.
  auto none = run("grep", {{"pattern", "^zzz$"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->output, "No matches found\n");
  auto bad = run("grep", {{"pattern", "(unclosed"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(has(bad.error(), "Invalid regular expression"));
}

TEST_F(ToolsFixture, WalkingToolsStopWhenAborted) {
  // The flag is up before the call starts, so each tool has to look at it during its walk instead
  // of returning what it would have found.
  aborted = true;
  for (const char* tool : {"list", "glob", "grep"}) {
    auto r = run(tool, {{"pattern", "x"}});
    ASSERT_FALSE(r) << tool;
    EXPECT_EQ(r.error(), "Tool execution aborted");
  }
}

TEST(ToolSchemas, EveryToolDescribesAnObjectInput) {
  auto registry = agentry::tools::read_only_tools();
  std::vector<std::string> names;
  for (const auto* t : registry.all()) {
    names.push_back(t->name());
    EXPECT_EQ(t->parameters()["type"], "object") << t->name();
    EXPECT_FALSE(t->description().empty());
  }
  // The registry hands the tools out in alphabetical order, so adding or renaming one changes this
  // list.
  EXPECT_EQ(names, (std::vector<std::string>{"glob", "grep", "list", "read"}));
}

TEST(RepositoryIgnores, FoldersAboveTheSessionDirectoryCount) {
  const fs::path repo = fs::temp_directory_path() / ("agentry-repo-" + std::to_string(std::random_device{}()));
  // Serves twice: it gives the folder a .git, and it holds a rule of its own outside any
  // .gitignore.
  write(repo / ".git/info/exclude", "private.md\n");
  // The rule /sub/gen/ is written from the repository top and must still hide gen when the walk
  // starts inside sub.
  write(repo / ".gitignore", "*.log\n/sub/gen/\n/top-only.txt\n**/tmp/\n");
  write(repo / "sub/ok.txt", "x");
  write(repo / "sub/a.log", "x");
  write(repo / "sub/gen/x.txt", "x");
  write(repo / "sub/top-only.txt", "x");
  write(repo / "sub/tmp/t.txt", "x");
  write(repo / "sub/private.md", "x");
  // The session starts below the repository top, so the rules that matter all come from a folder
  // above it.
  ToolContext ctx{.directory = repo / "sub"};
  auto registry = agentry::tools::read_only_tools();
  auto r = registry.find("glob")->execute({{"pattern", "**/*"}}, ctx);
  // Cleans up before the first ASSERT, because a failing one returns at once and would leave the
  // folder behind.
  fs::remove_all(repo);
  ASSERT_TRUE(r) << r.error();
  // top-only.txt stays: its rule is anchored to the repository top, not to sub/.
  std::vector<std::string> lines;
  std::istringstream in(r->output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // glob puts the newest file first and these were written almost together, so the names are
  // sorted to make the comparison stable.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"ok.txt", "top-only.txt"}));
}

// A FIFO would block open() and read() forever, a device never ends: every tool refuses or
// skips them at once, whatever the name looks like.
TEST_F(ToolsFixture, NonRegularFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root / "src/.gitignore").c_str(), 0600), 0);  // also as an ignore file
  ASSERT_EQ(::mkfifo((root / "frame.png").c_str(), 0600), 0);
  // A character device in the project when we may make one (root), else /dev itself.
  fs::path device_dir = root;
  std::string device = "zero";
  // Making a device node needs privileges. When that fails the test uses /dev, where the same name
  // "zero" exists, so the input stays the same in both cases.
  if (::mknod((root / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) device_dir = "/dev";
  fs::path link_to_pipe = root / "via_link.txt";
  fs::create_symlink(root / "pipe.txt", link_to_pipe);

  struct Case {
    const char* name;
    fs::path directory;
    json input;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"FIFO", root, {{"filePath", "pipe.txt"}}, "FIFO"},
      {"FIFO named like an image", root, {{"filePath", "frame.png"}}, "FIFO"},
      {"link to a FIFO", root, {{"filePath", "via_link.txt"}}, "FIFO"},
      {"character device", device_dir, {{"filePath", device}}, "character device"},
  };
  const auto started = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The device may lie in /dev, so the working directory moves there. Otherwise the call would
    // be refused for leaving the project and never reach the check on the file's kind.
    ctx.directory = c.directory;
    auto r = run("read", c.input);
    ASSERT_FALSE(r);
    EXPECT_TRUE(has(r.error(), c.error_part)) << r.error();
    EXPECT_TRUE(has(r.error(), "not a regular file")) << r.error();
  }
  // The last case may have left the directory at /dev, which the walks below must not search.
  ctx.directory = root;
  // This walk also meets the FIFO at src/.gitignore, so loading ignore rules must not block on it,
  // and src/main.cpp has to be found all the same.
  auto grep = run("grep", {{"pattern", "needle"}});
  ASSERT_TRUE(grep) << grep.error();
  EXPECT_TRUE(has(grep->output, "src/main.cpp"));
  EXPECT_FALSE(has(grep->output, "pipe.txt"));
  auto glob = run("glob", {{"pattern", "*.txt"}});
  ASSERT_TRUE(glob) << glob.error();
  EXPECT_FALSE(has(glob->output, "pipe.txt"));
  // Covers the four reads and both walks together.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(ToolsFixture, DanglingLinkIsNotOfferedAsItsOwnSuggestion) {
  // The target does not exist, so the link is present as a folder entry but cannot be opened. A
  // search for similar names could then offer the very name that was asked for.
  fs::create_symlink(root / "gone.md", root / "notes.md");
  auto r = run("read", {{"filePath", "notes.md"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(has(r.error(), "symbolic link to a missing target")) << r.error();
  EXPECT_FALSE(has(r.error(), "Did you mean")) << r.error();
  // A near miss next to a dangling link still gets suggestions, without the link's own name.
  fs::create_symlink(root / "gone2.md", root / "notes2.md");
  write(root / "notes2.md.bak", "old\n");
  auto near = run("read", {{"filePath", "notes2.md.ba"}});
  ASSERT_FALSE(near);
  EXPECT_TRUE(has(near.error(), "notes2.md.bak")) << near.error();
  // The newline added to both sides makes this match only a line that ends in notes2.md. Without
  // it the valid suggestion notes2.md.bak would count as the link's name.
  EXPECT_FALSE(has(near.error() + "\n", (root / "notes2.md").string() + "\n")) << near.error();
}
