#pragma once

// The message and part records the loop writes, as typed values. `to_json` is the one place
// that gives them their wire shape (the page's UserMessage, AssistantMessage and Part); a new
// field is added here once. Optional members are left out of the JSON when absent.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agentry/llm/session_interfaces.h"
#include "core/failure.h"

namespace agentry::llm {

struct Tokens {
  int64_t input = 0, output = 0, reasoning = 0, cache_read = 0, cache_write = 0;
};

struct UserMessage {
  std::string id, session_id;
  int64_t created = 0;
  std::string agent;
  ModelRef model;
  std::optional<std::string> variant;
  std::optional<nlohmann::json> tools;  // {name: bool}
  std::optional<std::string> system;
};

struct AssistantMessage {
  std::string id, session_id, parent_id;
  int64_t created = 0;
  std::optional<int64_t> completed;
  std::string agent;  // also sent as `mode`
  std::string provider_id, model_id;
  std::optional<std::string> variant;
  std::string cwd, root;
  double cost = 0;
  Tokens tokens;
  std::optional<std::string> finish;  // "stop", "tool-calls", "length", "error", "aborted", …
  std::optional<Failure> error;
  bool summary = false;  // the summary a compaction wrote
};

struct ToolState {
  enum class Status { Pending, Running, Completed, Error };
  Status status = Status::Pending;
  nlohmann::json input = nlohmann::json::object();
  std::string raw;                         // pending: the arguments so far
  std::optional<nlohmann::json> metadata;  // running (interim) and completed
  std::string title, output;               // completed
  std::string error;                       // error
  int64_t start = 0, end = 0;              // running and later
  std::vector<nlohmann::json> attachments;  // completed: file parts

  static ToolState failed(nlohmann::json input, std::string error, int64_t start);
  bool open() const { return status == Status::Pending || status == Status::Running; }
};

// What the loop writes when a tool never got to finish.
inline constexpr const char* kToolAborted = "Tool execution aborted";

struct Span {
  int64_t start = 0;
  std::optional<int64_t> end;
};

struct TextPart {
  std::string text;
  bool synthetic = false;
  std::optional<Span> time;
};
struct ReasoningPart {
  std::string text;
  Span time;
};
struct ToolPart {
  std::string call_id, tool;
  ToolState state;
  // The folder's states around the call's run, for calls that may change files; `folders` are
  // those its file writes created (relative to the folder); `anywhere`: a command or a tool
  // server's tool, which may also change files the states do not see.
  std::optional<std::string> before, after;
  std::vector<std::string> folders;
  bool anywhere = false;
};
struct StepStartPart {
  std::optional<std::string> snapshot;  // the folder's state before the step
};
struct StepFinishPart {
  std::string reason;
  double cost = 0;
  Tokens tokens;
  std::optional<std::string> snapshot;  // the folder's state after the step's tools
};

struct Part {
  std::string id, session_id, message_id;
  std::variant<TextPart, ReasoningPart, ToolPart, StepStartPart, StepFinishPart> body;
};

nlohmann::json to_json(const Tokens& tokens);
nlohmann::json to_json(const ToolState& state);
nlohmann::json to_json(const UserMessage& message);
nlohmann::json to_json(const AssistantMessage& message);
nlohmann::json to_json(const Part& part);

// `MessageAbortedError`: the error of a turn that was stopped.
Failure message_aborted();

// Closes a stored assistant message that was left without completion (the server was killed
// during its turn) as aborted: completion time, finish "aborted" and the aborted error, open
// text and reasoning ended, pending or running tools ended as errors. Returns the changed part
// records; false in `changed` when the message was complete already.
struct Closed {
  bool changed = false;
  std::vector<nlohmann::json> parts;
};
Closed close_interrupted(MessageWithParts& message, int64_t now);

}  // namespace agentry::llm
