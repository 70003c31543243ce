// The acting agent through the server: permission requests, questions, the doom loop and
// shell commands, as the page sees them on the event stream.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "fake_provider.h"
#include "runner/session_runner.h"
#include "support/loop_fixture.h"
#include "support/test_support.h"

namespace agentry {
namespace {

using namespace std::chrono_literals;
namespace fake = agentry::testing;
using testing::EventReader;

// Reads in binary mode so that tests compare the exact bytes, line ends included. A file that
// cannot be opened reads as an empty text.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Tests queue the model's answers with the script helpers first, then send a prompt and follow the
// run on the event stream. A permission request holds the run until `respond` or an abort settles
// it.
class ActingAgent : public testing::LoopServerTest {
 protected:
  ActingAgent() {
    start_loop();
    // The edits in these tests look for "two" or "one" in this file, so a test that changes it and
    // edits again must either write it afresh or pick text that is still there.
    server.root().write("project/a.txt", "one\ntwo\n");
  }

  // One tool call; the closing text once the tool has answered comes from script_done.
  void script_call(const std::string& tool, const json& args) {
    // The call id is "call_" plus the tool's name, which the tests look for again in the request's
    // `callID`. Finishing with "tool_calls" makes the run carry out the tool and then come back to
    // the model, so a run that is allowed to go on needs a second script.
    provider.script("main", {fake::tool_call(tool, args.dump(), 1, "call_" + tool), fake::finish("tool_calls")});
  }
  void script_done() { provider.script("main", {fake::text("done"), fake::finish("stop")}); }
  testing::HttpResult respond(const std::string& session, const std::string& id, const std::string& response) {
    return server.send("POST", "/session/" + session + "/permissions/" + id + dir_query(),
                       json{{"response", response}}.dump());
  }
};

// Payloads of one session (and file events of its directory) until `last` arrives.
std::vector<json> session_events(EventReader& reader, const std::string& session, const std::string& last) {
  // Returns as soon as `last` is seen and leaves later events in the reader for the next call.
  // When no event arrives for 10 seconds it returns what it has, so callers check the type of the
  // final entry before they rely on it.
  std::vector<json> out;
  while (auto event = reader.next(10s)) {
    if (event->comment || !event->data.is_object()) continue;
    const json payload = event->data["payload"];
    const json& p = payload["properties"];
    const std::string type = payload["type"];
    // File events are kept whatever session they name, since they concern the directory; events of
    // other kinds must belong to `session`.
    if (testing::event_session(p) != session && !type.starts_with("file.")) continue;
    out.push_back(payload);
    if (type == last) break;
  }
  return out;
}

// Index of the first event of `type` whose properties satisfy `pred`, or -1.
template <class Pred>
long find_event(const std::vector<json>& events, const std::string& type, Pred pred) {
  // The index doubles as a position in time: tests compare two indexes to prove which event came
  // first. A missing event gives -1, which is smaller than every real index, so a plain less-than
  // check on the earlier event needs its own check for presence.
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i]["type"] == type && pred(events[i]["properties"])) return static_cast<long>(i);
  return -1;
}

long tool_state(const std::vector<json>& events, const std::string& status) {
  // Finds the first tool part with this status, whichever tool it belongs to, so it suits event
  // lists that cover a single call.
  return find_event(events, "message.part.updated", [&](const json& p) {
    return p["part"]["type"] == "tool" && p["part"]["state"]["status"] == status;
  });
}

// Used as the failure message of assertions, to show which events did arrive.
std::string types(const std::vector<json>& events) {
  std::string out;
  for (const auto& e : events) out += e["type"].get<std::string>() + " ";
  return out;
}

// Runs three kinds of call against three replies, nine rounds in all. Each round checks that
// nothing is applied before the reply, that the events come in order, and that the reply has the
// right effect on the tool and on the run. The allowed rounds then repeat the call to see whether
// the approval was remembered.
TEST_F(ActingAgent, PermissionFlowOverReplyAndKind) {
  server.root().write("outside/notes.txt", "far away\n");
  const std::string outside = (server.root().path() / "outside/notes.txt").string();
  struct Kind {
    const char* name;
    std::string tool;
    json args;
    std::string permission;
    // Tells from the disk whether the tool has done its work. The external read leaves no trace
    // there, so its check returns true at all times and the "nothing ran" assertions leave that
    // kind out; its effect is checked through the tool's output instead.
    std::function<bool()> applied;
  };
  const std::vector<Kind> kinds = {
      {"edit", "edit", {{"filePath", "a.txt"}, {"oldString", "two"}, {"newString", "TWO"}}, "edit",
       [&] { return slurp(server.project() / "a.txt") == "one\nTWO\n"; }},
      {"bash", "bash", {{"command", "touch made.txt"}}, "bash",
       [&] { return std::filesystem::exists(server.project() / "made.txt"); }},
      {"external directory", "read", {{"filePath", outside}}, "external_directory", [] { return true; }},
  };
  for (const auto& kind : kinds)
    for (const std::string reply : {"once", "always", "reject"}) {
      SCOPED_TRACE(std::string(kind.name) + " / " + reply);
      // Rounds share one project, so the file, the touched marker and the remembered approvals are
      // all reset. Without that, an "always" from one round would let the next one run without
      // asking.
      server.root().write("project/a.txt", "one\ntwo\n");
      std::filesystem::remove(server.project() / "made.txt");
      runner->requests().forget_approvals();
      // The provider keeps the requests of earlier rounds, so the counts below are relative: one
      // more request when the reply is "reject", two more when the tool runs and the model is
      // asked for its closing text.
      const size_t before = provider.requests("main").size();
      script_call(kind.tool, kind.args);
      const auto session = create_session();
      // Opened before the prompt is sent, so the first events of the run cannot be missed.
      EventReader reader(server.port());
      ASSERT_EQ(prompt(session, "act").status, 200);
      auto events = session_events(reader, session, "permission.asked");
      ASSERT_EQ(events.back()["type"], "permission.asked") << types(events);
      const json asked = events.back()["properties"];
      EXPECT_EQ(asked["permission"], kind.permission);
      EXPECT_EQ(asked["tool"]["callID"], "call_" + kind.tool);
      // The request already carries the text the edit would produce, while the check on the disk
      // below shows that the file still has its old content.
      if (kind.permission == "edit") {
        EXPECT_EQ(asked["metadata"]["filediff"]["after"], "one\nTWO\n");
      }
      ASSERT_EQ(server.get("/permission" + dir_query()).json_body().size(), 1u);
      EXPECT_FALSE(kind.permission != "external_directory" && kind.applied());  // nothing ran yet

      // The closing text must be queued before the reply, because the run goes on as soon as it is
      // allowed. A rejected run does not ask the model again, and a script left over would be used
      // up by the next round.
      if (reply != "reject") script_done();
      ASSERT_EQ(respond(session, asked["id"], reply).status, 200);
      auto rest = session_events(reader, session, "session.idle");
      // Both halves are joined into one list so that indexes from before and after the reply can
      // be compared.
      events.insert(events.end(), rest.begin(), rest.end());
      ASSERT_EQ(events.back()["type"], "session.idle") << types(events);
      const long running = tool_state(events, "running");
      const long asked_at = find_event(events, "permission.asked", [](const json&) { return true; });
      const long replied = find_event(events, "permission.replied", [&](const json& p) { return p["reply"] == reply; });
      const long ended = tool_state(events, reply == "reject" ? "error" : "completed");
      // Only `running` needs this check: a missing event is -1, which would pass as "earlier". The
      // later comparisons fail by themselves when their right-hand event is missing.
      ASSERT_GE(running, 0) << types(events);
      EXPECT_LT(running, asked_at);
      EXPECT_LT(asked_at, replied);
      EXPECT_LT(replied, ended) << types(events);
      EXPECT_TRUE(server.get("/permission" + dir_query()).json_body().empty());
      if (reply == "reject") {
        EXPECT_FALSE(kind.permission != "external_directory" && kind.applied());
        EXPECT_EQ(provider.requests("main").size(), before + 1);  // the run stopped
        EXPECT_NE(events[static_cast<size_t>(ended)]["properties"]["part"]["state"]["error"].get<std::string>().find("rejected"),
                  std::string::npos);
        // A rejection leaves no approval to try out, so the second call is skipped.
        continue;
      }
      EXPECT_TRUE(kind.applied());
      EXPECT_EQ(provider.requests("main").size(), before + 2);
      if (kind.permission == "edit") {
        // The file event is expected after the tool's part is completed, not while the tool is
        // still at work.
        const long edited = find_event(events, "file.edited", [](const json&) { return true; });
        EXPECT_GT(edited, ended);
        EXPECT_GE(find_event(events, "file.watcher.updated", [](const json& p) { return p["event"] == "change"; }), 0);
      }
      if (kind.permission == "external_directory") {
        EXPECT_NE(events[static_cast<size_t>(ended)]["properties"]["part"]["state"]["output"].get<std::string>().find("far away"),
                  std::string::npos);
      }

      // A second call of the same kind: "always" lets it run without asking, "once" asks again.
      json again = kind.args;
      // The file now reads "one\nTWO\n", so the first edit would no longer find "two". This one
      // changes the other line and so is a different edit of the same file.
      if (kind.tool == "edit") again = {{"filePath", "a.txt"}, {"oldString", "one"}, {"newString", "ONE"}};
      // "always" approves the command the user saw, not every command of its program.
      if (kind.tool == "bash") again = {{"command", "touch made.txt"}};
      script_call(kind.tool, again);
      // With "once" the run is stopped at the question, so a closing text would stay in the queue
      // and upset the next round.
      if (reply == "always") script_done();
      ASSERT_EQ(prompt(session, "again").status, 200);
      // The event to wait for depends on the reply: a remembered approval lets the run reach idle,
      // while "once" holds it at a new request.
      auto second = session_events(reader, session, reply == "always" ? "session.idle" : "permission.asked");
      if (reply == "always") {
        EXPECT_EQ(find_event(second, "permission.asked", [](const json&) { return true; }), -1) << types(second);
        EXPECT_GE(tool_state(second, "completed"), 0);
      } else {
        ASSERT_EQ(second.back()["type"], "permission.asked");
        ASSERT_EQ(server.send("POST", "/session/" + session + "/abort" + dir_query()).status, 200);
        // Waits until the aborted run has ended, so that it cannot overlap with the next round's
        // resets.
        session_events(reader, session, "session.idle");
      }
    }
  // Replies to requests that do not exist are harmless.
  EXPECT_EQ(respond(create_session(), "per_unknown", "once").status, 404);
  EXPECT_EQ(server.get("/global/health").status, 200);
}

// What a user sees of one edit: asked, allowed once, applied with the turn's diff, undone and
// redone on disk.
TEST_F(ActingAgent, AnEditAllowedOnceIsDiffedUndoneAndRedone) {
  script_call("edit", {{"filePath", "a.txt"}, {"oldString", "two"}, {"newString", "TWO"}});
  script_done();
  const auto session = create_session();
  EventReader reader(server.port());
  const auto sent = prompt(session, "change two");
  ASSERT_EQ(sent.status, 200) << sent.body;
  // The id of the user's message ties the test together: the turn's diff is stored on that
  // message, and the undo names it.
  const std::string user = sent.json_body()["info"]["id"];
  auto events = session_events(reader, session, "permission.asked");
  ASSERT_EQ(events.back()["type"], "permission.asked") << types(events);
  // While the request is pending the file must be untouched.
  EXPECT_EQ(slurp(server.project() / "a.txt"), "one\ntwo\n");
  ASSERT_EQ(respond(session, events.back()["properties"]["id"], "once").status, 200);
  events = session_events(reader, session, "session.idle");
  ASSERT_EQ(events.back()["type"], "session.idle") << types(events);
  EXPECT_EQ(slurp(server.project() / "a.txt"), "one\nTWO\n");

  const json history = server.get("/session/" + session + "/message" + dir_query()).json_body();
  ASSERT_EQ(history[0]["info"]["id"], user);
  const json diffs = history[0]["info"]["summary"]["diffs"];
  ASSERT_EQ(diffs.size(), 1u) << history[0].dump();
  EXPECT_EQ(diffs[0]["file"], "a.txt");
  // A replaced line counts on both sides: "one" is shared, "two" is removed and "TWO" is added.
  EXPECT_EQ(diffs[0]["additions"], 1);
  EXPECT_EQ(diffs[0]["deletions"], 1);
  EXPECT_EQ(diffs[0]["before"], "one\ntwo\n");
  EXPECT_EQ(diffs[0]["after"], "one\nTWO\n");

  const auto undo = server.send("POST", "/session/" + session + "/revert" + dir_query(), json{{"messageID", user}}.dump());
  ASSERT_EQ(undo.status, 200) << undo.body;
  EXPECT_EQ(slurp(server.project() / "a.txt"), "one\ntwo\n");
  // The session remembers the message it was taken back to, and the redo below must clear that
  // mark as well as restore the file.
  EXPECT_EQ(server.get("/session/" + session + dir_query()).json_body()["revert"]["messageID"], user);

  const auto redo = server.send("POST", "/session/" + session + "/unrevert" + dir_query());
  ASSERT_EQ(redo.status, 200) << redo.body;
  EXPECT_EQ(slurp(server.project() / "a.txt"), "one\nTWO\n");
  EXPECT_FALSE(server.get("/session/" + session + dir_query()).json_body().contains("revert"));
}

// "always" approvals belong to the directory's instance: disposing it, or all instances, makes
// the next matching call ask again; disposing another directory's instance keeps them.
TEST_F(ActingAgent, AlwaysApprovalsEndWithTheirInstance) {
  server.root().write("elsewhere/x.txt", "x\n");
  const std::string elsewhere = testing::url_encode((server.root().path() / "elsewhere").string());
  struct Case {
    const char* dispose;
    bool asks_again;
  };
  // The first two cases dispose the instance that holds the approval, once with all others and
  // once by its own directory. The third names another directory and must leave the approval in
  // place.
  for (const Case& c : {Case{"/global/dispose", true}, Case{"/instance/dispose", true},
                        Case{"/instance/dispose?directory=", false}}) {
    SCOPED_TRACE(c.dispose);
    // Each case must begin by asking, whatever an earlier case approved.
    runner->requests().forget_approvals();
    const auto session = create_session();
    EventReader reader(server.port());
    // "always" here approves this very command.
    script_call("bash", {{"command", "git tag --list first"}});
    script_done();
    ASSERT_EQ(prompt(session, "touch").status, 200);
    auto events = session_events(reader, session, "permission.asked");
    ASSERT_EQ(events.back()["type"], "permission.asked") << types(events);
    ASSERT_EQ(respond(session, events.back()["properties"]["id"], "always").status, 200);
    ASSERT_EQ(session_events(reader, session, "session.idle").back()["type"], "session.idle");

    // The plain instance path gets the project's own directory, the one ending in "=" gets the
    // other folder's encoded path, and the global path is sent as it is.
    const std::string target = c.dispose == std::string("/instance/dispose") ? c.dispose + dir_query()
                               : std::string(c.dispose).ends_with("=")    ? c.dispose + elsewhere
                                                                          : c.dispose;
    ASSERT_EQ(server.send("POST", target).status, 200);
    script_call("bash", {{"command", "git tag --list first"}});
    // A run that will be held at a new request gets no closing text, since it is aborted before
    // the model is asked again.
    if (!c.asks_again) script_done();
    ASSERT_EQ(prompt(session, "touch again").status, 200);
    events = session_events(reader, session, c.asks_again ? "permission.asked" : "session.idle");
    // Works in both directions: a question that should not come fails the third case, and one that
    // stays away fails the first two.
    EXPECT_EQ(find_event(events, "permission.asked", [](const json&) { return true; }) >= 0, c.asks_again) << types(events);
    if (c.asks_again) {
      ASSERT_EQ(server.send("POST", "/session/" + session + "/abort" + dir_query()).status, 200);
      session_events(reader, session, "session.idle");
    }
  }
}

// Covers two ways a call is settled without asking the user: a configured "allow" lets an edit run
// straight away, and the plan agent's call of an editing tool ends in an error.
TEST_F(ActingAgent, ConfiguredRulesAndThePlanAgent) {
  ASSERT_EQ(server.send("PATCH", "/global/config", R"({"permission":{"edit":"allow"}})").status, 200);
  // The change is made globally and read back through the directory's config, which shows that it
  // reaches this project before the edit is tried.
  EXPECT_EQ(server.get("/config" + dir_query()).json_body()["permission"]["edit"], "allow");
  script_call("edit", {{"filePath", "a.txt"}, {"oldString", "two"}, {"newString", "2"}});
  script_done();
  const auto session = create_session();
  EventReader reader(server.port());
  ASSERT_EQ(prompt(session, "edit it").status, 200);
  const auto events = session_events(reader, session, "session.idle");
  EXPECT_EQ(find_event(events, "permission.asked", [](const json&) { return true; }), -1) << types(events);
  EXPECT_EQ(slurp(server.project() / "a.txt"), "one\n2\n");

  // The plan agent is not offered the editing tools, and a call of one fails.
  provider.script("main", {fake::tool_call("write", R"({"filePath":"b.txt","content":"x"})", 1, "w"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("ok"), fake::finish("stop")});
  ASSERT_EQ(prompt(session, "plan it", "plan").status, 200);
  const auto planned = session_events(reader, session, "session.idle");
  // Collects the tool names from the last request sent to the model. The check for "read" further
  // down matters as much as those for the editing tools: with an empty list the zero counts alone
  // would pass.
  std::vector<std::string> offered;
  for (const auto& t : provider.requests("main").back().body.value("tools", json::array()))
    offered.push_back(t["function"]["name"]);
  for (const char* name : {"edit", "write", "apply_patch"})
    EXPECT_EQ(std::count(offered.begin(), offered.end(), name), 0) << name;
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "read"), 1);
  EXPECT_GE(tool_state(planned, "error"), 0);
  EXPECT_FALSE(std::filesystem::exists(server.project() / "b.txt"));
}

// Puts the same two questions to the user three times and settles them by an answer, a dismissal
// or an abort. Only the answer lets the run go on to a second model request; the other two end the
// tool with an error and stop the run.
TEST_F(ActingAgent, QuestionsAnsweredDismissedAndAborted) {
  const json args = {{"questions",
                      {{{"header", "Colour"}, {"question", "Which colour?"}, {"options", {{{"label", "A"}}, {{"label", "B"}}}}},
                       {{"header", "Size"}, {"question", "Which size?"}, {"options", {{{"label", "S"}}}}, {"multiple", true}}}}};
  // All three rounds share one session and one reader, so each must read up to its own
  // "session.idle", or the next round would meet events left from this one.
  const auto session = create_session();
  EventReader reader(server.port());
  for (const std::string how : {"reply", "reject", "abort"}) {
    SCOPED_TRACE(how);
    const size_t before = provider.requests("main").size();
    script_call("question", args);
    ASSERT_EQ(prompt(session, "ask me").status, 200);
    auto events = session_events(reader, session, "question.asked");
    ASSERT_EQ(events.back()["type"], "question.asked") << types(events);
    const json asked = events.back()["properties"];
    EXPECT_EQ(asked["tool"]["callID"], "call_question");
    EXPECT_GE(tool_state(events, "running"), 0);
    ASSERT_EQ(server.get("/question" + dir_query()).json_body().size(), 1u);
    const std::string id = asked["id"];
    if (how == "reply") {
      // Queued before the answer is sent, because the run goes on to the model once it has it.
      script_done();
      // The answers are one list per question, in the order asked: "A" for the colour, and an
      // empty list for the size, which is accepted as no choice.
      ASSERT_EQ(server.send("POST", "/question/" + id + "/reply" + dir_query(), R"({"answers":[["A"],[]]})").status, 200);
    }
    else if (how == "reject")
      ASSERT_EQ(server.send("POST", "/question/" + id + "/reject" + dir_query()).status, 200);
    else
      ASSERT_EQ(server.send("POST", "/session/" + session + "/abort" + dir_query()).status, 200);
    auto rest = session_events(reader, session, "session.idle");
    ASSERT_EQ(rest.back()["type"], "session.idle") << types(rest);
    EXPECT_TRUE(server.get("/question" + dir_query()).json_body().empty());
    if (how == "reply") {
      const long replied = find_event(rest, "question.replied", [](const json&) { return true; });
      const long done = tool_state(rest, "completed");
      ASSERT_GE(replied, 0);
      // The reply is announced before the tool completes, and the tool's metadata then holds the
      // answers just as they were sent.
      EXPECT_LT(replied, done);
      EXPECT_EQ(rest[static_cast<size_t>(done)]["properties"]["part"]["state"]["metadata"]["answers"],
                json::parse(R"([["A"],[]])"));
      EXPECT_EQ(provider.requests("main").size(), before + 2);
    } else {
      // An abort is expected to announce the open question as rejected too, so a page showing it
      // can close it in either case.
      EXPECT_GE(find_event(rest, "question.rejected", [](const json&) { return true; }), 0) << types(rest);
      EXPECT_GE(tool_state(rest, "error"), 0);
      EXPECT_EQ(provider.requests("main").size(), before + 1);  // the run stopped
    }
    // Answering it afterwards changes nothing.
    EXPECT_EQ(server.send("POST", "/question/" + id + "/reply", R"({"answers":[["B"]]})").status, 404);
  }
}

// Reading a file asks for nothing by itself here, so the request that appears comes from the
// repetition alone.
TEST_F(ActingAgent, ThirdIdenticalCallAsksAboutADoomLoop) {
  const json args = {{"filePath", "a.txt"}};
  // The three calls have the same tool and arguments but different ids, "call_0" to "call_2", so
  // the repetition has to be recognised without regard to the id.
  for (int i = 0; i < 3; ++i)
    provider.script("main", {fake::tool_call("read", args.dump(), 1, "call_" + std::to_string(i)), fake::finish("tool_calls")});
  provider.script("main", {fake::text("stopping"), fake::finish("stop")});
  const auto session = create_session();
  EventReader reader(server.port());
  ASSERT_EQ(prompt(session, "loop").status, 200);
  auto events = session_events(reader, session, "permission.asked");
  ASSERT_EQ(events.back()["type"], "permission.asked") << types(events);
  const json asked = events.back()["properties"];
  EXPECT_EQ(asked["permission"], "doom_loop");
  // Unlike the other permission requests this one names no tool call; the repeated tool appears in
  // the patterns instead.
  EXPECT_FALSE(asked.contains("tool"));
  EXPECT_EQ(asked["patterns"], json::array({"read"}));
  // Three answers have been fetched when the question comes, so the first two calls went through
  // unasked. Allowing the third brings the fourth request, which gets the closing text.
  EXPECT_EQ(provider.requests("main").size(), 3u);
  ASSERT_EQ(respond(session, asked["id"], "once").status, 200);
  const auto rest = session_events(reader, session, "session.idle");
  ASSERT_EQ(rest.back()["type"], "session.idle");
  EXPECT_EQ(provider.requests("main").size(), 4u);
}

// A command sent by the user runs directly: no permission is asked and no request goes to the
// model, yet it leaves a user and an assistant message in the history. The second half checks that
// the session takes one piece of work at a time.
TEST_F(ActingAgent, ShellRunsOneBashPartWithoutTheModel) {
  const auto session = create_session();
  EventReader reader(server.port());
  const auto reply = server.send("POST", "/session/" + session + "/shell" + dir_query(),
                                 R"({"agent":"build","command":"echo hello; exit 3"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json answer = reply.json_body();
  EXPECT_EQ(answer["info"]["role"], "assistant");
  ASSERT_EQ(answer["parts"].size(), 1u);
  const json& part = answer["parts"][0];
  EXPECT_EQ(part["tool"], "bash");
  EXPECT_EQ(part["state"]["status"], "completed");
  // A command that exits with 3 still counts as completed; the exit code is reported in the
  // metadata, not as a tool error.
  EXPECT_EQ(part["state"]["metadata"]["exit"], 3);
  EXPECT_NE(part["state"]["output"].get<std::string>().find("hello"), std::string::npos);

  const auto events = session_events(reader, session, "session.idle");
  EXPECT_GE(find_event(events, "session.status", [](const json& p) { return p["status"]["type"] == "busy"; }), 0);
  EXPECT_EQ(find_event(events, "permission.asked", [](const json&) { return true; }), -1);
  const json history = server.get("/session/" + session + "/message").json_body();
  ASSERT_EQ(history.size(), 2u);
  ASSERT_EQ(history[0]["parts"].size(), 1u);
  // The user message is marked synthetic, and its text is the command itself.
  EXPECT_EQ(history[0]["parts"][0]["synthetic"], true);
  EXPECT_EQ(history[0]["parts"][0]["text"], "echo hello; exit 3");
  ASSERT_EQ(history[1]["parts"].size(), 1u);  // no step parts
  EXPECT_EQ(history[1]["parts"][0]["type"], "tool");
  // Looks at requests of every kind, not just those of the main conversation.
  EXPECT_TRUE(provider.requests().empty());
  EXPECT_EQ(server.send("POST", "/session/" + session + "/shell", R"({"command":""})").status, 400);

  // While a command runs, another one and a revert get the same busy error.
  const auto go = server.project() / "go", started = server.project() / "started";
  // Written by the thread and read only after the join, so it needs no lock.
  testing::HttpResult first;
  // The shell request answers only when its command has ended, so it needs a thread of its own.
  // The command creates `started` and then waits for `go`, which lets the test decide how long the
  // session stays busy.
  std::thread running([&] {
    first = server.send("POST", "/session/" + session + "/shell" + dir_query(),
                        json({{"command", "touch '" + started.string() + "'; while [ ! -f '" + go.string() +
                                              "' ]; do sleep 0.05; done"}})
                            .dump());
  });
  // Waits up to 10 seconds (1000 times 10 ms) for the command to be running; sending the next
  // requests earlier could let one of them get in first.
  for (int i = 0; i < 1000 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(10ms);
  const auto second = server.send("POST", "/session/" + session + "/shell" + dir_query(), R"({"command":"true"})");
  const auto revert = server.send("POST", "/session/" + session + "/revert" + dir_query(),
                                  json({{"messageID", history[0]["info"]["id"]}}).dump());
  // Releases the command and joins the thread before anything is asserted. A failed ASSERT returns
  // from the test at once, and destroying a thread that has not been joined would end the whole
  // process.
  std::ofstream(go) << "";
  running.join();
  EXPECT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 409) << second.body;
  EXPECT_EQ(second.json_body()["name"], "SessionBusyError");
  ASSERT_EQ(revert.status, 409) << revert.body;
  EXPECT_EQ(revert.json_body()["name"], second.json_body()["name"]);
}

}  // namespace
}  // namespace agentry
