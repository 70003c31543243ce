#pragma once

// Reading what a tool server answers. Every field is checked before it is used: a wrong type,
// a missing required field or a value over its limit gives the reason as text, never an
// exception, so one broken server cannot take down the process that reads it.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json_io.h"

namespace agentry {

struct McpTool {
  std::string server;
  std::string name;  // as the server knows it
  std::string description;
  json input_schema;
};

struct McpPromptArgument {
  std::string name;
  std::string description;
  bool required = false;
};

// A prompt a server offers; its text comes from prompts/get.
struct McpPrompt {
  std::string server;
  std::string name;  // as the server knows it
  std::string description;
  std::vector<McpPromptArgument> arguments;
};

struct McpImage {
  std::string mime;    // image/…
  std::string base64;  // the picture's bytes, without whitespace
};

// A tool's answer: its text (other content told in words) and the pictures it returned.
struct McpCallResult {
  std::string text;
  std::vector<McpImage> images;
  bool is_error = false;
};

namespace mcp_limits {
inline constexpr std::size_t kMaxTools = 1000;
inline constexpr std::size_t kMaxToolName = 128;
inline constexpr std::size_t kMaxDescription = 64 * 1024;
inline constexpr std::size_t kMaxSchema = 256 * 1024;
inline constexpr std::size_t kMaxPages = 100;  // of one paged list
inline constexpr std::size_t kMaxCursor = 4096;
inline constexpr std::size_t kMaxPrompts = 1000;
inline constexpr std::size_t kMaxPromptArguments = 64;
inline constexpr std::size_t kMaxPromptText = 1024 * 1024;  // an expanded prompt
inline constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;    // decoded, each
inline constexpr std::size_t kMaxImagesBytes = 20 * 1024 * 1024;  // decoded, in one answer
}  // namespace mcp_limits

// The `result` of initialize: protocolVersion, capabilities and serverInfo as the protocol has them.
std::expected<void, std::string> check_initialize(const json& result);

// The tools of a `tools/list` result, for the server called `server`.
std::expected<std::vector<McpTool>, std::string> read_tools(const std::string& server, const json& result);

// The `nextCursor` of a page of a paged list (`method`): nothing on the last page.
std::expected<std::optional<std::string>, std::string> read_next_cursor(const std::string& method, const json& result);

// The prompts of a `prompts/list` result.
std::expected<std::vector<McpPrompt>, std::string> read_prompts(const std::string& server, const json& result);

// The text of a `prompts/get` result: its messages' text one after another; other content named.
std::expected<std::string, std::string> read_prompt_text(const json& result);

// The `result` of tools/call. Pictures over the size limits are left out with a note in the text.
std::expected<McpCallResult, std::string> read_call_result(const json& result);

// The reason an `error` member of a reply gives, or why it cannot be read.
std::string read_error(const json& error);

}  // namespace agentry
