#pragma once

// What the model is sent for a step: the system prompt and the request built from the history.

#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "agentry/llm/session_interfaces.h"
#include "agentry/tools/tool.h"

namespace agentry::llm {

// The system prompt of the main agent for a session folder, with the prompt's own `system`.
std::string main_system_prompt(const std::string& directory, const std::string& extra);

// The chat-completions request body for the next step: system prompt, the conversation so far
// (text, images the model accepts, tool calls and their results) and the offered tools.
// What a compaction asks the model for, and what the compaction message reads as afterwards.
extern const char* const kCompactionSystemPrompt;
extern const char* const kCompactionRequest;
extern const char* const kCompactionQuestion;

// Messages of a session, ascending id (a whole History or a part of one).
using HistorySpan = std::span<const std::shared_ptr<const MessageWithParts>>;

// The history from the last finished compaction on (all of it when there is none): the
// compaction message, its summary and what came after.
HistorySpan history_since_summary(HistorySpan history);

nlohmann::json build_chat_request(const ModelInfo& model, const std::string& system_prompt, HistorySpan history,
                                  const std::vector<const tools::Tool*>& offered_tools,
                                  const std::optional<std::string>& variant);

}  // namespace agentry::llm
