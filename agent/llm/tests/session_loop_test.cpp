// Scenarios of the model loop: a script for the fake provider, then the events, the stored
// records and the requests the provider saw.

#include "agentry/llm/session_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "agentry/tools/read_only_tools.h"
#include "fake_provider.h"
#include "memory_records.h"

namespace fs = std::filesystem;
namespace fake = agentry::testing;
using namespace std::chrono_literals;
using agentry::testing::RecordedEvent;
using nlohmann::json;

namespace {

constexpr auto kDeadline = 5s;

struct Expect {
  std::string type;
  std::function<bool(const json&)> match = nullptr;
  std::string what = "";
};

// The pattern's events appear in this order; other events may come in between.
void expect_in_order(const std::vector<RecordedEvent>& events, const std::vector<Expect>& pattern) {
  size_t at = 0;
  for (const auto& step : pattern) {
    while (at < events.size() && !(events[at].type == step.type && (!step.match || step.match(events[at].properties)))) ++at;
    if (at == events.size()) {
      std::string seen;
      for (const auto& e : events) seen += e.type + " ";
      ADD_FAILURE() << "missing in order: " << step.type << " " << step.what << "\nevents: " << seen;
      return;
    }
    ++at;
  }
}

bool part_is(const json& p, const std::string& type) { return p["part"]["type"] == type; }
bool assistant(const json& p) { return p["info"]["role"] == "assistant"; }
bool status_is(const json& p, const std::string& type) { return p["status"]["type"] == type; }

std::string content_text(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array())
    for (const auto& item : content)
      if (item.value("type", "") == "text") out += item.value("text", "");
  return out;
}

class LoopScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("agentry-loop-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    std::ofstream(dir / "a.txt") << "one\ntwo\nthree\nfour\n";
    std::ofstream(dir / "b.txt") << "alpha\ntwo\n";
    add_model("text-model", false, false);
    add_model("Pro/moonshotai/Kimi-K2.5", true, false);
    add_model("thinker", false, true);
    catalog.set_default({"fake", "text-model"});
    session = records.create_session(dir.string());
  }

  void TearDown() override {
    loop.reset();
    fs::remove_all(dir);
  }

  void add_model(const std::string& id, bool images, bool think) {
    agentry::llm::ModelInfo m;
    m.provider_id = "fake";
    m.model_id = id;
    m.name = id;
    m.endpoint.base_url = provider.base_url();
    m.endpoint.api_key = "sk-test";
    m.output_limit = 16384;
    m.context_limit = 200000;
    m.accepts_images = images;
    m.think_tags = think;
    catalog.add(m);
  }

  agentry::llm::SessionLoop& start(agentry::llm::LoopOptions options = {}) {
    options.retry.initial = 5ms;
    options.retry.max_delay = 50ms;
    loop = std::make_unique<agentry::llm::SessionLoop>(
        agentry::llm::LoopDeps{.records = &records, .events = &events, .models = &catalog, .tools = &tools}, options);
    return *loop;
  }

  json text_prompt(const std::string& text, const std::string& model = "text-model") {
    return {{"model", {{"providerID", "fake"}, {"modelID", model}}},
            {"agent", "build"},
            {"parts", {{{"type", "text"}, {"text", text}}}}};
  }

  json send(const json& body) {
    if (!loop) start();
    auto r = loop->prompt(session["id"], body);
    EXPECT_TRUE(r) << (r ? "" : r.error().body.dump());
    return r ? *r : json();
  }

  bool finished() {
    return events.wait_for([](const RecordedEvent& e) { return e.type == "session.idle" || e.type == "session.error"; },
                           kDeadline) &&
           loop->wait_idle(session["id"], kDeadline);
  }

  std::vector<agentry::llm::MessageWithParts> stored() { return records.messages(session["id"]); }
  std::vector<RecordedEvent> all() { return events.events(); }

  fs::path dir;
  fake::FakeProvider provider;
  fake::MemoryRecords records;
  fake::RecordingEvents events;
  fake::FixedCatalog catalog;
  agentry::tools::ToolRegistry tools = agentry::tools::read_only_tools();
  std::unique_ptr<agentry::llm::SessionLoop> loop;
  json session;
};

}  // namespace

TEST_F(LoopScenario, TextOnlyAnswer) {
  provider.script("main", {fake::text("Hel"), fake::text("lo"), fake::finish("stop"), fake::usage(120, 7, 20, 2)});
  json reply = send(text_prompt("Say hello"));
  const std::string user_id = reply["info"]["id"];
  ASSERT_TRUE(finished());

  auto evs = all();
  expect_in_order(evs, {
      {"message.updated", [&](const json& p) { return p["info"]["id"] == user_id; }, "user message"},
      {"message.part.updated", [&](const json& p) { return p["part"]["messageID"] == user_id; }, "user text"},
      {"session.updated"},
      {"session.status", [](const json& p) { return status_is(p, "busy"); }},
      {"message.updated", [&](const json& p) { return assistant(p) && p["info"]["parentID"] == user_id; }, "assistant"},
      {"message.part.updated", [](const json& p) { return part_is(p, "step-start"); }},
      {"message.part.updated", [](const json& p) { return part_is(p, "text"); }},
      {"message.part.updated", [](const json& p) { return part_is(p, "text") && p["part"]["text"] == "Hello" && p["part"]["time"].contains("end"); }, "final text"},
      {"message.part.updated", [](const json& p) { return part_is(p, "step-finish") && p["part"]["reason"] == "stop"; }},
      {"message.updated", [](const json& p) { return assistant(p) && p["info"]["time"].contains("completed"); }, "completed"},
      {"session.updated"},
      {"session.status", [](const json& p) { return status_is(p, "idle"); }},
      {"session.idle"},
  });
  for (const auto& e : evs) {
    EXPECT_NE(e.type, "session.error");
    EXPECT_EQ(e.directory, dir.string()) << e.type;
  }

  auto messages = stored();
  ASSERT_EQ(messages.size(), 2u);
  const json& a = messages[1].info;
  EXPECT_EQ(a["finish"], "stop");
  EXPECT_EQ(a["cost"], 0);
  EXPECT_EQ(a["tokens"], json({{"input", 100}, {"output", 5}, {"reasoning", 2}, {"cache", {{"read", 20}, {"write", 0}}}}));
  EXPECT_EQ(a["providerID"], "fake");
  EXPECT_EQ(a["modelID"], "text-model");
  EXPECT_EQ(a["path"]["cwd"], dir.string());

  auto req = provider.requests("main").at(0);
  EXPECT_EQ(req.body["model"], "text-model");
  EXPECT_EQ(req.body["stream"], true);
  EXPECT_EQ(req.body["stream_options"]["include_usage"], true);
  EXPECT_EQ(req.body["max_tokens"], 16384);
  EXPECT_EQ(req.body["messages"][0]["role"], "system");
  EXPECT_EQ(req.body["messages"][1], json({{"role", "user"}, {"content", "Say hello"}}));
  EXPECT_EQ(req.body["tools"].size(), 4u);
  EXPECT_EQ(req.headers["authorization"], "Bearer sk-test");
}

TEST_F(LoopScenario, ReasoningComesBeforeText) {
  struct Case {
    const char* name;
    std::string model;
    std::vector<fake::FakeAction> script;
  };
  const std::vector<Case> cases = {
      {"reasoning field", "text-model", {fake::reasoning("**Plan** the reply"), fake::text("Answer"), fake::finish("stop")}},
      {"think block", "thinker", {fake::text("<think>**Plan** the"), fake::text(" reply</think>\n\nAns"), fake::text("wer"), fake::finish("stop")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = records.create_session(dir.string());
    events.clear();
    provider.script("main", c.script);
    send(text_prompt("Think first", c.model));
    ASSERT_TRUE(finished());
    auto messages = stored();
    ASSERT_EQ(messages.size(), 2u);
    std::vector<std::pair<std::string, std::string>> kinds;
    for (const auto& p : messages[1].parts)
      if (p["type"] == "text" || p["type"] == "reasoning") kinds.emplace_back(p["type"], p["text"]);
    EXPECT_EQ(kinds, (std::vector<std::pair<std::string, std::string>>{{"reasoning", "**Plan** the reply"}, {"text", "Answer"}}));
    for (const auto& p : messages[1].parts) {
      if (p["type"] == "reasoning") {
        EXPECT_TRUE(p["time"].contains("end"));
      }
    }
  }
}

TEST_F(LoopScenario, SplitToolCallRunsAndIsFedBack) {
  provider.set_chunk_delay(60ms);
  provider.script("main", {fake::tool_call("read", R"({"filePath":"a.txt","limit":2})", 3, "call_1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("It starts with one."), fake::finish("stop")});
  json reply = send(text_prompt("What is in a.txt?"));
  ASSERT_TRUE(finished());

  std::vector<std::string> raws;
  std::vector<std::string> statuses;
  for (const auto& e : all()) {
    if (e.type != "message.part.updated" || !part_is(e.properties, "tool")) continue;
    const json& state = e.properties["part"]["state"];
    if (statuses.empty() || statuses.back() != state["status"]) statuses.push_back(state["status"]);
    if (state["status"] == "pending") raws.push_back(state["raw"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "running", "completed"}));
  ASSERT_GE(raws.size(), 3u);
  for (size_t i = 1; i < raws.size(); ++i) EXPECT_GT(raws[i].size(), raws[i - 1].size());
  EXPECT_EQ(raws.back(), R"({"filePath":"a.txt","limit":2})");

  auto messages = stored();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].info["parentID"], reply["info"]["id"]);
  EXPECT_EQ(messages[2].info["parentID"], reply["info"]["id"]);
  EXPECT_EQ(messages[1].info["finish"], "tool-calls");
  json tool_part;
  for (const auto& p : messages[1].parts)
    if (p["type"] == "tool") tool_part = p;
  EXPECT_EQ(tool_part["callID"], "call_1");
  EXPECT_EQ(tool_part["state"]["title"], "a.txt");
  EXPECT_EQ(tool_part["state"]["input"], json({{"filePath", "a.txt"}, {"limit", 2}}));

  auto second = provider.requests("main").at(1).body["messages"];
  ASSERT_GE(second.size(), 4u);
  const json& call_msg = second[second.size() - 2];
  EXPECT_EQ(call_msg["role"], "assistant");
  EXPECT_EQ(call_msg["tool_calls"][0]["id"], "call_1");
  EXPECT_EQ(call_msg["tool_calls"][0]["function"]["name"], "read");
  EXPECT_EQ(json::parse(call_msg["tool_calls"][0]["function"]["arguments"].get<std::string>()),
            json({{"filePath", "a.txt"}, {"limit", 2}}));
  const json& result = second.back();
  EXPECT_EQ(result["role"], "tool");
  EXPECT_EQ(result["tool_call_id"], "call_1");
  EXPECT_NE(result["content"].get<std::string>().find("00002| two"), std::string::npos);
  EXPECT_EQ(result["content"].get<std::string>().find("00003|"), std::string::npos);
}

TEST_F(LoopScenario, TwoToolCallsInOneStepRunInOrder) {
  provider.script("main", {fake::tool_call("glob", R"({"pattern":"*.txt"})", 1, "c1"),
                           fake::tool_call("grep", R"({"pattern":"^two$"})", 2, "c2"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("Both files contain two."), fake::finish("stop")});
  send(text_prompt("Which files mention two?"));
  ASSERT_TRUE(finished());
  auto tool_state = [](const std::string& call, const std::string& status) {
    return [=](const json& p) {
      return part_is(p, "tool") && p["part"]["callID"] == call && p["part"]["state"]["status"] == status;
    };
  };
  expect_in_order(all(), {{"message.part.updated", tool_state("c1", "running")},
                          {"message.part.updated", tool_state("c1", "completed")},
                          {"message.part.updated", tool_state("c2", "running")},
                          {"message.part.updated", tool_state("c2", "completed")}});
  auto messages = stored();
  json grep_output;
  for (const auto& p : messages[1].parts)
    if (p["type"] == "tool" && p["tool"] == "grep") grep_output = p["state"]["output"];
  EXPECT_EQ(grep_output, "Found 2 matches\na.txt:2: two\nb.txt:2: two\n");
  auto second = provider.requests("main").at(1).body["messages"];
  EXPECT_EQ(second[second.size() - 2]["tool_call_id"], "c1");
  EXPECT_EQ(second.back()["tool_call_id"], "c2");
}

TEST_F(LoopScenario, RetriesRateLimitsThenSucceeds) {
  provider.script("main", {fake::http_error(429, R"({"error":{"message":"Rate limit reached"}})", 30)});
  provider.script("main", {fake::http_error(429, R"({"error":{"message":"Rate limit reached"}})", 40)});
  provider.script("main", {fake::text("Finally"), fake::finish("stop")});
  send(text_prompt("hello"));
  ASSERT_TRUE(finished());
  std::vector<json> retries;
  for (const auto& e : all())
    if (e.type == "session.status" && status_is(e.properties, "retry")) retries.push_back(e.properties["status"]);
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(retries[0]["attempt"], 1);
  EXPECT_EQ(retries[1]["attempt"], 2);
  EXPECT_EQ(retries[0]["message"], "Rate limit reached");
  EXPECT_GT(retries[1]["next"].get<int64_t>(), retries[0]["next"].get<int64_t>());
  expect_in_order(all(), {{"session.status", [](const json& p) { return status_is(p, "retry"); }},
                          {"session.status", [](const json& p) { return status_is(p, "busy"); }},
                          {"session.status", [](const json& p) { return status_is(p, "retry"); }},
                          {"session.status", [](const json& p) { return status_is(p, "busy"); }},
                          {"session.idle"}});
  EXPECT_EQ(provider.requests("main").size(), 3u);
  EXPECT_EQ(stored().back().info["finish"], "stop");
}

TEST_F(LoopScenario, ProviderFailuresEndTheTurnWithAnErrorOnTheMessage) {
  struct Case {
    const char* name;
    std::vector<fake::FakeAction> script;
    std::string error_name;
    std::string message_part;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"401", {fake::http_error(401, R"({"error":{"message":"Invalid API key"}})")}, "ProviderAuthError", "Invalid API key", 1},
      {"400", {fake::http_error(400, R"({"error":{"message":"bad request"}})")}, "APIError", "bad request", 1},
      {"malformed chunk", {fake::text("par"), fake::raw("data: {oops\n\n")}, "APIError", "not JSON", 1},
      {"HTML instead of a stream", {fake::raw("<html>login</html>")}, "APIError", "event stream", 1},
      {"in-stream error", {fake::stream_error({{"error", {{"message", "model overloaded"}}}})}, "APIError", "model overloaded", 1},
      // Output was shown already, so the broken stream is not retried.
      {"stream cut after output", {fake::text("half"), fake::close_connection()}, "APIError", "ended the stream", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = records.create_session(dir.string());
    const size_t before = provider.requests("main").size();
    events.clear();
    provider.script("main", c.script);
    json reply = send(text_prompt("hello"));
    ASSERT_TRUE(finished());
    expect_in_order(all(), {
        {"message.updated", [&](const json& p) { return assistant(p) && p["info"].contains("error") && p["info"]["error"]["name"] == c.error_name; }},
        {"session.status", [](const json& p) { return status_is(p, "idle"); }},
        {"session.error", [&](const json& p) { return p["error"]["name"] == c.error_name; }},
    });
    auto messages = stored();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].info["id"], reply["info"]["id"]);  // the prompt is kept
    auto message = messages[1].info["error"]["data"]["message"].get<std::string>();
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    EXPECT_TRUE(messages[1].info["time"].contains("completed"));
    EXPECT_EQ(provider.requests("main").size() - before, c.requests);
    EXPECT_EQ(loop->status(session["id"])["type"], "idle");
  }
}

namespace {

// Runs until the run is aborted, like a long command would.
class WaitTool final : public agentry::tools::Tool {
 public:
  std::string name() const override { return "wait"; }
  std::string description() const override { return "Waits."; }
  json parameters() const override { return {{"type", "object"}}; }
  std::expected<agentry::tools::ToolResult, std::string> execute(const json&, const agentry::tools::ToolContext& ctx) const override {
    for (int i = 0; i < 500 && !ctx.is_aborted(); ++i) std::this_thread::sleep_for(10ms);
    return agentry::tools::ToolResult{.title = "waited", .output = "waited"};
  }
};

}  // namespace

TEST_F(LoopScenario, AbortStopsTheRunAtOnce) {
  tools.add(std::make_shared<WaitTool>());
  struct Case {
    const char* name;
    std::vector<fake::FakeAction> script;
    std::function<bool(const RecordedEvent&)> ready;
    bool disconnects;
  };
  const std::vector<Case> cases = {
      {"stalled stream", {fake::text("Working on"), fake::stall()},
       [](const RecordedEvent& e) { return e.type == "message.part.updated" && e.properties["part"].value("text", "") == "Working on"; },
       true},
      {"waiting to retry", {fake::http_error(503, "busy", 60'000)},
       [](const RecordedEvent& e) { return e.type == "session.status" && status_is(e.properties, "retry"); }, false},
      {"running tool", {fake::tool_call("wait", "{}", 1, "w1"), fake::finish("tool_calls")},
       [](const RecordedEvent& e) {
         return e.type == "message.part.updated" && part_is(e.properties, "tool") && e.properties["part"]["state"]["status"] == "running";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = records.create_session(dir.string());
    events.clear();
    const int disconnects = provider.disconnects();
    provider.script("main", c.script);
    send(text_prompt("long task"));
    ASSERT_TRUE(events.wait_for(c.ready, kDeadline));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop->abort(session["id"]));
    ASSERT_TRUE(finished());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    if (c.disconnects) {
      EXPECT_TRUE(provider.wait_for_disconnects(disconnects + 1, kDeadline));
    }

    expect_in_order(all(), {
        {"message.updated", [](const json& p) { return assistant(p) && p["info"].value("error", json::object()).value("name", "") == "MessageAbortedError" && p["info"]["time"].contains("completed"); }},
        {"session.status", [](const json& p) { return status_is(p, "idle"); }},
        {"session.idle"},
    });
    for (const auto& e : all()) EXPECT_NE(e.type, "session.error");
    auto last = stored().back();
    EXPECT_EQ(last.info["finish"], "aborted");
    for (const auto& p : last.parts) {
      if (p["type"] == "text") {
        EXPECT_TRUE(p["time"].contains("end"));
      }
      if (p["type"] == "tool") {
        EXPECT_EQ(p["state"]["error"], "Tool execution aborted");
      }
    }
  }
}

TEST_F(LoopScenario, StreamedTextIsCoalescedAndEndsComplete) {
  agentry::llm::LoopOptions options;
  options.text_throttle = 200ms;
  start(options);
  provider.set_chunk_delay(10ms);
  std::vector<fake::FakeAction> script;
  std::string full;
  for (int i = 0; i < 30; ++i) {
    script.push_back(fake::text("w" + std::to_string(i) + " "));
    full += "w" + std::to_string(i) + " ";
  }
  script.push_back(fake::finish("stop"));
  provider.script("main", script);
  send(text_prompt("stream"));
  ASSERT_TRUE(finished());
  std::vector<json> updates;
  for (const auto& e : all())
    if (e.type == "message.part.updated" && part_is(e.properties, "text") && e.properties["part"]["messageID"] != stored()[0].info["id"])
      updates.push_back(e.properties["part"]);
  ASSERT_GE(updates.size(), 2u);
  EXPECT_LT(updates.size(), 15u);
  EXPECT_EQ(updates.back()["text"], full);
  EXPECT_TRUE(updates.back()["time"].contains("end"));
  for (size_t i = 0; i + 1 < updates.size(); ++i) {
    EXPECT_TRUE(full.starts_with(updates[i]["text"].get<std::string>()));
    EXPECT_EQ(updates[i]["id"], updates.back()["id"]);
  }
}

TEST_F(LoopScenario, RetriesEndWhenExhausted) {
  agentry::llm::LoopOptions options;
  options.retry.max_attempts = 2;
  start(options);
  for (int i = 0; i < 3; ++i) provider.script("main", {fake::http_error(503, R"({"error":{"message":"overloaded"}})", 5)});
  send(text_prompt("hello"));
  ASSERT_TRUE(finished());
  EXPECT_EQ(provider.requests("main").size(), 3u);
  auto error = stored().back().info["error"];
  EXPECT_EQ(error["name"], "APIError");
  EXPECT_EQ(error["data"]["statusCode"], 503);
  EXPECT_EQ(error["data"]["isRetryable"], true);
  EXPECT_TRUE(events.wait_for_type("session.error", kDeadline));
}

TEST_F(LoopScenario, PromptWhileBusyIsAnsweredNextWithItsOwnParent) {
  provider.script("main", {fake::tool_call("list", "{}", 1, "c1"), fake::delay(300ms), fake::finish("tool_calls")});
  provider.script("main", {fake::text("Done with both."), fake::finish("stop")});
  json first = send(text_prompt("List the files"));
  ASSERT_TRUE(events.wait_for([](const RecordedEvent& e) { return e.type == "message.part.updated" && part_is(e.properties, "tool"); }, kDeadline));
  json second = send(text_prompt("And then summarise"));
  ASSERT_TRUE(finished());

  auto messages = stored();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1].info["parentID"], first["info"]["id"]);
  EXPECT_EQ(messages[1].info["finish"], "tool-calls");
  EXPECT_EQ(messages[2].info["id"], second["info"]["id"]);
  EXPECT_EQ(messages[3].info["parentID"], second["info"]["id"]);
  EXPECT_EQ(messages[3].info["finish"], "stop");
  int idles = 0;
  for (const auto& e : all()) idles += e.type == "session.idle";
  EXPECT_EQ(idles, 1);
  auto request = provider.requests("main").at(1).body["messages"];
  EXPECT_EQ(content_text(request.back()["content"]), "And then summarise");
}

TEST_F(LoopScenario, UnknownModelIsRefusedWithoutEvents) {
  start();
  auto r = loop->prompt(session["id"], text_prompt("hello", "no-such-model"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 400);
  EXPECT_EQ(r.error().body["name"], "ProviderModelNotFoundError");
  EXPECT_EQ(r.error().body["data"]["modelID"], "no-such-model");
  auto unknown_session = loop->prompt("ses_missing", text_prompt("hello"));
  ASSERT_FALSE(unknown_session);
  EXPECT_EQ(unknown_session.error().status, 404);
  EXPECT_TRUE(all().empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(LoopScenario, AttachedFilesAndAgentMentionsBecomeSyntheticText) {
  provider.script("main", {fake::text("ok"), fake::finish("stop")});
  std::ofstream(dir / "report.docx") << "PK\x03\x04 zipped";
  fs::create_directories(dir / "notes");
  std::ofstream(dir / "notes" / "todo.md") << "- x\n";
  json body = text_prompt("Explain these lines");
  body["parts"].push_back({{"type", "file"}, {"mime", "text/plain"}, {"filename", "a.txt"},
                           {"url", "file://" + (dir / "a.txt").string() + "?start=2&end=3"}});
  body["parts"].push_back({{"type", "file"}, {"mime", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                           {"filename", "report.docx"}, {"url", "file://" + (dir / "report.docx").string()}});
  body["parts"].push_back({{"type", "file"}, {"mime", "text/plain"}, {"filename", "notes"}, {"url", "file://" + (dir / "notes").string()}});
  body["parts"].push_back({{"type", "agent"}, {"name", "explore"}, {"source", {{"value", "@explore"}, {"start", 0}, {"end", 8}}}});
  json reply = send(body);
  ASSERT_TRUE(finished());
  std::vector<std::string> synthetic;
  for (const auto& p : reply["parts"])
    if (p.value("synthetic", false)) synthetic.push_back(p["text"]);
  ASSERT_EQ(synthetic.size(), 6u);
  EXPECT_NE(synthetic[0].find("Called the Read tool"), std::string::npos);
  EXPECT_EQ(synthetic[1], "<file>\n00002| two\n00003| three\n</file>");
  EXPECT_NE(synthetic[2].find("report.docx"), std::string::npos);
  EXPECT_NE(synthetic[2].find("not a text file"), std::string::npos);
  EXPECT_NE(synthetic[3].find("Called the list tool"), std::string::npos);
  EXPECT_NE(synthetic[4].find("todo.md"), std::string::npos);
  EXPECT_EQ(synthetic[5], "Use the task tool with subagent_type `explore` for the request above.");
  // Parts sort by id in the order they were given, each synthetic part after its source.
  for (size_t i = 1; i < reply["parts"].size(); ++i)
    EXPECT_LT(reply["parts"][i - 1]["id"].get<std::string>(), reply["parts"][i]["id"].get<std::string>());

  const std::string sent = content_text(provider.requests("main").at(0).body["messages"][1]["content"]);
  EXPECT_NE(sent.find("Explain these lines"), std::string::npos);
  EXPECT_NE(sent.find("00002| two\n00003| three"), std::string::npos);
  EXPECT_EQ(sent.find("00001|"), std::string::npos);
  EXPECT_EQ(sent.find("00004|"), std::string::npos);
  EXPECT_EQ(sent.find("zipped"), std::string::npos);
}

TEST_F(LoopScenario, ImagesReachOnlyModelsThatSeeThem) {
  const std::string url = "data:image/png;base64,iVBORw0KGgo=";
  for (const std::string model : {"text-model", "Pro/moonshotai/Kimi-K2.5"}) {
    SCOPED_TRACE(model);
    session = records.create_session(dir.string());
    events.clear();
    provider.script("main", {fake::text("seen"), fake::finish("stop")});
    json body = text_prompt("What is this?", model);
    body["parts"].push_back({{"type", "file"}, {"mime", "image/png"}, {"filename", "shot.png"}, {"url", url}});
    send(body);
    ASSERT_TRUE(finished());
    json content = provider.requests("main").back().body["messages"][1]["content"];
    if (model == "text-model") {
      ASSERT_TRUE(content.is_string());
      EXPECT_NE(content.get<std::string>().find("cannot see images"), std::string::npos);
      EXPECT_EQ(content.dump().find("base64"), std::string::npos);
    } else {
      ASSERT_TRUE(content.is_array());
      EXPECT_EQ(content[1], json({{"type", "image_url"}, {"image_url", {{"url", url}}}}));
    }
  }
}

TEST_F(LoopScenario, TitleAfterTheFirstTurn) {
  struct Case {
    const char* name;
    std::vector<fake::FakeAction> title_reply;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"model title", {fake::text("\"Fix the login bug\"\nextra"), fake::finish("stop")}, "Fix the login bug"},
      {"failing title call", {fake::http_error(500, "down")}, "Please fix the login bug"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = records.create_session(dir.string());
    events.clear();
    const size_t titles_before = provider.requests("title").size();
    provider.script("title", c.title_reply);
    provider.script("main", {fake::text("On it."), fake::finish("stop")});
    send(text_prompt("Please fix the login bug\nIt fails on submit."));
    ASSERT_TRUE(finished());
    ASSERT_TRUE(events.wait_for([&](const RecordedEvent& e) {
      return e.type == "session.updated" && e.properties["info"]["title"] == c.title;
    }, kDeadline));
    EXPECT_EQ(records.session(session["id"])->value("title", ""), c.title);
    // The second turn asks for no title.
    provider.script("main", {fake::text("Again."), fake::finish("stop")});
    events.clear();
    send(text_prompt("more"));
    ASSERT_TRUE(finished());
    EXPECT_EQ(provider.requests("title").size() - titles_before, 1u);
    auto title_request = provider.requests("title").back().body;
    EXPECT_EQ(title_request["messages"][1]["content"], "Please fix the login bug\nIt fails on submit.");
  }
}

TEST_F(LoopScenario, BadToolCallsAreReportedToTheModel) {
  provider.script("main", {fake::tool_call("read", "{\"filePath\": ", 1, "c1"), fake::tool_call("delete_all", "{}", 1, "c2"),
                           fake::tool_call("read", R"({"filePath":"../../etc/passwd"})", 1, "c3"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("Sorry."), fake::finish("stop")});
  send(text_prompt("go"));
  ASSERT_TRUE(finished());
  auto messages = stored();
  ASSERT_EQ(messages.size(), 3u);
  std::map<std::string, std::string> errors;
  for (const auto& p : messages[1].parts)
    if (p["type"] == "tool") errors[p["callID"]] = p["state"].value("error", "");
  EXPECT_NE(errors["c1"].find("Invalid arguments for the read tool"), std::string::npos) << errors["c1"];
  EXPECT_NE(errors["c2"].find("Unknown tool: delete_all"), std::string::npos) << errors["c2"];
  EXPECT_NE(errors["c3"].find("outside the working directory"), std::string::npos) << errors["c3"];
  auto second = provider.requests("main").at(1).body["messages"];
  EXPECT_EQ(second.back()["content"].get<std::string>().rfind("Error: ", 0), 0u);
  EXPECT_EQ(messages[2].info["finish"], "stop");
}

TEST_F(LoopScenario, RepeatedIdenticalCallsStopTheRun) {
  for (int i = 0; i < 3; ++i)
    provider.script("main", {fake::tool_call("read", R"({"filePath":"a.txt"})", 1, "c" + std::to_string(i)), fake::finish("tool_calls")});
  send(text_prompt("loop"));
  ASSERT_TRUE(finished());
  auto messages = stored();
  ASSERT_EQ(messages.size(), 4u);
  json third;
  for (const auto& p : messages[3].parts)
    if (p["type"] == "tool") third = p["state"];
  EXPECT_EQ(third["status"], "error");
  EXPECT_NE(third["error"].get<std::string>().find("three times in a row"), std::string::npos);
  EXPECT_EQ(provider.requests("main").size(), 3u);
  EXPECT_TRUE(events.wait_for_type("session.idle", kDeadline));
}

TEST_F(LoopScenario, LastAllowedStepOffersNoTools) {
  agentry::llm::LoopOptions options;
  options.max_steps = 2;
  start(options);
  provider.script("main", {fake::tool_call("list", "{}", 1, "c1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("Summary without tools."), fake::finish("stop")});
  json body = text_prompt("explore");
  body["tools"] = {{"grep", false}};
  send(body);
  ASSERT_TRUE(finished());
  auto requests = provider.requests("main");
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> offered;
  for (const auto& t : requests[0].body["tools"]) offered.push_back(t["function"]["name"]);
  EXPECT_EQ(offered, (std::vector<std::string>{"glob", "list", "read"}));
  EXPECT_FALSE(requests[1].body.contains("tools"));
  EXPECT_NE(requests[1].body["messages"][0]["content"].get<std::string>().find("last step"), std::string::npos);
}

TEST_F(LoopScenario, ForgettingASessionStopsItsRun) {
  provider.script("main", {fake::text("Working on"), fake::stall()});
  send(text_prompt("long task"));
  ASSERT_TRUE(events.wait_for([](const RecordedEvent& e) {
    return e.type == "message.part.updated" && e.properties["part"].value("text", "") == "Working on";
  }, kDeadline));
  loop->forget(session["id"]);
  EXPECT_EQ(loop->status(session["id"])["type"], "idle");
  EXPECT_TRUE(loop->statuses().empty());
  EXPECT_TRUE(provider.wait_for_disconnects(1, kDeadline));
}

TEST_F(LoopScenario, NoReplyStoresWithoutRunning) {
  json body = text_prompt("just a note");
  body["noReply"] = true;
  send(body);
  EXPECT_EQ(stored().size(), 1u);
  for (const auto& e : all()) EXPECT_NE(e.type, "session.status");
  EXPECT_TRUE(provider.requests().empty());
}
