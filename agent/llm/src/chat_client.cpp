#include "agentry/llm/chat_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "agentry/llm/sse_parser.h"
#include "zentil/common/env.h"
#include "zentil/common/http_client.h"

namespace agentry::llm {
namespace {

constexpr size_t kErrorBodyCap = 64 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

struct Exchange {
  CURL* easy = nullptr;
  StreamAssembler* assembler = nullptr;
  const StreamCallbacks* callbacks = nullptr;
  SseParser parser;
  long status = 0;
  std::string content_type;
  std::optional<std::string> retry_after_ms;
  std::optional<std::string> retry_after;
  std::string error_body;  // body of a failed reply, or the start of an unexpected one
  bool done = false;
  std::optional<ProviderError> failure;  // malformed chunk or in-stream error
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();

  void on_event(std::string_view data) {
    if (failure || done) return;
    std::string text = trim(data);
    if (text.empty()) return;
    if (text == "[DONE]") {
      done = true;
      return;
    }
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

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->last_byte = std::chrono::steady_clock::now();
  if (ex->status == 0) curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &ex->status);
  std::string_view bytes(data, n);
  if (ex->status < 200 || ex->status > 299) {
    if (ex->error_body.size() < kErrorBodyCap) ex->error_body.append(bytes.substr(0, kErrorBodyCap - ex->error_body.size()));
    return n;
  }
  if (ex->error_body.size() < 512) ex->error_body.append(bytes.substr(0, 512 - ex->error_body.size()));
  ex->parser.feed(bytes, [ex](std::string_view d) { ex->on_event(d); });
  // A broken stream ends the transfer; so does [DONE], whatever the service sends after it.
  return ex->failure || ex->done ? 0 : n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    ex->retry_after.reset();
    ex->retry_after_ms.reset();
    ex->content_type.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name = lower(trim(line.substr(0, colon)));
    std::string value = trim(line.substr(colon + 1));
    if (name == "retry-after-ms") ex->retry_after_ms = value;
    else if (name == "retry-after") ex->retry_after = value;
    else if (name == "content-type") ex->content_type = lower(value);
  }
  return n;
}

// The service's own words for a failed reply, else a generic text with the status.
std::string error_message(long status, const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    if (auto err = parsed.find("error"); err != parsed.end()) {
      if (err->is_object() && err->contains("message") && (*err)["message"].is_string())
        return (*err)["message"].get<std::string>();
      if (err->is_string()) return err->get<std::string>();
    }
    if (auto msg = parsed.find("message"); msg != parsed.end() && msg->is_string()) return msg->get<std::string>();
  }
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

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void CancelToken::cancel() {
  cancelled_ = true;
  std::lock_guard lock(mutex_);
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void CancelToken::attach(void* multi_handle) {
  std::lock_guard lock(mutex_);
  multi_ = multi_handle;
}

void CancelToken::detach() {
  std::lock_guard lock(mutex_);
  multi_ = nullptr;
}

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
    if (end != retry_after->c_str() && *end == '\0' && seconds >= 0)
      return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    time_t when = curl_getdate(retry_after->c_str(), nullptr);
    if (when > 0) {
      auto now = std::chrono::system_clock::now();
      auto delta = std::chrono::system_clock::from_time_t(when) - now;
      return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(delta));
    }
  }
  return std::nullopt;
}

std::chrono::milliseconds RetryPolicy::delay(int retry, std::optional<std::chrono::milliseconds> retry_after) const {
  if (retry_after) return *retry_after;
  auto value = initial;
  for (int i = 1; i < retry && value < max_delay; ++i) value *= 2;
  return std::min(value, max_delay);
}

std::expected<void, ProviderError> stream_chat_completion(const Endpoint& endpoint, const nlohmann::json& body,
                                                          StreamAssembler& assembler,
                                                          const StreamCallbacks& callbacks, CancelToken& cancel) {
  global_init();
  if (cancel.cancelled()) return std::unexpected(ProviderError{.kind = ProviderError::Kind::Aborted});
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(ProviderError{.message = "Could not create an HTTP client"});

  Exchange ex;
  ex.easy = easy.get();
  ex.assembler = &assembler;
  ex.callbacks = &callbacks;

  std::string url = endpoint.base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/chat/completions";
  const std::string payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  const std::string no_proxy = zentil::http::with_loopback_bypass(
      zentil::env::get("NO_PROXY").value_or(zentil::env::get("no_proxy").value_or("")));
  curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());

  curl_slist* raw = nullptr;
  raw = curl_slist_append(raw, "Content-Type: application/json");
  raw = curl_slist_append(raw, "Accept: text/event-stream");
  raw = curl_slist_append(raw, "Expect:");
  if (!endpoint.api_key.empty()) raw = curl_slist_append(raw, ("Authorization: Bearer " + endpoint.api_key).c_str());
  for (const auto& [k, v] : endpoint.headers) raw = curl_slist_append(raw, (k + ": " + v).c_str());
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  curl_multi_add_handle(multi.get(), c);
  cancel.attach(multi.get());
  CURLcode result = CURLE_OK;
  bool cancelled = false;
  bool stalled = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      break;
    }
    if (cancel.cancelled()) {
      cancelled = true;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    if (callbacks.on_tick) callbacks.on_tick();
    if (std::chrono::steady_clock::now() - ex.last_byte > endpoint.stall_timeout) {
      stalled = true;
      break;
    }
    if (cancel.cancelled()) {
      cancelled = true;
      break;
    }
  }
  cancel.detach();
  curl_multi_remove_handle(multi.get(), c);  // closes the connection of an unfinished transfer
  if (ex.status == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.status);

  if (cancelled) return std::unexpected(ProviderError{.kind = ProviderError::Kind::Aborted});
  if (stalled) {
    const auto ms = endpoint.stall_timeout.count();
    const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return std::unexpected(ProviderError{.message = "The model service sent no data for " + span, .retryable = true});
  }
  if (ex.failure) return std::unexpected(*ex.failure);
  if (ex.done) return {};
  const bool success_status = ex.status >= 200 && ex.status <= 299;
  if (result != CURLE_OK && (ex.status == 0 || success_status)) {
    std::string detail = error[0] != 0 ? std::string(error) : std::string(curl_easy_strerror(result));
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
    bool retryable = status == 408 || status == 409 || status == 429 || status >= 500;
    return std::unexpected(ProviderError{.message = error_message(status, ex.error_body), .status = status,
                                         .retryable = retryable,
                                         .retry_after = parse_retry_after(ex.retry_after_ms, ex.retry_after),
                                         .response_body = ex.error_body});
  }
  ex.parser.finish([&ex](std::string_view d) { ex.on_event(d); });
  if (ex.failure) return std::unexpected(*ex.failure);
  if (ex.done || assembler.finish_reason()) return {};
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
