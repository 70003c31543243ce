// Snapshots, turn diffs and the history operations (revert, unrevert, fork, summarize) through
// the server's routes, with the scripted chat service and real git.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "agentry/tools/acting_tools.h"
#include "fake_provider.h"
#include "runner/session_runner.h"
#include "snapshot/edit_journal.h"
#include "snapshot/snapshots.h"
#include "snapshot/tracker.h"
#include "support/loop_fixture.h"
#include "support/test_support.h"
#include "agentry/tools/tool.h"

namespace agentry {
namespace {

using namespace std::chrono_literals;
namespace fake = agentry::testing;
namespace fs = std::filesystem;
using testing::EventReader;

// Writes (or, with `delete`, removes) a file of the project. With `quiet` it skips the
// before-write notice, as a command that writes files on its own would; with `hold` it then
// waits until the run is stopped. With `files` ({path: text, or null to remove}) it changes
// many files at once, quietly.
class PutTool final : public tools::Tool {
 public:
  // Scripted replies reach this tool by calling "put", so the name here and the one given to
  // `fake::tool_call` must stay equal.
  std::string name() const override { return "put"; }
  std::string description() const override { return "Writes a file"; }
  json parameters() const override { return {{"type", "object"}}; }
  std::expected<tools::ToolResult, std::string> execute(const json& input, const tools::ToolContext& ctx) const override {
    // Without `files` the default is an empty object, so the loop runs zero times and the
    // single-file path below handles the call. Names are taken relative to the tool's directory.
    const json files = input.value("files", json::object());
    for (const auto& [name, content] : files.items()) {
      const fs::path path = ctx.directory / fs::path(name);
      // A JSON null marks a removal. It is tested before the text is read, because asking a null
      // for a string would throw.
      if (content.is_null()) {
        fs::remove(path);
        continue;
      }
      // Parent folders are made first, since an output stream does not create them and a write to
      // "dir3/f10.txt" in a fresh project would otherwise silently write nothing.
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary | std::ios::trunc) << content.get<std::string>();
    }
    // A bulk call ends here, so `file`, `quiet`, `delete` and `hold` have no effect next to
    // `files`, and the before-write notice is not given for any of its files.
    if (input.contains("files")) return tools::ToolResult{.title = "files", .output = "done"};
    const fs::path path = ctx.directory / input.value("file", "");
    // The notice has to come before the change below, while the old content is still on disk for a
    // listener to read. The context may carry no listener, hence the check of `before_write`
    // itself.
    if (!input.value("quiet", false) && ctx.before_write) ctx.before_write(path);
    if (input.value("delete", false)) {
      fs::remove(path);
    } else {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary | std::ios::trunc) << input.value("content", "");
    }
    // With `hold` the call stays open after its write, so a test can stop the run while the tool
    // is still working. It gives up after 6000 waits of 10 ms, about a minute, if nobody aborts.
    // Without `hold` the condition fails on the first check and there is no wait.
    for (int i = 0; input.value("hold", false) && i < 6000 && !ctx.is_aborted(); ++i) std::this_thread::sleep_for(10ms);
    return tools::ToolResult{.title = input.value("file", ""), .output = "done"};
  }
};

// Builds the argument text of one `PutTool` call. The JSON dump escapes newlines and control
// characters, so the file content survives the trip through the scripted model reply.
std::string put(const std::string& file, const std::string& content, bool quiet = false) {
  return json{{"file", file}, {"content", content}, {"quiet", quiet}}.dump();
}

// Tells a missing file from an empty one: nullopt when it cannot be opened, an empty string when
// it has no bytes. The optional compares directly with a text, so one check covers both existence
// and content. Binary mode keeps line ends as they are on disk.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fixture with a scripted model, a server and a runner working on one project folder. The
// constructor writes the provider's address into the config before disposing the app, so whatever
// is loaded afterwards finds the scripted model. Tests that change the config repeat that order
// and then call `start_runner` again.
class AgentHistory : public ::testing::Test {
 protected:
  AgentHistory() {
    testing::write_provider_config(server.paths(), provider.base_url());
    server.app().dispose();
    fs::create_directories(server.project());
    start_runner({});
  }

  void start_runner(snapshot::Options snapshots, bool acting = false) {
    // The old runner is destroyed before the new one is built. Plain assignment would construct
    // the new one first, and for a moment two runners would work on the same app.
    runner.reset();
    llm::LoopOptions options;
    // Titles are off so that the model requests a test counts are those of its turns and
    // summaries. The zero throttle keeps text updates from being held back.
    options.titles = false;
    options.text_throttle = 0ms;
    auto tools = tools::read_only_tools();
    tools.add(std::make_shared<PutTool>());
    // `acting` adds the real write and bash tools, for tests that depend on how those behave;
    // "put" and the read-only tools are there in both modes.
    if (acting) {
      tools.add(tools::make_write_tool());
      tools.add(tools::make_bash_tool());
    }
    runner = std::make_unique<runner::SessionRunner>(server.app(), options, std::move(tools), snapshots);
  }

  // The query that names the project folder for the routes used here. The path is URL-encoded,
  // since a temporary path may hold characters that mean something in a query.
  std::string q() const { return "?directory=" + testing::url_encode(server.project().string()); }
  std::string create_session() { return server.send("POST", "/session" + q()).json_body()["id"].get<std::string>(); }
  testing::HttpResult post(const std::string& session, const std::string& action, const json& body = json::object()) {
    return server.send("POST", "/session/" + session + "/" + action + q(), body.dump());
  }
  // Sends a prompt and waits until its run has ended; the user message's id.
  std::string turn(const std::string& session, const std::string& text) {
    // The POST answers with the user message before the run has finished, so the wait afterwards
    // is what makes files and history final for the caller.
    const auto reply = post(session, "message", {{"parts", {{{"type", "text"}, {"text", text}}}}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    wait_idle(session);
    return reply.json_body()["info"]["id"];
  }
  // The fixed pause of 50 times 10 ms is there because a session whose run has not begun could
  // already look idle, and the wait would then return before any work was done. After it the run
  // has up to 120 s to end.
  void wait_idle(const std::string& session) {
    for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(10ms);  // let the run start
    EXPECT_TRUE(runner->loop().wait_idle(session, 120s));
  }
  json messages(const std::string& session) { return server.get("/session/" + session + "/message" + q()).json_body(); }
  json session_record(const std::string& session) { return server.get("/session/" + session + q()).json_body(); }
  fs::path file(const std::string& rel) const { return server.project() / rel; }

  // Members are destroyed in reverse order: the runner goes first, then the server whose app it
  // was built on, and last the provider that both talk to. Reordering these declarations changes
  // that.
  fake::FakeProvider provider;
  testing::TestServer server;
  std::unique_ptr<runner::SessionRunner> runner;
};

TEST_F(AgentHistory, ATurnThatChangesTwoFilesAndCreatesOneGivesThreeDiffs) {
  server.root().write("project/a.txt", "1\n2\n3\n");
  server.root().write("project/b.txt", "x\ny\n");
  // c.txt is written without the before-write notice, as a shell command would: git sees it.
  provider.script("main", {fake::tool_call("put", put("a.txt", "1\ntwo\n3\nfour\n"), 1, "c1"),
                           fake::tool_call("put", put("b.txt", "x\n"), 1, "c2"),
                           fake::tool_call("put", put("sub/c.txt", "new\nfile\n", true), 1, "c3"),
                           fake::finish("tool_calls")});
  // Each script entry answers one model request, in order. The reply above ends with "tool_calls",
  // so the tools run and the model is asked again; this one ends with "stop" and closes the turn.
  provider.script("main", {fake::text("Done."), fake::finish("stop")});
  const auto session = create_session();
  // Opened before the turn starts, so the events checked at the end are not missed.
  EventReader reader(server.port());
  const auto user = turn(session, "Edit the files");

  const json history = messages(session);
  ASSERT_EQ(history[0]["info"]["id"], user);
  const json diffs = history[0]["info"]["summary"]["diffs"];
  // A turn's diffs are stored on its user message, not on the assistant messages that made the
  // changes. The check is fatal because the lookups below rely on the entries.
  ASSERT_EQ(diffs.size(), 3u) << history[0].dump();
  std::map<std::string, json> by_file;
  for (const auto& d : diffs) by_file[d["file"]] = d;
  struct Want {
    const char* file;
    int additions, deletions;
    const char* before;
    const char* after;
  };
  // A replaced line counts once on each side. In a.txt "2" becomes "two" and "four" is new, giving
  // 2 additions and 1 deletion; b.txt loses "y"; sub/c.txt did not exist, so its before is empty
  // and both of its lines are additions.
  for (const Want& w : {Want{"a.txt", 2, 1, "1\n2\n3\n", "1\ntwo\n3\nfour\n"}, Want{"b.txt", 0, 1, "x\ny\n", "x\n"},
                        Want{"sub/c.txt", 2, 0, "", "new\nfile\n"}}) {
    SCOPED_TRACE(w.file);
    ASSERT_TRUE(by_file.contains(w.file));
    EXPECT_EQ(by_file[w.file]["additions"], w.additions);
    EXPECT_EQ(by_file[w.file]["deletions"], w.deletions);
    EXPECT_EQ(by_file[w.file]["before"], w.before);
    EXPECT_EQ(by_file[w.file]["after"], w.after);
  }
  // Steps carry the states they started and ended at.
  bool start_state = false, finish_state = false;
  // The flags are or-ed over the parts of the first assistant message, so it is enough that one
  // start part and one finish part carry a snapshot, in any position.
  for (const auto& part : history[1]["parts"]) {
    start_state |= part["type"] == "step-start" && part.contains("snapshot");
    finish_state |= part["type"] == "step-finish" && part.contains("snapshot");
  }
  EXPECT_TRUE(start_state && finish_state) << history[1].dump();

  const json session_diff = server.get("/session/" + session + "/diff" + q()).json_body();
  EXPECT_EQ(session_diff.size(), 3u) << session_diff.dump();
  const json summary = session_record(session)["summary"];
  // Sums over the three files: 2 + 0 + 2 additions and 1 + 1 + 0 deletions.
  EXPECT_EQ(summary, (json{{"additions", 4}, {"deletions", 2}, {"files", 3}}));
  // The session's diff is announced after its summary and before it goes idle.
  std::vector<std::string> order;
  // The loop normally ends at session.idle. Three seconds without an event also end it, and the
  // order check below then fails instead of the test hanging.
  while (auto e = reader.next(3s)) {
    if (e->comment) continue;
    const std::string type = e->data["payload"]["type"];
    if (type == "session.diff") {
      EXPECT_EQ(e->data["payload"]["properties"]["diff"].size(), 3u);
    }
    // Other updates of the session may be announced during a turn, so an update counts only when
    // its record carries the summary.
    if (type == "session.diff" || type == "session.idle" ||
        (type == "session.updated" && e->data["payload"]["properties"]["info"].contains("summary")))
      order.push_back(type);
    if (type == "session.idle") break;
  }
  // An exact comparison: a second summary update or a second diff before idle would fail it as
  // much as a wrong order.
  EXPECT_EQ(order, (std::vector<std::string>{"session.updated", "session.diff", "session.idle"}));
  // Nothing of the snapshots lands in the project.
  EXPECT_FALSE(fs::exists(file(".git")));
}

// One call changes a few hundred files of every kind: each file's counts and texts, the
// session's totals and its diff must come out as for a single file.
TEST_F(AgentHistory, ATurnThatChangesHundredsOfFilesGetsEveryFileRight) {
  struct Want {
    int additions = 0, deletions = 0;
    std::string before, after;
  };
  std::map<std::string, Want> want;
  json files = json::object();
  const auto lines = [](const std::string& tag, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += tag + " line " + std::to_string(i) + "\n";
    return text;
  };
  // The kind follows i % 6, so there are 50 files of each kind, and the folder follows i % 7. As 6
  // and 7 share no factor, every folder gets every kind. For example i = 8 is dir1/f8.txt, kind 2:
  // ten lines that are removed.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "dir" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
    const std::string old = lines("f" + std::to_string(i), 10);
    switch (i % 6) {
      case 0:  // lines added at the end
        server.root().write("project/" + name, old);
        // In this branch i is a multiple of 6, so i % 4 is 0 or 2 and the file gains 1 or 3 lines:
        // f0 gains one, f6 gains three.
        files[name] = old + lines("more", i % 4 + 1);
        want[name] = {i % 4 + 1, 0, old, files[name]};
        break;
      case 1:  // one line replaced
        server.root().write("project/" + name, old);
        // Cuts the text after its first newline and puts "first" in front, so exactly one line is
        // removed and one added while the other nine stay.
        files[name] = "first\n" + old.substr(old.find('\n') + 1);
        want[name] = {1, 1, old, files[name]};
        break;
      case 2:  // removed
        server.root().write("project/" + name, old);
        // Becomes a JSON null, which `PutTool` takes as a removal. The diff must then show the ten
        // old lines as deletions and an empty after.
        files[name] = nullptr;
        want[name] = {0, 10, old, ""};
        break;
      case 3:  // created, the same text as another new file
        // All 50 created files have the same text, which git stores as a single object. Each path
        // must still get its own entry with three additions.
        files[name] = lines("shared", 3);
        want[name] = {3, 0, "", files[name]};
        break;
      case 4:  // binary: counted as nothing, no texts
        // The explicit length 5 is needed: built from the bare literal, the string would end at
        // the leading zero byte and be empty. That zero byte is also what makes git treat the
        // content as binary.
        server.root().write("project/" + name, std::string("\0\1old", 5));
        files[name] = std::string("\0\2new", 5);
        want[name] = {0, 0, "", ""};
        break;
      case 5:  // unchanged: no diff
        // Entered in neither `files` nor `want`, so a diff entry for such a file shows up as a
        // wrong total count below.
        server.root().write("project/" + name, old);
        break;
    }
  }
  // Over the size kept of a side: counted, texts left out.
  const std::string big = lines("big", 30'000);
  server.root().write("project/big.txt", big);
  files["big.txt"] = big + "one more\n";
  want["big.txt"] = {1, 0, "", ""};
  // Names git would quote, and an after that is another file's before.
  for (const std::string name : {"with space é.txt", "line\nbreak.txt", "-dash.txt"}) {
    server.root().write("project/" + name, "same\n");
    files[name] = lines("f1", 10);
    want[name] = {10, 1, "same\n", files[name]};
  }
  provider.script("main", {fake::tool_call("put", json{{"files", files}}.dump(), 1, "c1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("Done."), fake::finish("stop")});
  const auto session = create_session();
  turn(session, "Change them all");

  const json history = messages(session);
  std::map<std::string, json> by_file;
  for (const auto& d : history[0]["info"]["summary"]["diffs"]) by_file[d["file"]] = d;
  // `want` holds 254 entries: 250 numbered files, big.txt and the three odd names. The loop below
  // looks up only expected names, so this count is what catches an entry too many.
  EXPECT_EQ(by_file.size(), want.size());
  int additions = 0, deletions = 0;
  for (const auto& [name, w] : want) {
    SCOPED_TRACE(name);
    // The totals are summed from the expected values, not from the answer, so the session's
    // summary is checked independently of the diffs it came with.
    additions += w.additions;
    deletions += w.deletions;
    ASSERT_TRUE(by_file.contains(name));
    const json& d = by_file[name];
    EXPECT_EQ(d["additions"], w.additions);
    EXPECT_EQ(d["deletions"], w.deletions);
    EXPECT_EQ(d["before"], w.before);
    EXPECT_EQ(d["after"], w.after);
  }
  // The sums come to 331 additions (100 appended, 50 replaced, 150 created, 1 in big.txt, 30 in
  // the odd names) and 553 deletions (50 replaced, 500 removed, 3 in the odd names). Binary files
  // add nothing to the counts but are still included in `files`.
  EXPECT_EQ(session_record(session)["summary"],
            (json{{"additions", additions}, {"deletions", deletions}, {"files", want.size()}}));
  // With one turn, the session's diff and the turn's diffs must be the same JSON, order of files
  // included.
  EXPECT_EQ(server.get("/session/" + session + "/diff" + q()).json_body(), history[0]["info"]["summary"]["diffs"]);
}

// Two turns: the first writes a.txt "v1"; the second writes "v2" and creates n.txt.
struct RevertCase {
  const char* name;
  std::vector<std::string> steps;  // "undo:<turn>", "unrevert", "prompt"
  // The text of a.txt once the last step is done; nullopt would mean that the file is gone.
  std::optional<std::string> a;
  bool n_exists;
  // An index into the turns, 0 or 1. Without a value the session record must have no revert entry
  // at all.
  std::optional<int> revert_turn;  // the turn whose user message is the revert point
  // The number of messages the route returns after the steps. Undone messages still count until a
  // new prompt removes them.
  size_t messages;
};

// googletest finds this by its name and prints the case's name in failures instead of the raw
// bytes of the struct.
void PrintTo(const RevertCase& c, std::ostream* os) { *os << c.name; }

class AgentHistoryRevert : public AgentHistory, public ::testing::WithParamInterface<RevertCase> {};

TEST_P(AgentHistoryRevert, FilesOnDiskFollowTheSequence) {
  const auto& c = GetParam();
  server.root().write("project/a.txt", "v0\n");
  provider.script("main", {fake::tool_call("put", put("a.txt", "v1\n"), 1, "c1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("one"), fake::finish("stop")});
  provider.script("main", {fake::tool_call("put", put("a.txt", "v2\n"), 1, "c2"),
                           fake::tool_call("put", put("n.txt", "new\n", true), 1, "c3"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("two"), fake::finish("stop")});
  // Answers the "again" prompt, so it is used by the one sequence that has a "prompt" step and
  // stays unused in the others.
  provider.script("main", {fake::text("three"), fake::finish("stop")});
  const auto session = create_session();
  // Elements of a braced list are evaluated left to right, so the first turn has ended before the
  // second begins. Each turn leaves three messages: the prompt, the reply with the tool call and
  // the closing text.
  const std::vector<std::string> users = {turn(session, "first"), turn(session, "second")};
  ASSERT_EQ(read_file(file("a.txt")), "v2\n");

  // Opened after both turns, so the removals counted at the end belong to the steps.
  EventReader reader(server.port());
  for (const auto& step : c.steps) {
    testing::HttpResult r;
    // The digit after "undo:" picks the turn, so "undo:0" reverts to the first prompt. A step that
    // is neither an undo nor "unrevert" falls through to the last branch and is sent as a prompt.
    if (step.starts_with("undo:")) r = post(session, "revert", {{"messageID", users[std::stoi(step.substr(5))]}});
    else if (step == "unrevert") r = post(session, "unrevert");
    else r = post(session, "message", {{"parts", {{{"type", "text"}, {"text", "again"}}}}});
    ASSERT_EQ(r.status, 200) << step << ": " << r.body;
    // Only a prompt starts a run; the other steps are checked as soon as their request has been
    // answered.
    if (step == "prompt") wait_idle(session);
  }
  EXPECT_EQ(read_file(file("a.txt")), c.a);
  EXPECT_EQ(fs::exists(file("n.txt")), c.n_exists);
  const json info = session_record(session);
  if (c.revert_turn) {
    EXPECT_EQ(info["revert"]["messageID"], users[*c.revert_turn]) << info.dump();
  } else {
    EXPECT_FALSE(info.contains("revert")) << info.dump();
  }
  const json history = messages(session);
  EXPECT_EQ(history.size(), c.messages);

  // Messages are removed for good only by the prompt after a revert.
  int removed = 0;
  // Counts removal events until 300 ms pass without any event.
  while (auto e = reader.next(300ms))
    if (!e->comment && e->data["payload"]["type"] == "message.removed") ++removed;
  const bool prompted = std::find(c.steps.begin(), c.steps.end(), "prompt") != c.steps.end();
  // Holds in both directions: a prompt after an undo must remove messages, and the sequences
  // without a prompt must remove none, however often they undo and redo.
  EXPECT_EQ(removed > 0, prompted && c.steps.front().starts_with("undo"));
}

// With turns counted from 0, "undo:1" takes back the second turn and leaves "v1", and "undo:0"
// goes on to "v0". A later "undo:1" moves the revert point forward again, which redoes the first
// turn only. After "undo:1" and a prompt, three messages of the first turn remain and the new
// prompt and its answer make five.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AgentHistoryRevert,
    ::testing::Values(RevertCase{"Undo", {"undo:1"}, "v1\n", false, 1, 6},
                      RevertCase{"UndoTwice", {"undo:1", "undo:0"}, "v0\n", false, 0, 6},
                      RevertCase{"UndoTwiceRedoOnce", {"undo:1", "undo:0", "undo:1"}, "v1\n", false, 1, 6},
                      RevertCase{"UndoRedo", {"undo:1", "unrevert"}, "v2\n", true, std::nullopt, 6},
                      RevertCase{"UndoTwiceRedoAll", {"undo:1", "undo:0", "unrevert"}, "v2\n", true, std::nullopt, 6},
                      RevertCase{"UndoNewPrompt", {"undo:1", "prompt"}, "v1\n", false, std::nullopt, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A file the user changes by hand: its new content, or nothing to delete it.
struct HandEdit {
  const char* file;
  std::optional<std::string> content;
};

// One agent turn writes a.txt, creates n.txt as a command would and deletes old.txt; the user
// changes files by hand before the undo and while it is undone. A file the user touched holds
// the user's content from then on, whatever undo and redo do.
struct HandCase {
  const char* name;
  // The first list is applied between the turn and the undo, the second between the undo and the
  // redo.
  std::vector<HandEdit> before_undo, while_undone;
  std::vector<std::string> kept;  // files the undo reports it left alone
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class AgentHistoryHandEdits : public AgentHistory, public ::testing::WithParamInterface<HandCase> {};

// The agent's three changes cover a rewrite and a deletion that are announced and a creation that
// is not, and keep.txt stands for a file it left alone. The base tables give the result with no
// hand edits; the edits of a case are laid over them.
TEST_P(AgentHistoryHandEdits, UndoAndRedoTouchOnlyWhatTheAgentLeft) {
  const auto& c = GetParam();
  server.root().write("project/a.txt", "v0\n");
  server.root().write("project/keep.txt", "mine\n");
  server.root().write("project/old.txt", "old\n");
  provider.script("main", {fake::tool_call("put", put("a.txt", "v1\n"), 1, "c1"),
                           fake::tool_call("put", put("n.txt", "new\n", true), 1, "c2"),
                           fake::tool_call("put", json{{"file", "old.txt"}, {"delete", true}}.dump(), 1, "c3"),
                           fake::finish("tool_calls")});
  provider.script("main", {fake::text("done"), fake::finish("stop")});
  const auto session = create_session();
  const auto user = turn(session, "change things");

  // The user's last word on each touched file, with nullopt for a deletion. It is kept across both
  // rounds of edits, so what was changed before the undo is still expected after the redo.
  std::map<std::string, std::optional<std::string>> by_hand;
  const auto apply = [&](const std::vector<HandEdit>& edits) {
    for (const auto& e : edits) {
      if (e.content) std::ofstream(file(e.file), std::ios::binary | std::ios::trunc) << *e.content;
      else fs::remove(file(e.file));
      by_hand[e.file] = e.content;
    }
  };
  // `want` is taken by value so that hand edits can override it for this check alone. In
  // EditsTheAgentsFile the entry for a.txt becomes "hand\n" both in the undone table, which says
  // "v0\n", and in the redone one, which says "v1\n".
  const auto expect_files = [&](const char* phase, std::map<std::string, std::optional<std::string>> want) {
    for (const auto& [f, content] : by_hand) want[f] = content;
    for (const auto& [f, content] : want) EXPECT_EQ(read_file(file(f)), content) << phase << ": " << f;
  };

  apply(c.before_undo);
  const auto undone = post(session, "revert", {{"messageID", user}});
  ASSERT_EQ(undone.status, 200) << undone.body;
  // mine.md is listed as absent, so the base case also proves that the undo does not create it;
  // the cases where the user writes it override the entry.
  expect_files("undone", {{"a.txt", "v0\n"}, {"n.txt", std::nullopt}, {"old.txt", "old\n"}, {"keep.txt", "mine\n"},
                          {"mine.md", std::nullopt}});
  const json revert = undone.json_body()["revert"];
  std::vector<std::string> kept;
  // The `kept` key may be missing when nothing was left alone, so an empty array stands in for it.
  for (const auto& k : revert.value("kept", json::array())) {
    kept.push_back(k.value("file", ""));
    EXPECT_FALSE(k.value("reason", "").empty()) << k.dump();
  }
  EXPECT_EQ(kept, c.kept) << revert.dump();
  // The answer of the undo and the stored session must agree, since a client that loads the
  // session later sees only the stored record.
  EXPECT_EQ(session_record(session)["revert"], revert);

  apply(c.while_undone);
  const auto redone = post(session, "unrevert");
  ASSERT_EQ(redone.status, 200) << redone.body;
  // The redo puts back the agent's results, including its deletion of old.txt, except where the
  // user has touched a file in either round.
  expect_files("redone", {{"a.txt", "v1\n"}, {"n.txt", "new\n"}, {"old.txt", std::nullopt}, {"keep.txt", "mine\n"},
                          {"mine.md", std::nullopt}});
  EXPECT_FALSE(session_record(session).contains("revert"));
}

// A file is reported as kept only when the agent and the user both changed it before the undo.
// Edits to keep.txt or mine.md conflict with nothing, and edits made while undone come after the
// report, so these cases expect an empty list.
INSTANTIATE_TEST_SUITE_P(
    UserChanges, AgentHistoryHandEdits,
    ::testing::Values(HandCase{"NoneAtAll", {}, {}, {}},
                      HandCase{"CreatesAFile", {{"mine.md", "hand\n"}}, {}, {}},
                      HandCase{"EditsAnotherFile", {{"keep.txt", "hand\n"}}, {}, {}},
                      HandCase{"DeletesAnotherFile", {{"keep.txt", std::nullopt}}, {}, {}},
                      HandCase{"EditsTheAgentsFile", {{"a.txt", "hand\n"}}, {}, {"a.txt"}},
                      HandCase{"DeletesTheAgentsFile", {{"a.txt", std::nullopt}}, {}, {"a.txt"}},
                      HandCase{"EditsTheCommandsFile", {{"n.txt", "hand\n"}}, {}, {"n.txt"}},
                      HandCase{"RecreatesTheFileTheAgentDeleted", {{"old.txt", "hand\n"}}, {}, {"old.txt"}},
                      HandCase{"WhileUndoneCreatesAFile", {}, {{"mine.md", "hand\n"}}, {}},
                      HandCase{"WhileUndoneRecreatesAnUndoneFile", {}, {{"n.txt", "hand\n"}}, {}},
                      HandCase{"WhileUndoneEditsARestoredFile", {}, {{"a.txt", "hand\n"}}, {}},
                      HandCase{"WhileUndoneDeletesARestoredFile", {}, {{"old.txt", std::nullopt}}, {}},
                      HandCase{"BeforeAndWhileUndone", {{"keep.txt", "hand\n"}, {"a.txt", "hand\n"}},
                               {{"n.txt", "again\n"}, {"mine.md", "hand\n"}}, {"a.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Stepping from one undo to the next brings back only what the first undo restored and nobody
// changed since.
TEST_F(AgentHistory, StepsBetweenUndosLeaveTheUsersEditsAlone) {
  server.root().write("project/a.txt", "v0\n");
  server.root().write("project/b.txt", "b0\n");
  provider.script("main", {fake::tool_call("put", put("a.txt", "v1\n"), 1, "c1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("one"), fake::finish("stop")});
  provider.script("main", {fake::tool_call("put", put("b.txt", "b1\n"), 1, "c2"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("two"), fake::finish("stop")});
  const auto session = create_session();
  const auto first = turn(session, "first");
  const auto second = turn(session, "second");

  // Goes straight back to the first prompt, which undoes both turns at once.
  ASSERT_EQ(post(session, "revert", {{"messageID", first}}).status, 200);
  EXPECT_EQ(read_file(file("a.txt")), "v0\n");
  EXPECT_EQ(read_file(file("b.txt")), "b0\n");
  std::ofstream(file("a.txt"), std::ios::binary | std::ios::trunc) << "hand\n";
  // Redo one turn: b.txt stays undone, a.txt would come back but the user has rewritten it.
  const auto step = post(session, "revert", {{"messageID", second}});
  ASSERT_EQ(step.status, 200) << step.body;
  EXPECT_EQ(read_file(file("a.txt")), "hand\n");
  EXPECT_EQ(read_file(file("b.txt")), "b0\n");
  const json kept = step.json_body()["revert"]["kept"];
  ASSERT_EQ(kept.size(), 1u) << kept.dump();
  EXPECT_EQ(kept[0]["file"], "a.txt");
}

// A turn that ends early still bounds what an undo restores: files the user made by hand after
// it stay, whether the run was stopped while a tool ran or the model failed after a tool step.
TEST_F(AgentHistory, AnUndoOfATurnThatEndedEarlyLeavesLaterHandWorkAlone) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped while a tool ran" : "the model failed");
    // Both rounds share one project, so the files are reset and mine.md is removed. Otherwise the
    // second round would start with the first round's hand edits.
    server.root().write("project/a.txt", "v0\n");
    server.root().write("project/keep.txt", "mine\n");
    fs::remove(file("mine.md"));
    if (stopped) {
      // `hold` keeps the tool call open after its write, which leaves time to abort while the
      // change is already on disk.
      provider.script("main", {fake::tool_call("put", json{{"file", "a.txt"}, {"content", "v1\n"}, {"hold", true}}.dump(), 1, "c1"),
                               fake::finish("tool_calls")});
    } else {
      provider.script("main", {fake::tool_call("put", put("a.txt", "v1\n"), 1, "c1"), fake::finish("tool_calls")});
      // Answers the second model request, the one sent after the tool has finished, so the turn
      // fails with a.txt already changed.
      provider.script("main", {fake::http_error(400, R"({"error":{"message":"bad request"}})")});
    }
    const auto session = create_session();
    // Posts directly rather than through `turn`, which would wait for the run to end and leave no
    // chance to abort the held tool.
    const auto reply = post(session, "message", {{"parts", {{{"type", "text"}, {"text", "change a.txt"}}}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    if (stopped) {
      // Polls for up to 30 s (3000 times 10 ms) until the write is visible. An abort sent earlier
      // could stop the run before there was a change to undo.
      for (int i = 0; i < 3000 && read_file(file("a.txt")) != "v1\n"; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_EQ(read_file(file("a.txt")), "v1\n") << "the tool's write";
      ASSERT_EQ(post(session, "abort").status, 200);
    }
    wait_idle(session);
    // Neither way of ending early takes the agent's write back by itself; that is left to the
    // undo.
    ASSERT_EQ(read_file(file("a.txt")), "v1\n");

    std::ofstream(file("mine.md")) << "my notes\n";
    std::ofstream(file("keep.txt"), std::ios::trunc) << "edited by hand\n";
    const auto undone = post(session, "revert", {{"messageID", reply.json_body()["info"]["id"]}});
    ASSERT_EQ(undone.status, 200) << undone.body;
    EXPECT_EQ(read_file(file("a.txt")), "v0\n");
    EXPECT_EQ(read_file(file("mine.md")), "my notes\n");
    EXPECT_EQ(read_file(file("keep.txt")), "edited by hand\n");
    // The user did not touch the one file the agent changed, so there is no conflict and the key
    // is absent, not an empty list.
    EXPECT_FALSE(undone.json_body()["revert"].contains("kept")) << undone.body;
  }
}

// In a folder too big for snapshots only tool edits are journaled: an undo puts those back,
// keeps a journaled file the user rewrote since, and names the command whose changes it cannot
// undo instead of claiming a full undo.
TEST_F(AgentHistory, AnUndoInABigFolderNamesWhatItCouldNotUndo) {
  json config = json::parse(read_file(server.paths().config_file()).value());
  // Both permissions are granted up front so that the write and bash calls run without waiting for
  // an answer that nobody here would give.
  config["permission"] = {{"edit", "allow"}, {"bash", "allow"}};
  std::ofstream(server.paths().config_file()) << config.dump();
  server.app().dispose();
  // The limit of 3 is below the four files written next, which puts the project over it before the
  // turn starts.
  start_runner({.max_files = 3}, true);
  for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"}) server.root().write(std::string("project/") + f, "old\n");
  // The doubled backslash leaves \n for the shell's printf to turn into a newline. The command
  // creates one file and changes an existing one, and neither write is announced by a tool.
  const std::string command = "printf 'made\\n' > made.txt && printf 'changed\\n' > b.txt";
  provider.script("main", {fake::tool_call("write", json{{"filePath", "a.txt"}, {"content", "new\n"}}.dump(), 1, "c1"),
                           fake::tool_call("write", json{{"filePath", "c.txt"}, {"content", "new\n"}}.dump(), 1, "c2"),
                           fake::tool_call("bash", json{{"command", command}, {"description", "Make"}}.dump(), 1, "c3"),
                           fake::finish("tool_calls")});
  provider.script("main", {fake::text("ok"), fake::finish("stop")});
  const auto session = create_session();
  const auto user = turn(session, "edit");
  ASSERT_EQ(read_file(file("made.txt")), "made\n") << messages(session).dump();
  // This edit makes c.txt a conflict: the journal knows the agent's "new\n", but the disk no
  // longer holds it.
  std::ofstream(file("c.txt"), std::ios::binary | std::ios::trunc) << "hand\n";

  const auto undone = post(session, "revert", {{"messageID", user}});
  ASSERT_EQ(undone.status, 200) << undone.body;
  // Of the four results only a.txt is put back. c.txt keeps the user's text, and b.txt and
  // made.txt stay as the command left them because the journal has no earlier state for them.
  EXPECT_EQ(read_file(file("a.txt")), "old\n");
  EXPECT_EQ(read_file(file("c.txt")), "hand\n");
  EXPECT_EQ(read_file(file("b.txt")), "changed\n");
  EXPECT_EQ(read_file(file("made.txt")), "made\n");
  const json kept = undone.json_body()["revert"]["kept"];
  // A conflict is reported with its file; a command is reported without one, since the files it
  // changed are not known, and its text appears in the reason so the user can tell which command
  // is meant.
  ASSERT_EQ(kept.size(), 2u) << kept.dump();
  EXPECT_EQ(kept[0]["file"], "c.txt");
  EXPECT_FALSE(kept[1].contains("file"));
  EXPECT_NE(kept[1]["reason"].get<std::string>().find(command), std::string::npos) << kept.dump();
  EXPECT_EQ(session_record(session)["revert"]["kept"], kept);

  // The redo restores the agent's a.txt, while c.txt, skipped by the undo, is skipped here too.
  ASSERT_EQ(post(session, "unrevert").status, 200);
  EXPECT_EQ(read_file(file("a.txt")), "new\n");
  EXPECT_EQ(read_file(file("c.txt")), "hand\n");
}

// Files the agent's tools wrote where the snapshots do not reach are named, not silently left.
TEST_F(AgentHistory, AnUndoNamesToolWritesTheSnapshotsDoNotCover) {
  json config = json::parse(read_file(server.paths().config_file()).value());
  // The external_directory permission lets the write tool reach a path outside the project, which
  // the third call needs.
  config["permission"] = {{"edit", "allow"}, {"external_directory", "allow"}};
  std::ofstream(server.paths().config_file()) << config.dump();
  server.app().dispose();
  start_runner({}, true);
  // Written before the turn, so secret.env is ignored by the time the agent creates it.
  server.root().write("project/.gitignore", "secret.env\n");
  server.root().write("project/a.txt", "v0\n");
  // A sibling of the project folder, passed as an absolute path. The same string is the key under
  // which the undo must report it.
  const std::string outside = (server.root() / "outside.txt").string();
  const auto write = [](const std::string& path, const char* content) {
    return json{{"filePath", path}, {"content", content}}.dump();
  };
  provider.script("main", {fake::tool_call("write", write("a.txt", "v1\n"), 1, "c1"),
                           fake::tool_call("write", write("secret.env", "KEY=agent\n"), 1, "c2"),
                           fake::tool_call("write", write(outside, "elsewhere\n"), 1, "c3"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("ok"), fake::finish("stop")});
  const auto session = create_session();
  const auto user = turn(session, "write");
  ASSERT_EQ(read_file(outside), "elsewhere\n") << messages(session).dump();

  const auto undone = post(session, "revert", {{"messageID", user}});
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(read_file(file("a.txt")), "v0\n");
  EXPECT_EQ(read_file(file("secret.env")), "KEY=agent\n");
  // Collected by file name, so the check does not depend on the order in which the two files are
  // reported.
  std::map<std::string, std::string> kept;
  const json record = undone.json_body()["revert"];
  for (const auto& k : record.value("kept", json::array())) kept[k.value("file", "")] = k.value("reason", "");
  // The size is checked before the lookups below, because indexing the map adds an empty reason
  // for a missing file. Such a reason then fails the search for its word with a readable message.
  EXPECT_EQ(kept.size(), 2u) << undone.body;
  EXPECT_NE(kept["secret.env"].find("ignore"), std::string::npos) << undone.body;
  EXPECT_NE(kept[outside].find("outside"), std::string::npos) << undone.body;
}

TEST_F(AgentHistory, RevertWhileBusyIsAConflict) {
  // The reply has no finish, so the run stays busy until the test aborts it.
  provider.script("main", {fake::text("working"), fake::stall()});
  const auto session = create_session();
  EventReader reader(server.port());
  const auto reply = post(session, "message", {{"parts", {{{"type", "text"}, {"text", "go"}}}}});
  ASSERT_EQ(reply.status, 200);
  ASSERT_TRUE(reader.next_of("message.part.updated"));
  const std::string user = reply.json_body()["info"]["id"];
  for (const char* action : {"revert", "unrevert", "summarize"}) {
    // One body serves the three actions: it has the message id for revert and the provider and
    // model for summarize. A 409 therefore comes from the busy session and not from a missing
    // field.
    const json body = {{"messageID", user}, {"providerID", "fake"}, {"modelID", "fake-model"}};
    const auto r = post(session, action, body);
    EXPECT_EQ(r.status, 409) << action << ": " << r.body;
  }
  // The run has to be stopped here, or the wait that follows would last until its limit.
  EXPECT_EQ(post(session, "abort").status, 200);
  wait_idle(session);
  EXPECT_FALSE(session_record(session).contains("revert"));
}

TEST_F(AgentHistory, BadHistoryRequestsGetClearErrors) {
  provider.script("main", {fake::text("hi"), fake::finish("stop")});
  provider.script("main", {fake::text("hi"), fake::finish("stop")});
  const auto session = create_session();
  const auto other = create_session();
  turn(session, "one");
  // A real message id, but of another session. It must be refused like an unknown one, so revert
  // and fork have to look it up within the session named in the path.
  const auto foreign = turn(other, "two");
  struct Case {
    std::string action;
    json body;
    int status;
  };
  // An id that cannot be found in the session gives 404; a field that is missing, has the wrong
  // type or names an unknown model gives 400. Revert needs a message id, while fork accepts an
  // empty body, as the fork test shows.
  for (const Case& c : {Case{"revert", {{"messageID", "msg_doesnotexist"}}, 404},
                        Case{"revert", {{"messageID", foreign}}, 404},
                        Case{"revert", json::object(), 400},
                        Case{"revert", {{"messageID", 7}}, 400},
                        Case{"fork", {{"messageID", "msg_doesnotexist"}}, 404},
                        Case{"fork", {{"messageID", foreign}}, 404},
                        Case{"summarize", json::object(), 400},
                        Case{"summarize", {{"providerID", "fake"}, {"modelID", "nope"}}, 400}}) {
    const auto r = post(session, c.action, c.body);
    EXPECT_EQ(r.status, c.status) << c.action << " " << c.body.dump() << ": " << r.body;
    EXPECT_TRUE(r.json_body()["data"]["message"].is_string()) << r.body;
  }
  // The message exists but the session does not, so the 404 is about the session.
  EXPECT_EQ(post("ses_missing", "revert", {{"messageID", foreign}}).status, 404);
  // A refused request must leave no trace: no revert entry here, and the other session still has
  // its prompt and answer.
  EXPECT_FALSE(session_record(session).contains("revert"));
  EXPECT_EQ(messages(other).size(), 2u);
}

TEST_F(AgentHistory, ForkCopiesTheMessagesBeforeThePointUnderNewIds) {
  provider.script("main", {fake::text("first answer"), fake::finish("stop")});
  provider.script("main", {fake::text("second answer"), fake::finish("stop")});
  const auto session = create_session();
  const auto u1 = turn(session, "first");
  const auto u2 = turn(session, "second");
  // Taken before any fork, to show later that forking changes nothing in the source.
  const json source_before = messages(session);

  EventReader reader(server.port());
  // The point itself is left out: forking at the second prompt copies the first prompt and its
  // answer.
  const auto r = post(session, "fork", {{"messageID", u2}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json fork = r.json_body();
  EXPECT_NE(fork["id"], session);
  EXPECT_FALSE(fork.contains("parentID"));
  EXPECT_EQ(fork["title"], session_record(session)["title"].get<std::string>() + " (fork #1)");
  const auto created = reader.next_of("session.created");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->data["payload"]["properties"]["info"]["id"], fork["id"]);

  const json copied = messages(fork["id"]);
  ASSERT_EQ(copied.size(), 2u) << copied.dump();
  EXPECT_NE(copied[0]["info"]["id"], u1);
  EXPECT_EQ(copied[0]["info"]["sessionID"], fork["id"]);
  // References inside the copy are rewritten along with the ids: the answer points at the copied
  // prompt, and the parts below point at the copied message, not at the source's.
  EXPECT_EQ(copied[1]["info"]["parentID"], copied[0]["info"]["id"]);
  // The new ids must sort as text in the order of the conversation, as the copied prompt comes
  // before its answer.
  EXPECT_LT(copied[0]["info"]["id"].get<std::string>(), copied[1]["info"]["id"].get<std::string>());
  for (const auto& m : copied)
    for (const auto& p : m["parts"]) EXPECT_EQ(p["messageID"], m["info"]["id"]);
  EXPECT_EQ(copied[1]["parts"].back()["type"], source_before[1]["parts"].back()["type"]);
  EXPECT_EQ(messages(session), source_before);  // the source is untouched

  // Without a message the whole history is copied; the number goes up.
  const auto all = post(session, "fork");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(messages(all.json_body()["id"]).size(), 4u);
  EXPECT_TRUE(all.json_body()["title"].get<std::string>().ends_with(" (fork #2)"));

  // Messages an undo hides stay behind.
  ASSERT_EQ(post(session, "revert", {{"messageID", u2}}).status, 200);
  // The revert point is at the second prompt, so a fork without a message copies just the two
  // messages before it. The undo belongs to the source and is not carried over.
  const auto after_undo = post(session, "fork");
  ASSERT_EQ(after_undo.status, 200);
  EXPECT_EQ(messages(after_undo.json_body()["id"]).size(), 2u);
  EXPECT_FALSE(after_undo.json_body().contains("revert"));
}

TEST_F(AgentHistory, SummarizeMakesTheNextRequestStartFromTheSummary) {
  provider.script("main", {fake::text("The answer is 42."), fake::finish("stop")});
  // The second reply answers the summarize request, which takes its turn in the same script queue
  // as ordinary prompts.
  provider.script("main", {fake::text("Goals: find the answer. State: it is 42."), fake::finish("stop")});
  provider.script("main", {fake::text("Yes."), fake::finish("stop")});
  const auto session = create_session();
  turn(session, "What is the answer?");
  EventReader reader(server.port());
  const auto r = post(session, "summarize", {{"providerID", "fake"}, {"modelID", "fake-model"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json_body(), true);
  EXPECT_TRUE(reader.next_of("session.compacted"));

  const json history = messages(session);
  // The turn left two messages and the summary adds two: a user message holding the compaction
  // part, and the answer marked as a summary.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[2]["info"]["role"], "user");
  EXPECT_EQ(history[2]["info"]["agent"], "compaction");
  EXPECT_EQ(history[2]["parts"][0]["type"], "compaction");
  // False because the summary was requested; the test of the context limit expects true.
  EXPECT_EQ(history[2]["parts"][0]["auto"], false);
  EXPECT_EQ(history[3]["info"]["summary"], true);
  EXPECT_EQ(history[3]["info"]["parentID"], history[2]["info"]["id"]);
  // The time record must not keep its compacting entry once the request has been answered.
  EXPECT_FALSE(session_record(session)["time"].contains("compacting"));
  // The summary was asked over the whole history.
  const auto asked = provider.requests("main");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[1].body["messages"].dump().find("What is the answer?"), std::string::npos);
  // The summary request offers no tools, so the model can only answer with text.
  EXPECT_FALSE(asked[1].body.contains("tools"));

  turn(session, "Are you sure?");
  const auto requests = provider.requests("main");
  ASSERT_EQ(requests.size(), 3u);
  const json sent = requests[2].body["messages"];
  ASSERT_EQ(sent.size(), 4u) << sent.dump();  // system, the summary exchange, the new prompt
  EXPECT_EQ(sent[1]["role"], "user");
  EXPECT_EQ(sent[2]["role"], "assistant");
  EXPECT_EQ(sent[2]["content"], "Goals: find the answer. State: it is 42.");
  EXPECT_EQ(sent[3]["content"], "Are you sure?");
  // The summary takes the place of the first exchange in what is sent, though the stored history
  // still has it.
  EXPECT_EQ(sent.dump().find("What is the answer?"), std::string::npos);
}

TEST_F(AgentHistory, AStepPastTheContextLimitCompactsAndGoesOn) {
  server.root().write("project/a.txt", "a\n");
  // The model holds 32000 tokens with 4096 for output: 30000 is too many.
  provider.script("main", {fake::tool_call("read", json{{"filePath", file("a.txt").string()}}.dump(), 1, "c1"),
                           fake::usage(30000, 10), fake::finish("tool_calls")});
  // The order of the replies matters: compaction runs right after the oversized step, so its
  // summary is the second request and the continued work the third.
  provider.script("main", {fake::text("Summary: reading a.txt."), fake::finish("stop")});
  provider.script("main", {fake::text("Finished."), fake::finish("stop")});
  const auto session = create_session();
  turn(session, "Read a.txt");

  // The turn, the compaction and its summary, a note to go on, and the step answering it.
  const json history = messages(session);
  // The limit leaves 32000 - 4096 = 27904 tokens for input, so the 30000 reported by the first
  // step triggers the compaction.
  ASSERT_EQ(history.size(), 6u) << history.dump();
  EXPECT_EQ(history[2]["parts"][0]["type"], "compaction");
  EXPECT_EQ(history[2]["parts"][0]["auto"], true);
  EXPECT_EQ(history[3]["info"]["summary"], true);
  EXPECT_EQ(history[4]["info"]["role"], "user");
  // The note that makes the model go on is a user message the server wrote itself, and it is
  // marked synthetic to set it apart from a real prompt.
  EXPECT_EQ(history[4]["parts"][0]["synthetic"], true);
  EXPECT_EQ(history[5]["info"]["parentID"], history[4]["info"]["id"]);
  EXPECT_EQ(history[5]["info"]["finish"], "stop");
  const auto requests = provider.requests("main");
  ASSERT_EQ(requests.size(), 3u);
  const json sent = requests[2].body["messages"];
  // The third request has the system text, the compaction message with its summary, and the note;
  // the file reading step is no longer in it.
  ASSERT_EQ(sent.size(), 4u) << sent.dump();
  EXPECT_EQ(sent[2]["content"], "Summary: reading a.txt.") << sent.dump();
}

TEST_F(AgentHistory, ABigFolderFallsBackToAJournalOfToolEdits) {
  // Four files are written below, one more than the limit, so the turn runs on the journal. The
  // third "put" is quiet and stands for a write the journal cannot learn of.
  start_runner({.max_files = 3});
  for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"}) server.root().write(std::string("project/") + f, "old\n");
  provider.script("main", {fake::tool_call("put", put("a.txt", "new\n"), 1, "c1"),
                           fake::tool_call("put", put("made.txt", "fresh\n"), 1, "c2"),
                           fake::tool_call("put", put("b.txt", "unseen\n", true), 1, "c3"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("ok"), fake::finish("stop")});
  const auto session = create_session();
  const auto user = turn(session, "edit");

  const json history = messages(session);
  // Only what the tools announced is in the diff; a file changed behind their back is not.
  std::map<std::string, json> by_file;
  for (const auto& d : history[0]["info"]["summary"]["diffs"]) by_file[d["file"]] = d;
  ASSERT_EQ(by_file.size(), 2u) << history[0].dump();
  EXPECT_EQ(by_file["a.txt"]["before"], "old\n");
  EXPECT_EQ(by_file["a.txt"]["after"], "new\n");
  EXPECT_EQ(by_file["a.txt"]["additions"], 1);
  // The file was announced before it existed, so its before is empty, and the undo below must
  // delete it instead of leaving an empty file.
  EXPECT_EQ(by_file["made.txt"]["before"], "");
  // With the folder over the limit, no snapshot store may be created on disk.
  EXPECT_FALSE(fs::exists(server.paths().data_dir() / "snapshot"));

  ASSERT_EQ(post(session, "revert", {{"messageID", user}}).status, 200);
  EXPECT_EQ(read_file(file("a.txt")), "old\n");
  EXPECT_FALSE(fs::exists(file("made.txt")));
  // The quiet write is unknown to the journal, so the undo leaves it in place.
  EXPECT_EQ(read_file(file("b.txt")), "unseen\n");
  ASSERT_EQ(post(session, "unrevert").status, 200);
  EXPECT_EQ(read_file(file("a.txt")), "new\n");
  EXPECT_EQ(read_file(file("made.txt")), "fresh\n");
}

TEST_F(AgentHistory, ASlowSnapshotStillGivesItsTurnADiffAndTheJournalTakesOver) {
  start_runner({.slow = std::chrono::milliseconds(0)});  // every snapshot after the first is slow
  server.root().write("project/a.txt", "old\n");
  provider.script("main", {fake::tool_call("put", put("a.txt", "new\n"), 1, "c1"),
                           fake::tool_call("put", put("b.txt", "shell\n", true), 1, "c2"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("ok"), fake::finish("stop")});
  provider.script("main", {fake::tool_call("put", put("a.txt", "newer\n"), 1, "c3"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("ok"), fake::finish("stop")});
  const auto session = create_session();
  turn(session, "first");
  turn(session, "second");

  const json history = messages(session);
  std::vector<std::map<std::string, json>> turns;
  for (const auto& m : history) {
    // Diffs are kept on user messages, so each one opens a new entry and `turns` follows the order
    // of the prompts.
    if (m["info"]["role"] != "user") continue;
    auto& by_file = turns.emplace_back();
    for (const auto& d : m["info"]["summary"]["diffs"]) by_file[d["file"]] = d;
  }
  ASSERT_EQ(turns.size(), 2u);
  // The first turn's first call ends on the second slow git snapshot in a row; from there the
  // journal records what the tools report, so the file written without a notice (as a command
  // would) is not seen.
  ASSERT_EQ(turns[0].size(), 1u) << history.dump();
  EXPECT_EQ(turns[0]["a.txt"]["before"], "old\n");
  EXPECT_EQ(turns[0]["a.txt"]["after"], "new\n");
  // The journal records the second.
  ASSERT_EQ(turns[1].size(), 1u) << history.dump();
  // The second turn starts from the file as the first one left it, so its before is "new\n" and
  // not "old\n".
  EXPECT_EQ(turns[1]["a.txt"]["before"], "new\n");
  EXPECT_EQ(turns[1]["a.txt"]["after"], "newer\n");
}

// An undo that restores a git state after the journal took over, then a redo to a journal mark
// taken before it: the redo brings back what the mark saw, not what the undo left.
TEST(AgentSnapshots, AGitRestoreAfterTheSwitchIsKnownToTheJournal) {
  testing::TempDir dir;
  const fs::path folder = dir / "project";
  fs::create_directories(folder);
  const auto write = [&](const std::string& text) { std::ofstream(folder / "a.txt", std::ios::trunc) << text; };
  // A limit of 0 ms makes the snapshots after the first count as slow, so the switch to the
  // journal happens at a known call and not by chance.
  snapshot::Snapshots snapshots(dir / "snapshots", dir / "home", {.slow = std::chrono::milliseconds(0)});
  const auto files = snapshots.tracker("p", folder.string());
  write("v1\n");
  // A git state, taken while a.txt holds "v1\n" and before the switch.
  const auto v1 = files->track();  // the first snapshot is never slow
  write("v2\n");
  ASSERT_TRUE(files->track());  // slow once
  ASSERT_TRUE(files->track());  // slow twice: the journal takes over after this one
  // Taken after the switch while the file holds "v2\n". The check below makes sure it is a journal
  // state; if it were a git state, the test would pass without trying the mixed case.
  const auto mark = files->track();
  ASSERT_TRUE(v1 && mark);
  ASSERT_TRUE(snapshot::EditJournal::is_state(*mark)) << *mark;
  // Goes back to a git state while the journal is in charge. The journal has to learn of this
  // write, or it would take a.txt as unchanged since the mark and the next restore would leave
  // "v1\n" in place.
  EXPECT_TRUE(files->restore(*v1, {"a.txt"}).empty());
  EXPECT_EQ(read_file(folder / "a.txt"), "v1\n");
  EXPECT_TRUE(files->restore(*mark, {"a.txt"}).empty());
  EXPECT_EQ(read_file(folder / "a.txt"), "v2\n");
}

// The real program, a scripted model and a user who works on the files between the agent's turn
// and the undo: the undo restores the agent's file only, and the file both changed stays the
// user's and is reported in the session's record.
TEST(AgentHistoryProgram, UndoAndRedoLeaveTheUsersWorkAlone) {
  testing::TempDir dir;
  fake::FakeProvider provider;
  Paths paths;
  paths.config_home = dir / "config";
  paths.data_home = dir / "data";
  // The config is complete, permission included, before the program is started below with the same
  // folder.
  testing::write_provider_config(paths, provider.base_url());
  json config = json::parse(read_file(paths.config_file()).value());
  config["permission"] = {{"edit", "allow"}};
  std::ofstream(paths.config_file()) << config.dump(2);
  const fs::path project = dir / "project";
  fs::create_directories(project);
  const auto write = [&](const std::string& rel, const std::string& text) {
    std::ofstream(project / rel, std::ios::binary | std::ios::trunc) << text;
  };
  write("hello.txt", "hello\n");
  write("other.txt", "other\n");
  write("both.txt", "both\n");
  const auto put_file = [](const char* rel, const char* text) { return json{{"filePath", rel}, {"content", text}}.dump(); };
  provider.script("main", {fake::tool_call("write", put_file("hello.txt", "hello from the agent\n"), 1, "c1"),
                           fake::tool_call("write", put_file("both.txt", "agent\n"), 1, "c2"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("Done."), fake::finish("stop")});

  testing::SpawnedServer server(AGENTRY_CLI, dir);
  // Port 0 means the program did not come up, and no request could reach it.
  ASSERT_NE(server.port(), 0);
  const std::string q = "?directory=" + testing::url_encode(project.string());
  // A null body is sent as empty text, so calls without a body do not send the word "null".
  const auto call = [&](const std::string& method, const std::string& target, const json& body = nullptr) {
    return testing::http_request(server.port(), method, target + q, body.is_null() ? "" : body.dump());
  };
  // Opened before the prompt is sent, so a turn that ends quickly cannot slip past the wait for
  // session.idle.
  EventReader events(server.port());
  const std::string session = call("POST", "/session").json_body()["id"];
  const auto prompt = call("POST", "/session/" + session + "/message",
                           {{"parts", {{{"type", "text"}, {"text", "Greet in hello.txt and both.txt"}}}}});
  ASSERT_EQ(prompt.status, 200) << prompt.body;
  bool idle = false;
  // The runner lives in another process, so the end of the turn is seen through its events. A
  // quiet stretch of 5 s only ends one read; the loop goes on until the 60 s deadline.
  for (auto deadline = std::chrono::steady_clock::now() + 60s; !idle && std::chrono::steady_clock::now() < deadline;) {
    auto e = events.next(5s);
    idle = e && !e->comment && e->data["payload"]["type"] == "session.idle";
  }
  ASSERT_TRUE(idle) << "the turn's session.idle";
  ASSERT_EQ(read_file(project / "hello.txt"), "hello from the agent\n");

  // Three kinds of hand work: a new file, a change to a file the agent left alone, and a change on
  // top of the agent's own. Only the last is a conflict, so only both.txt is expected in the kept
  // list.
  write("mine.md", "my notes\n");
  write("other.txt", "other, edited by hand\n");
  write("both.txt", "agent, then the user\n");
  const auto undone = call("POST", "/session/" + session + "/revert", {{"messageID", prompt.json_body()["info"]["id"]}});
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(read_file(project / "hello.txt"), "hello\n");
  EXPECT_EQ(read_file(project / "mine.md"), "my notes\n");
  EXPECT_EQ(read_file(project / "other.txt"), "other, edited by hand\n");
  EXPECT_EQ(read_file(project / "both.txt"), "agent, then the user\n");
  const json stored = call("GET", "/session/" + session).json_body();
  ASSERT_TRUE(stored.contains("revert")) << stored.dump();
  ASSERT_EQ(stored["revert"]["kept"].size(), 1u) << stored.dump();
  EXPECT_EQ(stored["revert"]["kept"][0]["file"], "both.txt");

  // A further edit while the turn is undone; the redo must not take the file back to the earlier
  // notes.
  write("mine.md", "my notes, more\n");
  ASSERT_EQ(call("POST", "/session/" + session + "/unrevert").status, 200);
  EXPECT_EQ(read_file(project / "hello.txt"), "hello from the agent\n");
  EXPECT_EQ(read_file(project / "mine.md"), "my notes, more\n");
  EXPECT_EQ(read_file(project / "other.txt"), "other, edited by hand\n");
  // Skipped by the undo, so the redo does not put the agent's "agent\n" over it either.
  EXPECT_EQ(read_file(project / "both.txt"), "agent, then the user\n");
  EXPECT_FALSE(call("GET", "/session/" + session).json_body().contains("revert"));
}

TEST(LineChanges, CountsAddedAndRemovedLines) {
  struct Case {
    const char* before;
    const char* after;
    int additions, deletions;
  };
  // Reversing three lines keeps one of them in place, so two are removed and two added. A missing
  // newline at the end of the last line does not count as a change, and a line inserted in the
  // middle does not make the lines after it count.
  for (const Case& c : {Case{"", "", 0, 0}, Case{"", "a\nb\n", 2, 0}, Case{"a\nb\n", "", 0, 2},
                        Case{"a\nb\nc\n", "a\nB\nc\n", 1, 1}, Case{"a\nb\nc\n", "c\nb\na\n", 2, 2},
                        Case{"a\nb", "a\nb\n", 0, 0}, Case{"x\ny\nz\n", "x\nnew\ny\nz\n", 1, 0}}) {
    // The result is a pair with additions first and deletions second.
    EXPECT_EQ(snapshot::count_line_changes(c.before, c.after), std::make_pair(c.additions, c.deletions))
        << c.before << " -> " << c.after;
  }
}

}  // namespace
}  // namespace agentry
