#pragma once

// A prompt request checked and turned into the user message's parts; malformed input is a
// BadRequestError, never an exception.

#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agentry/tools/tool.h"
#include "core/failure.h"
#include "core/ids.h"

namespace agentry::llm {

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

// Malformed bodies are a BadRequestError.
Outcome<PromptRequest> parse_prompt_request(const nlohmann::json& body);

// The user message's parts as stored: the given parts with ids, plus synthetic text parts
// that carry what the model gets to see of attached files and agent mentions.
// The part ids the client chose are observed before any new id is made.
std::vector<nlohmann::json> intake_parts(const PromptRequest& request, const std::string& session_id,
                                         const std::string& message_id, IdGenerator& ids,
                                         const tools::ToolRegistry& tools);

// "file:///a/b.txt?start=2&end=3" → path and optional line range.
struct FileUrl {
  std::filesystem::path path;
  std::optional<size_t> start, end;
};
std::optional<FileUrl> parse_file_url(const std::string& url);

}  // namespace agentry::llm
