#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agentry/tools/tool.h"

namespace agentry::llm {

// A failure the HTTP layer turns into a reply: status and `{name, data:{message, …}}`.
struct ApiError {
  int status = 400;
  nlohmann::json body;
};

ApiError bad_request(const std::string& message);
ApiError not_found(const std::string& message);

// The body of `POST /session/{id}/message`, checked.
struct PromptRequest {
  std::optional<std::string> message_id;
  std::optional<std::string> agent;
  std::optional<std::string> provider_id, model_id;
  std::optional<std::string> variant;
  nlohmann::json parts = nlohmann::json::array();
  bool no_reply = false;
  std::optional<nlohmann::json> tools;  // {name: bool}
  std::optional<std::string> system;
};

std::expected<PromptRequest, ApiError> parse_prompt_request(const nlohmann::json& body);

using NewId = std::function<std::string(const std::string& prefix)>;

// The user message's parts as stored: the given parts with ids, plus synthetic text parts
// that carry what the model gets to see of attached files and agent mentions.
// `observe` is told of the part ids the client chose before any new id is made.
std::vector<nlohmann::json> intake_parts(const PromptRequest& request, const std::string& session_id,
                                         const std::string& message_id, const NewId& new_id,
                                         const std::function<void(const std::string&)>& observe,
                                         const tools::ToolRegistry& tools);

// "file:///a/b.txt?start=2&end=3" → path and optional line range.
struct FileUrl {
  std::filesystem::path path;
  std::optional<size_t> start, end;
};
std::optional<FileUrl> parse_file_url(const std::string& url);

}  // namespace agentry::llm
