#include "agentry/llm/provider_error.h"

namespace agentry::llm {

nlohmann::json named_error(const std::string& name, const std::string& message) {
  return {{"name", name}, {"data", {{"message", message}}}};
}

nlohmann::json ProviderError::to_named_error(const std::string& provider_id) const {
  switch (kind) {
    case Kind::Auth:
      return {{"name", "ProviderAuthError"}, {"data", {{"providerID", provider_id}, {"message", message}}}};
    case Kind::Aborted:
      return named_error("MessageAbortedError", message.empty() ? "The operation was aborted." : message);
    case Kind::Api:
      break;
  }
  nlohmann::json data = {{"message", message}, {"isRetryable", retryable}};
  if (status != 0) data["statusCode"] = status;
  if (!response_body.empty()) data["responseBody"] = response_body;
  return {{"name", "APIError"}, {"data", data}};
}

}  // namespace agentry::llm
