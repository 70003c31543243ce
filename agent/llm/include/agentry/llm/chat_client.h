#pragma once

// Streaming chat-completions requests to an OpenAI-compatible service: deltas as they arrive,
// cancellable at any moment, a stalled stream ended.

#include <chrono>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agentry/llm/provider_error.h"
#include "agentry/llm/stream_assembler.h"
#include "zentil/common/http_client.h"

namespace agentry::llm {

// Where and how to reach one OpenAI-compatible service.
struct Endpoint {
  std::string base_url;  // "…/v1"; "/chat/completions" is appended
  std::string api_key;
  std::vector<std::pair<std::string, std::string>> headers;
  // No byte for this long ends the request as a stall.
  std::chrono::milliseconds stall_timeout{120'000};
};

// Cancels a running request at once, also while the service sends nothing.
using CancelToken = zentil::http::CancelToken;

struct StreamCallbacks {
  std::function<void(const std::vector<StreamDelta>&)> on_deltas;
  // Called at least every 50 ms while the request runs, e.g. to flush throttled updates.
  std::function<void()> on_tick;
};

// POSTs `body` (with stream:true) to {base_url}/chat/completions and feeds the event stream
// through the assembler. HTTP failures, transport failures and in-stream errors come back as
// ProviderError; a cancelled request as Kind::Aborted.
std::expected<void, ProviderError> stream_chat_completion(const Endpoint& endpoint, const nlohmann::json& body,
                                                          StreamAssembler& assembler,
                                                          const StreamCallbacks& callbacks, CancelToken& cancel);

// Back-off between attempts; a service's own retry-after wins.
struct RetryPolicy {
  int max_attempts = 8;  // retries after the first try
  std::chrono::milliseconds initial{2'000};
  std::chrono::milliseconds max_delay{30'000};
  // A service that asks for a longer pause than this (an exhausted quota) is not waited for.
  std::chrono::milliseconds longest_retry_after{600'000};

  std::chrono::milliseconds delay(int retry, std::optional<std::chrono::milliseconds> retry_after) const;
};

// The value of retry-after-ms or retry-after (seconds or an HTTP date), if any.
std::optional<std::chrono::milliseconds> parse_retry_after(const std::optional<std::string>& retry_after_ms,
                                                          const std::optional<std::string>& retry_after);

}  // namespace agentry::llm
