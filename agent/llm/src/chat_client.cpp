/*
 * Sends one chat-completion request and streams the reply into a StreamAssembler, reducing
 * whatever goes wrong to a single ProviderError. While the transfer runs, on_head notes the status
 * and headers, and on_body either keeps the bytes of a failed reply as error text or passes them
 * through the SseParser to on_event, which hands the resulting deltas to the caller. These steps
 * share one Exchange, which lives for a single request. Once the transfer has ended,
 * stream_chat_completion checks the possible outcomes in a fixed order, because several can hold
 * at once. Nothing is retried here: parse_retry_after and RetryPolicy::delay only work out how
 * long to wait.
 */
#include "agentry/llm/chat_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "agentry/llm/sse_parser.h"
#include "zentil/common/http_client.h"
#include "zentil/common/text.h"

namespace agentry::llm {
namespace {

constexpr size_t kErrorBodyCap = 64 * 1024;

// The assembler and callbacks are borrowed from the caller of stream_chat_completion and must
// outlive the transfer.
struct Exchange {
  StreamAssembler* assembler = nullptr;
  const StreamCallbacks* callbacks = nullptr;
  SseParser parser;
  // Stays 0 until a response head arrives, which is how a failed connection is told from a broken
  // reply.
  long status = 0;
  std::string content_type;
  std::optional<std::string> retry_after_ms;
  std::optional<std::string> retry_after;
  std::string error_body;  // body of a failed reply, or the start of an unexpected one
  bool done = false;
  std::optional<ProviderError> failure;  // malformed chunk or in-stream error

  void on_event(std::string_view data) {
    // One piece of the body can hold several events, so those behind a failure or [DONE] still get
    // here and are dropped.
    if (failure || done) return;
    std::string text(zentil::text::trim(data));
    if (text.empty()) return;
    if (text == "[DONE]") {
      done = true;
      return;
    }
    // With exceptions off, bad JSON comes back as a discarded value, so nothing is thrown through
    // the HTTP callback.
    auto chunk = nlohmann::json::parse(text, nullptr, false);
    if (chunk.is_discarded()) {
      failure = ProviderError{.message = "The model service sent a chunk that is not JSON: " + text.substr(0, 200)};
      return;
    }
    auto deltas = assembler->apply(chunk);
    if (!deltas) {
      failure = deltas.error();
      return;
    }
    if (!deltas->empty() && callbacks->on_deltas) callbacks->on_deltas(*deltas);
  }
};

// Clears the earlier values first, so that a further head in the same exchange inherits no retry
// hints or content type. Header names are compared exactly, in lower case.
void on_head(Exchange& ex, const zentil::http::Head& head) {
  ex.status = head.status;
  ex.retry_after.reset();
  ex.retry_after_ms.reset();
  ex.content_type.clear();
  for (const auto& [name, value] : head.headers) {
    if (name == "retry-after-ms") ex.retry_after_ms = value;
    else if (name == "retry-after") ex.retry_after = value;
    else if (name == "content-type") ex.content_type = zentil::text::ascii_lower(value);
  }
}

bool on_body(Exchange& ex, std::string_view bytes) {
  // The body of a failed reply is read to its end but kept only up to the cap: with 65,000 bytes
  // held, 536 more are taken.
  if (ex.status < 200 || ex.status > 299) {
    if (ex.error_body.size() < kErrorBodyCap) ex.error_body.append(bytes.substr(0, kErrorBodyCap - ex.error_body.size()));
    return true;
  }
  // Whether a 2xx reply is an event stream at all is known only at its end, so its beginning is
  // kept for the error message.
  if (ex.error_body.size() < 512) ex.error_body.append(bytes.substr(0, 512 - ex.error_body.size()));
  ex.parser.feed(bytes, [&ex](std::string_view d) { ex.on_event(d); });
  // A broken stream ends the transfer; so does [DONE], whatever the service sends after it.
  return !ex.failure && !ex.done;
}

// The service's own words for a failed reply, else a generic text with the status.
std::string error_message(long status, const std::string& body) {
  // A body cut at the cap no longer parses as JSON and falls through to the generic text.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    if (auto err = parsed.find("error"); err != parsed.end()) {
      if (err->is_object() && err->contains("message") && (*err)["message"].is_string())
        return (*err)["message"].get<std::string>();
      if (err->is_string()) return err->get<std::string>();
    }
    if (auto msg = parsed.find("message"); msg != parsed.end() && msg->is_string()) return msg->get<std::string>();
  }
  // For example, 429 gives "Too Many Requests (HTTP 429)" and an unlisted 418 gives "Request
  // failed (HTTP 418)".
  std::string reason;
  switch (status) {
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 408: reason = "Request Timeout"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: reason = "Request failed"; break;
  }
  return reason + " (HTTP " + std::to_string(status) + ")";
}

}  // namespace

// The millisecond header wins; when it is absent, negative or not a number, the other one is tried
// as seconds ("1.5" gives 1500 ms) and then as an HTTP date.
std::optional<std::chrono::milliseconds> parse_retry_after(const std::optional<std::string>& retry_after_ms,
                                                          const std::optional<std::string>& retry_after) {
  if (retry_after_ms) {
    char* end = nullptr;
    double ms = std::strtod(retry_after_ms->c_str(), &end);
    if (end != retry_after_ms->c_str() && ms >= 0) return std::chrono::milliseconds(static_cast<int64_t>(ms));
  }
  if (retry_after) {
    char* end = nullptr;
    double seconds = std::strtod(retry_after->c_str(), &end);
    // The number must fill the whole value, or a date that starts with digits would be read as
    // seconds.
    if (end != retry_after->c_str() && *end == '\0' && seconds >= 0)
      return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    time_t when = curl_getdate(retry_after->c_str(), nullptr);
    if (when > 0) {
      auto now = std::chrono::system_clock::now();
      auto delta = std::chrono::system_clock::from_time_t(when) - now;
      // A date already past means no wait, not a negative one.
      return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(delta));
    }
  }
  return std::nullopt;
}

// Retries count from 1. With an initial delay of 2 s and a maximum of 30 s, retry 3 waits 8 s and
// retry 5 waits 30 s instead of 32 s. A wait named by the service is used as it is, without the
// maximum.
std::chrono::milliseconds RetryPolicy::delay(int retry, std::optional<std::chrono::milliseconds> retry_after) const {
  if (retry_after) return *retry_after;
  auto value = initial;
  // Stopping at the maximum also keeps a large retry count from overflowing the value.
  for (int i = 1; i < retry && value < max_delay; ++i) value *= 2;
  return std::min(value, max_delay);
}

std::expected<void, ProviderError> stream_chat_completion(const Endpoint& endpoint, const nlohmann::json& body,
                                                          StreamAssembler& assembler,
                                                          const StreamCallbacks& callbacks, CancelToken& cancel) {
  Exchange ex;
  ex.assembler = &assembler;
  ex.callbacks = &callbacks;

  zentil::http::Request request{.method = "POST", .url = endpoint.base_url};
  while (!request.url.empty() && request.url.back() == '/') request.url.pop_back();
  request.url += "/chat/completions";
  // The replace handler swaps invalid UTF-8, such as from tool output, for U+FFFD; the default
  // handler would throw.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
  if (!endpoint.api_key.empty()) request.headers.emplace_back("Authorization", "Bearer " + endpoint.api_key);
  for (const auto& header : endpoint.headers) request.headers.push_back(header);
  request.timeout = std::chrono::milliseconds(0);
  request.connect_timeout = std::chrono::milliseconds(30'000);
  request.stall_timeout = endpoint.stall_timeout;
  request.cancel = &cancel;
  request.on_head = [&ex](const zentil::http::Head& head) { on_head(ex, head); };
  request.on_data = [&ex](std::string_view bytes) { return on_body(ex, bytes); };
  request.on_tick = callbacks.on_tick;

  using Kind = zentil::http::Error::Kind;
  auto sent = zentil::http::send(request);
  const bool cancelled = !sent && sent.error().kind == Kind::Cancelled;
  const bool stalled = !sent && sent.error().kind == Kind::Stalled;
  const bool transport_failed = !sent && sent.error().kind == Kind::Transport;
  // After a failed send, the status noted by on_head stands.
  if (sent) ex.status = sent->status;

  // Cancellation comes first, so a stopped request is reported as aborted even if a chunk had
  // failed too.
  if (cancelled) return std::unexpected(ProviderError{.kind = ProviderError::Kind::Aborted});
  if (stalled) {
    const auto ms = endpoint.stall_timeout.count();
    // 120000 ms reads "120 s", 1500 ms reads "1500 ms".
    const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return std::unexpected(ProviderError{.message = "The model service sent no data for " + span, .retryable = true});
  }
  // on_body ends the transfer itself on a failure or [DONE], so both are looked at before any
  // transport error; an answer that reached [DONE] is complete however the connection ended.
  if (ex.failure) return std::unexpected(*ex.failure);
  if (ex.done) return {};
  const bool success_status = ex.status >= 200 && ex.status <= 299;
  // A connection lost after an error status falls through, since that status and the body received
  // say more than the transport error.
  if (transport_failed && (ex.status == 0 || success_status)) {
    const std::string& detail = sent.error().message;
    std::string message = success_status ? "The model service ended the stream before the answer was complete: " + detail
                                         : "Connection to the model service failed: " + detail;
    return std::unexpected(ProviderError{.message = message, .retryable = true});
  }
  const long status = ex.status;
  if (status == 401 || status == 403) {
    return std::unexpected(ProviderError{.kind = ProviderError::Kind::Auth, .message = error_message(status, ex.error_body),
                                         .status = status, .response_body = ex.error_body});
  }
  if (status < 200 || status > 299) {
    // Timeouts, conflicts, rate limits and server errors may pass; other statuses, such as 400 or
    // 404, would fail the same way again.
    bool retryable = status == 408 || status == 409 || status == 429 || status >= 500;
    return std::unexpected(ProviderError{.message = error_message(status, ex.error_body), .status = status,
                                         .retryable = retryable,
                                         .retry_after = parse_retry_after(ex.retry_after_ms, ex.retry_after),
                                         .response_body = ex.error_body});
  }
  // A last event without its closing blank line is delivered only now and may set failure or done,
  // hence the repeated checks.
  ex.parser.finish([&ex](std::string_view d) { ex.on_event(d); });
  if (ex.failure) return std::unexpected(*ex.failure);
  // A finish reason is enough for services that close the stream without [DONE].
  if (ex.done || assembler.finish_reason()) return {};
  // No event field at all means some other kind of document, which is not retried, unlike a stream
  // that was cut short.
  if (!ex.parser.saw_field()) {
    std::string start = ex.error_body.substr(0, 200);
    return std::unexpected(ProviderError{
        .message = "The model service did not answer with an event stream (content type \"" + ex.content_type + "\"): " + start,
        .status = status, .response_body = ex.error_body});
  }
  return std::unexpected(ProviderError{.message = "The model service ended the stream before the answer was complete",
                                       .retryable = true});
}

}  // namespace agentry::llm
