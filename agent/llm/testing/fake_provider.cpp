/*
 * Plays a streaming chat-completion service over a socket, following scripts. For each connection
 * serve() records the request, sorts it by purpose and takes the next reply queued for that
 * purpose, else asks the fallback; stream() then writes the reply's actions out as HTTP. A script
 * must be queued before its request arrives. Scripts, recorded requests, the fallback and the
 * disconnect count are shared under mutex_, and changed_ wakes those who wait.
 */
#include "fake_provider.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "agentry/llm/title.h"
#include "http_request_reader.h"

namespace agentry::testing {
namespace {

using nlohmann::json;
using zentil::test::write_all;
using zentil::test::write_chunk;

// dump() escapes newlines inside strings, so the payload fits on one data line; the blank line
// ends the event.
std::string event(const json& payload) { return "data: " + payload.dump() + "\n\n"; }

json delta_chunk(const json& delta) {
  return {{"id", "chatcmpl-fake"}, {"object", "chat.completion.chunk"}, {"model", "fake"},
          {"choices", json::array({{{"index", 0}, {"delta", delta}}})}};
}

// A request counts as "title" if its first message is a system one that opens with the first 40
// characters of the title prompt. Everything else is "main", including a body that is not valid
// JSON.
std::string default_purpose(const json& body) {
  if (body.contains("messages") && body["messages"].is_array() && !body["messages"].empty()) {
    const auto& first = body["messages"][0];
    if (first.value("role", "") == "system" && first.contains("content") && first["content"].is_string() &&
        first["content"].get<std::string>().starts_with(agentry::llm::kTitleSystemPrompt.substr(0, 40)))
      return "title";
  }
  return "main";
}

}  // namespace

FakeAction text(std::string content) { return {.kind = FakeAction::Kind::Text, .text = std::move(content)}; }
FakeAction reasoning(std::string content) { return {.kind = FakeAction::Kind::Reasoning, .text = std::move(content)}; }
// The function name travels in text. split is the number of pieces the arguments are sent in, and
// is at least 1 because stream() divides by it.
FakeAction tool_call(std::string name, std::string arguments, int split, std::string id) {
  return {.kind = FakeAction::Kind::ToolCall, .text = std::move(name), .arguments = std::move(arguments),
          .id = std::move(id), .split = std::max(1, split)};
}
FakeAction usage(int64_t prompt, int64_t completion, int64_t cached, int64_t reasoning_tokens) {
  return {.kind = FakeAction::Kind::Usage, .prompt_tokens = prompt, .completion_tokens = completion,
          .cached_tokens = cached, .reasoning_tokens = reasoning_tokens};
}
FakeAction finish(std::string reason) { return {.kind = FakeAction::Kind::Finish, .text = std::move(reason)}; }
// A negative retry_after_ms leaves the retry header out; 0 still sends it.
FakeAction http_error(int status, std::string body, int retry_after_ms) {
  return {.kind = FakeAction::Kind::HttpError, .text = std::move(body), .status = status,
          .wait = std::chrono::milliseconds(retry_after_ms)};
}
FakeAction stall() { return {.kind = FakeAction::Kind::Stall}; }
FakeAction delay(std::chrono::milliseconds wait) { return {.kind = FakeAction::Kind::Delay, .wait = wait}; }
FakeAction stream_error(json error) { return {.kind = FakeAction::Kind::StreamError, .text = error.dump()}; }
FakeAction raw(std::string bytes) { return {.kind = FakeAction::Kind::Raw, .text = std::move(bytes)}; }
FakeAction close_connection() { return {.kind = FakeAction::Kind::Close}; }

// Expects an object with exactly one member, whose key picks the action. An unknown key gives
// nullopt; stall and close ignore their value.
std::optional<FakeAction> action_from_json(const json& v) {
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  const auto it = v.begin();
  const std::string key = it.key();
  const json& arg = it.value();
  if (key == "text" && arg.is_string()) return text(arg);
  if (key == "reasoning" && arg.is_string()) return reasoning(arg);
  if (key == "finish" && arg.is_string()) return finish(arg);
  if (key == "raw" && arg.is_string()) return raw(arg);
  if (key == "stall") return stall();
  if (key == "close") return close_connection();
  if (key == "delay_ms" && arg.is_number_integer()) return delay(std::chrono::milliseconds(arg.get<int>()));
  if (key == "stream_error") return stream_error(arg);
  // Takes two to four numbers: [100, 20] means 100 prompt and 20 completion tokens, with cached
  // and reasoning tokens 0.
  if (key == "usage" && arg.is_array() && arg.size() >= 2) {
    auto at = [&](size_t i) { return i < arg.size() && arg[i].is_number_integer() ? arg[i].get<int64_t>() : 0; };
    return usage(at(0), at(1), at(2), at(3));
  }
  if (key == "tool_call" && arg.is_object() && arg.contains("name")) {
    // A string is sent exactly as given, so a script can produce arguments that are not valid
    // JSON; any other value is sent as its JSON text.
    json args = arg.value("arguments", json::object());
    return tool_call(arg["name"].get<std::string>(), args.is_string() ? args.get<std::string>() : args.dump(),
                     arg.value("split", 1), arg.value("id", std::string()));
  }
  if (key == "http_error" && arg.is_object()) {
    json body = arg.value("body", json(""));
    return http_error(arg.value("status", 500), body.is_string() ? body.get<std::string>() : body.dump(),
                      arg.value("retry_after_ms", -1));
  }
  return std::nullopt;
}

void FakeProvider::set_fallback(Fallback fallback) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(fallback);
}

FakeProvider::FakeProvider(Classifier classify, int port)
    : classify_(classify ? std::move(classify) : default_purpose), listener_([this](int fd) { serve(fd); }, port) {}

// Queues one whole reply. Replies for the same purpose are used up in the order they were added,
// one per request.
void FakeProvider::script(const std::string& purpose, std::vector<FakeAction> reply) {
  std::lock_guard lock(mutex_);
  scripts_[purpose].push_back(std::move(reply));
}

void FakeProvider::clear(const std::string& purpose) {
  std::lock_guard lock(mutex_);
  scripts_.erase(purpose);
}

std::vector<RecordedRequest> FakeProvider::requests(const std::string& purpose) const {
  std::lock_guard lock(mutex_);
  // An empty purpose selects all requests. The result is a copy, so the caller can read it without
  // the lock while new requests come in.
  if (purpose.empty()) return requests_;
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.purpose == purpose) out.push_back(r);
  return out;
}

int FakeProvider::disconnects() const {
  std::lock_guard lock(mutex_);
  return disconnects_;
}

// Returns false if the timeout passes first. count is compared with the running total, not with
// hang-ups since the call, so waiting for a second one takes 2.
bool FakeProvider::wait_for_disconnects(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return disconnects_ >= count; });
}

void FakeProvider::serve(int fd) {
  auto received = zentil::test::read_request(fd);
  if (!received) {
    ::close(fd);
    return;
  }
  RecordedRequest req;
  req.target = received->target;
  for (auto& [name, value] : received->headers) req.headers[name] = value;
  const std::string& body = received->body;
  // With exceptions off, a bad body becomes a discarded value instead of throwing, so the request
  // is still recorded.
  req.body = json::parse(body, nullptr, false);
  req.purpose = classify_(req.body);
  std::vector<FakeAction> actions;
  // A flag is needed because an empty scripted reply is valid: it streams the headers and the end
  // marker only.
  bool scripted = false;
  Fallback fallback;
  {
    // Recording and taking the reply happen under one lock, so requests for the same purpose get
    // their replies in the order they are recorded.
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
    auto& queue = scripts_[req.purpose];
    if (!queue.empty()) {
      actions = std::move(queue.front());
      queue.pop_front();
      scripted = true;
    }
    // Copied so that it can run after the lock is released; a fallback may then call script() or
    // requests() without a deadlock.
    fallback = fallback_;
  }
  changed_.notify_all();
  if (!scripted && fallback) {
    actions = fallback(req);
  } else if (!scripted) {
    // Naming the purpose in the error shows which script was missing.
    actions = {http_error(400, json{{"error", {{"message", "no scripted reply for purpose " + req.purpose}}}}.dump())};
  }
  stream(fd, actions);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void FakeProvider::stream(int fd, const std::vector<FakeAction>& actions) {
  size_t first = 0;
  // Leading delays run before the status line goes out, so they hold back the whole response and
  // an HTTP error may still follow them.
  while (first < actions.size() && actions[first].kind == FakeAction::Kind::Delay) {
    std::this_thread::sleep_for(actions[first].wait);
    ++first;
  }
  if (first < actions.size() && actions[first].kind == FakeAction::Kind::HttpError) {
    const auto& e = actions[first];
    std::string out = "HTTP/1.1 " + std::to_string(e.status) + " Scripted\r\nContent-Type: application/json\r\n";
    if (e.wait.count() >= 0) out += "retry-after-ms: " + std::to_string(e.wait.count()) + "\r\n";
    out += "Content-Length: " + std::to_string(e.text.size()) + "\r\nConnection: close\r\n\r\n" + e.text;
    write_all(fd, out);
    return;
  }
  // A failed write here or below ends the reply without raising disconnects_; only a stall counts
  // hang-ups.
  if (!write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                     "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"))
    return;
  int tool_index = 0;
  for (size_t i = first; i < actions.size() && !listener_.stopping(); ++i) {
    const auto& a = actions[i];
    std::string out;
    switch (a.kind) {
      case FakeAction::Kind::Text: out = event(delta_chunk({{"content", a.text}})); break;
      case FakeAction::Kind::Reasoning: out = event(delta_chunk({{"reasoning_content", a.text}})); break;
      case FakeAction::Kind::ToolCall: {
        const int index = tool_index++;
        // Rounded up so that split pieces cover everything: 10 bytes in 3 pieces go out as 4, 4
        // and 2.
        const size_t piece = (a.arguments.size() + static_cast<size_t>(a.split) - 1) / static_cast<size_t>(a.split);
        for (int k = 0; k < a.split; ++k) {
          // The limit keeps substr() from throwing on a start past the end. With 5 bytes in 4
          // pieces the last start would be 6; it becomes 5 and the piece is empty.
          size_t from = std::min(a.arguments.size(), piece * static_cast<size_t>(k));
          json call = {{"index", index}, {"function", {{"arguments", a.arguments.substr(from, piece)}}}};
          // Only the first piece has the id, type and name. Later ones carry just the index, by
          // which StreamAssembler joins them.
          if (k == 0) {
            if (!a.id.empty()) call["id"] = a.id;
            call["type"] = "function";
            call["function"]["name"] = a.text;
          }
          if (!write_chunk(fd, event(delta_chunk({{"tool_calls", json::array({call})}})))) return;
          if (chunk_delay_.load().count() > 0) std::this_thread::sleep_for(chunk_delay_.load());
        }
        // The pieces are already written, so the shared write below is skipped.
        continue;
      }
      case FakeAction::Kind::Usage:
        out = event({{"id", "chatcmpl-fake"}, {"choices", json::array()},
                     {"usage", {{"prompt_tokens", a.prompt_tokens}, {"completion_tokens", a.completion_tokens},
                                {"total_tokens", a.prompt_tokens + a.completion_tokens},
                                {"prompt_tokens_details", {{"cached_tokens", a.cached_tokens}}},
                                {"completion_tokens_details", {{"reasoning_tokens", a.reasoning_tokens}}}}}});
        break;
      case FakeAction::Kind::Finish:
        out = event({{"id", "chatcmpl-fake"},
                     {"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", a.text}}})}});
        break;
      // The 200 status has already been sent, so this error reaches the client as an event inside
      // the stream.
      case FakeAction::Kind::StreamError: out = "data: " + a.text + "\n\n"; break;
      // No data prefix or blank line is added, so the script supplies its own and can cut an event
      // across several chunks.
      case FakeAction::Kind::Raw: out = a.text; break;
      case FakeAction::Kind::Delay: std::this_thread::sleep_for(a.wait); continue;
      case FakeAction::Kind::HttpError: continue;  // only meaningful as the first action
      // Leaves out the end marker and the final chunk, so the client sees a body that breaks off.
      case FakeAction::Kind::Close: return;
      case FakeAction::Kind::Stall: {
        // Wait for the client to hang up; that is what an abort must cause.
        while (!listener_.stopping()) {
          pollfd p{fd, POLLIN | POLLRDHUP, 0};
          // The 20 ms limit brings the loop back to check stopping() even if the client stays
          // silent.
          if (::poll(&p, 1, 20) <= 0) continue;
          char b[256];
          ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
          // Zero bytes means the client closed its side, and an error other than "would block"
          // counts as a hang-up as well. Bytes that do arrive are read and dropped.
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            {
              std::lock_guard lock(mutex_);
              ++disconnects_;
            }
            // Wakes wait_for_disconnects(), which tests the new count under the same mutex.
            changed_.notify_all();
            return;
          }
        }
        // Reached when the listener stops first; that is not counted as a disconnect.
        return;
      }
    }
    if (!write_chunk(fd, out)) return;
    if (chunk_delay_.load().count() > 0) std::this_thread::sleep_for(chunk_delay_.load());
  }
  write_chunk(fd, "data: [DONE]\n\n");
  // The zero-length chunk ends the chunked body.
  write_all(fd, "0\r\n\r\n");
}

}  // namespace agentry::testing
