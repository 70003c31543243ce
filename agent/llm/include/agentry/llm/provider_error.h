#pragma once

// A failed model request classified for the retry policy and for the page.

#include <chrono>
#include <optional>
#include <string>

#include "core/failure.h"

namespace agentry::llm {

// Why a model request failed, with what the retry policy needs to know, before it becomes the
// Failure stored on the assistant message.
struct ProviderError {
  enum class Kind { Auth, Api, Aborted };
  Kind kind = Kind::Api;
  std::string message;
  long status = 0;  // HTTP status; 0 for transport failures and in-stream errors
  bool retryable = false;
  std::optional<std::chrono::milliseconds> retry_after;
  std::string response_body;

  // ProviderAuthError {providerID}, MessageAbortedError or APIError {statusCode?,
  // isRetryable, responseBody?}.
  Failure to_failure(const std::string& provider_id) const;
};

}  // namespace agentry::llm
