// One model step: an assistant message, the streamed parts, the tool calls it asked for.

#include <chrono>
#include <map>

#include "agentry/llm/context_builder.h"
#include "agentry/llm/ids.h"
#include "run_state.h"

namespace agentry::llm {
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Streamed text, reasoning and tool parts of one assistant message. Text and reasoning go out
// at most once per throttle interval, and always once more in full when they end.
class PartStreamer {
 public:
  PartStreamer(StepEnv& env, std::string message_id) : env_(env), message_id_(std::move(message_id)) {}

  void apply(const std::vector<StreamDelta>& deltas, const StreamAssembler& assembler) {
    for (const auto& d : deltas) {
      switch (d.kind) {
        case StreamDelta::Kind::Text:
          if (reasoning_) close(reasoning_);
          append(text_, "text", d.text);
          break;
        case StreamDelta::Kind::Reasoning:
          if (text_) close(text_);
          append(reasoning_, "reasoning", d.text);
          break;
        case StreamDelta::Kind::ToolCall: {
          const ToolCall& call = assembler.tool_calls()[d.tool_slot];
          auto it = tools_.find(d.tool_slot);
          if (it == tools_.end()) {
            Live live{new_part("tool")};
            live.part["callID"] = call.id;
            live.part["tool"] = call.name;
            live.part["state"] = {{"status", "pending"}, {"input", json::object()}, {"raw", call.arguments}};
            order_.push_back(d.tool_slot);
            publish(tools_.emplace(d.tool_slot, std::move(live)).first->second);
          } else {
            it->second.part["callID"] = call.id;
            it->second.part["tool"] = call.name;  // some services send the name late
            it->second.part["state"]["raw"] = call.arguments;
            touch(it->second);
          }
          break;
        }
      }
    }
  }

  void tick() {
    auto due = [this](Live& l) {
      if (l.dirty && Clock::now() - l.last >= env_.options.text_throttle) publish(l);
    };
    if (text_) due(*text_);
    if (reasoning_) due(*reasoning_);
    for (auto& [slot, live] : tools_) due(live);
  }

  void close_streams() {
    close(text_);
    close(reasoning_);
    for (auto& [slot, live] : tools_)
      if (live.dirty) publish(live);
  }

  json& tool_part(size_t slot) { return tools_.at(slot).part; }
  const std::vector<size_t>& tool_order() const { return order_; }
  void publish_tool(size_t slot) { publish(tools_.at(slot)); }

 private:
  struct Live {
    json part;
    bool dirty = false;
    Clock::time_point last{};
  };

  json new_part(const char* type) {
    return {{"id", env_.new_id("prt")}, {"sessionID", env_.run.session_id}, {"messageID", message_id_}, {"type", type}};
  }

  void append(std::optional<Live>& slot, const char* type, const std::string& text) {
    if (!slot) {
      Live live{new_part(type)};
      live.part["text"] = text;
      live.part["time"] = {{"start", now_ms()}};
      slot = std::move(live);
      publish(*slot);
      return;
    }
    slot->part["text"].get_ref<std::string&>() += text;
    touch(*slot);
  }

  void touch(Live& l) {
    l.dirty = true;
    if (Clock::now() - l.last >= env_.options.text_throttle) publish(l);
  }

  void publish(Live& l) {
    env_.save_part(l.part);
    l.dirty = false;
    l.last = Clock::now();
  }

  void close(std::optional<Live>& slot) {
    if (!slot) return;
    slot->part["time"]["end"] = now_ms();
    publish(*slot);
    slot.reset();
  }

  StepEnv& env_;
  std::string message_id_;
  std::optional<Live> text_, reasoning_;
  std::map<size_t, Live> tools_;
  std::vector<size_t> order_;
};

json tokens_of(const std::optional<Usage>& usage) {
  Usage u = usage.value_or(Usage{});
  return {{"input", std::max<int64_t>(0, u.prompt_tokens - u.cached_tokens)},
          {"output", std::max<int64_t>(0, u.completion_tokens - u.reasoning_tokens)},
          {"reasoning", u.reasoning_tokens},
          {"cache", {{"read", u.cached_tokens}, {"write", 0}}}};
}

double cost_of(const json& tokens, const ModelInfo& m) {
  double total = tokens["input"].get<double>() * m.cost_input + tokens["output"].get<double>() * m.cost_output +
                 tokens["reasoning"].get<double>() * m.cost_output +
                 tokens["cache"]["read"].get<double>() * m.cost_cache_read +
                 tokens["cache"]["write"].get<double>() * m.cost_cache_write;
  return total / 1e6;
}

std::string finish_of(const StreamAssembler& a) {
  const std::string reason = a.finish_reason().value_or("stop");
  if (reason == "length") return "length";
  if (reason == "tool_calls" || reason == "function_call" || !a.tool_calls().empty())
    return a.tool_calls().empty() ? "stop" : "tool-calls";
  if (reason == "content_filter") return "content-filter";
  return "stop";
}

std::vector<const tools::Tool*> offered_tools(const StepEnv& env, const MessageWithParts& user, bool final_step) {
  std::vector<const tools::Tool*> out;
  if (final_step || env.deps.tools == nullptr) return out;
  const json switches = user.info.value("tools", json::object());
  for (const auto* t : env.deps.tools->all()) {
    auto it = switches.find(t->name());
    if (it != switches.end() && it->is_boolean() && !it->get<bool>()) continue;
    out.push_back(t);
  }
  return out;
}

constexpr size_t kMaxToolOutput = 64 * 1024;

// Keeps what the model reads of one tool result within bounds.
std::string capped_output(std::string output) {
  if (output.size() <= kMaxToolOutput) return output;
  const size_t total = output.size();
  size_t end = kMaxToolOutput;
  while (end > 0 && (static_cast<unsigned char>(output[end]) & 0xC0) == 0x80) --end;
  output.resize(end);
  output += "\n\n(Output truncated: showing the first " + std::to_string(end) + " of " + std::to_string(total) +
            " bytes. Narrow the request to see the rest.)";
  return output;
}

json error_state(const json& input, const std::string& error, int64_t start) {
  return {{"status", "error"}, {"input", input}, {"error", error}, {"time", {{"start", start}, {"end", now_ms()}}}};
}

// Runs the calls of a finished stream in order. Returns true when the run must stop.
bool run_tools(StepEnv& env, PartStreamer& parts, const StreamAssembler& assembler,
               const std::vector<const tools::Tool*>& offered, const std::string& message_id, CallHistory& history) {
  bool stop = false;
  for (size_t slot : parts.tool_order()) {
    const ToolCall& call = assembler.tool_calls()[slot];
    json& part = parts.tool_part(slot);
    part["callID"] = call.id;
    const int64_t start = now_ms();
    if (env.run.aborted || stop) {
      part["state"] = error_state(json::object(), env.run.aborted ? "Tool execution aborted" : "Skipped: the run was stopped", start);
      parts.publish_tool(slot);
      continue;
    }
    json input = json::parse(call.arguments.empty() ? std::string("{}") : call.arguments, nullptr, false);
    if (input.is_discarded() || !input.is_object()) {
      part["state"] = error_state(json::object(),
                                  "Invalid arguments for the " + call.name + " tool: expected a JSON object, got: " +
                                      call.arguments.substr(0, 200),
                                  start);
      parts.publish_tool(slot);
      continue;
    }
    const tools::Tool* tool = nullptr;
    for (const auto* t : offered)
      if (t->name() == call.name) tool = t;
    if (tool == nullptr) {
      std::string names;
      for (const auto* t : offered) names += (names.empty() ? "" : ", ") + t->name();
      part["state"] = error_state(input, "Unknown tool: " + call.name + ". Available tools: " + (names.empty() ? "none" : names), start);
      parts.publish_tool(slot);
      continue;
    }
    history.push_back(call.name + "\n" + input.dump());
    const size_t n = history.size();
    if (n >= 3 && history[n - 1] == history[n - 2] && history[n - 2] == history[n - 3]) {
      bool allowed = env.deps.allow_repeat && env.deps.allow_repeat(env.session, call.name, input);
      if (!allowed) {
        part["state"] = error_state(input, "Refused: the same " + call.name +
                                               " call was made three times in a row with the same input. Stopping to avoid a loop.",
                                    start);
        parts.publish_tool(slot);
        stop = true;
        continue;
      }
    }
    part["state"] = {{"status", "running"}, {"input", input}, {"time", {{"start", start}}}};
    parts.publish_tool(slot);

    tools::ToolContext ctx{.directory = env.run.directory,
                           .session_id = env.run.session_id,
                           .message_id = message_id,
                           .call_id = call.id,
                           .aborted = &env.run.aborted,
                           .update_metadata = [&](const json& metadata) {
                             part["state"]["metadata"] = metadata;
                             parts.publish_tool(slot);
                           }};
    auto result = tool->execute(input, ctx);
    if (env.run.aborted) {
      part["state"] = error_state(input, "Tool execution aborted", start);
    } else if (!result) {
      part["state"] = error_state(input, result.error(), start);
    } else {
      json state = {{"status", "completed"}, {"input", input}, {"output", capped_output(std::move(result->output))}, {"title", result->title},
                    {"metadata", result->metadata}, {"time", {{"start", start}, {"end", now_ms()}}}};
      if (!result->attachments.empty()) {
        json files = json::array();
        for (auto file : result->attachments) {
          file["id"] = env.new_id("prt");
          file["sessionID"] = env.run.session_id;
          file["messageID"] = message_id;
          files.push_back(std::move(file));
        }
        state["attachments"] = std::move(files);
      }
      part["state"] = std::move(state);
    }
    parts.publish_tool(slot);
  }
  return stop;
}

}  // namespace

StepOutcome run_model_step(StepEnv& env, const MessageWithParts& user, const std::vector<MessageWithParts>& history,
                           bool final_step, CallHistory& calls) {
  const json umodel = user.info.value("model", json::object());
  const std::string provider_id = umodel.value("providerID", "");
  const std::string model_id = umodel.value("modelID", "");
  const std::string agent = user.info.value("agent", env.options.default_agent);

  json info = {{"id", env.new_id("msg")},
               {"sessionID", env.run.session_id},
               {"role", "assistant"},
               {"parentID", user.info["id"]},
               {"time", {{"created", now_ms()}}},
               {"agent", agent},
               {"mode", agent},
               {"providerID", provider_id},
               {"modelID", model_id},
               {"path", {{"cwd", env.run.directory}, {"root", env.run.directory}}},
               {"cost", 0},
               {"tokens", tokens_of(std::nullopt)}};
  if (user.info.contains("variant")) info["variant"] = user.info["variant"];
  const std::string message_id = info["id"];
  env.save_message(info);
  env.save_part({{"id", env.new_id("prt")}, {"sessionID", env.run.session_id}, {"messageID", message_id}, {"type", "step-start"}});

  StepOutcome outcome;
  auto finish_message = [&](const json& tokens, double cost) {
    info["tokens"] = tokens;
    info["cost"] = cost;
    info["finish"] = outcome.finish;
    if (outcome.error) info["error"] = *outcome.error;
    info["time"]["completed"] = now_ms();
    env.save_message(info);
  };

  auto model = env.deps.models->model(provider_id, model_id);
  if (!model) {
    outcome.finish = "error";
    outcome.error = json{{"name", "ProviderModelNotFoundError"},
                         {"data", {{"providerID", provider_id}, {"modelID", model_id},
                                   {"message", "Model not found: " + provider_id + "/" + model_id}}}};
    finish_message(tokens_of(std::nullopt), 0);
    return outcome;
  }
  model->endpoint.stall_timeout = env.options.stall_timeout;

  const auto tools = offered_tools(env, user, final_step);
  std::string extra = user.info.value("system", "");
  if (final_step)
    extra += (extra.empty() ? "" : "\n\n") +
             std::string("This is the last step allowed for this request: tools are no longer available. Answer now "
                         "with what you have found, and say what is left to do.");
  const json body = build_chat_request(*model, main_system_prompt(env.run.directory, extra), history, tools,
                                       user.info.contains("variant") ? std::optional<std::string>(user.info["variant"]) : std::nullopt);

  PartStreamer parts(env, message_id);
  StreamAssembler assembler(model->think_tags);
  std::optional<ProviderError> failure;
  for (int retry = 0;; ++retry) {
    assembler = StreamAssembler(model->think_tags);
    CancelToken token;
    {
      std::lock_guard lock(env.run.cancel_mutex);
      env.run.cancel = &token;
    }
    if (env.run.aborted) token.cancel();
    StreamCallbacks callbacks{.on_deltas = [&](const std::vector<StreamDelta>& d) { parts.apply(d, assembler); },
                              .on_tick = [&] { parts.tick(); }};
    auto result = stream_chat_completion(model->endpoint, body, assembler, callbacks, token);
    {
      std::lock_guard lock(env.run.cancel_mutex);
      env.run.cancel = nullptr;
    }
    if (result) {
      failure.reset();
      break;
    }
    failure = result.error();
    if (failure->kind == ProviderError::Kind::Aborted || env.run.aborted) break;
    // Retry only while nothing of this step has been shown.
    if (!failure->retryable || assembler.produced_output() || retry >= env.options.retry.max_attempts) break;
    if (failure->retry_after && *failure->retry_after > env.options.retry.longest_retry_after) break;
    const auto wait = env.options.retry.delay(retry + 1, failure->retry_after);
    env.set_status({{"type", "retry"}, {"attempt", retry + 1}, {"message", failure->message}, {"next", now_ms() + wait.count()}});
    if (!env.run.wait(wait)) break;
    env.set_status({{"type", "busy"}});
  }
  parts.apply(assembler.finish(), assembler);
  parts.close_streams();

  const json tokens = tokens_of(assembler.usage());
  const double cost = cost_of(tokens, *model);
  if (env.run.aborted || (failure && failure->kind == ProviderError::Kind::Aborted)) {
    for (size_t slot : parts.tool_order()) {
      parts.tool_part(slot)["state"] = error_state(json::object(), "Tool execution aborted", now_ms());
      parts.publish_tool(slot);
    }
    outcome.aborted = true;
    outcome.finish = "aborted";
    outcome.error = ProviderError{.kind = ProviderError::Kind::Aborted}.to_named_error(provider_id);
    finish_message(tokens, cost);
    return outcome;
  }
  if (failure) {
    for (size_t slot : parts.tool_order()) {
      parts.tool_part(slot)["state"] = error_state(json::object(), "The model's answer broke off: " + failure->message, now_ms());
      parts.publish_tool(slot);
    }
    outcome.finish = "error";
    outcome.error = failure->to_named_error(provider_id);
    finish_message(tokens, cost);
    return outcome;
  }

  outcome.finish = finish_of(assembler);
  if (!parts.tool_order().empty()) outcome.stop = run_tools(env, parts, assembler, tools, message_id, calls);
  if (env.run.aborted) {
    outcome.aborted = true;
    outcome.finish = "aborted";
    outcome.error = ProviderError{.kind = ProviderError::Kind::Aborted}.to_named_error(provider_id);
    finish_message(tokens, cost);
    return outcome;
  }
  env.save_part({{"id", env.new_id("prt")}, {"sessionID", env.run.session_id}, {"messageID", message_id},
                 {"type", "step-finish"}, {"reason", outcome.finish}, {"cost", cost}, {"tokens", tokens}});
  finish_message(tokens, cost);
  return outcome;
}

}  // namespace agentry::llm
