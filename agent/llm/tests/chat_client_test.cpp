/*
 * Drives the streaming chat client over real loopback HTTP against a scripted provider and checks
 * what it sends, what it assembles and how it reports failure. Most of the client tests script one
 * reply, make one call that blocks until the stream ends, and then inspect the result and the
 * provider's records. Cancellation needs a second thread, because the calling thread is busy
 * inside the request. The last two tests use no connection: they check retry delays and the JSON
 * form of scripted actions.
 */
#include "agentry/llm/chat_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_provider.h"

using namespace std::chrono_literals;
using agentry::llm::CancelToken;
using agentry::llm::Endpoint;
using agentry::llm::ProviderError;
using agentry::llm::StreamAssembler;
using agentry::llm::StreamDelta;
namespace fake = agentry::testing;
using nlohmann::json;

namespace {

// A default-constructed std::expected<void, …> holds success, so result says nothing until run has
// assigned it.
struct Outcome {
  std::expected<void, ProviderError> result;
  std::string text;
  StreamAssembler assembler;
};

// Blocks until the stream has ended, failed or been cancelled. Text is collected in the delta
// callback, so what arrived before a failure stays in out.text.
void run(fake::FakeProvider& provider, Outcome& out, CancelToken& cancel, std::string key = "k-123",
         std::atomic<bool>* got_text = nullptr) {
  Endpoint ep{.base_url = provider.base_url(), .api_key = std::move(key), .headers = {{"X-Extra", "1"}}};
  agentry::llm::StreamCallbacks cb{.on_deltas = [&](const std::vector<StreamDelta>& ds) {
    for (const auto& d : ds)
      if (d.kind == StreamDelta::Kind::Text) out.text += d.text;
    // The flag is raised after the text is appended. Another thread may watch the flag but must
    // not read out.text, which is a plain string.
    if (got_text && !out.text.empty()) *got_text = true;
  }};
  out.result = agentry::llm::stream_chat_completion(ep, {{"model", "m/x"}, {"stream", true}}, out.assembler, cb, cancel);
}

}  // namespace

TEST(ChatClient, StreamsTextAndSendsTheRequestAsConfigured) {
  fake::FakeProvider provider;
  provider.script("main", {fake::text("Hel"), fake::text("lo"), fake::finish("stop"), fake::usage(10, 2)});
  Outcome out;
  CancelToken cancel;
  run(provider, out, cancel);
  ASSERT_TRUE(out.result) << out.result.error().message;
  EXPECT_EQ(out.text, "Hello");
  EXPECT_EQ(out.assembler.usage()->prompt_tokens, 10);
  auto req = provider.requests().at(0);
  // The base URL already ends in /v1, so the client adds only the rest of the path.
  EXPECT_EQ(req.target, "/v1/chat/completions");
  EXPECT_EQ(req.headers["authorization"], "Bearer k-123");
  EXPECT_EQ(req.headers["accept"], "text/event-stream");
  EXPECT_EQ(req.headers["x-extra"], "1");
  EXPECT_EQ(req.body["model"], "m/x");
}

TEST(ChatClient, MapsFailuresToErrors) {
  struct Case {
    const char* name;
    std::vector<fake::FakeAction> reply;
    ProviderError::Kind kind;
    // True in the table for 429, 503 and a stream cut off midway. A rejected key or request, a
    // reply that is not an event stream, a malformed chunk and an error sent inside the stream are
    // final.
    bool retryable;
    // A fragment that the error text must contain. The 401 and 400 cases expect the service's own
    // message from the JSON body; an empty or plain-text body gives the HTTP status instead.
    std::string message_part;
    // Set only where the service names a delay: the 429 case sends 1500 and expects 1500ms.
    std::optional<std::chrono::milliseconds> retry_after;
  };
  const std::vector<Case> cases = {
      {"401", {fake::http_error(401, R"({"error":{"message":"Invalid API key"}})")}, ProviderError::Kind::Auth, false,
       "Invalid API key", std::nullopt},
      {"403 without a body", {fake::http_error(403, "")}, ProviderError::Kind::Auth, false, "HTTP 403", std::nullopt},
      {"429 with retry-after-ms", {fake::http_error(429, "{}", 1500)}, ProviderError::Kind::Api, true, "Too Many Requests",
       1500ms},
      {"503", {fake::http_error(503, "upstream down")}, ProviderError::Kind::Api, true, "HTTP 503", std::nullopt},
      {"400", {fake::http_error(400, R"({"error":{"message":"bad model"}})")}, ProviderError::Kind::Api, false, "bad model",
       std::nullopt},
      {"HTML page with 200", {fake::raw("<html>portal</html>")}, ProviderError::Kind::Api, false, "event stream",
       std::nullopt},
      {"stream stops midway", {fake::text("par"), fake::close_connection()}, ProviderError::Kind::Api, true,
       "ended the stream", std::nullopt},
      {"malformed chunk", {fake::raw("data: {not json\n\n")}, ProviderError::Kind::Api, false, "not JSON", std::nullopt},
      {"in-stream error", {fake::text("a"), fake::stream_error({{"error", {{"message", "overloaded"}}}})},
       ProviderError::Kind::Api, false, "overloaded", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh provider for each case keeps an unused reply or a recorded request from reaching the
    // next one.
    fake::FakeProvider provider;
    provider.script("main", c.reply);
    Outcome out;
    CancelToken cancel;
    run(provider, out, cancel);
    // Reading error() of a successful std::expected is undefined, so the test has to stop here if
    // the call succeeded.
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().kind, c.kind);
    EXPECT_EQ(out.result.error().retryable, c.retryable);
    EXPECT_NE(out.result.error().message.find(c.message_part), std::string::npos) << out.result.error().message;
    EXPECT_EQ(out.result.error().retry_after, c.retry_after);
  }
}

TEST(ChatClient, RefusedConnectionIsRetryable) {
  int port;
  {
    fake::FakeProvider gone;
    port = std::stoi(gone.base_url().substr(17));
  }
  Endpoint ep{.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1"};
  StreamAssembler a;
  CancelToken cancel;
  auto r = agentry::llm::stream_chat_completion(ep, json::object(), a, {}, cancel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().retryable);
}

// The canceller thread waits for the first text while the main thread blocks in run. The time is
// measured from the cancel call, so slow connection setup does not count against the one-second
// limit.
TEST(ChatClient, CancelEndsAStalledStreamAtOnceAndClosesTheConnection) {
  fake::FakeProvider provider;
  provider.script("main", {fake::text("partial"), fake::stall()});
  Outcome out;
  CancelToken cancel;
  std::atomic<bool> got_text{false};
  std::chrono::steady_clock::time_point cancelled;
  // Cancelled once the text is in and the stream has stalled, however long the text took to come.
  std::thread canceller([&] {
    // The 30s bound lets the thread go on to cancel even if no text comes, so a broken stream
    // fails the test instead of hanging it.
    for (auto until = std::chrono::steady_clock::now() + 30s; !got_text && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(5ms);
    // Gives the client time to return to waiting on the silent stream, which is the state that the
    // cancel has to interrupt.
    std::this_thread::sleep_for(150ms);
    cancelled = std::chrono::steady_clock::now();
    cancel.cancel();
  });
  run(provider, out, cancel, "k-123", &got_text);
  // Taken before the join, so that waiting for the canceller is not measured. The join then makes
  // it safe to read cancelled, which the other thread wrote.
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_LT(ended - cancelled, 1s);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind, ProviderError::Kind::Aborted);
  EXPECT_EQ(out.text, "partial");
  // The provider has to see the connection close; an aborted result alone would not show that the
  // socket was released.
  EXPECT_TRUE(provider.wait_for_disconnects(1, 5s));
}

TEST(ChatClient, StalledServiceTimesOut) {
  fake::FakeProvider provider;
  provider.script("main", {fake::text("a"), fake::stall()});
  // The reply sends one piece of text and then goes silent, so the 300ms limit must also apply
  // after data has begun to arrive.
  Endpoint ep{.base_url = provider.base_url(), .stall_timeout = 300ms};
  StreamAssembler a;
  CancelToken cancel;
  auto r = agentry::llm::stream_chat_completion(ep, json::object(), a, {}, cancel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().retryable);
  EXPECT_NE(r.error().message.find("sent no data"), std::string::npos) << r.error().message;
  EXPECT_TRUE(provider.wait_for_disconnects(1, 5s));
}

TEST(ChatClient, RetryDelays) {
  agentry::llm::RetryPolicy p;
  // The delay starts at 2000ms and doubles with each attempt: the third gives 2000 × 2 × 2 =
  // 8000ms, and the tenth would be 1024000ms but is capped at 30000ms.
  EXPECT_EQ(p.delay(1, std::nullopt), 2000ms);
  EXPECT_EQ(p.delay(3, std::nullopt), 8000ms);
  EXPECT_EQ(p.delay(10, std::nullopt), 30000ms);
  // A delay named by the service replaces the computed one, even when it is shorter.
  EXPECT_EQ(p.delay(1, 250ms), 250ms);
  using agentry::llm::parse_retry_after;
  // The first value is in milliseconds and wins over the second, which is in seconds: the result
  // is 1500ms, not 9000ms.
  EXPECT_EQ(parse_retry_after(std::string("1500"), std::string("9")), 1500ms);
  EXPECT_EQ(parse_retry_after(std::nullopt, std::string("2")), 2000ms);
  EXPECT_EQ(parse_retry_after(std::nullopt, std::string("soon")), std::nullopt);
  // A date in the past means no wait, which differs from the unreadable value above that gives no
  // delay at all.
  EXPECT_EQ(parse_retry_after(std::nullopt, std::string("Wed, 21 Oct 2015 07:28:00 GMT")), 0ms);
}

TEST(FakeProviderScript, ReadsActionsFromJson) {
  using K = fake::FakeAction::Kind;
  const std::vector<std::pair<json, K>> cases = {
      {{{"text", "hi"}}, K::Text},
      {{{"reasoning", "hm"}}, K::Reasoning},
      {{{"tool_call", {{"name", "read"}, {"arguments", {{"filePath", "a"}}}, {"split", 3}}}}, K::ToolCall},
      {{{"usage", {10, 5}}}, K::Usage},
      {{{"finish", "stop"}}, K::Finish},
      {{{"http_error", {{"status", 429}, {"retry_after_ms", 50}}}}, K::HttpError},
      {{{"stall", true}}, K::Stall},
      {{{"delay_ms", 20}}, K::Delay},
      {{{"close", true}}, K::Close},
  };
  for (const auto& [value, kind] : cases) {
    auto action = fake::action_from_json(value);
    ASSERT_TRUE(action) << value.dump();
    EXPECT_EQ(action->kind, kind) << value.dump();
  }
  // Arguments written as a JSON object are stored as their serialized text, the form in which a
  // tool call carries them.
  EXPECT_EQ(fake::action_from_json({{"tool_call", {{"name", "read"}, {"arguments", {{"a", 1}}}}}})->arguments, R"({"a":1})");
  EXPECT_FALSE(fake::action_from_json({{"dance", true}}));
  // A known key with a value of the wrong type is refused just like an unknown key.
  EXPECT_FALSE(fake::action_from_json({{"text", 1}}));
}
