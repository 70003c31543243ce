// Scenarios: how a run is steered — retries, failures, abort, queued prompts.

#include "loop_scenario.h"

#include <future>

using namespace loop_test;

// The last argument of http_error is the wait the provider asks for, in milliseconds. Two rate
// limits are answered by two retries, and the third scripted reply ends the turn normally, so the
// failures leave no mark on the stored finish.
TEST_F(LoopScenario, RetriesRateLimitsThenSucceeds) {
  provider.script("main", {fake::http_error(429, R"({"error":{"message":"Rate limit reached"}})", 30)});
  provider.script("main", {fake::http_error(429, R"({"error":{"message":"Rate limit reached"}})", 40)});
  provider.script("main", {fake::text("Finally"), fake::finish("stop")});
  send(text_prompt("hello"));
  ASSERT_TRUE(finished());
  std::vector<json> retries;
  for (const auto& e : all())
    if (e.type == "session.status" && status_is(e.properties, "retry")) retries.push_back(e.properties["status"]);
  // Stops here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(retries[0]["attempt"], 1);
  EXPECT_EQ(retries[1]["attempt"], 2);
  EXPECT_EQ(retries[0]["message"], "Rate limit reached");
  // The second wait is scripted longer, 40 against 30, and begins later, so its `next` must be the
  // greater.
  EXPECT_GT(retries[1]["next"].get<int64_t>(), retries[0]["next"].get<int64_t>());
  // Each retry status has to be followed by a return to busy before the next one; a client would
  // otherwise go on showing a countdown while a request is under way.
  expect_in_order(all(), {{"session.status", [](const json& p) { return status_is(p, "retry"); }},
                          {"session.status", [](const json& p) { return status_is(p, "busy"); }},
                          {"session.status", [](const json& p) { return status_is(p, "retry"); }},
                          {"session.status", [](const json& p) { return status_is(p, "busy"); }},
                          {"session.idle"}});
  EXPECT_EQ(provider.requests("main").size(), 3u);
  EXPECT_EQ(stored().back().info["finish"], "stop");
}

// Each row is a failure that must not be retried: one request goes out, the error lands on the
// assistant message, and the session goes idle before session.error is published. The 429 row
// shows that even a retryable status fails at once when the requested wait is as long as 3'600'000
// ms, one hour.
TEST_F(LoopScenario, ProviderFailuresEndTheTurnWithAnErrorOnTheMessage) {
  struct Case {
    const char* name;
    std::vector<fake::FakeAction> script;
    std::string error_name;
    std::string message_part;
    // Requests this row may cause; 1 means that no retry took place.
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"401", {fake::http_error(401, R"({"error":{"message":"Invalid API key"}})")}, "ProviderAuthError", "Invalid API key", 1},
      {"400", {fake::http_error(400, R"({"error":{"message":"bad request"}})")}, "APIError", "bad request", 1},
      {"429 asking for an hour", {fake::http_error(429, R"({"error":{"message":"quota exhausted"}})", 3'600'000)}, "APIError",
       "quota exhausted", 1},
      {"malformed chunk", {fake::text("par"), fake::raw("data: {oops\n\n")}, "APIError", "not JSON", 1},
      {"HTML instead of a stream", {fake::raw("<html>login</html>")}, "APIError", "event stream", 1},
      {"in-stream error", {fake::stream_error({{"error", {{"message", "model overloaded"}}}})}, "APIError", "model overloaded", 1},
      // Output was shown already, so the broken stream is not retried.
      {"stream cut after output", {fake::text("half"), fake::close_connection()}, "APIError", "ended the stream", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session per row keeps the two-message count below independent of earlier rows.
    session = records.create_session(dir.string());
    // The fake provider keeps its requests across rows, so the row is measured by the difference.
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
    // The user's prompt and one assistant message; a failed turn still leaves both in the store.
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
    // Polls the abort flag every 10 ms and gives up after 500 rounds, about 5 s. After an abort it
    // still returns an ordinary result, which the loop must not record as a success.
    for (int i = 0; i < 500 && !ctx.is_aborted(); ++i) std::this_thread::sleep_for(10ms);
    return agentry::tools::ToolResult{.title = "waited", .output = "waited"};
  }
};

// Blocked in a call that ignores the abort flag (like reading a FIFO) until the test lets go.
class StuckTool final : public agentry::tools::Tool {
 public:
  explicit StuckTool(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  std::string name() const override { return "stuck"; }
  std::string description() const override { return "Never returns by itself."; }
  json parameters() const override { return {{"type", "object"}}; }
  std::expected<agentry::tools::ToolResult, std::string> execute(const json&, const agentry::tools::ToolContext&) const override {
    // Returns once the test sets the promise; the abort flag is not looked at, so the loop cannot
    // count on this call ending.
    gate_.wait();
    return agentry::tools::ToolResult{.title = "late", .output = "late"};
  }

 private:
  std::shared_future<void> gate_;
};

}  // namespace

// Aborts a run in four different states and expects the same outcome from each: the message is
// closed with MessageAbortedError, the session goes idle, and no session.error follows.
TEST_F(LoopScenario, AbortStopsTheRunAtOnce) {
  std::promise<void> release;
  // Opens the gate whenever the test body is left, also when a failed ASSERT returns early.
  // Declared after `release`, it is destroyed first, so the promise still exists when it is set,
  // and the blocked tool is let go before the fixture is torn down.
  struct Release {
    std::promise<void>& promise;
    ~Release() { promise.set_value(); }
  } release_at_end{release};
  tools.add(std::make_shared<WaitTool>());
  tools.add(std::make_shared<StuckTool>(release.get_future().share()));
  struct Case {
    const char* name;
    std::vector<fake::FakeAction> script;
    // Recognises the event showing that the run has reached the state to be aborted; an earlier
    // abort would test a different state.
    std::function<bool(const RecordedEvent&)> ready;
    // Set where a connection to the provider is still open at the abort and must be seen to close.
    bool disconnects;
  };
  // The stuck tool comes last because it stays blocked until the end of the test, past its own
  // row.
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
      {"tool stuck in a blocking call", {fake::tool_call("stuck", "{}", 1, "s1"), fake::finish("tool_calls")},
       [](const RecordedEvent& e) {
         return e.type == "message.part.updated" && part_is(e.properties, "tool") && e.properties["part"]["state"]["status"] == "running";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = records.create_session(dir.string());
    events.clear();
    // Read before the run starts, so only a disconnect caused by this row satisfies the wait
    // below.
    const int disconnects = provider.disconnects();
    provider.script("main", c.script);
    send(text_prompt("long task"));
    ASSERT_TRUE(events.wait_for(c.ready, kDeadline));
      // Only the running session is listed, so the aborted runs of earlier rows must be gone; the
      // next line checks that the list is filtered by directory.
      EXPECT_EQ(loop->statuses(dir.string()).size(), 1u);
    EXPECT_TRUE(loop->statuses("/elsewhere").empty());
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop->abort(session["id"]));
    ASSERT_TRUE(finished());
    // One second is far below the 60 s retry wait and the 5 s of WaitTool, and the stuck tool has
    // not returned at all. The abort must therefore interrupt waits and must not wait for the tool
    // to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    if (c.disconnects) {
      EXPECT_TRUE(provider.wait_for_disconnects(disconnects + 1, kDeadline));
    }

    // The nested value() calls supply an empty object and an empty name where a message has no
    // error yet; operator[] on a missing key of a const json would be undefined.
    expect_in_order(all(), {
        {"message.updated", [](const json& p) { return assistant(p) && p["info"].value("error", json::object()).value("name", "") == "MessageAbortedError" && p["info"]["time"].contains("completed"); }},
        {"session.status", [](const json& p) { return status_is(p, "idle"); }},
        {"session.idle"},
    });
    // An abort is the user's wish, so it shows on the message but not as a session error, unlike
    // the provider failures above.
    for (const auto& e : all()) EXPECT_NE(e.type, "session.error");
    auto last = stored().back();
    EXPECT_EQ(last.info["finish"], "aborted");
    for (const auto& p : last.parts) {
      // Text cut off by the abort is kept and gets an end time, so no part is left looking as if
      // it still streams.
      if (p["type"] == "text") {
        EXPECT_TRUE(p["time"].contains("end"));
      }
      if (p["type"] == "tool") {
        // Holds for WaitTool too, although it returned "waited": the abort outranks a late result.
        EXPECT_EQ(p["state"]["error"], "Tool execution aborted");
      }
    }
  }
}

TEST_F(LoopScenario, RetriesEndWhenExhausted) {
  agentry::llm::LoopOptions options;
  // Counts retries, not requests: the first request plus two retries makes the three that are
  // scripted and expected.
  options.retry.max_attempts = 2;
  start(options);
  for (int i = 0; i < 3; ++i) provider.script("main", {fake::http_error(503, R"({"error":{"message":"overloaded"}})", 5)});
  send(text_prompt("hello"));
  ASSERT_TRUE(finished());
  EXPECT_EQ(provider.requests("main").size(), 3u);
  auto error = stored().back().info["error"];
  EXPECT_EQ(error["name"], "APIError");
  EXPECT_EQ(error["data"]["statusCode"], 503);
  // The error keeps its nature as retryable even though the loop has given up on it.
  EXPECT_EQ(error["data"]["isRetryable"], true);
  EXPECT_TRUE(events.wait_for_type("session.error", kDeadline));
}

// A second prompt sent during a run joins that run instead of starting another. The next step sees
// both prompts, and its answer is parented to the newer one.
TEST_F(LoopScenario, PromptWhileBusyIsAnsweredNextWithItsOwnParent) {
  // The 300 ms delay holds the first step open after the tool call appears, leaving time for the
  // second prompt to arrive while the run is busy.
  provider.script("main", {fake::tool_call("list", "{}", 1, "c1"), fake::delay(300ms), fake::finish("tool_calls")});
  provider.script("main", {fake::text("Done with both."), fake::finish("stop")});
  json first = send(text_prompt("List the files"));
  ASSERT_TRUE(events.wait_for([](const RecordedEvent& e) { return e.type == "message.part.updated" && part_is(e.properties, "tool"); }, kDeadline));
  json second = send(text_prompt("And then summarise"));
  ASSERT_TRUE(finished());

  auto messages = stored();
  // In order: first prompt, tool step, second prompt, final answer.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1].info["parentID"], first["info"]["id"]);
  EXPECT_EQ(messages[1].info["finish"], "tool-calls");
  EXPECT_EQ(messages[2].info["id"], second["info"]["id"]);
  EXPECT_EQ(messages[3].info["parentID"], second["info"]["id"]);
  EXPECT_EQ(messages[3].info["finish"], "stop");
  int idles = 0;
  for (const auto& e : all()) idles += e.type == "session.idle";
  // A single idle event proves that one run served both prompts; two runs would have gone idle
  // twice.
  EXPECT_EQ(idles, 1);
  auto request = provider.requests("main").at(1).body["messages"];
  // The queued prompt is the last message of the second request, behind the first step's tool call
  // and result.
  EXPECT_EQ(content_text(request.back()["content"]), "And then summarise");
}

// Calls loop->prompt directly because the refusal itself is the result under test. Model and
// session are checked before anything is written, so neither refusal leaves a message or an event
// behind.
TEST_F(LoopScenario, UnknownModelIsRefusedWithoutEvents) {
  start();
  auto r = loop->prompt(session["id"], text_prompt("hello", "no-such-model"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 400);
  EXPECT_EQ(r.error().name, "ProviderModelNotFoundError");
  EXPECT_EQ(r.error().data["modelID"], "no-such-model");
  auto unknown_session = loop->prompt("ses_missing", text_prompt("hello"));
  ASSERT_FALSE(unknown_session);
  EXPECT_EQ(unknown_session.error().status, 404);
  EXPECT_TRUE(all().empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(LoopScenario, ForgettingASessionStopsItsRun) {
  provider.script("main", {fake::text("Working on"), fake::stall()});
  send(text_prompt("long task"));
  ASSERT_TRUE(events.wait_for([](const RecordedEvent& e) {
    return e.type == "message.part.updated" && e.properties["part"].value("text", "") == "Working on";
  }, kDeadline));
  // The status is read straight after forget() with no wait in between, so the session must have
  // left the loop's books by the time the call returns. The disconnect may follow a little later
  // and gets a deadline.
  loop->forget(session["id"]);
  EXPECT_EQ(loop->status(session["id"])["type"], "idle");
  EXPECT_TRUE(loop->statuses().empty());
  EXPECT_TRUE(provider.wait_for_disconnects(1, kDeadline));
}

