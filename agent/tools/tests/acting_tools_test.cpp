// The writing tools, bash and the edit matcher, called directly.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "agentry/tools/acting_tools.h"
#include "agentry/tools/edit_match.h"
#include "agentry/tools/tool.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agentry::tools::ToolContext;
using nlohmann::json;

namespace {

// Parent folders are made first because an output stream creates only the file, not its folders.
// Binary mode keeps NUL bytes and line ends exactly as given. The temporary stream closes at the
// end of the statement, so the content can be read back on the very next line.
void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A missing file gives an empty string, the same as an empty file, so tests that must tell the two
// apart check fs::exists as well.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own tree with the working directory one level below base. The space between
// base and root is where a test puts files that count as outside the project but are still removed
// at the end.
class ActingTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time out of each other's
    // folders.
    base = fs::temp_directory_path() / ("agentry-acting-" + std::to_string(std::random_device{}()));
    root = base / "project";
    fs::create_directories(root);
    ctx.directory = root;
    // The context holds a pointer to the fixture's flag, so a test can raise it from another
    // thread while execute is still running. That is why the flag is atomic.
    ctx.aborted = &aborted;
    // Records each path announced before a write, in order. An empty journal after a failed call
    // therefore shows that the call never got as far as announcing a write.
    ctx.before_write = [this](const fs::path& p) { journal.push_back(p); };
  }
  // Removes base and not just root, so files that a test put beside the project go too. Symbolic
  // links are removed themselves, not followed.
  void TearDown() override { fs::remove_all(base); }

  fs::path base, root;
  std::atomic<bool> aborted{false};
  ToolContext ctx;
  std::vector<fs::path> journal;
};

TEST(EditMatch, FindsTheTextByDecreasingStrictness) {
  struct Case {
    const char* name;
    std::string content, old_text, new_text;
    bool replace_all;
    std::string expected;  // "" with `error` set: an error containing it
    const char* error;
  };
  // In the line-trimmed case the file indents call() by four spaces and the old text by two, so an
  // exact search fails and the lines agree only once trimmed. The new text goes in as given, with
  // go() at two spaces, and the final newline, which is not part of the match, stays. In the next
  // case a double space and a tab each count as one space.
  const std::vector<Case> cases = {
      {"exact", "a\nfoo(1)\nb\n", "foo(1)", "foo(2)", false, "a\nfoo(2)\nb\n", nullptr},
      {"line-trimmed", "if (x) {\n    call();\n}\n", "if (x) {\n  call();\n}", "if (y) {\n  go();\n}", false,
       "if (y) {\n  go();\n}\n", nullptr},
      {"white space normalised", "int  a =\t1;\nint b = 2;\n", "int a = 1;", "int a = 3;", false,
       "int a = 3;\nint b = 2;\n", nullptr},
      {"several without replaceAll", "x\nx\n", "x", "y", false, "", "Found 2 matches"},
      {"replaceAll", "x\nx\n", "x", "y", true, "y\ny\n", nullptr},
      {"no match", "alpha\n", "beta", "gamma", false, "", "not found"},
      {"same text", "alpha\n", "alpha", "alpha", false, "", "must be different"},
  };
  for (const auto& c : cases) {
    auto out = agentry::tools::replace_text(c.content, c.old_text, c.new_text, c.replace_all);
    // A null error marks a case that must succeed. The ASSERT in each branch has to come first,
    // because error() may be read only after a failure and *out only after a success.
    if (c.error) {
      ASSERT_FALSE(out) << c.name;
      EXPECT_NE(out.error().find(c.error), std::string::npos) << c.name << ": " << out.error();
    } else {
      ASSERT_TRUE(out) << c.name << ": " << out.error();
      EXPECT_EQ(*out, c.expected) << c.name;
    }
  }
}

TEST(EditMatch, CountsChangedLines) {
  // A changed line counts once on each side: b to B is one addition and one deletion, and the new
  // d is a second addition, hence 2 and 1.
  auto c = agentry::tools::count_changes("a\nb\nc\n", "a\nB\nc\nd\n");
  EXPECT_EQ(c.additions, 2);
  EXPECT_EQ(c.deletions, 1);
  // An empty text has no lines, rather than one empty line, so creating a file reports no
  // deletions.
  c = agentry::tools::count_changes("", "one\ntwo\n");
  EXPECT_EQ(c.additions, 2);
  EXPECT_EQ(c.deletions, 0);
}

// The steps build on one another: the file created first is the one edited next, and its existence
// is what makes a later create with an empty oldString fail. Reordering them changes what the
// later checks mean.
TEST_F(ActingTools, EditCreatesChangesAndRefuses) {
  auto edit = agentry::tools::make_edit_tool();
  // An empty oldString creates the file; the journal hears of it first.
  auto created = edit->execute({{"filePath", "notes/new.txt"}, {"oldString", ""}, {"newString", "hello\n"}}, ctx);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(slurp(root / "notes/new.txt"), "hello\n");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], root / "notes/new.txt");
  ASSERT_EQ(created->changes.size(), 1u);
  EXPECT_EQ(created->changes[0].event, "add");

  // The request shows the proposed change; the result carries the same diff.
  const json change = {{"filePath", "notes/new.txt"}, {"oldString", "hello"}, {"newString", "bye"}};
  // Must run before execute with the same input, since the preview is worked out from the file as
  // it stands. Only "hello" is replaced, so the newline already in the file makes the expected
  // text "bye\n".
  auto needs = edit->permissions(change, ctx);
  ASSERT_TRUE(needs);
  ASSERT_EQ(needs->size(), 1u);
  EXPECT_EQ((*needs)[0].kind, "edit");
  EXPECT_EQ((*needs)[0].metadata["filediff"]["after"], "bye\n");
  auto changed = edit->execute(change, ctx);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->metadata["filediff"]["additions"], 1);
  EXPECT_EQ(changed->metadata["filediff"]["deletions"], 1);
  EXPECT_EQ(slurp(root / "notes/new.txt"), "bye\n");
  // The file is replaced whole, with its mode: a script stays executable.
  write(root / "run.sh", "echo hi\n");
  // Mode 0750 differs from what a newly created file would normally get, so the check below fails
  // if the replacement does not carry the old mode over.
  fs::permissions(root / "run.sh", static_cast<fs::perms>(0750));
  ASSERT_TRUE(edit->execute({{"filePath", "run.sh"}, {"oldString", "hi"}, {"newString", "bye"}}, ctx));
  EXPECT_EQ(slurp(root / "run.sh"), "echo bye\n");
  EXPECT_EQ(fs::status(root / "run.sh").permissions(), static_cast<fs::perms>(0750));

  // The explicit length matters: built from the bare literal, the string would stop at the NUL and
  // the file would hold plain text "ab".
  write(root / "blob.bin", std::string("ab\0cd", 5));
  write(base / "outside.txt", "secret\n");
  // A name inside the project whose content lies outside it, so checking the spelling of the path
  // alone would not be enough.
  fs::create_symlink(base / "outside.txt", root / "link.txt");
  // Pairs each input with a fragment of the message it must produce. The last one leaves out both
  // strings, and the 7 tests a path of the wrong JSON type.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"filePath", "blob.bin"}, {"oldString", "ab"}, {"newString", "x"}}, "binary"},
      {{{"filePath", "notes/new.txt"}, {"oldString", ""}, {"newString", "x"}}, "already exists"},
      {{{"filePath", "../outside.txt"}, {"oldString", "secret"}, {"newString", "x"}}, "outside"},
      {{{"filePath", "link.txt"}, {"oldString", "secret"}, {"newString", "x"}}, "outside"},
      {{{"filePath", std::string("a\0b", 3)}, {"oldString", "a"}, {"newString", "x"}}, "Invalid path"},
      {{{"filePath", 7}, {"oldString", "a"}, {"newString", "x"}}, "must be a string"},
      {{{"filePath", "notes/new.txt"}}, "required"},
  };
  for (const auto& [input, error] : refused) {
    auto r = edit->execute(input, ctx);
    ASSERT_FALSE(r) << input.dump();
    EXPECT_NE(r.error().find(error), std::string::npos) << r.error();
  }
  // Error messages alone would not show that nothing was written, so the target of the ../ and
  // link cases is read back.
  EXPECT_EQ(slurp(base / "outside.txt"), "secret\n");
  // A path out of the tree (also through a link) asks to leave it first; only an approved
  // call may.
  auto needs_out = edit->permissions({{"filePath", "link.txt"}, {"oldString", "secret"}, {"newString", "x"}}, ctx);
  ASSERT_TRUE(needs_out) << needs_out.error();
  ASSERT_EQ(needs_out->size(), 2u);
  EXPECT_EQ((*needs_out)[0].kind, "external_directory");
  EXPECT_EQ((*needs_out)[0].patterns[0], (fs::canonical(base) / "*").generic_string());
  EXPECT_EQ((*needs_out)[1].kind, "edit");
  // Approval is set on a copy, so the fixture's own context stays without it.
  ToolContext approved = ctx;
  approved.external_allowed = true;
  ASSERT_TRUE(edit->execute({{"filePath", "link.txt"}, {"oldString", "secret"}, {"newString", "x"}}, approved));
  // The edit went through the link to the file it points at: "secret" became "x" and the newline
  // stayed.
  EXPECT_EQ(slurp(base / "outside.txt"), "x\n");
}

TEST_F(ActingTools, ApplyPatchChangesEverythingOrNothing) {
  write(root / "keep.txt", "one\ntwo\nthree\n");
  write(root / "gone.txt", "bye\n");
  write(root / "old/name.txt", "moved\n");
  auto patch = agentry::tools::make_apply_patch_tool();
  // The first section fits keep.txt, but the second asks for a line that gone.txt, holding only
  // "bye", does not have. A tool that wrote section by section would leave TWO in keep.txt.
  const std::string bad =
      "*** Begin Patch\n*** Update File: keep.txt\n@@\n-two\n+TWO\n*** Update File: gone.txt\n-missing line\n+x\n*** End Patch";
  auto failed = patch->execute({{"patchText", bad}}, ctx);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("does not apply"), std::string::npos) << failed.error();
  EXPECT_EQ(slurp(root / "keep.txt"), "one\ntwo\nthree\n");
  // No write was even announced, so the whole patch was checked before the first file was touched.
  EXPECT_TRUE(journal.empty());

  // Covers one section of each kind. In keep.txt the text after @@ names the line "one", " two" is
  // context that must match and stay, and only "three" is replaced. The last section renames a
  // file and edits it in the same step.
  const std::string good =
      "*** Begin Patch\n*** Add File: sub/added.txt\n+new\n*** Update File: keep.txt\n@@ one\n two\n-three\n+THREE\n"
      "*** Delete File: gone.txt\n*** Update File: old/name.txt\n*** Move to: new/name.txt\n-moved\n+moved here\n"
      "*** End Patch\n";
  auto needs = patch->permissions({{"patchText", good}}, ctx);
  ASSERT_TRUE(needs) << needs.error();
  // The last request must list all four files, so that whoever approves sees the whole patch and
  // not just its first section.
  ASSERT_EQ(needs->back().metadata["files"].size(), 4u);
  auto done = patch->execute({{"patchText", good}}, ctx);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->title, "4 files");
  EXPECT_EQ(slurp(root / "sub/added.txt"), "new\n");
  EXPECT_EQ(slurp(root / "keep.txt"), "one\ntwo\nTHREE\n");
  EXPECT_FALSE(fs::exists(root / "gone.txt"));
  EXPECT_FALSE(fs::exists(root / "old/name.txt"));
  EXPECT_EQ(slurp(root / "new/name.txt"), "moved here\n");
  // The types come back in the order of the sections, and a renamed file is reported as "move"
  // even though its text changed too.
  std::vector<std::string> types;
  for (const auto& f : done->metadata["files"]) types.push_back(f["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"add", "update", "delete", "move"}));

  // These are a text without the envelope, an envelope with no sections, and an Add for keep.txt,
  // which already exists and must not be overwritten.
  for (const std::string& broken : {std::string("no envelope"), std::string("*** Begin Patch\n*** End Patch"),
                                    std::string("*** Begin Patch\n*** Add File: keep.txt\n+x\n*** End Patch")}) {
    auto r = patch->execute({{"patchText", broken}}, ctx);
    EXPECT_FALSE(r) << broken;
  }
}

// A process that ignores SIGTERM, started in the background by the command; its pid is
// written to child.pid.
const char* kStubborn = "trap '' TERM; (trap '' TERM; sleep 30) & echo $! > child.pid; echo started; wait";

// Waits up to about two seconds (100 tries of 20 ms) for the process to end, because a signal
// takes effect some time after it is sent. A missing /proc entry counts as gone, and so does state
// Z: the process is dead and only waits for its parent to collect it.
bool gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The state follows the command name, which is in parentheses and may itself contain spaces or
    // a closing one, so the search runs from the end. In "123 (sleep) S 1" the last parenthesis is
    // at index 10 and the state at index 12.
    const auto close = line.rfind(')');
    if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(ActingTools, BashCapturesCapsAndStopsTheWholeGroup) {
  auto bash = agentry::tools::make_bash_tool();
  std::vector<json> live;
  // The callback refers to a local vector, so this context must not run a tool after the test body
  // has ended.
  ctx.update_metadata = [&](const json& m) { live.push_back(m); };
  auto r = bash->execute({{"command", "echo out; echo err >&2; pwd; exit 3"}, {"description", "Echo things"}}, ctx);
  // A command that exits with 3 is still a successful tool call. The exit code travels in the
  // metadata and not as a tool error.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->metadata["exit"], 3);
  EXPECT_EQ(r->title, "Echo things");
  // Both output streams end up in the one output, and the line from pwd shows that the command ran
  // in the context's directory.
  for (const char* text : {"out", "err", root.c_str()}) EXPECT_NE(r->output.find(text), std::string::npos) << r->output;

  // A flood keeps its head and tail; the model reads at most about the cap.
  auto flood = bash->execute({{"command", "echo FIRST; head -c 3000000 /dev/zero | tr '\\0' x; echo; echo LAST"}}, ctx);
  ASSERT_TRUE(flood) << flood.error();
  // The extra 500 leaves room for text the tool adds around the kept head and tail, such as the
  // note on what was left out.
  EXPECT_LT(flood->output.size(), agentry::tools::kBashOutputCap + 500);
  EXPECT_TRUE(flood->output.starts_with("FIRST"));
  EXPECT_NE(flood->output.find("LAST"), std::string::npos);
  EXPECT_NE(flood->output.find("left out"), std::string::npos);

  // Live output while it runs.
  live.clear();
  // The pause between the two echoes leaves time for an update while the command is still running.
  // The first update must already hold "tick".
  auto slow = bash->execute({{"command", "echo tick; sleep 0.6; echo tock"}}, ctx);
  ASSERT_TRUE(slow);
  ASSERT_FALSE(live.empty());
  EXPECT_NE(live.front()["output"].get<std::string>().find("tick"), std::string::npos);

  // Timeout: the command and its child that ignores SIGTERM end (well before the child's 30 s).
  // The limit leaves a loaded machine time to start the child first.
  const auto start = std::chrono::steady_clock::now();
  auto timed = bash->execute({{"command", kStubborn}, {"timeout", 3000}}, ctx);
  ASSERT_TRUE(timed) << timed.error();
  // The bound lies between the 3 s limit and the child's 30 s sleep, so a tool that simply waited
  // for the child to finish would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // A stopped command has no exit code of its own, so the field is null. The call still succeeds
  // and returns its output, unlike an aborted one.
  EXPECT_TRUE(timed->metadata["exit"].is_null());
  EXPECT_NE(timed->output.find("was stopped"), std::string::npos);
  // Without this check a child that never started would leave an empty string for std::stoi, which
  // throws instead of giving a readable failure.
  ASSERT_TRUE(fs::exists(root / "child.pid")) << "the child never started: " << timed->output;
  EXPECT_TRUE(gone(std::stoi(slurp(root / "child.pid"))));
}

TEST_F(ActingTools, BashAbortKillsTheGroup) {
  auto bash = agentry::tools::make_bash_tool();
  // execute blocks the test's own thread, so the flag has to be raised from a second one. The wait
  // for child.pid ends after about 20 s in any case, and the flag is then raised regardless, so a
  // child that never starts cannot leave the test hanging.
  std::thread stopper([&] {
    for (int i = 0; i < 2000 && !fs::exists(root / "child.pid"); ++i) std::this_thread::sleep_for(10ms);
    // The shell creates child.pid when it opens the redirection, a moment before echo writes the
    // number. The pause lets the number arrive before the group is killed.
    std::this_thread::sleep_for(50ms);
    aborted = true;
  });
  auto r = bash->execute({{"command", kStubborn}}, ctx);
  // The join must come before the first ASSERT: a failing ASSERT returns from the function, and
  // destroying a thread that was not joined ends the whole program.
  stopper.join();
  ASSERT_FALSE(r);
  // An abort is an error with this exact text, whereas a timeout gives a result.
  EXPECT_EQ(r.error(), "Tool execution aborted");
  ASSERT_TRUE(fs::exists(root / "child.pid")) << "the child never started";
  EXPECT_TRUE(gone(std::stoi(slurp(root / "child.pid"))));
}

TEST_F(ActingTools, BadArgumentsAreToolErrors) {
  // Each input has the wrong shape, type or value for its tool. The 11 MiB content is well formed
  // otherwise, so its size is what gets it refused.
  const std::vector<std::pair<std::shared_ptr<const agentry::tools::Tool>, json>> cases = {
      {agentry::tools::make_bash_tool(), json::object()},
      {agentry::tools::make_bash_tool(), {{"command", 5}}},
      {agentry::tools::make_bash_tool(), {{"command", "true"}, {"timeout", -1}}},
      {agentry::tools::make_write_tool(), {{"filePath", "a.txt"}}},
      {agentry::tools::make_write_tool(), {{"filePath", "a.txt"}, {"content", std::string(11 * 1024 * 1024, 'x')}}},
      {agentry::tools::make_todowrite_tool(), {{"todos", "nope"}}},
      {agentry::tools::make_todowrite_tool(), {{"todos", {{{"content", "x"}, {"status", "someday"}}}}}},
      {agentry::tools::make_question_tool(), {{"questions", json::array()}}},
      {agentry::tools::make_webfetch_tool(), {{"url", "file:///etc/passwd"}}},
  };
  // The input is cut to 100 characters in the message, since one of them is 11 MiB long.
  for (const auto& [tool, input] : cases) EXPECT_FALSE(tool->execute(input, ctx)) << tool->name() << " " << input.dump().substr(0, 100);
  // Two of the cases name a.txt, and neither may leave even an empty file behind.
  EXPECT_FALSE(fs::exists(root / "a.txt"));
}

}  // namespace
