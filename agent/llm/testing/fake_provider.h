#pragma once

// A scripted OpenAI-compatible chat-completions service on a loopback port. Every request is
// recorded; each one takes the next scripted reply of its purpose ("main", "title", …).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopback_listener.h"

namespace agentry::testing {

struct FakeAction {
  enum class Kind { Text, Reasoning, ToolCall, Usage, Finish, HttpError, Stall, Delay, StreamError, Raw, Close };
  Kind kind = Kind::Text;
  std::string text;  // text, reasoning, tool name, error body, raw bytes
  std::string arguments;
  std::string id;
  int split = 1;
  int status = 0;
  std::chrono::milliseconds wait{0};  // delay, or retry-after-ms of an HTTP error (negative: none)
  int64_t prompt_tokens = 0, completion_tokens = 0, cached_tokens = 0, reasoning_tokens = 0;
};

FakeAction text(std::string content);
FakeAction reasoning(std::string content);
// A tool call whose arguments arrive in `split` fragments; an empty id sends none.
FakeAction tool_call(std::string name, std::string arguments, int split = 1, std::string id = "");
FakeAction usage(int64_t prompt, int64_t completion, int64_t cached = 0, int64_t reasoning = 0);
FakeAction finish(std::string reason);
FakeAction http_error(int status, std::string body, int retry_after_ms = -1);
FakeAction stall();  // keeps the stream open until the client goes away
FakeAction delay(std::chrono::milliseconds wait);
FakeAction stream_error(nlohmann::json error);
FakeAction raw(std::string bytes);  // written as-is into the stream
FakeAction close_connection();      // ends the stream without [DONE]
// One action from its JSON form, e.g. {"text":"hi"}, {"tool_call":{"name":"read","arguments":{…},
// "split":3}}, {"usage":[10,5]}, {"finish":"stop"}, {"http_error":{"status":429,"retry_after_ms":50}},
// {"stall":true}, {"delay_ms":20}, {"stream_error":{…}}, {"raw":"…"}, {"close":true}.
std::optional<FakeAction> action_from_json(const nlohmann::json& value);

struct RecordedRequest {
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  nlohmann::json body;
  std::string purpose;
};

class FakeProvider {
 public:
  using Classifier = std::function<std::string(const nlohmann::json& body)>;

  using Fallback = std::function<std::vector<FakeAction>(const RecordedRequest&)>;

  // By default a request whose system prompt starts with the title prompt is "title",
  // everything else "main". Port 0 picks a free one.
  explicit FakeProvider(Classifier classify = {}, int port = 0);
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/v1"; }
  void script(const std::string& purpose, std::vector<FakeAction> reply);
  // Drops the replies still scripted for `purpose` (a run that ended early left them).
  void clear(const std::string& purpose);
  void set_chunk_delay(std::chrono::milliseconds d) { chunk_delay_ = d; }
  // Reply for a request whose purpose has no scripted reply left (default: HTTP 400).
  void set_fallback(Fallback fallback);

  std::vector<RecordedRequest> requests(const std::string& purpose = "") const;
  int disconnects() const;
  bool wait_for_disconnects(int count, std::chrono::milliseconds timeout) const;

 private:
  void serve(int fd);
  void stream(int fd, const std::vector<FakeAction>& actions);

  Classifier classify_;
  Fallback fallback_;
  std::atomic<std::chrono::milliseconds> chunk_delay_{std::chrono::milliseconds(0)};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::deque<std::vector<FakeAction>>> scripts_;
  std::vector<RecordedRequest> requests_;
  int disconnects_ = 0;
  zentil::test::LoopbackListener listener_;  // last: its threads stop before the members they use go
};

}  // namespace agentry::testing
