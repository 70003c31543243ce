#pragma once

// A streamed chat completion assembled from its chunks: text, reasoning, tool calls, finish
// reason and usage, as ordered deltas; a chunk that reports an error gives a ProviderError.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentry/llm/provider_error.h"

namespace agentry::llm {

struct Usage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t cached_tokens = 0;
  int64_t reasoning_tokens = 0;
};

struct ToolCall {
  int index = 0;
  std::string id;
  std::string name;
  std::string arguments;
  bool id_generated = false;  // the service sent no id (yet); one of ours stands in
  bool bad_name = false;      // the service sent a name that is not a string
};

// One change that a chunk caused, in stream order.
struct StreamDelta {
  enum class Kind { Text, Reasoning, ToolCall };
  Kind kind = Kind::Text;
  std::string text;       // text or reasoning added; for tool calls the argument fragment
  size_t tool_slot = 0;   // position in tool_calls() for tool-call deltas
};

// Splits a leading <think>…</think> block of the content into reasoning. Tags may be cut
// anywhere between chunks.
class ThinkTagSplitter {
 public:
  void push(std::string_view content, std::vector<StreamDelta>& out);
  void finish(std::vector<StreamDelta>& out);

 private:
  enum class State { Start, Thinking, Text };
  State state_ = State::Start;
  std::string held_;
  bool trim_next_ = false;  // white space right after the closing tag is dropped
};

// Turns decoded chat-completion chunks into text, reasoning and tool-call deltas, and keeps
// the assembled tool calls, the finish reason and the usage.
class StreamAssembler {
 public:
  explicit StreamAssembler(bool think_tags = false) : think_tags_(think_tags) {}

  std::expected<std::vector<StreamDelta>, ProviderError> apply(const nlohmann::json& chunk);
  // Releases text held back at the end of the stream.
  std::vector<StreamDelta> finish();

  const std::vector<ToolCall>& tool_calls() const { return calls_; }
  const std::optional<std::string>& finish_reason() const { return finish_reason_; }
  const std::optional<Usage>& usage() const { return usage_; }
  bool produced_output() const { return produced_output_; }

 private:
  size_t slot_for(const nlohmann::json& call, size_t position);

  bool think_tags_;
  ThinkTagSplitter splitter_;
  std::vector<ToolCall> calls_;
  std::optional<std::string> finish_reason_;
  std::optional<Usage> usage_;
  bool produced_output_ = false;
};

std::string random_call_id();

}  // namespace agentry::llm
