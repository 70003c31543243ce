#pragma once

// A session's title from the model's reply, or from the prompt when the reply is unusable.

#include <string>
#include <string_view>

namespace agentry::llm {

inline constexpr std::string_view kTitleSystemPrompt =
    "You write the title of a conversation between a user and an AI assistant.\n"
    "Reply with one short line (at most 50 characters) that names the user's request, in the user's language.\n"
    "No quotes, no punctuation at the end, no explanation.";

// First line of a model's reply, unquoted and at most 50 characters; empty when unusable.
std::string clean_title(std::string_view reply);
// Fallback: the first non-empty line of the prompt, at most 50 characters.
std::string fallback_title(std::string_view prompt);

}  // namespace agentry::llm
