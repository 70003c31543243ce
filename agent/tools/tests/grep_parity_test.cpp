// grep against ripgrep itself on one tree: the rows the tool shows are the rows rg finds, with
// ripgrep doing the search and with the tool's own walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "agentry/tools/read_only_tools.h"
#include "zentil/common/process.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Builds one tree with the inputs on which two searches could differ: ignored, hidden, binary,
// large and non-ASCII files. Results from both sides are reduced to sets of "path:line", so the
// order of rows does not matter.
class GrepParity : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("agentry-grep-" + std::to_string(std::random_device{}()));
    write(root / ".gitignore", "*.log\n");
    write(root / "a.txt", "needle\nNeedle\nNEEDLE here\nhaystack\nneedles and pins\n");
    write(root / "src/code.rs", "fn needle_fn() {}\nlet phone = \"555-1234\";\n");
    write(root / "uni.txt", "héllo wörld\n漢字テキスト\nÄPFEL\näpfel\nσίσυφος\nΣΊΣΥΦΟΣ\n");
    write(root / ".hidden/notes.md", "needle in a hidden folder\n");
    write(root / ".git/config", "needle in git\n");
    write(root / "skip.log", "needle ignored\n");
    // The length of 12 keeps the NUL and what follows it. The NUL makes the file binary although
    // it contains the word.
    write(root / "data/blob.bin", std::string("head\0needle\n", 12));
    std::string big;
    while (big.size() < 1500 * 1024) big += "filler line without the word\n";
    // The only match comes after at least 1500 KiB of filler, so a search that stops early in a
    // large file misses it.
    write(root / "big.txt", big + "needle at the end of a big file\n");
    write(root / "wide.txt", "needle " + std::string(5000, 'w') + "\n");
    ctx.directory = root;
  }
  void TearDown() override { fs::remove_all(root); }

  // "path:line" of every row ripgrep prints with the rules the tool documents.
  std::set<std::string> rg(const std::string& pattern, const std::vector<std::string>& extra = {}) {
    // The user's own ripgrep configuration is shut out, so the expected rows are the same on every
    // machine. Hidden files are searched but .git is not, and ignore files count without a
    // repository. With --null a NUL ends the path, which makes the split below unambiguous.
    std::vector<std::string> args = {"--no-config", "--hidden", "--no-require-git", "--glob", "!.git",
                                     "--line-number", "--with-filename", "--no-heading", "--null"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Passing the pattern through --regexp keeps one that begins with a dash from being read as an
    // option.
    args.insert(args.end(), {"--regexp", pattern, "."});
    auto ran = zentil::process::run({.program = "rg", .args = args, .cwd = root});
    EXPECT_TRUE(ran);
    std::set<std::string> rows;
    std::istringstream lines(ran ? ran->stdout_bytes : "");
    std::string line;
    while (std::getline(lines, line)) {
      const auto nul = line.find('\0');
      // A line without a NUL carries no path and is no row.
      if (nul == std::string::npos) continue;
      std::string path = line.substr(0, nul);
      if (path.starts_with("./")) path.erase(0, 2);
      // Takes the digits between the NUL and the first colon after it. For "a.txt", NUL,
      // "1:needle" the NUL is at 5 and the colon at 7, so one character from index 6 gives
      // "a.txt:1".
      rows.insert(path + ":" + line.substr(nul + 1, line.find(':', nul) - nul - 1));
    }
    return rows;
  }

  // Turns the tool's output into the same "path:line" form. Headings and notes do not start with a
  // path, a number and a colon followed by a space, so they drop out.
  static std::set<std::string> rows_of(const std::string& output) {
    static const std::regex row(R"(^([^:\n]+):(\d+): )");
    std::set<std::string> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (std::regex_search(line, m, row)) rows.insert(m[1].str() + ":" + m[2].str());
    }
    return rows;
  }

  fs::path root;
  agentry::tools::ToolContext ctx;
};

TEST_F(GrepParity, RowsMatchRipgrepWithAndWithoutIt) {
  // The whole test is skipped, the tool's own walk included, because ripgrep supplies the expected
  // rows for both.
  if (!zentil::process::find_in_path("rg")) GTEST_SKIP() << "ripgrep is not installed";
  struct Case {
    const char* name;
    std::string pattern;
    std::string include;
  };
  const std::vector<Case> cases = {
      {"literal", "needle", ""},
      {"case flag", "(?i)needle", ""},
      {"upper case only", "NEEDLE", ""},
      {"word boundary", "\\bneedle\\b", ""},
      {"anchors", "^needle$", ""},
      {"alternation", "haystack|pins", ""},
      {"digits", "\\d{3}-\\d{4}", ""},
      {"unicode letter class", "h\\p{L}llo", ""},
      {"unicode script", "\\p{Han}+", ""},
      {"unicode case folding", "(?i)äpfel", ""},
      {"greek case folding", "(?i)σίσυφος", ""},
      {"any character", "w.rld", ""},
      {"large file", "at the end of a big", ""},
      {"include", "needle", "*.md"},
  };
  const auto with_rg = agentry::tools::make_grep_tool(true);
  const auto walking = agentry::tools::make_grep_tool(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json input = {{"pattern", c.pattern}};
    std::vector<std::string> extra;
    if (!c.include.empty()) {
      input["include"] = c.include;
      // The filter is passed as a file type made up for this call, because a --glob would override
      // the ignore rules and change which files are searched.
      extra = {"--type-add", "include:" + c.include, "--type", "include"};
    }
    const auto expected = rg(c.pattern, extra);
    // Two empty sets would compare equal, so a case that finds nothing would prove nothing.
    EXPECT_FALSE(expected.empty()) << "the case finds something";
    for (const auto& tool : {with_rg, walking}) {
      const auto found = tool->execute(input, ctx);
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(rows_of(found->output), expected) << found->output;
    }
  }
}

TEST_F(GrepParity, SkippedFilesAreNamedAndPatternsAreJudgedLikeRipgrep) {
  for (const bool use_rg : {true, false}) {
    // Skips only the ripgrep round, so the tool's own walk is still tested on a machine without
    // it.
    if (use_rg && !zentil::process::find_in_path("rg")) continue;
    SCOPED_TRACE(use_rg ? "ripgrep" : "own walk");
    const auto tool = agentry::tools::make_grep_tool(use_rg);
    const auto found = tool->execute({{"pattern", "needle"}}, ctx);
    ASSERT_TRUE(found) << found.error();
    EXPECT_NE(found->output.find("(Not shown: 1 binary file matches: data/blob.bin."), std::string::npos)
        << found->output;
    // Looks for .git anywhere in the output, which also rules out .gitignore as a row.
    EXPECT_EQ(found->output.find(".git"), std::string::npos);
    // A match in a line of more than 5000 characters must still be shown, at least with its
    // beginning.
    EXPECT_NE(found->output.find("wide.txt:1: needle www"), std::string::npos);

    // Refused by both, with the reason.
    for (const char* bad : {"(unclosed", "a{2,1}", "[z-a]"}) {
      const auto refused = tool->execute({{"pattern", bad}}, ctx);
      ASSERT_FALSE(refused) << bad;
      EXPECT_NE(refused.error().find("Invalid regular expression"), std::string::npos) << refused.error();
    }
  }
  if (zentil::process::find_in_path("rg")) {
    // Look-around is not ripgrep's syntax: the error is ripgrep's own.
    const auto refused = agentry::tools::make_grep_tool(true)->execute({{"pattern", "needle(?=s)"}}, ctx);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("look-around"), std::string::npos) << refused.error();
  }
}

}  // namespace
