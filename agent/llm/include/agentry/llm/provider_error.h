#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace agentry::llm {

// Why a model request failed, before it is turned into the error record on the message.
struct ProviderError {
  enum class Kind { Auth, Api, Aborted };
  Kind kind = Kind::Api;
  std::string message;
  long status = 0;  // HTTP status; 0 for transport failures and in-stream errors
  bool retryable = false;
  std::optional<std::chrono::milliseconds> retry_after;
  std::string response_body;

  // `{name, data:{message, ...}}` as stored on the assistant message.
  nlohmann::json to_named_error(const std::string& provider_id) const;
};

nlohmann::json named_error(const std::string& name, const std::string& message);

}  // namespace agentry::llm
