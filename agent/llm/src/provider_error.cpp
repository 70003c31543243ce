/*
 * Turns a model provider's error into a Failure whose status, name and data depend on the kind of
 * error.
 */
#include "agentry/llm/provider_error.h"

#include "agentry/llm/records.h"

namespace agentry::llm {

Failure ProviderError::to_failure(const std::string& provider_id) const {
  switch (kind) {
    case Kind::Auth:
      return {401, "ProviderAuthError", message, {{"providerID", provider_id}}};
    case Kind::Aborted: {
      Failure aborted = message_aborted();
      if (!message.empty()) aborted.message = message;
      return aborted;
    }
    case Kind::Api:
      break;
  }
  json data = {{"isRetryable", retryable}};
  if (status != 0) data["statusCode"] = status;
  if (!response_body.empty()) data["responseBody"] = response_body;
  // A status from 400 to 599 passes through, so 429 stays 429; others, such as 0 or 302, become
  // 502.
  return {status >= 400 && status < 600 ? static_cast<int>(status) : 502, "APIError", message, std::move(data)};
}

}  // namespace agentry::llm
