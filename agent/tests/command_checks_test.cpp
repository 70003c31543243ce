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
#include "support/fixture_files.h"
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

using testing::git;
using testing::write;

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += s + "\n";
  return out;
}

std::vector<std::string> patterns_of(const std::vector<tools::PermissionNeed>& needs, const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& n : needs)
    if (n.kind == kind) out.insert(out.end(), n.patterns.begin(), n.patterns.end());
  return out;
}

// A project with a committed-looking link to the file-system root and a secret outside it.
class PathChecks : public ::testing::Test {
 protected:
  PathChecks() {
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

TEST_F(PathChecks, FileToolsAndBashWordsResolveLinksBeforeDotDot) {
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

TEST_F(PathChecks, GlobsAreExpandedWithinBounds) {
  for (int i = 0; i < 20; ++i) write(outside / ("d" + std::to_string(100 + i)) / "f", "");
  fs::create_directory_symlink(outside, project / "out");
  using tools::bash_paths::Bounds;
  struct Case {
    const char* name;
    std::string command;
    Bounds bounds;
    bool complete;
    size_t folders;  // external_directory requests at least
  };
  const std::vector<Case> cases = {
      {"within the bounds", "cat out/d10*/f", {}, true, 11},  // the glob's folder and ten matches
      {"inside the project", "ls *.txt a/*", {}, true, 0},
      {"past the folder cap", "cat out/*/f", {}, false, 16},
      {"past the match bound", "cat out/*/f", {.matches = 5}, false, 1},
      {"past the entry bound", "cat out/*/f", {.entries = 3}, false, 1},
      {"out of time", "cat out/*/f", {.time = 0ms}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = tools::bash_paths::outside_paths(c.command, ctx, c.bounds);
    EXPECT_EQ(found.complete, c.complete);
    EXPECT_GE(found.needs.size(), c.folders);
    EXPECT_LE(found.needs.size(), 16u);
  }
  // An aborted call stops at once.
  aborted = true;
  EXPECT_FALSE(tools::bash_paths::outside_paths("cat out/*/f", ctx).complete);
}

TEST_F(PathChecks, AGlobOverTheFileSystemAsksAsAWholeCommandWithinASecondOrSo) {
  auto rules = permission::Ruleset{};
  permission::add_source(rules, permission::default_permission());
  auto bash = tools::make_bash_tool();
  const std::string command = "ls /*/*/*/*/*/*/*/*";
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "aborted" : "running");
    aborted = abort;
    const auto start = Clock::now();
    auto needs = bash->permissions({{"command", command}}, ctx);
    EXPECT_LT(Clock::now() - start, abort ? 500ms : 3s);
    ASSERT_TRUE(needs) << needs.error();
    const auto& run = needs->back();
    EXPECT_EQ(run.kind, "bash");
    EXPECT_EQ(run.patterns, std::vector<std::string>{command});
    EXPECT_FALSE(run.read_only_list);
    EXPECT_EQ(run.metadata.value("outsideUnchecked", false), true);
    EXPECT_EQ(permission::decide({.trusted = rules}, "bash", command, run.read_only_list), permission::Action::Ask);
    EXPECT_EQ(patterns_of(*needs, "external_directory").front(), "/");
  }
  // A glob within the bounds stays on the read-only list.
  aborted = false;
  write(project / "a.txt", "");
  auto needs = bash->permissions({{"command", "ls *.txt"}}, ctx);
  ASSERT_TRUE(needs);
  EXPECT_TRUE(needs->back().read_only_list);
  EXPECT_FALSE(needs->back().metadata.contains("outsideUnchecked"));
}

// --- everything git reads of a repository ----------------------------------------------------

// A repository with one commit at `root`.
void make_repo(const fs::path& root) {
  fs::create_directories(root);
  git(root, {"init", "-q"});
  write(root / "a.txt", "one\n");
  git(root, {"add", "a.txt"});
  git(root, {"commit", "-q", "-m", "first"});
}

// `super` with the submodule `sub` cloned from `source`, absorbed into .git/modules/sub.
void make_super(const fs::path& base) {
  make_repo(base / "source");
  make_repo(base / "super");
  git(base / "super", {"-c", "protocol.file.allow=always", "submodule", "add", "-q", (base / "source").string(), "sub"});
  git(base / "super", {"commit", "-q", "-m", "with sub"});
}

TEST(GitSettings, SubmodulesWorktreesAndIncludesCountAsTheRepositorysOwn) {
  testing::TempDir dir;
  // The fixture bites: git status in the superproject runs a submodule's file-system monitor.
  {
    const fs::path base = dir / "probe";
    make_super(base);
    const fs::path marker = dir / "probe-marker";
    git(base / "super", {"config", "--file", ".git/modules/sub/config", "core.fsmonitor", "touch " + marker.string()});
    git(base / "super", {"status", "--short"});
    ASSERT_TRUE(fs::exists(marker)) << "a submodule's core.fsmonitor did not run: the fixture proves nothing";
  }
  struct Case {
    const char* name;
    std::function<void(const fs::path& base)> arm;  // `base/super` holds the repository
    std::string folder;                              // where git runs, below `base`
    std::string found;                               // part of what is reported
  };
  const std::vector<Case> cases = {
      {"a submodule's config",
       [](const fs::path& b) { git(b / "super", {"config", "--file", ".git/modules/sub/config", "core.fsmonitor", "x"}); },
       "super", "core.fsmonitor = x (" },
      {"a submodule's config.worktree",
       [](const fs::path& b) { write(b / "super/.git/modules/sub/config.worktree", "[core]\n\tpager = x\n"); },
       "super", "core.pager = x"},
      {"a submodule's hook",
       [](const fs::path& b) {
         write(b / "super/.git/modules/sub/hooks/post-index-change", "#!/bin/sh\n");
         fs::permissions(b / "super/.git/modules/sub/hooks/post-index-change", fs::perms::owner_all);
       },
       "super", "hook post-index-change ("},
      {"a file a submodule's config includes, whatever the condition",
       [](const fs::path& b) {
         write(b / "super/.git/modules/sub/more", "[diff \"t\"]\n\ttextconv = x\n");
         git(b / "super", {"config", "--file", ".git/modules/sub/config", "includeIf.gitdir:/nowhere/.path", "more"});
       },
       "super", "diff.t.textconv = x"},
      {"a nested submodule written by hand",
       [](const fs::path& b) { write(b / "super/.git/modules/sub/modules/a/b/config", "[filter \"f\"]\n\tclean = x\n"); },
       "super", "filter.f.clean = x"},
      {"a config that cannot be read",
       [](const fs::path& b) { fs::create_directories(b / "super/.git/modules/other/config"); },
       "super", "cannot be read"},
      {"the submodule's checkout itself",
       [](const fs::path& b) { git(b / "super", {"config", "--file", ".git/modules/sub/config", "gpg.program", "x"}); },
       "super/sub", "gpg.program = x"},
      {"a linked worktree's own config",
       [](const fs::path& b) {
         git(b / "super", {"worktree", "add", "-q", (b / "wt").string()});
         write(b / "super/.git/worktrees/wt/config.worktree", "[core]\n\tsshCommand = x\n");
       },
       "wt", "core.sshcommand = x"},
      {"the main repository's config from a linked worktree",
       [](const fs::path& b) {
         git(b / "super", {"worktree", "add", "-q", (b / "wt").string()});
         git(b / "super", {"config", "credential.helper", "x"});
       },
       "wt", "credential.helper = x"},
      {"a checkout with a .git folder of its own",
       [](const fs::path& b) {
         make_repo(b / "super/vendor");
         git(b / "super/vendor", {"config", "core.fsmonitor", "x"});
         git(b / "super", {"add", "vendor"});
       },
       "super", "core.fsmonitor = x ("},
      {"the same behind an entry with extended flags (index version 3)",
       [](const fs::path& b) {
         write(b / "super/later.txt", "");
         git(b / "super", {"add", "-N", "later.txt"});
         make_repo(b / "super/vendor");
         git(b / "super/vendor", {"config", "core.fsmonitor", "x"});
         git(b / "super", {"add", "vendor"});
       },
       "super", "core.fsmonitor = x ("},
      {"the same in an index of version 4",
       [](const fs::path& b) {
         make_repo(b / "super/vendor");
         git(b / "super/vendor", {"config", "core.fsmonitor", "x"});
         git(b / "super", {"add", "vendor"});
         git(b / "super", {"update-index", "--index-version", "4"});
       },
       "super", "core.fsmonitor = x ("},
      {"a .git file pointing elsewhere",
       [](const fs::path& b) {
         make_repo(b / "elsewhere");
         git(b / "elsewhere", {"config", "diff.external", "x"});
         fs::remove_all(b / "super/sub/.git");
         write(b / "super/sub/.git", "gitdir: " + (b / "elsewhere/.git").string() + "\n");
       },
       "super", "diff.external = x"},
  };
  // One superproject, copied for each case (its paths inside are relative).
  const fs::path clean = dir / "clean";
  make_super(clean);
  // As cloned, a submodule names nothing: its core.worktree points into the project.
  ASSERT_EQ(joined(git::program_settings(clean / "super")), "");
  ASSERT_EQ(joined(git::program_settings(clean / "super/sub")), "");
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path base = dir / ("case-" + std::to_string(i));
    fs::copy(clean, base, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.arm(base);
    const auto found = joined(git::program_settings(base / c.folder));
    EXPECT_NE(found.find(c.found), std::string::npos) << found;
  }
  // A submodule's worktree setting that leads out of the project counts.
  const fs::path base = dir / "worktree-out";
  fs::copy(clean, base, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  git(base / "super", {"config", "--file", ".git/modules/sub/config", "core.worktree", "/"});
  EXPECT_NE(joined(git::program_settings(base / "super")).find("core.worktree = /"), std::string::npos);
}

// --- through the server ----------------------------------------------------------------------

// Waits in its permission step until the call is aborted (or 30 s pass).
struct Deciding {
  std::atomic<bool> entered{false}, saw_abort{false};
};
class DecidingTool final : public tools::Tool {
 public:
  explicit DecidingTool(std::shared_ptr<Deciding> state) : state_(std::move(state)) {}
  std::string name() const override { return "deciding"; }
  std::string description() const override { return "Takes long to decide what it needs."; }
  json parameters() const override { return {{"type", "object"}}; }
  std::expected<std::vector<tools::PermissionNeed>, std::string> permissions(const json&,
                                                                            const tools::ToolContext& ctx) const override {
    state_->entered = true;
    for (auto until = Clock::now() + 30s; Clock::now() < until;) {
      if (ctx.is_aborted() && ctx.stop.stop_requested()) {
        state_->saw_abort = true;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::vector<tools::PermissionNeed>{};
  }
  std::expected<tools::ToolResult, std::string> execute(const json&, const tools::ToolContext&) const override {
    return tools::ToolResult{.title = "decided", .output = "decided"};
  }

 private:
  std::shared_ptr<Deciding> state_;
};

class Checked : public testing::LoopServerTest {
 protected:
  Checked() {
    provider.set_fallback([](const fake::RecordedRequest&) {
      return std::vector<fake::FakeAction>{fake::text("done"), fake::finish("stop")};
    });
    fs::create_directories(server.project());
    auto registry = tools::all_tools();
    registry.add(std::make_shared<DecidingTool>(deciding));
    server.app().dispose();  // reads the model configuration written above
    runner = std::make_unique<runner::SessionRunner>(server.app(), testing::quick_loop_options(), std::move(registry));
  }

  struct Turn {
    std::vector<json> events, asked;
    json state;  // the tool part's last state
    std::chrono::milliseconds running_to_asked{-1};
  };

  std::string query(const fs::path& folder) const { return "?directory=" + testing::url_encode(folder.string()); }
  std::string session_in(const fs::path& folder) {
    return server.send("POST", "/session" + query(folder)).json_body()["id"].get<std::string>();
  }

  // One model step calling `tool`, followed to the end of the turn; each permission request
  // is answered as `answer` says.
  Turn run(const std::string& session, const fs::path& folder, const std::string& tool, const json& args,
           const std::function<std::string(const json&)>& answer) {
    provider.script("main", {fake::tool_call(tool, args.dump(), 1, "call_1"), fake::finish("tool_calls")});
    Turn turn;
    EventReader reader(server.port());
    const json body = {{"parts", {{{"type", "text"}, {"text", "go"}}}}};
    EXPECT_EQ(server.send("POST", "/session/" + session + "/message" + query(folder), body.dump()).status, 200);
    std::optional<Clock::time_point> running;
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      auto event = reader.next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!event) break;
      if (event->comment || !event->data.is_object()) continue;
      const json payload = event->data["payload"];
      const json& p = payload["properties"];
      if (testing::event_session(p) != session) continue;
      turn.events.push_back(payload);
      if (payload["type"] == "message.part.updated" && p["part"]["type"] == "tool") {
        turn.state = p["part"]["state"];
        if (turn.state["status"] == "running" && !running) running = Clock::now();
      }
      if (payload["type"] == "permission.asked") {
        if (turn.asked.empty() && running)
          turn.running_to_asked = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *running);
        turn.asked.push_back(p);
        EXPECT_EQ(server.send("POST", "/session/" + session + "/permissions/" + p["id"].get<std::string>() + query(folder),
                              json{{"response", answer(p)}}.dump())
                      .status,
                  200);
      }
      if (payload["type"] == "session.idle") return turn;
    }
    ADD_FAILURE() << "the turn did not end";
    return turn;
  }

  std::shared_ptr<Deciding> deciding = std::make_shared<Deciding>();
};

std::string reject(const json&) { return "reject"; }

TEST_F(Checked, CommandsAskForWhatTheyReallyRead) {
  const auto session = session_in(server.project());
  // Through a link to the root, back out with `..`: the data folder is asked for, and refused.
  fs::create_directory_symlink("/", server.project() / "sys");
  const fs::path auth = server.paths().auth_file(), data = auth.parent_path();
  ASSERT_TRUE(fs::exists(auth));
  Turn turn = run(session, server.project(), "bash", {{"command", "cat sys/.." + auth.string()}}, reject);
  ASSERT_EQ(turn.asked.size(), 1u);
  EXPECT_EQ(turn.asked[0]["permission"], "external_directory");
  EXPECT_EQ(turn.asked[0]["patterns"], json::array({data.string() + "/*"}));
  EXPECT_EQ(turn.state["status"], "error");
  EXPECT_EQ(turn.state.dump().find("sk-fake"), std::string::npos);

  // A glob over the whole file system asks for the command as a whole, soon.
  const std::string huge = "ls /*/*/*/*/*/*/*/*";
  turn = run(session, server.project(), "bash", {{"command", huge}},
             [](const json& asked) { return asked["permission"] == "bash" ? "reject" : "once"; });
  ASSERT_FALSE(turn.asked.empty());
  EXPECT_LT(turn.running_to_asked, 5s);
  EXPECT_EQ(turn.asked.back()["permission"], "bash");
  EXPECT_EQ(turn.asked.back()["patterns"], json::array({huge}));
  EXPECT_EQ(turn.asked.back()["metadata"].value("outsideUnchecked", false), true);
  EXPECT_EQ(turn.state["status"], "error");

  // Arithmetic names no folder: with commands allowed, it runs without a question.
  ASSERT_EQ(server.send("PATCH", "/global/config", R"({"permission":{"bash":"allow"}})").status, 200);
  turn = run(session, server.project(), "bash", {{"command", "for i in 1 200; do d=$((i / 100)); echo $d; done"}}, reject);
  EXPECT_TRUE(turn.asked.empty()) << json(turn.asked).dump();
  EXPECT_EQ(turn.state["output"], "0\n2\n");
}

TEST_F(Checked, GitReadsAskWhenASubmoduleNamesAProgram) {
  testing::TempDir dir;
  make_super(dir.path());
  const fs::path super = dir / "super", marker = dir / "marker";
  git(super, {"config", "--file", ".git/modules/sub/config", "core.fsmonitor", "touch " + marker.string()});
  write(super / "sub/a.txt", "changed\n");
  const auto session = session_in(super);
  const Turn turn = run(session, super, "bash", {{"command", "git status"}}, reject);
  ASSERT_EQ(turn.asked.size(), 1u);
  EXPECT_EQ(turn.asked[0]["permission"], "bash");
  EXPECT_NE(turn.asked[0]["metadata"]["gitSettings"].dump().find("core.fsmonitor"), std::string::npos)
      << turn.asked[0].dump();
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Checked, AbortEndsTheTurnWhileAToolDecidesWhatItNeeds) {
  const auto session = session_in(server.project());
  provider.script("main", {fake::tool_call("deciding", "{}", 1, "call_1"), fake::finish("tool_calls")});
  EventReader reader(server.port());
  const json body = {{"parts", {{{"type", "text"}, {"text", "go"}}}}};
  ASSERT_EQ(server.send("POST", "/session/" + session + "/message" + query(server.project()), body.dump()).status, 200);
  for (auto until = Clock::now() + 30s; !deciding->entered && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(deciding->entered);
  const auto start = Clock::now();
  ASSERT_EQ(server.send("POST", "/session/" + session + "/abort" + query(server.project())).status, 200);
  ASSERT_TRUE(reader.next_of("session.idle", 30s));
  EXPECT_LT(Clock::now() - start, 10s);  // the tool alone would hold it 30 s
  EXPECT_TRUE(deciding->saw_abort);
}

}  // namespace
}  // namespace agentry
