// Project features through the server with the model loop plugged in: skills and the system
// prompt, sub-agents in child sessions, git workspaces, tool servers, memory and sharing.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "fake_provider.h"
#include "runner/session_runner.h"
#include "support/loop_fixture.h"
#include "support/test_support.h"
#include "zentil/common/process.h"
#include "zentil/common/text.h"

namespace agentry {
namespace {

using namespace std::chrono_literals;
namespace fake = agentry::testing;
using testing::EventReader;

class AgentProject : public testing::LoopServerTest {
 protected:
  // Runs before the constructor of a derived fixture, which may therefore use the project folder
  // as a working directory, as AgentWorkspaces does for git.
  AgentProject() { std::filesystem::create_directories(server.project()); }

  // Applies extra configuration, then starts the loop.
  void start(const json& extra = json::object()) {
    // Builds on the config file the server already has instead of replacing it, so the scripted
    // provider set up there stays configured.
    json config = json::parse(*read_file(server.paths().config_file()));
    // Merge-patch semantics: objects merge key by key, arrays and plain values are replaced, and a
    // null would delete its key. Adding {"permission":{"mcp":"allow"}} therefore leaves the other
    // sections as they were.
    config.merge_patch(extra);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before start_loop() runs.
    std::ofstream(server.paths().config_file()) << config.dump(2);
    start_loop();
  }

  // Sends a prompt and returns once the server has accepted it; the turn itself goes on in the
  // background, so callers follow up with wait_idle(). The ASSERT leaves this helper only: after a
  // refused prompt the test records a failure but carries on with its next line.
  void prompt(const std::string& session, const std::string& text) {
    ASSERT_EQ(LoopServerTest::prompt(session, text).status, 200);
  }
  // Gives false when the limit passes with the session still working, so callers assert on the
  // result before they read messages or recorded requests. Reading earlier would race with the
  // running turn.
  bool wait_idle(const std::string& session, std::chrono::milliseconds limit = 60s) {  // a loaded machine
    return runner->loop().wait_idle(session, limit);
  }
  // Fetched anew on each call, so a result is a snapshot of the session at that moment.
  json messages(const std::string& session) { return server.get("/session/" + session + "/message").json_body(); }
  // The first tool part of the session's messages.
  json tool_part(const std::string& session) {
    // Searches messages in order and stops at the first hit. A session without a tool call gives a
    // JSON null, which callers notice when they look for a state in it. Tests that expect several
    // calls gather the parts themselves.
    for (const auto& m : messages(session))
      for (const auto& p : m["parts"])
        if (p["type"] == "tool") return p;
    return nullptr;
  }
  // Relies on the system prompt being the first message of the request and on its content being a
  // plain string; a content made of parts would throw here.
  static std::string system_prompt(const fake::RecordedRequest& request) {
    return request.body["messages"][0]["content"].get<std::string>();
  }
  // Names in the order they were offered to the model. A request without a "tools" key gives an
  // empty list instead of an exception, so a check that a tool is absent also holds for a request
  // that offers none.
  static std::vector<std::string> tool_names(const fake::RecordedRequest& request) {
    std::vector<std::string> out;
    for (const auto& t : request.body.value("tools", json::array())) out.push_back(t["function"]["name"]);
    return out;
  }
};

// Plain substring search, case-sensitive; an empty part is found in any text. Callers also pass
// JSON values, which convert to strings and throw if they hold something else.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One prompt leads to three model requests: the first reply loads the skill, the second asks for a
// bad name, the third ends the turn. Both tool results are then read back from the session's
// messages.
TEST_F(AgentProject, SkillToolInstructionsAndSkillsReachTheModel) {
  server.root().write("config/zentil/skill/pdf/SKILL.md", "---\nname: pdf\ndescription: Reads PDF files\n---\n\nRun pdftotext first.\n");
  // A second file beside SKILL.md, so the test can see that loading a skill also tells the model
  // which files come with it.
  server.root().write("config/zentil/skill/pdf/scripts/extract.sh", "pdftotext \"$1\" -\n");
  // Instructions come from two places, the user's config folder and the project folder. They carry
  // different text so that the checks below can tell that neither replaces the other.
  server.root().write("config/zentil/AGENTS.md", "Answer in haiku.");
  server.root().write("project/AGENTS.md", "Tests live in tests/.");
  start();
  // Ending a reply with "tool_calls" makes the loop run the tool and ask the model again with the
  // result; "stop" ends the turn.
  provider.script("main", {fake::tool_call("skill", R"({"name":"pdf"})", 1, "c1"), fake::finish("tool_calls")});
  provider.script("main", {fake::tool_call("skill", R"({"name":"../pdf"})", 1, "c2"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("done"), fake::finish("stop")});
  const auto session = create_session();
  prompt(session, "Read report.pdf");
  ASSERT_TRUE(wait_idle(session));

  const auto requests = provider.requests("main");
  // One request per queued reply. Checked with ASSERT because requests[0] is read next.
  ASSERT_EQ(requests.size(), 3u);
  const auto system = system_prompt(requests[0]);
  EXPECT_TRUE(contains(system, "Answer in haiku.")) << system;
  EXPECT_TRUE(contains(system, "Tests live in tests/.")) << system;
  // The system prompt carries a one-line summary with the folder; the body of the skill arrives
  // through the tool, as checked further down.
  EXPECT_TRUE(contains(system, "- pdf: Reads PDF files (folder: ")) << system;
  const auto names = tool_names(requests[0]);
  EXPECT_NE(std::find(names.begin(), names.end(), "skill"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "task"), names.end());

  // Collected over the whole session because tool_part() would return just the first of the two
  // calls.
  std::vector<json> tools;
  for (const auto& m : messages(session))
    for (const auto& p : m["parts"])
      if (p["type"] == "tool") tools.push_back(p);
  ASSERT_EQ(tools.size(), 2u);
  const json& loaded = tools[0]["state"];
  // Status first: a failed call has no "output" to read, and the dump then shows why it failed.
  ASSERT_EQ(loaded["status"], "completed") << loaded.dump();
  const auto output = loaded["output"].get<std::string>();
  EXPECT_TRUE(contains(output, "Run pdftotext first.")) << output;
  EXPECT_TRUE(contains(output, "scripts/extract.sh")) << output;
  EXPECT_EQ(loaded["metadata"]["name"], "pdf");
  EXPECT_EQ(loaded["metadata"]["dir"], (server.paths().skill_dir() / "pdf").string());
  // A name with path characters is refused, not looked up.
  EXPECT_EQ(tools[1]["state"]["status"], "error");
  EXPECT_TRUE(contains(tools[1]["state"]["error"], "Invalid skill name")) << tools[1].dump();
}

TEST_F(AgentProject, CommandsThroughTheServer) {
  // The front matter names another agent and marks the command as a sub-task, while $1 in the body
  // stands for the first argument.
  server.root().write("config/zentil/command/fix.md", "---\ndescription: Fix a file\nagent: explore\nsubtask: true\n---\nFix $1 carefully\n");
  // No name in this front matter, so the command takes its name, pdf, from the folder.
  server.root().write("config/zentil/skill/pdf/SKILL.md", "---\ndescription: PDFs\n---\nUse pdftotext.\n");
  start();
  const json listed = server.get("/command" + dir_query()).json_body();
  std::vector<std::string> names;
  for (const auto& c : listed) names.push_back(c["name"]);
  // "fix" comes from the command file and "pdf" from the skill folder above; the other three are
  // there without this test writing them.
  for (const char* expected : {"init", "review", "fix", "greet", "pdf"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;

  const auto session = create_session();
  const auto run = [&](const json& body) {
    return server.send("POST", "/session/" + session + "/command" + dir_query(), body.dump());
  };
  // An unknown command has to be told apart from a bad request, hence 404 and not 400.
  EXPECT_EQ(run({{"command", "nope"}, {"arguments", ""}}).status, 404);

  // Used when no scripted reply is queued. The commands below start turns whose number of requests
  // doesn't matter here, so each request gets the same short answer.
  provider.set_fallback([](const fake::RecordedRequest&) { return std::vector<fake::FakeAction>{fake::text("ok"), fake::finish("stop")}; });
  // A sub-task command: the text for the sub-agent, and a note telling the agent to hand it over.
  const auto fix = run({{"command", "fix"}, {"arguments", "main.cpp"}, {"agent", "build"}});
  ASSERT_EQ(fix.status, 200) << fix.body;
  const json parts = fix.json_body()["parts"];
  // Checked before indexing: the expanded template, the sub-task and the synthetic note, in that
  // order.
  ASSERT_EQ(parts.size(), 3u) << parts.dump();
  // $1 became "main.cpp", and the template's final newline is kept.
  EXPECT_EQ(parts[0]["text"], "Fix main.cpp carefully\n");
  EXPECT_EQ(parts[1]["type"], "subtask");
  EXPECT_EQ(parts[1]["agent"], "explore");
  EXPECT_TRUE(parts[2]["synthetic"].get<bool>());
  EXPECT_TRUE(contains(parts[2]["text"], "subagent_type `explore`"));
  // Two agents are in play: the message itself belongs to "build", the one the request named,
  // while "explore" from the command file shows up on the sub-task part.
  EXPECT_EQ(fix.json_body()["info"]["agent"], "build");
  // The first turn must be over before the next command goes to the same session.
  ASSERT_TRUE(wait_idle(session));

  const auto skill = run({{"command", "pdf"}, {"arguments", "a.pdf"}});
  ASSERT_EQ(skill.status, 200) << skill.body;
  // The exact text matters: the skill's body, a blank line, the folder, a blank line, then the
  // arguments. This body has no $1 to put "a.pdf" in, so it is appended at the end.
  EXPECT_EQ(skill.json_body()["parts"][0]["text"],
            "Use pdftotext.\n\nSkill folder: " + (server.paths().skill_dir() / "pdf").string() + "\n\na.pdf");
  ASSERT_TRUE(wait_idle(session));
}

// A project's `.zentil/skill` folders join the user's skills for that project only; on a name
// clash the project's wins in the listing, the system prompt, the skill tool and the command.
// Folders that would lead elsewhere (symbolic links) or carry odd names are left out.
TEST_F(AgentProject, ProjectSkillsJoinTheUsersAndWinOnAClash) {
  namespace fs = std::filesystem;
  // "pdf" exists for the user and for the project, with different descriptions and bodies, so each
  // check below can tell which of the two was used. "xlsx" and "notes" exist on one side only.
  server.root().write("config/zentil/skill/pdf/SKILL.md", "---\ndescription: Global PDFs\n---\nGlobal body.\n");
  server.root().write("config/zentil/skill/xlsx/SKILL.md", "---\ndescription: Sheets\n---\nUse pandas.\n");
  server.root().write("project/.zentil/skill/pdf/SKILL.md", "---\ndescription: Project PDFs\n---\nProject body.\n");
  server.root().write("project/.zentil/skill/notes/SKILL.md", "---\ndescription: Notes\n---\nKeep notes.\n");
  // A folder name that starts with a dash would read as an option on a command line; the next one
  // contains a space. Neither may appear as a skill.
  server.root().write("project/.zentil/skill/-rf/SKILL.md", "---\ndescription: Dash\n---\nx\n");
  server.root().write("project/.zentil/skill/two words/SKILL.md", "---\ndescription: Space\n---\nx\n");
  server.root().write("outside/secret/SKILL.md", "---\ndescription: Elsewhere\n---\nSecret body.\n");
  // Two ways out of the project: here the skill folder itself is a link, while "filelink" below is
  // a real folder whose SKILL.md is a link. Checking just one of the two would let the other
  // through.
  fs::create_directory_symlink(server.root() / "outside/secret", server.project() / ".zentil/skill/linked");
  fs::create_directories(server.project() / ".zentil/skill/filelink");
  fs::create_symlink(server.root() / "outside/secret/SKILL.md", server.project() / ".zentil/skill/filelink/SKILL.md");
  // A directory without skills of its own, used to show that the project's skills do not leak into
  // other directories.
  fs::create_directories(server.root() / "other");
  start();

  // Maps skill name to command entry for one directory. Entries from other sources are dropped,
  // and the JSON object keeps its keys sorted, so the result does not depend on the order of the
  // listing.
  const auto skills = [&](const fs::path& directory) {
    json out = json::object();
    for (const auto& c : server.get("/command?directory=" + testing::url_encode(directory.string())).json_body())
      if (c["source"] == "skill") out[c["name"].get<std::string>()] = c;
    return out;
  };
  const json here = skills(server.project());
  std::vector<std::string> names;
  for (const auto& [name, c] : here.items()) names.push_back(name);
  // Sorted names: one from the project alone, one from both, one from the user alone. The odd
  // names and both links are missing.
  EXPECT_EQ(names, (std::vector<std::string>{"notes", "pdf", "xlsx"})) << here.dump();
  EXPECT_EQ(here["pdf"]["description"], "Project PDFs");
  EXPECT_EQ(here["pdf"]["location"], (server.project() / ".zentil/skill/pdf").string());
  const json other = skills(server.root() / "other");
  // The user's own pdf and xlsx; the project's "notes" is not there, and pdf is the user's version
  // again.
  EXPECT_EQ(other.size(), 2u) << other.dump();
  EXPECT_EQ(other["pdf"]["description"], "Global PDFs");

  provider.script("main", {fake::tool_call("skill", R"({"name":"pdf"})", 1, "c1"), fake::finish("tool_calls")});
  // Asking for the linked skill by name has to fail as well: leaving it out of the listing would
  // not help if the tool still opened it.
  provider.script("main", {fake::tool_call("skill", R"({"name":"linked"})", 1, "c2"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("done"), fake::finish("stop")});
  const auto session = create_session();
  prompt(session, "Read report.pdf");
  ASSERT_TRUE(wait_idle(session, 60s));
  const auto system = system_prompt(provider.requests("main").at(0));
  EXPECT_TRUE(contains(system, "- pdf: Project PDFs (folder: " + (server.project() / ".zentil/skill/pdf").string()))
      << system;
  EXPECT_TRUE(contains(system, "- notes: Notes")) << system;
  EXPECT_TRUE(contains(system, "- xlsx: Sheets")) << system;
  // Descriptions of the skills that were shadowed or left out. "Global PDFs" here would mean that
  // the clash listed both versions.
  for (const char* absent : {"Global PDFs", "Elsewhere", "Dash", "Space"}) EXPECT_FALSE(contains(system, absent)) << absent;
  std::vector<json> calls;
  for (const auto& m : messages(session))
    for (const auto& p : m["parts"])
      if (p["type"] == "tool") calls.push_back(p["state"]);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(contains(calls[0].value("output", ""), "Project body.")) << calls[0].dump();
  EXPECT_EQ(calls[0]["metadata"]["dir"], (server.project() / ".zentil/skill/pdf").string());
  EXPECT_EQ(calls[1]["status"], "error") << calls[1].dump();
  // Searches the whole state, not just the output, so the linked file's text cannot slip through
  // in an error message or in metadata either.
  EXPECT_FALSE(contains(calls[1].dump(), "Secret body."));

  provider.set_fallback([](const fake::RecordedRequest&) { return std::vector<fake::FakeAction>{fake::text("ok"), fake::finish("stop")}; });
  const auto run = server.send("POST", "/session/" + session + "/command" + dir_query(),
                               json{{"command", "pdf"}, {"arguments", "a.pdf"}}.dump());
  ASSERT_EQ(run.status, 200) << run.body;
  // Compares the start only, since the skill folder and the arguments follow the body.
  EXPECT_TRUE(run.json_body()["parts"][0]["text"].get<std::string>().starts_with("Project body.\n"));
  ASSERT_TRUE(wait_idle(session, 60s));

  // Read at the directory's first use; read again once its instance is disposed.
  server.root().write("project/.zentil/skill/late/SKILL.md", "---\ndescription: Late\n---\nx\n");
  EXPECT_FALSE(skills(server.project()).contains("late"));
  ASSERT_EQ(server.send("POST", "/instance/dispose" + dir_query()).status, 200);
  EXPECT_TRUE(skills(server.project()).contains("late"));
}

// Payload of each event of interest, in order, until `done` says so.
std::vector<json> collect(EventReader& reader, const std::function<bool(const json&)>& done) {
  std::vector<json> out;
  // The 10 s limit applies to each wait for an event, not to the whole collection. When it runs
  // out the loop ends and returns what has arrived so far, so a missing event shows up as a failed
  // check in the caller, not as a hang.
  while (auto e = reader.next(10s)) {
    // Stream comments and events without a JSON object carry no payload to read.
    if (e->comment || !e->data.is_object()) continue;
    out.push_back(e->data["payload"]);
    if (done(out.back())) break;
  }
  return out;
}

// Parent and child draw from the same queue of replies. The order is still fixed because the
// parent waits for its task: request 0 is the parent's delegation, requests 1 and 2 are the
// child's grep and answer, request 3 is the parent's closing text.
TEST_F(AgentProject, SubAgentRunsInALiveChildSession) {
  start();
  server.root().write("project/notes.txt", "alpha\nneedle here\n");
  const json task = {{"description", "Find the needle"}, {"prompt", "Search for needle"}, {"subagent_type", "explore"}};
  provider.script("main", {fake::tool_call("task", task.dump(), 1, "t1"), fake::finish("tool_calls")});
  provider.script("main", {fake::tool_call("grep", R"({"pattern":"needle"})", 1, "g1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("The needle is in notes.txt"), fake::finish("stop")});
  provider.script("main", {fake::text("Found it."), fake::finish("stop")});
  const auto parent = create_session();
  // Opened before the prompt so that the creation of the child and the first updates are not
  // missed.
  EventReader reader(server.port());
  prompt(parent, "Where is the needle?");
  // The child goes idle too, and earlier, so the session id decides: stopping at the first idle
  // event would cut off the end of the parent's turn.
  const auto events = collect(reader, [&](const json& p) {
    return p["type"] == "session.idle" && p["properties"]["sessionID"] == parent;
  });
  ASSERT_TRUE(wait_idle(parent));

  std::string child;
  bool linked_before_child_ran = false, summary_grew = false;
  // Replays the events in order: the child is created, the parent's task part names it, and only
  // then may the child's messages appear. A client can follow the child live only if the link
  // comes first.
  for (const auto& p : events) {
    const json& props = p["properties"];
    if (p["type"] == "session.created" && props["info"].value("parentID", "") == parent) {
      child = props["info"]["id"];
      EXPECT_EQ(props["info"]["title"], "Find the needle (@explore subagent)");
    }
    if (p["type"] == "message.part.updated" && props["part"]["tool"] == "task") {
      const json meta = props["part"]["state"].value("metadata", json::object());
      // The test for a known child comes first because a part without "sessionId" yields "", which
      // would equal a child id that has not been set yet.
      if (!child.empty() && meta.value("sessionId", "") == child && props["part"]["state"]["status"] == "running") {
        linked_before_child_ran = true;
        // The child's grep shows up in the parent's part while that part is still running, so
        // progress is visible before the result is in.
        if (!meta["summary"].empty() && meta["summary"][0]["tool"] == "grep") summary_grew = true;
      }
    }
    // Again guarded against an empty child id. The check runs for each message update of the
    // child, so a link that arrives late fails at the first one.
    if (p["type"] == "message.updated" && props["info"]["sessionID"] == child && !child.empty()) {
      EXPECT_TRUE(linked_before_child_ran) << "the child ran before the parent part named it";
    }
  }
  ASSERT_FALSE(child.empty());
  EXPECT_TRUE(summary_grew);

  const json part = tool_part(parent);
  ASSERT_EQ(part["state"]["status"], "completed") << part.dump();
  const auto output = part["state"]["output"].get<std::string>();
  // The child's final text becomes the output of the parent's tool call.
  EXPECT_TRUE(contains(output, "The needle is in notes.txt")) << output;
  // The child's id follows the text in a fixed form, so the model can see which session did the
  // work.
  EXPECT_TRUE(contains(output, "<task_metadata>\nsession_id: " + child)) << output;
  EXPECT_EQ(part["state"]["metadata"]["summary"][0]["state"]["status"], "completed");
  const json grep = tool_part(child);
  EXPECT_TRUE(contains(grep["state"]["output"], "notes.txt")) << grep.dump();
  // The child ran as the sub-agent with the parent's model, and could not delegate further.
  const auto requests = provider.requests("main");
  // Two requests from the parent and two from the child; requests[1], read next, is the child's
  // first.
  ASSERT_EQ(requests.size(), 4u);
  const auto child_tools = tool_names(requests[1]);
  EXPECT_EQ(std::find(child_tools.begin(), child_tools.end(), "task"), child_tools.end());
  EXPECT_EQ(messages(child)[0]["info"]["agent"], "explore");
  EXPECT_EQ(server.get("/session/" + parent + "/children").json_body()[0]["id"], child);
}

// The child is held in an answer that does not end by itself, so it can go idle only if the abort
// travels from the parent to the child and closes its model request.
TEST_F(AgentProject, AbortingTheParentAbortsTheChild) {
  start();
  const json task = {{"description", "Wait"}, {"prompt", "Take forever"}, {"subagent_type", "general"}};
  provider.script("main", {fake::tool_call("task", task.dump(), 1, "t1"), fake::finish("tool_calls")});
  // Sends some text and then leaves the stream open.
  provider.script("main", {fake::text("working"), fake::stall()});
  const auto parent = create_session();
  prompt(parent, "Delegate");
  std::string child;
  // The child is created in the background after prompt() returns, so its id is polled for, with
  // pauses of 10 ms for up to 500 tries, about 5 s.
  for (int i = 0; i < 500 && child.empty(); ++i) {
    const json children = server.get("/session/" + parent + "/children").json_body();
    if (!children.empty()) child = children[0]["id"];
    else std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(child.empty());
  // The second request is the child's own. Aborting before it arrives would not test an answer in
  // progress, and no open connection would be there to close.
  for (int i = 0; i < 500 && provider.requests("main").size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.get("/session/status" + dir_query()).json_body()[child]["type"], "busy");

  ASSERT_EQ(server.send("POST", "/session/" + parent + "/abort" + dir_query()).status, 200);
  // prompt, not instant: an abort that does not reach the child holds it for good
  EXPECT_TRUE(wait_idle(parent, 20s));
  EXPECT_TRUE(wait_idle(child, 20s));
  // Idle sessions alone do not prove that the request was dropped; the provider must also see its
  // connection close. The parent's first request had already finished, so the one awaited is the
  // child's.
  EXPECT_TRUE(provider.wait_for_disconnects(1, 20s));
  const json child_messages = messages(child);
  // The prompt the child was given and its interrupted answer, which is kept with the error
  // attached.
  ASSERT_EQ(child_messages.size(), 2u);
  EXPECT_EQ(child_messages[1]["info"]["error"]["name"], "MessageAbortedError");
  // The parent's task call has to reach a final state as well, not stay at "running".
  EXPECT_EQ(tool_part(parent)["state"]["status"], "error");
}

TEST_F(AgentProject, MemoryFollowsTheSwitch) {
  start(json{{"permission", {{"memory", "allow"}}}});  // the user's own rule: notes are saved unasked
  // The same file that is written below by its path under the test root; its presence is checked
  // again at the end.
  const auto state = server.paths().home / ".config/zentil/memory/state.json";
  // Written after start(), and rewritten later without a restart: the switch takes effect on the
  // next prompt. The unrelated "other" key must not disturb the reading of it.
  server.root().write("home/.config/zentil/memory/state.json", R"({"memoryEnabled": false, "other": 1})");
  provider.set_fallback([](const fake::RecordedRequest&) { return std::vector<fake::FakeAction>{fake::text("ok"), fake::finish("stop")}; });
  const auto session = create_session();
  prompt(session, "Hello");
  ASSERT_TRUE(wait_idle(session));
  auto names = tool_names(provider.requests("main").back());
  // While memory is off neither the tool nor its section of the system prompt may reach the model.
  EXPECT_EQ(std::find(names.begin(), names.end(), "memory"), names.end());
  EXPECT_FALSE(contains(system_prompt(provider.requests("main").back()), "# Memory"));

  server.root().write("home/.config/zentil/memory/state.json", R"({"memoryEnabled": true})");
  // A queued reply goes before the fallback. It answers the first request of the next turn; the
  // request that carries the tool's result gets the fallback's "ok".
  provider.script("main", {fake::tool_call("memory", R"({"content":"Prefers metric units"})", 1, "m1"), fake::finish("tool_calls")});
  prompt(session, "I use metric units");
  ASSERT_TRUE(wait_idle(session));
  prompt(session, "Again");
  ASSERT_TRUE(wait_idle(session));
  // Four requests by now: 0 is "Hello" with memory off, 1 and 2 are the turn that saves the note,
  // 3 is "Again". So requests[1] is the first with memory on, and the last one shows that the
  // saved note is in the prompt of a later turn.
  const auto requests = provider.requests("main");
  names = tool_names(requests[1]);
  EXPECT_NE(std::find(names.begin(), names.end(), "memory"), names.end());
  EXPECT_TRUE(contains(system_prompt(requests.back()), "Prefers metric units")) << system_prompt(requests.back());
  EXPECT_TRUE(std::filesystem::exists(state));
}

TEST_F(AgentProject, SharingAnswers400WhileDisabled) {
  start();
  // A real session, so the 400 answers below are about sharing and not about an unknown id.
  const auto session = create_session();
  const auto shared = server.send("POST", "/session/" + session + "/share" + dir_query());
  EXPECT_EQ(shared.status, 400) << shared.body;
  EXPECT_EQ(server.send("DELETE", "/session/" + session + "/share" + dir_query()).status, 400);
}

// --- tool servers ---------------------------------------------------------------------------

// A tool server in a few lines of shell: one tool, `echo`, answering "echo: <text>".
constexpr const char* kTinyServer = R"SH(
while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
  case "$line" in
    *'"initialize"'*) printf '{"jsonrpc":"2.0","id":%s,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"tiny","version":"1"}}}\n' "$id" ;;
    *'"tools/list"'*) printf '{"jsonrpc":"2.0","id":%s,"result":{"tools":[{"name":"echo","description":"Echoes text","inputSchema":{"type":"object","properties":{"text":{"type":"string"}}}}]}}\n' "$id" ;;
    *'"tools/call"'*) text=$(printf '%s' "$line" | sed -n 's/.*"text":"\([^"]*\)".*/\1/p')
                      printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"echo: %s"}]}}\n' "$id" "$text" ;;
  esac
done
)SH";

TEST_F(AgentProject, StdioToolServerToolsReachTheModel) {
  // Four configured servers cover four outcomes: "tiny" connects, "far" is remote and fails, "off"
  // is switched off, and "broken" names a program that does not exist. One that fails must not
  // keep the others from working.
  server.root().write("tiny.sh", kTinyServer);
  // The user lets tool-server tools run without asking (they ask by default).
  start({{"permission", {{"mcp", "allow"}}},
         {"mcp",
          {{"tiny", {{"type", "local"}, {"command", {"/bin/sh", (server.root() / "tiny.sh").string()}}}},
           {"far", {{"type", "remote"}, {"url", "https://example.invalid/mcp"}}},
           {"off", {{"type", "local"}, {"command", {"/bin/true"}}, {"enabled", false}}},
           {"broken", {{"type", "local"}, {"command", {"/nonexistent/program"}}}}}}});
  json status;
  // Servers are started in the background. "broken" reports the error "Starting" until its outcome
  // is known, so waiting for "tiny" alone could read that interim state and make the checks below
  // flaky.
  for (int i = 0; i < 500; ++i) {
    status = server.get("/mcp").json_body();
    if (status["tiny"]["status"] == "connected" && status["broken"].value("error", "") != "Starting") break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(status["tiny"]["status"], "connected") << status.dump();
  EXPECT_EQ(status["far"]["status"], "failed");
  EXPECT_TRUE(contains(status["far"]["error"], "Remote"));
  // Compared as a whole object: a disabled server has a status and no error text.
  EXPECT_EQ(status["off"], json({{"status", "disabled"}}));
  EXPECT_EQ(status["broken"]["status"], "failed");
  EXPECT_FALSE(status["broken"]["error"].get<std::string>().empty());

  // The model sees a tool as server name, underscore, tool name, so "echo" of "tiny" is called as
  // "tiny_echo".
  provider.script("main", {fake::tool_call("tiny_echo", R"({"text":"hi"})", 1, "e1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("done"), fake::finish("stop")});
  const auto session = create_session();
  prompt(session, "Echo hi");
  ASSERT_TRUE(wait_idle(session));
  const auto names = tool_names(provider.requests("main")[0]);
  EXPECT_NE(std::find(names.begin(), names.end(), "tiny_echo"), names.end());
  const json part = tool_part(session);
  EXPECT_EQ(part["state"]["status"], "completed") << part.dump();
  // The script cuts "hi" out of the request's "text" argument and puts it after "echo: ", so this
  // shows that the arguments arrived and the answer came back.
  EXPECT_EQ(part["state"]["output"], "echo: hi");

  // Disconnected, its tools are no longer offered; connected again, they are.
  EXPECT_EQ(server.send("POST", "/mcp/tiny/disconnect").status, 200);
  EXPECT_EQ(server.get("/mcp").json_body()["tiny"]["status"], "disabled");
  provider.script("main", {fake::text("ok"), fake::finish("stop")});
  prompt(session, "Again");
  ASSERT_TRUE(wait_idle(session));
  const auto after = tool_names(provider.requests("main").back());
  EXPECT_EQ(std::find(after.begin(), after.end(), "tiny_echo"), after.end());
  EXPECT_EQ(server.send("POST", "/mcp/tiny/connect").status, 200);
  // Read without polling: by the time the connect request is answered the server is connected.
  EXPECT_EQ(server.get("/mcp").json_body()["tiny"]["status"], "connected");
  // A configured server that cannot be connected gives 400, a name that is not configured gives
  // 404.
  EXPECT_EQ(server.send("POST", "/mcp/far/connect").status, 400);
  EXPECT_EQ(server.send("POST", "/mcp/nope/connect").status, 404);
}

// A tool server that pages: tools a, b | c, d | e (and f once e has run, which also says the
// list changed); prompts `review` (file, focus) | `greet`, `../x y`. Tools answer
// "<tool>: done"; prompts/get gives "Review this: <the arguments>".
constexpr const char* kPagedServer = R"SH(
while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
  ok() { printf '{"jsonrpc":"2.0","id":%s,"result":%s}\n' "$id" "$1"; }
  tool() { printf '{"name":"%s","inputSchema":{"type":"object"}}' "$1"; }
  case "$line" in
    *'"initialize"'*) ok '{"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":true},"prompts":{}},"serverInfo":{"name":"paged","version":"1"}}' ;;
    *'"tools/list"'*)
      case "$line" in
        *'"cursor":"2"'*) ok "{\"tools\":[$(tool c),$(tool d)],\"nextCursor\":\"3\"}" ;;
        *'"cursor":"3"'*) if [ -f "$STATE/grown" ]; then ok "{\"tools\":[$(tool e),$(tool f)]}"; else ok "{\"tools\":[$(tool e)]}"; fi ;;
        *) ok "{\"tools\":[$(tool a),$(tool b)],\"nextCursor\":\"2\"}" ;;
      esac ;;
    *'"tools/call"'*) name=$(printf '%s' "$line" | sed -n 's/.*"name":"\([^"]*\)".*/\1/p')
      if [ "$name" = e ]; then : > "$STATE/grown"; printf '{"jsonrpc":"2.0","method":"notifications/tools/list_changed"}\n'; fi
      ok "{\"content\":[{\"type\":\"text\",\"text\":\"$name: done\"}]}" ;;
    *'"prompts/list"'*)
      case "$line" in
        *'"cursor":"p2"'*) ok '{"prompts":[{"name":"greet"},{"name":"../x y"}]}' ;;
        *) ok '{"prompts":[{"name":"review","description":"Review a file","arguments":[{"name":"file","required":true},{"name":"focus"}]}],"nextCursor":"p2"}' ;;
      esac ;;
    *'"prompts/get"'*) args=$(printf '%s' "$line" | sed -n 's/.*"arguments":\({[^}]*}\).*/\1/p' | sed 's/"/\\"/g')
      ok "{\"messages\":[{\"role\":\"user\",\"content\":{\"type\":\"text\",\"text\":\"Review this: $args\"}}]}" ;;
  esac
done
)SH";

TEST_F(AgentProject, ToolServerPagesChangesAndPromptsAreAllOffered) {
  // The tools come in three pages and the prompts in two, so stopping after the first page would
  // lose c, d and e as well as "greet" and "../x y".
  server.root().write("paged.sh", kPagedServer);
  // "paged:greet" is also defined here, to clash with the server's prompt "greet". STATE is the
  // folder where the script leaves its "grown" marker once e has run; without that marker the last
  // page holds e alone.
  start({{"permission", {{"mcp", "allow"}}},
         {"command", {{"paged:greet", {{"template", "Hello from the configuration"}}}}},
         {"mcp",
          {{"paged",
            {{"command", {"/bin/sh", (server.root() / "paged.sh").string()}},
             {"environment", {{"STATE", server.root().path().string()}}}}}}}});
  // Asks the manager directly, for about 10 s at most; the tools have to be there before the first
  // prompt goes out.
  for (int i = 0; i < 1000 && !server.app().mcp().connected("paged"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(server.app().mcp().connected("paged")) << server.get("/mcp").body;
  const auto session = create_session();
  // Results of all tool calls of the session, oldest first. A failed call contributes its error
  // text, so a mismatch below shows the reason.
  const auto outputs = [&] {
    std::vector<std::string> out;
    for (const auto& m : messages(session))
      for (const auto& p : m["parts"])
        if (p["type"] == "tool") out.push_back(p["state"].value("output", p["state"].value("error", "")));
    return out;
  };

  // Every page's tools are offered and run; e says the list changed, and f then runs too.
  provider.script("main", {fake::tool_call("paged_d", "{}", 1, "d1"), fake::finish("tool_calls")});
  // The script sends the list-changed notification just before its answer to this call, so the
  // notice arrives while a call is still open.
  provider.script("main", {fake::tool_call("paged_e", "{}", 1, "e1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("done"), fake::finish("stop")});
  prompt(session, "Use d and e");
  // each of the tool server's answers is a few shell commands: seconds on a loaded machine
  ASSERT_TRUE(wait_idle(session, 60s));
  auto names = tool_names(provider.requests("main")[0]);
  for (const char* tool : {"paged_a", "paged_b", "paged_c", "paged_d", "paged_e"})
    EXPECT_NE(std::find(names.begin(), names.end(), tool), names.end()) << tool;
  // Request 0 went out before e ran, when f did not exist yet.
  EXPECT_EQ(std::find(names.begin(), names.end(), "paged_f"), names.end());
  // The list is fetched again in the background after the notice. Five tools, a to e, grow to six
  // with f; a prompt sent before that would not offer it.
  for (int i = 0; i < 500 && server.app().mcp().tools().size() < 6; ++i) std::this_thread::sleep_for(10ms);
  provider.script("main", {fake::tool_call("paged_f", "{}", 1, "f1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("done"), fake::finish("stop")});
  prompt(session, "Use f");
  ASSERT_TRUE(wait_idle(session, 60s));
  // The last request of the second turn; the first turn's requests are still in the list before
  // it.
  names = tool_names(provider.requests("main").back());
  EXPECT_NE(std::find(names.begin(), names.end(), "paged_f"), names.end());
  EXPECT_EQ(outputs(), (std::vector<std::string>{"d: done", "e: done", "f: done"}));

  // Prompts of every page are commands with the mcp source, under names that are only names; a
  // command of the configuration keeps its name.
  json offered = json::object();
  // Keeps the commands with this server's prefix and drops the rest, so the comparison can be
  // exact.
  for (const auto& c : server.get("/command" + dir_query()).json_body())
    if (c["name"].get<std::string>().starts_with("paged:")) offered[c["name"].get<std::string>()] = c;
  // In "../x y" the slash and the space each become an underscore, which gives ".._x_y" and leaves
  // nothing that acts as a path. For "greet" the configured template wins, with the source
  // "command".
  EXPECT_EQ(offered, json::parse(R"({
    "paged:review": {"name": "paged:review", "description": "Review a file", "source": "mcp"},
    "paged:greet": {"name": "paged:greet", "source": "command", "template": "Hello from the configuration"},
    "paged:.._x_y": {"name": "paged:.._x_y", "source": "mcp"}})")) << offered.dump();

  // Running one sends the server's text for it, the arguments mapped onto the prompt's own.
  const auto run = [&](const std::string& command) {
    // The arguments are one string. The prompt declares "file" and "focus", so the first word
    // "main.c" goes to "file" and the rest, "leaks now", to the last one, "focus".
    return server.send("POST", "/session/" + session + "/command" + dir_query(),
                       json{{"command", command}, {"arguments", "main.c leaks now"}}.dump());
  };
  provider.script("main", {fake::text("reviewed"), fake::finish("stop")});
  const auto reviewed = run("paged:review");
  ASSERT_EQ(reviewed.status, 200) << reviewed.body;
  ASSERT_TRUE(wait_idle(session));
  const std::string expanded = R"(Review this: {"file":"main.c","focus":"leaks now"})";
  EXPECT_EQ(reviewed.json_body()["parts"][0]["text"], expanded);
  // Dumping the expected text as JSON escapes its quotes just as they are escaped inside the
  // dumped messages. It also adds the surrounding quotes, so the text must be a complete string
  // there and not part of a longer one.
  EXPECT_TRUE(contains(provider.requests("main").back().body["messages"].dump(), json(expanded).dump()))
      << provider.requests("main").back().body["messages"].dump();
  provider.script("main", {fake::text("hi"), fake::finish("stop")});
  const auto greeted = run("paged:greet");
  ASSERT_EQ(greeted.status, 200) << greeted.body;
  ASSERT_TRUE(wait_idle(session));
  // The server would have answered with "Review this: ...", so this text proves that the
  // configured command ran.
  EXPECT_TRUE(contains(greeted.json_body()["parts"][0]["text"], "Hello from the configuration"));
}

// Uses the manager on its own, with no server or model around it, to look at a single call whose
// process exits before it answers.
TEST(AgentToolServers, AServerThatDiesFailsTheCallAtOnce) {
  testing::TempDir dir;
  // Answers the handshake, then exits on the first tool call.
  std::string script = kTinyServer;
  // The shell pattern of the branch that handles tool calls, spelled exactly as in the script,
  // because it is searched for there.
  const std::string call_case = "*'\"tools/call\"'*)";
  // Puts an exit right after the pattern and moves the old body behind a pattern that these
  // requests do not match. The result reads: *'"tools/call"'*) exit 1 ;; *never*) text=... and so
  // remains valid shell.
  script.insert(script.find(call_case) + call_case.size(), " exit 1 ;;\n    *never*)");
  dir.write("dies.sh", script);
  McpManager manager;
  // No "type" is given here; an entry with a command is started as a local program.
  manager.sync({{"mcp", {{"dies", {{"command", {"/bin/sh", (dir / "dies.sh").string()}}}}}}});
  for (int i = 0; i < 500 && !manager.connected("dies"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(manager.connected("dies")) << manager.status().dump();
  ASSERT_EQ(manager.tools().size(), 1u);
  const auto started = std::chrono::steady_clock::now();
  // The limit of 30 s is far above the 5 s allowed below, so an error within that time must come
  // from noticing the exit and not from the timeout.
  auto result = manager.call("dies", "echo", {{"text", "x"}}, 30s);
  ASSERT_FALSE(result);
  EXPECT_TRUE(contains(result.error(), "exited")) << result.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The failure is kept as the server's status too, not just reported to the one caller.
  EXPECT_EQ(manager.status()["dies"]["status"], "failed");
}

// A tool server whose one tool, `shot`, answers with a line of text and a picture.
constexpr const char* kPictureServer = R"SH(
while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
  case "$line" in
    *'"initialize"'*) printf '{"jsonrpc":"2.0","id":%s,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"pic","version":"1"}}}\n' "$id" ;;
    *'"tools/list"'*) printf '{"jsonrpc":"2.0","id":%s,"result":{"tools":[{"name":"shot","inputSchema":{"type":"object"}}]}}\n' "$id" ;;
    *'"tools/call"'*) printf '{"jsonrpc":"2.0","id":%s,"result":{"content":[{"type":"text","text":"here it is"},{"type":"image","mimeType":"image/png","data":"iVBORw0K\\nGgo="}]}}\n' "$id" ;;
  esac
done
)SH";

TEST_F(AgentProject, ToolServerImagesBecomeFilesOfThePartAndReachTheModel) {
  server.root().write("pic.sh", kPictureServer);
  // Besides the tool server, this declares that the model accepts images. The merge in start()
  // adds that to the provider's existing entry, so its other settings stay.
  start({{"permission", {{"mcp", "allow"}}},
         {"mcp", {{"pic", {{"command", {"/bin/sh", (server.root() / "pic.sh").string()}}}}}},
         {"provider", {{"fake", {{"models", {{"fake-model", {{"modalities", {{"input", {"text", "image"}}}}}}}}}}}}});
  for (int i = 0; i < 1000 && !server.app().mcp().connected("pic"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(server.app().mcp().connected("pic")) << server.get("/mcp").body;
  provider.script("main", {fake::tool_call("pic_shot", "{}", 1, "s1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("a picture"), fake::finish("stop")});
  const auto session = create_session();
  prompt(session, "Take a picture");
  ASSERT_TRUE(wait_idle(session));

  // The script sends the picture's data with a line break in the middle, as "iVBORw0K", newline,
  // "Ggo=". The expected URL has no break: whitespace must be gone before the data goes into a
  // URL.
  const std::string url = "data:image/png;base64,iVBORw0KGgo=";
  const json state = tool_part(session)["state"];
  EXPECT_EQ(state["status"], "completed") << state.dump();
  // Just the text item; the picture is not mixed into the output but becomes an attachment.
  EXPECT_EQ(state["output"], "here it is");
  ASSERT_EQ(state["attachments"].size(), 1u) << state.dump();
  EXPECT_EQ(state["attachments"][0]["mime"], "image/png");
  // Built from the tool's name without the server prefix, a number that starts at 1, and an
  // extension that fits the image type.
  EXPECT_EQ(state["attachments"][0]["filename"], "shot-1.png");
  EXPECT_EQ(state["attachments"][0]["url"], url);

  const auto requests = provider.requests("main");
  ASSERT_EQ(requests.size(), 2u);
  // The second request is the one that carries the tool's result. JSON object keys are dumped in
  // sorted order, which is why "image_url" stands before "type" in the expected text.
  EXPECT_TRUE(contains(requests[1].body["messages"].dump(), R"({"image_url":{"url":")" + url + R"("},"type":"image_url"})"))
      << requests[1].body["messages"].dump();
}

// --- workspaces -----------------------------------------------------------------------------

std::string git(const std::filesystem::path& dir, std::vector<std::string> args) {
  auto out = zentil::process::run({.program = "git", .args = std::move(args), .cwd = dir}, {.limit = 20s});
  // A failure comes back as a marked text instead of an empty string. Checks that compare with ""
  // to show that a branch is gone can therefore not pass because git itself failed.
  return out && out->succeeded() ? out->stdout_bytes : "<failed: " + (out ? out->stderr_bytes : out.error()) + ">";
}

// Turns the project folder into a git repository with one commit and remembers the project's id.
// The tests use the server's endpoints directly and run no model turn, so none of them calls
// start().
class AgentWorkspaces : public AgentProject {
 protected:
  AgentWorkspaces() {
    const auto repo = server.project();
    // Names the first branch explicitly, so the result does not depend on the machine's git
    // settings.
    git(repo, {"init", "-q", "-b", "main"});
    // Set in this repository because a commit needs an identity and the machine may have none
    // configured.
    git(repo, {"config", "user.email", "t@example.invalid"});
    git(repo, {"config", "user.name", "Test"});
    server.root().write("project/a.txt", "original\n");
    git(repo, {"add", "a.txt"});
    // A new workspace is checked out from a commit, so the repository needs one; a.txt also serves
    // as the tracked file in the reset test.
    git(repo, {"commit", "-q", "-m", "first"});
    // Needed for the address in set_start() and for the path under which the workspaces are
    // created.
    project_id = server.get("/project/current" + dir_query()).json_body()["id"];
  }
  // Returns the raw response, because some tests expect a refusal and look at its status and
  // message.
  testing::HttpResult create(const json& body) {
    return server.send("POST", "/experimental/worktree" + dir_query(), body.dump());
  }
  // Stores the shell command that runs in a new workspace. It has to be set before create(), and
  // the ASSERT leaves this helper only, not the test.
  void set_start(const std::string& script) {
    const json patch = {{"commands", {{"start", script}}}};
    ASSERT_EQ(server.send("PATCH", "/project/" + project_id + dir_query(), patch.dump()).status, 200);
  }
  std::string project_id;
};

TEST_F(AgentWorkspaces, CreateResetAndRemove) {
  set_start("echo ready > started.txt");
  // Connected before the request, since the events of a creation can follow at once.
  EventReader reader(server.port());
  const auto made = create({{"name", "feature-1"}});
  ASSERT_EQ(made.status, 200) << made.body;
  const json info = made.json_body();
  const std::filesystem::path dir = info["directory"].get<std::string>();
  EXPECT_EQ(info["name"], "feature-1");
  EXPECT_EQ(info["branch"], "zentil/feature-1");
  // Workspaces live in the data folder, grouped by project id, and not inside the repository.
  EXPECT_EQ(dir, server.paths().data_dir() / "worktree" / project_id / "feature-1");

  bool sandbox_listed = false;
  std::optional<EventReader::Event> ready;
  // Stops at success or failure, so a failed start script is reported at once by the type check
  // below and not by a 10 s wait.
  while (auto e = reader.next(10s)) {
    if (e->comment) continue;
    const json& p = e->data["payload"];
    // Compared with a list of exactly one directory: the new workspace is recorded in the project,
    // and nothing else is.
    if (p["type"] == "project.updated" && p["properties"]["sandboxes"] == json::array({dir.string()})) sandbox_listed = true;
    if (p["type"] == "worktree.ready" || p["type"] == "worktree.failed") {
      ready = e;
      break;
    }
  }
  ASSERT_TRUE(ready);
  EXPECT_TRUE(sandbox_listed);
  EXPECT_EQ(ready->data["payload"]["type"], "worktree.ready") << ready->data.dump();
  // The event is addressed to the new workspace, not to the project folder the request named.
  EXPECT_EQ(ready->data["directory"], dir.string());
  EXPECT_TRUE(std::filesystem::exists(dir / "started.txt"));  // the start script ran there

  // Reset brings back the committed file and drops untracked ones.
  std::ofstream(dir / "a.txt") << "changed\n";
  // The two kinds of change a reset has to undo: a modified tracked file above and an untracked
  // one here.
  std::ofstream(dir / "extra.txt") << "new\n";
  const json target = {{"directory", dir.string()}};
  ASSERT_EQ(server.send("POST", "/experimental/worktree/reset" + dir_query(), target.dump()).status, 200);
  EXPECT_EQ(*read_file(dir / "a.txt"), "original\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "extra.txt"));

  // The same name again: a clear error, and nothing disturbed.
  const auto again = create({{"name", "feature-1"}});
  // The branch and the folder of that name are still in use; the removal further down succeeds on
  // the first workspace, which shows it was left in place.
  EXPECT_EQ(again.status, 400);
  EXPECT_TRUE(contains(again.body, "already exists")) << again.body;

  const auto removed = server.send("DELETE", "/experimental/worktree" + dir_query(), target.dump());
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_FALSE(std::filesystem::exists(dir));
  // Removing a workspace also deletes its branch, so the name could be used again.
  EXPECT_EQ(git(server.project(), {"branch", "--list", "zentil/feature-1"}), "");
  EXPECT_EQ(server.get("/project/current" + dir_query()).json_body()["sandboxes"], json::array());
  // Only the project's own workspaces can be removed or reset.
  const json outside = {{"directory", server.project().string()}};
  // The project's main folder is a git working tree as well, but it is not one of the listed
  // workspaces, and deleting it would destroy the user's files.
  EXPECT_EQ(server.send("DELETE", "/experimental/worktree" + dir_query(), outside.dump()).status, 404);
  EXPECT_TRUE(std::filesystem::exists(server.project() / "a.txt"));
}

TEST_F(AgentWorkspaces, FailingStartScriptReportsWorktreeFailed) {
  // Writes to standard error and ends with a code other than 0 or 1, so both can be recognised in
  // the message.
  set_start("echo cannot install >&2; exit 3");
  EventReader reader(server.port());
  // Without a name one is made up; just the branch prefix can be predicted.
  const auto made = create(json::object());
  // The request succeeds although the script is going to fail: creation is answered first, and the
  // outcome of the script follows as an event.
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string dir = made.json_body()["directory"];
  EXPECT_TRUE(contains(made.json_body()["branch"], "zentil/"));
  auto failed = reader.next_of("worktree.failed", 10s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->data["directory"], dir);
  const std::string message = failed->data["payload"]["properties"]["message"];
  EXPECT_TRUE(contains(message, "exit code 3")) << message;
  EXPECT_TRUE(contains(message, "cannot install")) << message;
}

TEST_F(AgentWorkspaces, AHangingStartScriptIsStoppedAtItsLimit) {
  server.app().worktrees().start_limit = 2s;  // long enough for a loaded machine to start the shell and write its pid
  // $$ is the shell's own process id, left in a file so the test can look the process up
  // afterwards. The 30 s sleep outlasts both the script's limit and the 10 s wait for the event.
  set_start("echo $$ > script.pid; sleep 30");
  EventReader reader(server.port());
  const auto made = create({{"name", "slow"}});
  ASSERT_EQ(made.status, 200) << made.body;
  auto failed = reader.next_of("worktree.failed", 10s);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(contains(failed->data["payload"]["properties"]["message"], "did not finish")) << failed->data.dump();
  const std::filesystem::path dir = made.json_body()["directory"].get<std::string>();
  // Also shows that the script had really started; otherwise a missing process would prove
  // nothing.
  const auto pid = read_file(dir / "script.pid");
  ASSERT_TRUE(pid);
  // The whole script's process group was killed: nothing of it is left running.
  const auto proc = std::filesystem::path("/proc") / std::string(zentil::text::trim(*pid));
  // A killed process keeps its entry in /proc until its parent has collected it, so the entry gets
  // about a second to vanish.
  for (int i = 0; i < 100 && std::filesystem::exists(proc); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(std::filesystem::exists(proc));
}

TEST_F(AgentWorkspaces, BadNamesAreRefusedBeforeGitRuns) {
  // A name becomes both a folder and a git branch, so it has to suit both: no separators, parent
  // steps, spaces, leading dash or dot, no ".lock" ending, and not HEAD in either case. Windows
  // device names are refused too, whatever their case and even with an extension, as in "Aux.txt".
  for (const char* name : {"a/b", "..", "../x", "has space", "-rf", "", ".hidden", "x.lock", "HEAD", "head", "CON",
                           "nul", "Aux.txt", "prn", "COM1", "lpt9.log"}) {
    const auto made = create({{"name", name}});
    EXPECT_EQ(made.status, 400) << name << ": " << made.body;
  }
  // A number is refused and not turned into the name "7".
  EXPECT_EQ(create({{"name", 7}}).status, 400);
  // The message tells a reserved name apart from a malformed one.
  EXPECT_TRUE(contains(create({{"name", "NUL"}}).json_body()["data"]["message"], "reserved"));
  // Not even the parent folder of the workspaces was made, so the refusal came before anything was
  // created on disk.
  EXPECT_FALSE(std::filesystem::exists(server.paths().data_dir() / "worktree"));
  EXPECT_EQ(git(server.project(), {"branch", "--list", "zentil/*"}), "");
}

}  // namespace
}  // namespace agentry
