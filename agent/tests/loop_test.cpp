// The model loop behind the server's routes: a scripted chat service configured as a provider,
// prompts over HTTP, progress read from the global event stream.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "fake_provider.h"
#include "runner/command_prompt.h"
#include "runner/session_runner.h"
#include "support/loop_fixture.h"
#include "support/test_support.h"

namespace agentry {
namespace {

using namespace std::chrono_literals;
namespace fake = agentry::testing;
using testing::EventReader;

// Gives each test a running model loop before its body starts. Tests that need other options or
// tools replace the runner themselves.
class AgentLoopServer : public testing::LoopServerTest {
 protected:
  AgentLoopServer() { start_loop(); }
};

// Payloads ({type, properties}) of one session until `last` arrives (included).
std::vector<json> session_events(EventReader& reader, const std::string& session, const std::string& last) {
  // The 30 s wait starts afresh for each event. Running out of time is not reported: the result
  // then simply lacks `last` at its end, which is why callers check the type of the final event.
  // Events of other sessions are read and dropped, so the same reader cannot return them later.
  std::vector<json> out;
  while (auto event = reader.next(30s)) {
    if (event->comment || !event->data.is_object()) continue;
    const json payload = event->data["payload"];
    if (testing::event_session(payload["properties"]) != session) continue;
    out.push_back(payload);
    if (payload["type"] == last) break;
  }
  return out;
}

std::vector<std::string> types_of(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["type"]);
  return out;
}

TEST_F(AgentLoopServer, PromptStreamsTheAnswerAsEventsInCausalOrder) {
  provider.script("main", {fake::text("Hello"), fake::text(", world"), fake::usage(12, 3), fake::finish("stop")});
  const auto session = create_session();
  // The stream is opened before the prompt is sent; opened later, it could miss the first events
  // of the turn. The other tests here keep the same order.
  EventReader reader(server.port());

  // The reply holds the stored user message, not the answer. The answer is followed through the
  // event stream.
  const auto reply = prompt(session, "Say hello");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json user = reply.json_body();
  EXPECT_EQ(user["info"]["role"], "user");
  ASSERT_EQ(user["parts"].size(), 1u);

  const auto events = session_events(reader, session, "session.idle");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back()["type"], "session.idle") << json(types_of(events)).dump();
  // User message, then its part, then busy, then the answer; idle comes last.
  const auto types = types_of(events);
  // Index of the first event of this type whose properties satisfy `pred`, or -1 when there is
  // none.
  auto first = [&](const std::string& type, auto pred) {
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i]["type"] == type && pred(events[i]["properties"])) return static_cast<long>(i);
    return -1L;
  };
  const long user_info = first("message.updated", [](const json& p) { return p["info"]["role"] == "user"; });
  const long user_part = first("message.part.updated", [&](const json& p) { return p["part"]["messageID"] == user["info"]["id"]; });
  const long busy = first("session.status", [](const json& p) { return p["status"]["type"] == "busy"; });
  const long answer = first("message.updated", [](const json& p) { return p["info"]["role"] == "assistant"; });
  const long text = first("message.part.updated", [](const json& p) { return p["part"]["type"] == "text" && p["part"]["text"] == "Hello, world"; });
  const long idle = first("session.status", [](const json& p) { return p["status"]["type"] == "idle"; });
  // Checking the first index against -1 is enough: each later one must be greater than the one
  // before it, so a missing event (-1) fails its own comparison.
  ASSERT_GE(user_info, 0);
  EXPECT_LT(user_info, user_part);
  EXPECT_LT(user_part, busy);
  EXPECT_LT(busy, answer);
  EXPECT_LT(answer, text);
  EXPECT_LT(text, idle);
  // The idle status is the last but one event and session.idle the last: with 12 events they sit
  // at 10 and 11.
  EXPECT_EQ(idle + 1, static_cast<long>(events.size()) - 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "session.error"), 0);

  // The stored turn matches what was announced, and the service got the key from auth.json.
  const json history = server.get("/session/" + session + "/message").json_body();
  // The prompt and one answer. Each model step is stored as a message of its own, so a turn with a
  // tool call has more.
  ASSERT_EQ(history.size(), 2u);
  const json& info = history[1]["info"];
  EXPECT_EQ(info["parentID"], user["info"]["id"]);
  EXPECT_EQ(info["finish"], "stop");
  EXPECT_EQ(info["providerID"], "fake");
  EXPECT_EQ(info["modelID"], "fake-model");
  EXPECT_EQ(info["tokens"]["input"], 12);
  EXPECT_TRUE(info["time"].contains("completed"));
  bool text_stored = false;
  for (const auto& part : history[1]["parts"]) text_stored |= part["type"] == "text" && part["text"] == "Hello, world";
  EXPECT_TRUE(text_stored) << history[1]["parts"].dump();
  const auto requests = provider.requests("main");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sk-fake");
  EXPECT_EQ(requests[0].body["model"], "fake-model");
  // A session that is not running is absent from the status map rather than listed as idle, so an
  // empty object means that no run is left.
  EXPECT_EQ(server.get("/session/status" + dir_query()).json_body(), json::object());
}

TEST_F(AgentLoopServer, ToolCallReadsAProjectFile) {
  server.root().write("project/notes.txt", "first line\nthe secret is 42\n");
  const json args = {{"filePath", (server.project() / "notes.txt").string()}};
  // Scripts of one name are used up in order, one for each request. The first ends with
  // "tool_calls", which makes the loop run the tool and ask again; the second answers that
  // follow-up request.
  provider.script("main", {fake::tool_call("read", args.dump(), 3, "call_1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("It is 42."), fake::finish("stop")});
  const auto session = create_session();
  EventReader reader(server.port());
  ASSERT_EQ(prompt(session, "What is the secret?").status, 200);
  const auto events = session_events(reader, session, "session.idle");
  ASSERT_EQ(events.back()["type"], "session.idle");

  const json history = server.get("/session/" + session + "/message").json_body();
  // The prompt, the step that called the tool and the step that answered.
  ASSERT_EQ(history.size(), 3u) << history.dump();
  // Stays null when no tool part is found, which the is_object check below turns into a readable
  // failure.
  json tool;
  for (const auto& part : history[1]["parts"])
    if (part["type"] == "tool") tool = part;
  ASSERT_TRUE(tool.is_object()) << history[1].dump();
  EXPECT_EQ(tool["tool"], "read");
  EXPECT_EQ(tool["state"]["status"], "completed");
  EXPECT_NE(tool["state"]["output"].get<std::string>().find("the secret is 42"), std::string::npos);
  EXPECT_EQ(history[2]["info"]["finish"], "stop");

  // The second request carries the file's text back to the model.
  const auto requests = provider.requests("main");
  ASSERT_EQ(requests.size(), 2u);
  bool returned = false;
  // The content is searched in its dumped form, so the check holds whether it is a plain string or
  // a list of parts. The phrase has no characters that JSON would escape.
  for (const auto& m : requests[1].body["messages"])
    if (m["role"] == "tool") returned = m["content"].dump().find("the secret is 42") != std::string::npos;
  EXPECT_TRUE(returned) << requests[1].body["messages"].dump();
}

TEST_F(AgentLoopServer, AbortStopsAStalledStreamAtOnce) {
  // The stall keeps the answer from ever finishing, so only the abort can end this turn.
  provider.script("main", {fake::text("thinking about it"), fake::stall()});
  const auto session = create_session();
  EventReader reader(server.port());
  const auto reply = prompt(session, "Take your time");
  ASSERT_EQ(reply.status, 200);
  // The stream is open once the answer's first words arrive. An abort before that (the step's
  // start can take seconds on a loaded machine) stops the step before it asks the service.
  const json user_id = reply.json_body()["info"]["id"];
  // The prompt's own text is announced as a text part too. Comparing the message id skips it, so
  // the loop ends at the first text of the answer.
  for (bool open = false; !open;) {
    const auto event = reader.next_of("message.part.updated", 30s);
    ASSERT_TRUE(event) << "the answer's first words";
    const json& part = event->data["payload"]["properties"]["part"];
    open = part["type"] == "text" && part["messageID"] != user_id;
  }
  EXPECT_EQ(server.get("/session/status" + dir_query()).json_body()[session]["type"], "busy");

  const auto aborted = server.send("POST", "/session/" + session + "/abort" + dir_query());
  ASSERT_EQ(aborted.status, 200);
  EXPECT_EQ(aborted.json_body(), true);
  // The abort has to close the connection to the service as well; marking the turn as ended while
  // the stream stays open would fail here.
  EXPECT_TRUE(provider.wait_for_disconnects(1, 15s)) << provider.requests("main").size() << " requests";

  // The loop above has already consumed the earlier events, so this list covers only what follows
  // the answer's first words.
  const auto events = session_events(reader, session, "session.idle");
  ASSERT_EQ(events.back()["type"], "session.idle") << json(types_of(events)).dump();
  const auto types = types_of(events);
  // A stop by the user is recorded as an error on the message but is not announced as a
  // session.error.
  EXPECT_EQ(std::count(types.begin(), types.end(), "session.error"), 0);
  const json history = server.get("/session/" + session + "/message").json_body();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1]["info"]["error"]["name"], "MessageAbortedError");
  EXPECT_TRUE(history[1]["info"]["time"].contains("completed"));
  EXPECT_EQ(server.get("/session/status" + dir_query()).json_body(), json::object());
}

TEST_F(AgentLoopServer, RejectedKeyEndsInAnErrorAndTheSessionGoesIdle) {
  provider.script("main", {fake::http_error(401, R"({"error":{"message":"Invalid API key"}})")});
  const auto session = create_session();
  EventReader reader(server.port());
  ASSERT_EQ(prompt(session, "Hi").status, 200);
  // Reads up to session.error and not session.idle, because here the error is the event that
  // closes the sequence.
  const auto events = session_events(reader, session, "session.error");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back()["type"], "session.error") << json(types_of(events)).dump();
  EXPECT_EQ(events.back()["properties"]["error"]["name"], "ProviderAuthError");
  // Idle is announced before the error event.
  const auto types = types_of(events);
  EXPECT_NE(std::find(types.begin(), types.end(), "session.status"), types.end());
  EXPECT_EQ(server.get("/session/status" + dir_query()).json_body(), json::object());
  const json history = server.get("/session/" + session + "/message").json_body();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1]["info"]["error"]["name"], "ProviderAuthError");
  EXPECT_EQ(provider.requests("main").size(), 1u);  // not retried
}

// Requests that cannot be run are refused in the HTTP reply itself, with no turn started and no
// event needed to learn of it. An unknown model or a missing field gives 400, an unknown command
// 404.
TEST_F(AgentLoopServer, PromptErrorsAreReplies) {
  const auto session = create_session();
  const json unknown_model = {{"model", {{"providerID", "fake"}, {"modelID", "nope"}}},
                              {"parts", {{{"type", "text"}, {"text", "x"}}}}};
  const auto bad_model = server.send("POST", "/session/" + session + "/message", unknown_model.dump());
  EXPECT_EQ(bad_model.status, 400);
  EXPECT_EQ(bad_model.json_body()["name"], "ProviderModelNotFoundError");
  EXPECT_EQ(server.send("POST", "/session/" + session + "/command", R"({"command":"nope"})").status, 404);
  EXPECT_EQ(server.send("POST", "/session/" + session + "/revert", "{}").status, 400);  // no messageID
  // Checked after all three refusals: none of them stored a user message or reached the model
  // service.
  EXPECT_EQ(server.get("/session/" + session + "/message").json_body(), json::array());
  EXPECT_TRUE(provider.requests().empty());
}

TEST_F(AgentLoopServer, CommandRunsItsExpandedTemplate) {
  provider.script("main", {fake::text("ok"), fake::finish("stop")});
  const auto session = create_session();
  EventReader reader(server.port());
  const auto reply = server.send("POST", "/session/" + session + "/command" + dir_query(),
                                 R"({"command":"greet","arguments":"Ada \"the first\""})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The escaped quotes in the request make "the first" a single argument, and the quotes
  // themselves are dropped from the text.
  EXPECT_EQ(reply.json_body()["parts"][0]["text"], "Greet Ada, the first.");
  ASSERT_EQ(session_events(reader, session, "session.idle").back()["type"], "session.idle");
  const auto requests = provider.requests("main");
  ASSERT_EQ(requests.size(), 1u);
  // The model must be sent the expanded text too, not just the client.
  EXPECT_NE(requests[0].body["messages"].dump().find("Greet Ada, the first."), std::string::npos);
}

TEST_F(AgentLoopServer, DeletingABusySessionStopsItsRunFirst) {
  provider.script("main", {fake::stall()});
  const auto session = create_session();
  EventReader reader(server.port());
  ASSERT_EQ(prompt(session, "Long task").status, 200);
  // Waits up to 2 s (200 times 10 ms) for the request to reach the service, so that the delete
  // meets a run with an open stream and not one that is still starting.
  for (int i = 0; i < 200 && provider.requests("main").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(provider.requests("main").size(), 1u);

  ASSERT_EQ(server.send("DELETE", "/session/" + session + dir_query()).status, 200);
  EXPECT_TRUE(provider.wait_for_disconnects(1, 5s));
  // Nothing of the session is announced after its deletion, and nothing of it is left.
  const auto events = session_events(reader, session, "session.deleted");
  ASSERT_EQ(events.back()["type"], "session.deleted");
  // Reads on past the deletion: a run that was still going could announce its message again within
  // these 300 ms.
  EXPECT_FALSE(reader.next_of("message.updated", 300ms));
  EXPECT_EQ(server.get("/session/" + session).status, 404);
  EXPECT_EQ(server.get("/session/status" + dir_query()).json_body(), json::object());
}

// Reads a file the naive way: opening a FIFO blocks until a writer comes, whatever the abort
// flag says. Stands in for any tool stuck in a blocking call.
class NaiveReadTool final : public tools::Tool {
 public:
  std::string name() const override { return "naive_read"; }
  std::string description() const override { return "Reads a file."; }
  json parameters() const override { return {{"type", "object"}}; }
  // The context parameter is left unnamed and unused, so an abort cannot reach this tool. It
  // blocks in the ifstream constructor, which opens the file. Without a filePath the open fails
  // and the output is empty text.
  std::expected<tools::ToolResult, std::string> execute(const json& input, const tools::ToolContext&) const override {
    std::ifstream in(input.value("filePath", ""));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return tools::ToolResult{.title = "read", .output = text};
  }
};

TEST_F(AgentLoopServer, AToolStuckOnAFifoNeitherHoldsTheTurnNorTheDelete) {
  const auto fifo = server.project() / "pipe";
  // The project folder must exist before mkfifo can create the pipe in it.
  std::filesystem::create_directories(server.project());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Lets the stuck readers go at the end: a writer that comes and goes ends their wait.
  struct Release {
    std::filesystem::path fifo;
    ~Release() {
      // With O_NONBLOCK this open fails at once when no reader is waiting, where a plain open
      // would block the test. When a reader is waiting, opening and closing the write end lets its
      // open return and then gives it end of file.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  } release{fifo};
  auto registry = tools::read_only_tools();
  registry.add(std::make_shared<NaiveReadTool>());
  // Destroys the old runner before the new one is built. Assigning the new one directly would
  // leave both alive on the same app for a moment.
  runner.reset();
  llm::LoopOptions options;
  options.titles = false;
  runner = std::make_unique<runner::SessionRunner>(server.app(), options, std::move(registry));

  // Both rounds use the same pipe and runner. The reader stuck in the "abort" round is not
  // released until the test ends, so the "delete" round also shows that a stuck tool does not keep
  // a later session from running.
  for (const std::string how : {"abort", "delete"}) {
    SCOPED_TRACE(how);
    // One script is enough for a round: the turn ends while the tool is stuck, so no follow-up
    // request is made.
    provider.script("main", {fake::tool_call("naive_read", json{{"filePath", fifo.string()}}.dump(), 1, "call_fifo"),
                             fake::finish("tool_calls")});
    const auto session = create_session();
    EventReader reader(server.port());
    ASSERT_EQ(prompt(session, "Read the pipe").status, 200);
    bool running = false;
    // Waits until the tool part is announced as running; an earlier abort or delete would stop the
    // turn before the tool is started.
    while (!running) {
      auto event = reader.next_of("message.part.updated");
      ASSERT_TRUE(event) << "the tool never ran";
      const json& part = event->data["payload"]["properties"]["part"];
      running = part["type"] == "tool" && part["state"]["status"] == "running";
    }
    std::this_thread::sleep_for(100ms);  // the tool is in its blocking open now
    const auto start = std::chrono::steady_clock::now();
    if (how == "abort") {
      ASSERT_EQ(server.send("POST", "/session/" + session + "/abort" + dir_query()).status, 200);
      const auto events = session_events(reader, session, "session.idle");
      ASSERT_EQ(events.back()["type"], "session.idle") << json(types_of(events)).dump();
      // the stuck tool would hold the turn for good; storing the ended turn may take a moment,
      // seconds on a loaded machine
      EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
      const json history = server.get("/session/" + session + "/message").json_body();
      ASSERT_EQ(history.size(), 2u);
      const json& info = history[1]["info"];
      EXPECT_EQ(info["error"]["name"], "MessageAbortedError");
      EXPECT_EQ(info["finish"], "aborted");
      EXPECT_TRUE(info["time"].contains("completed"));
      json tool;
      for (const auto& part : history[1]["parts"])
        if (part["type"] == "tool") tool = part;
      // The tool part is closed as an error although the call itself is still blocked, so the
      // stored turn does not show a tool running for ever.
      EXPECT_EQ(tool["state"]["status"], "error");
      EXPECT_EQ(tool["state"]["error"], "Tool execution aborted");
      EXPECT_EQ(server.get("/session/status" + dir_query()).json_body(), json::object());
    } else {
      EXPECT_EQ(server.send("DELETE", "/session/" + session + dir_query()).status, 200);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
      EXPECT_EQ(server.get("/session/" + session).status, 404);
      // The run ended: the delete did not merely give up waiting for it (after 5 s) and leave the
      // stuck tool holding the turn.
      bool ended = false;
      // Polls for up to 20 s (200 times 100 ms), because the delete may reply before the run has
      // left the status map.
      for (int i = 0; i < 200 && !ended; ++i) {
        ended = server.get("/session/status" + dir_query()).json_body() == json::object();
        if (!ended) std::this_thread::sleep_for(100ms);
      }
      EXPECT_TRUE(ended) << "the deleted session's run still holds the turn";
    }
    // With one or two tools still blocked, the server must go on answering other requests.
    EXPECT_EQ(server.get("/global/health").status, 200);
  }
}

TEST_F(AgentLoopServer, TitleComesFromTheConfiguredSmallModel) {
  std::ifstream in(server.paths().config_file());
  json config = json::parse(in);
  // Adds a second model and names it as small_model, so that title requests can be told from
  // answer requests by their model.
  config["provider"]["fake"]["models"]["fake-small"] = {{"name", "Small"}};
  config["small_model"] = "fake/fake-small";
  std::ofstream(server.paths().config_file()) << config.dump();
  server.app().dispose();
  // The new runner is built only after the changed configuration is on disk and the app has been
  // disposed. Titles are left at their default here; the pipe test turns them off so that only the
  // scripted answers are requested.
  runner.reset();
  llm::LoopOptions options;
  options.text_throttle = 0ms;
  runner = std::make_unique<runner::SessionRunner>(server.app(), options);

  // Title and answer have separate scripts, so it does not matter which of the two requests
  // reaches the service first.
  provider.script("main", {fake::text("Sure."), fake::finish("stop")});
  provider.script("title", {fake::text("Weekly report plan"), fake::finish("stop")});
  const auto session = create_session();
  EventReader reader(server.port());
  ASSERT_EQ(prompt(session, "Help me plan the weekly report").status, 200);
  // The title may come before or after the turn ends.
  bool titled = false, idle = false;
  // Both flags latch with |=, so the loop ends after the two events in either order. A lone title
  // or a lone idle keeps it waiting until the 30 s run out and the ASSERT reports which one is
  // missing.
  while (!(titled && idle)) {
    auto event = reader.next(30s);
    ASSERT_TRUE(event) << "titled " << titled << ", idle " << idle;
    const json& payload = event->data["payload"];
    titled |= payload["type"] == "session.updated" && payload["properties"]["info"]["title"] == "Weekly report plan";
    idle |= payload["type"] == "session.idle";
  }
  const auto titles = provider.requests("title");
  ASSERT_EQ(titles.size(), 1u);
  // The small model serves the title alone; the turn itself must still go to the main model.
  EXPECT_EQ(titles[0].body["model"], "fake-small");
  EXPECT_EQ(provider.requests("main").at(0).body["model"], "fake-model");
  EXPECT_EQ(server.get("/session/" + session).json_body()["title"], "Weekly report plan");
}

TEST(AgentLoopCommands, TemplateExpansion) {
  struct Case {
    const char* name;
    const char* text;
    const char* arguments;
    const char* expected;
  };
  // $ARGUMENTS stands for the whole argument string and $1, $2 and so on for single words, with a
  // quoted group counted as one. The number is read to its last digit: "$10" is the tenth word,
  // "j", not the first followed by a zero, "a0". "$0" is no placeholder, so that text counts as
  // having none and the argument is appended after a blank line.
  const Case cases[] = {
      {"all arguments", "Review $ARGUMENTS now", "src/a.cpp b.cpp", "Review src/a.cpp b.cpp now"},
      {"positional, quoted groups kept", "$2 then $1", "one 'two three'", "two three then one"},
      {"missing positional is empty", "[$1][$3]", "x", "[x][]"},
      {"no placeholder: appended", "Explain the code", "main.cpp", "Explain the code\n\nmain.cpp"},
      {"no placeholder, no arguments", "Explain", "", "Explain"},
      {"two digits", "$10", "a b c d e f g h i j", "j"},
      {"a lone dollar stays", "costs $ and $0", "x", "costs $ and $0\n\nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(runner::expand_template(c.text, c.arguments), c.expected) << c.name;
}

TEST(AgentLoopCommands, PromptFromCommandOrSkill) {
  Snapshot snapshot;
  snapshot.skills.push_back({"pdf", "Reads PDFs", "Use pdftotext.\n", "/skills/pdf"});
  // "review" sets its own agent and model while "plain" sets neither, which covers both sides of
  // the choice between command and request.
  const json config = {{"command", {{"review", {{"template", "Review $ARGUMENTS"}, {"agent", "plan"}, {"model", "p/m1"}}},
                                    {"plain", {{"template", "Plain"}}}}}};
  // Skills are listed as commands next to the configured ones, which is why "pdf" can be run below
  // without an entry in the configuration.
  snapshot.commands = list_commands(config, snapshot.skills);
  const json image = {{"type", "file"}, {"mime", "image/png"}, {"url", "data:image/png;base64,AA=="}};

  // The command's agent and model win over the request's; the request's parts follow the text.
  auto review = runner::command_prompt(
      snapshot, {{"command", "review"}, {"arguments", "a.cpp"}, {"agent", "build"}, {"model", "q/m2"},
                 {"parts", {image}}, {"messageID", "msg_1"}, {"variant", "high"}});
  ASSERT_TRUE(review) << review.error().message;
  EXPECT_EQ((*review)["parts"], json::array({{{"type", "text"}, {"text", "Review a.cpp"}}, image}));
  EXPECT_EQ((*review)["agent"], "plan");
  EXPECT_EQ((*review)["model"], json({{"providerID", "p"}, {"modelID", "m1"}}));
  EXPECT_EQ((*review)["messageID"], "msg_1");
  EXPECT_EQ((*review)["variant"], "high");

  // With nothing set by the command, the request's agent and model apply. The model is split at
  // its first slash only, so "q/org/m2" gives provider "q" and model "org/m2".
  auto plain = runner::command_prompt(snapshot, {{"command", "plain"}, {"agent", "build"}, {"model", "q/org/m2"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["agent"], "build");
  EXPECT_EQ((*plain)["model"], json({{"providerID", "q"}, {"modelID", "org/m2"}}));

  auto skill = runner::command_prompt(snapshot, {{"command", "pdf"}, {"arguments", "report.pdf"}});
  ASSERT_TRUE(skill);
  // A skill's text is followed by its folder, so the model can find the files that belong to it,
  // and then by the arguments, since the text has no placeholder. One blank line separates the
  // pieces, even though the skill's text already ends in a newline.
  EXPECT_EQ((*skill)["parts"][0]["text"], "Use pdftotext.\n\nSkill folder: /skills/pdf\n\nreport.pdf");
  // With no model from either side the key is left out altogether, not set to null or an empty
  // value.
  EXPECT_FALSE(skill->contains("model"));

  // A name that matches no command is 404; a request without a name, or with a model that has no
  // slash to split at, is 400.
  EXPECT_EQ(runner::command_prompt(snapshot, {{"command", "nope"}}).error().status, 404);
  EXPECT_EQ(runner::command_prompt(snapshot, {{"arguments", "x"}}).error().status, 400);
  EXPECT_EQ(runner::command_prompt(snapshot, {{"command", "plain"}, {"model", "no-slash"}}).error().status, 400);
}

}  // namespace
}  // namespace agentry
