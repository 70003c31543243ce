/*
 * Converts messages, parts and tool states to their JSON records, and closes records left open by
 * an interruption. Optional fields are mostly left out when unset rather than written as null, so
 * readers test for the key. close_interrupted works on that JSON directly and relies on the same
 * convention: a missing "completed" or "end" marks something still open. Only its failed tool
 * calls go back through ToolState and to_json.
 */
#include "agentry/llm/records.h"

#include "core/clock.h"

namespace agentry::llm {
using nlohmann::json;

// Stamps the end with the current clock; a caller that needs another end time sets it afterwards,
// as close_interrupted does.
ToolState ToolState::failed(json input, std::string error, int64_t start) {
  ToolState state;
  state.status = Status::Error;
  state.input = std::move(input);
  state.error = std::move(error);
  state.start = start;
  state.end = now_ms();
  return state;
}

json to_json(const Tokens& t) {
  return {{"input", t.input},
          {"output", t.output},
          {"reasoning", t.reasoning},
          {"cache", {{"read", t.cache_read}, {"write", t.cache_write}}}};
}

// Each status has its own set of keys: raw appears only while pending, output and title only once
// completed.
json to_json(const ToolState& s) {
  switch (s.status) {
    case ToolState::Status::Pending:
      return {{"status", "pending"}, {"input", s.input}, {"raw", s.raw}};
    case ToolState::Status::Running: {
      json out = {{"status", "running"}, {"input", s.input}, {"time", {{"start", s.start}}}};
      if (s.metadata) out["metadata"] = *s.metadata;
      return out;
    }
    case ToolState::Status::Completed: {
      json out = {{"status", "completed"},
                  {"input", s.input},
                  {"output", s.output},
                  {"title", s.title},
                  {"metadata", s.metadata.value_or(json::object())},
                  {"time", {{"start", s.start}, {"end", s.end}}}};
      if (!s.attachments.empty()) out["attachments"] = s.attachments;
      return out;
    }
    case ToolState::Status::Error:
      break;
  }
  return {{"status", "error"}, {"input", s.input}, {"error", s.error}, {"time", {{"start", s.start}, {"end", s.end}}}};
}

json to_json(const UserMessage& m) {
  json out = {{"id", m.id},
              {"sessionID", m.session_id},
              {"role", "user"},
              {"time", {{"created", m.created}}},
              {"agent", m.agent},
              {"model", {{"providerID", m.model.first}, {"modelID", m.model.second}}}};
  if (m.variant) out["variant"] = *m.variant;
  if (m.tools) out["tools"] = *m.tools;
  if (m.system) out["system"] = *m.system;
  return out;
}

// The agent name is written twice, as "agent" and as "mode".
json to_json(const AssistantMessage& m) {
  json out = {{"id", m.id},
              {"sessionID", m.session_id},
              {"role", "assistant"},
              {"parentID", m.parent_id},
              {"time", {{"created", m.created}}},
              {"agent", m.agent},
              {"mode", m.agent},
              {"providerID", m.provider_id},
              {"modelID", m.model_id},
              {"path", {{"cwd", m.cwd}, {"root", m.root}}},
              {"cost", m.cost},
              {"tokens", to_json(m.tokens)}};
  // This key's absence is what close_interrupted takes as the sign of an unfinished message.
  if (m.completed) out["time"]["completed"] = *m.completed;
  if (m.variant) out["variant"] = *m.variant;
  if (m.finish) out["finish"] = *m.finish;
  if (m.error) out["error"] = error_record(*m.error);
  if (m.summary) out["summary"] = true;
  return out;
}

namespace {

json span_json(const Span& span) {
  json out = {{"start", span.start}};
  if (span.end) out["end"] = *span.end;
  return out;
}

// Visitor with one overload per part type, so a new alternative in the variant does not compile
// until it is handled here. It adds to the record that to_json has already given its IDs, and out
// must outlive the visit.
struct PartBody {
  json& out;
  void operator()(const TextPart& p) const {
    out["type"] = "text";
    out["text"] = p.text;
    if (p.synthetic) out["synthetic"] = true;
    if (p.time) out["time"] = span_json(*p.time);
  }
  void operator()(const ReasoningPart& p) const {
    out["type"] = "reasoning";
    out["text"] = p.text;
    out["time"] = span_json(p.time);
  }
  void operator()(const ToolPart& p) const {
    out["type"] = "tool";
    out["callID"] = p.call_id;
    out["tool"] = p.tool;
    out["state"] = to_json(p.state);
    // The before state gates the whole block: after, folders and anywhere are dropped without it.
    if (p.before) {
      nlohmann::json states = {{"before", *p.before}};
      if (p.after) states["after"] = *p.after;
      if (!p.folders.empty()) states["folders"] = p.folders;
      if (p.anywhere) states["anywhere"] = true;
      out["states"] = std::move(states);
    }
  }
  void operator()(const StepStartPart& p) const {
    out["type"] = "step-start";
    if (p.snapshot) out["snapshot"] = *p.snapshot;
  }
  void operator()(const StepFinishPart& p) const {
    out["type"] = "step-finish";
    out["reason"] = p.reason;
    out["cost"] = p.cost;
    out["tokens"] = to_json(p.tokens);
    if (p.snapshot) out["snapshot"] = *p.snapshot;
  }
};

}  // namespace

json to_json(const Part& part) {
  json out = {{"id", part.id}, {"sessionID", part.session_id}, {"messageID", part.message_id}};
  std::visit(PartBody{out}, part.body);
  return out;
}

Failure message_aborted() { return {500, "MessageAbortedError", "The operation was aborted."}; }

// Changes the message in place and returns copies of just the parts it altered. Users' messages
// and completed ones are left alone with changed false, so a second call does nothing.
Closed close_interrupted(MessageWithParts& message, int64_t now) {
  Closed closed;
  json& info = message.info;
  if (info.value("role", "") != "assistant" || !info.contains("time") || !info["time"].is_object() ||
      info["time"].contains("completed"))
    return closed;
  closed.changed = true;
  info["time"]["completed"] = now;
  // A finish or error already recorded is kept; the abort values only fill gaps.
  if (!info.contains("finish")) info["finish"] = "aborted";
  if (!info.contains("error")) info["error"] = error_record(message_aborted());
  for (auto& part : message.parts) {
    const std::string type = part.value("type", "");
    // Text without a time object has no span to close and is skipped.
    if ((type == "text" || type == "reasoning") && part.contains("time") && part["time"].is_object() &&
        !part["time"].contains("end")) {
      part["time"]["end"] = now;
      closed.parts.push_back(part);
    } else if (type == "tool" && part.contains("state") && part["state"].is_object()) {
      const json& state = part["state"];
      const std::string status = state.value("status", "");
      if (status != "pending" && status != "running") continue;
      // A pending state has no time, so its start falls back to now and the call shows zero
      // duration.
      int64_t start = now;
      if (auto t = state.find("time"); t != state.end() && t->is_object() && t->contains("start") &&
                                       (*t)["start"].is_number_integer())
        start = (*t)["start"].get<int64_t>();
      ToolState failed = ToolState::failed(state.value("input", json::object()), kToolAborted, start);
      // Replaces the clock reading from failed, so the message and all parts closed here share one
      // end time.
      failed.end = now;
      // Swaps the entire state, so raw input or running metadata does not survive; input was
      // copied beforehand.
      part["state"] = to_json(failed);
      closed.parts.push_back(part);
    }
  }
  return closed;
}

}  // namespace agentry::llm
