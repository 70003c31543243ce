#pragma once

// The agent's one error value and its usual kinds; routes answer with it, runs store it.

#include <expected>
#include <string>

#include "core/json_io.h"

namespace agentry {

// The one error value of the agent: an expected failure of an operation with the HTTP status,
// the error's name and its message (plus fields that belong to that error), as the page reads
// them. Routes reply with it, and the model loop stores it as an assistant message's `error`.
struct Failure {
  int status = 500;
  std::string name = "UnknownError";
  std::string message;
  json data = json::object();
};

template <class T>
using Outcome = std::expected<T, Failure>;

inline Failure bad_request(std::string message) {
  return {400, "BadRequestError", std::move(message)};
}
inline Failure not_found(std::string message) {
  return {404, "NotFoundError", std::move(message)};
}
inline Failure unknown_error(std::string message) {
  return {500, "UnknownError", std::move(message)};
}
inline Failure model_not_found(const std::string& provider_id, const std::string& model_id) {
  return {400, "ProviderModelNotFoundError", "Model not found: " + provider_id + "/" + model_id,
          {{"providerID", provider_id}, {"modelID", model_id}}};
}

inline Failure session_busy(const std::string& session_id) {
  return {409, "SessionBusyError", "Session " + session_id + " is busy", {{"sessionID", session_id}}};
}

// A record the server had to keep could not be written (disk full, say): what the user saw of
// it may be lost.
inline Failure storage_failed(const std::string& cause) {
  return {500, "StorageError", "Could not save the conversation: " + cause};
}

// `{name, data:{message, ...}}`: the error body of a reply and the `error` of a message.
inline json error_record(const Failure& failure) {
  json data = failure.data.is_object() ? failure.data : json::object();
  data["message"] = failure.message;
  return {{"name", failure.name}, {"data", std::move(data)}};
}

}  // namespace agentry
