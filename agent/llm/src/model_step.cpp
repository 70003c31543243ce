// One model step: an assistant message, the streamed parts, the tool calls it asked for.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

#include "agentry/llm/context_builder.h"
#include "run_state.h"
#include "snapshot/tracker.h"

namespace agentry::llm {
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// UTF-16 code units of UTF-8 text: what the page counts a string's length in.
size_t utf16_units(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// The end of the last whole character of `s` at or after `from`.
size_t whole_chars_end(const std::string& s, size_t from) {
  size_t lead = s.size();
  while (lead > from && (static_cast<unsigned char>(s[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == from) return from;
  const auto c = static_cast<unsigned char>(s[lead - 1]);
  const size_t need = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  return lead - 1 + need <= s.size() ? s.size() : lead - 1;
}

// Streamed text, reasoning and tool parts of one assistant message. Text and reasoning go out
// at most once per throttle interval: in full when they start and end, and as deltas (the new
// text and its offset) in between; a small delta waits a few intervals for more text, so the
// events' own bytes follow the text's length rather than the stream's duration.
class PartStreamer {
 public:
  PartStreamer(StepEnv& env, std::string message_id) : env_(env), message_id_(std::move(message_id)) {}

  void apply(const std::vector<StreamDelta>& deltas, const StreamAssembler& assembler) {
    for (const auto& d : deltas) {
      switch (d.kind) {
        case StreamDelta::Kind::Text:
          if (reasoning_) close(reasoning_);
          append<TextPart>(text_, d.text);
          break;
        case StreamDelta::Kind::Reasoning:
          if (text_) close(text_);
          append<ReasoningPart>(reasoning_, d.text);
          break;
        case StreamDelta::Kind::ToolCall: {
          const ToolCall& call = assembler.tool_calls()[d.tool_slot];
          auto it = tools_.find(d.tool_slot);
          const bool fresh = it == tools_.end();
          if (fresh) {
            order_.push_back(d.tool_slot);
            it = tools_.emplace(d.tool_slot, Live{new_part(ToolPart{})}).first;
          }
          ToolPart& tool = std::get<ToolPart>(it->second.part.body);
          tool.call_id = call.id;
          tool.tool = call.name;  // some services send the name late
          tool.state.raw = call.arguments;
          if (fresh) publish(it->second);
          else touch(it->second);
          break;
        }
      }
    }
  }

  void tick() {
    auto due = [this](Live& l) {
      if (l.dirty && this->due(l)) publish(l);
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

  ToolPart& tool_part(size_t slot) { return std::get<ToolPart>(tools_.at(slot).part.body); }
  const std::vector<size_t>& tool_order() const { return order_; }
  void publish_tool(size_t slot) { publish(tools_.at(slot)); }

  // Ends every tool part that is still open as an error.
  void fail_open_tools(const std::string& error) {
    for (size_t slot : order_) {
      ToolPart& tool = tool_part(slot);
      if (!tool.state.open()) continue;
      tool.state = ToolState::failed(json::object(), error, now_ms());
      publish_tool(slot);
    }
  }

 private:
  struct Live {
    Part part;
    bool dirty = false;
    Clock::time_point last{};
    // Text and reasoning only: how much text was announced, in bytes and UTF-16 units, and
    // the size and time of the last complete record.
    bool streamed = false;
    bool announced = false;
    size_t sent = 0, units = 0, complete_size = 0;
    Clock::time_point complete_at{};
  };

  static const std::string& text_of(const Part& part) {
    static const std::string none;
    if (const auto* t = std::get_if<TextPart>(&part.body)) return t->text;
    if (const auto* r = std::get_if<ReasoningPart>(&part.body)) return r->text;
    return none;
  }

  template <class Body>
  Part new_part(Body body) {
    return {env_.new_id("prt"), env_.run.session_id, message_id_, std::move(body)};
  }

  template <class Body>
  void append(std::optional<Live>& slot, const std::string& text) {
    if (!slot) {
      Body body;
      body.text = text;
      body.time = Span{now_ms(), std::nullopt};
      slot = Live{new_part(std::move(body))};
      slot->streamed = true;
      publish(*slot);
      return;
    }
    std::visit(
        [&](auto& b) {
          if constexpr (requires { b.text; }) b.text += text;
        },
        slot->part.body);
    touch(*slot);
  }

  bool due(const Live& l) const {
    const auto since = Clock::now() - l.last;
    const auto throttle = env_.options.text_throttle;
    if (since < throttle) return false;
    if (!l.streamed || !l.announced) return true;
    return text_of(l.part).size() - l.sent >= env_.options.delta_bytes || since >= throttle * env_.options.delta_wait;
  }

  void touch(Live& l) {
    l.dirty = true;
    if (due(l)) publish(l);
  }

  void publish(Live& l, bool ending = false) {
    l.dirty = false;
    l.last = Clock::now();
    if (!l.streamed) {
      env_.save(l.part);
      return;
    }
    const std::string& text = text_of(l.part);
    const auto& every = env_.options.complete_every;
    const bool due = every && l.last - l.complete_at >= *every && text.size() >= 2 * l.complete_size;
    if (ending || !l.announced || due) {
      env_.save(l.part);
      l.announced = true;
      l.units += utf16_units(std::string_view(text).substr(l.sent));
      l.sent = l.complete_size = text.size();
      l.complete_at = l.last;
      return;
    }
    const size_t end = whole_chars_end(text, l.sent);
    if (end == l.sent) return;
    const std::string delta = text.substr(l.sent, end - l.sent);
    env_.run.save_part_delta(to_json(l.part), delta, l.units);
    l.units += utf16_units(delta);
    l.sent = end;
    l.dirty = end < text.size();
  }

  void close(std::optional<Live>& slot) {
    if (!slot) return;
    std::visit(
        [](auto& b) {
          if constexpr (std::is_same_v<std::decay_t<decltype(b)>, TextPart>) b.time->end = now_ms();
          else if constexpr (std::is_same_v<std::decay_t<decltype(b)>, ReasoningPart>) b.time.end = now_ms();
        },
        slot->part.body);
    publish(*slot, true);
    slot.reset();
  }

  StepEnv& env_;
  std::string message_id_;
  std::optional<Live> text_, reasoning_;
  std::map<size_t, Live> tools_;
  std::vector<size_t> order_;
};

Tokens tokens_of(const std::optional<Usage>& usage) {
  Usage u = usage.value_or(Usage{});
  return {.input = std::max<int64_t>(0, u.prompt_tokens - u.cached_tokens),
          .output = std::max<int64_t>(0, u.completion_tokens - u.reasoning_tokens),
          .reasoning = u.reasoning_tokens,
          .cache_read = u.cached_tokens,
          .cache_write = 0};
}

double cost_of(const Tokens& t, const ModelInfo& m) {
  const double total = static_cast<double>(t.input) * m.cost_input + static_cast<double>(t.output) * m.cost_output +
                       static_cast<double>(t.reasoning) * m.cost_output +
                       static_cast<double>(t.cache_read) * m.cost_cache_read +
                       static_cast<double>(t.cache_write) * m.cost_cache_write;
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

std::vector<const tools::Tool*> offered_tools(const StepEnv& env, const MessageWithParts& user, bool final_step,
                                              const std::string& agent) {
  std::vector<const tools::Tool*> out;
  if (final_step || env.deps.tools == nullptr) return out;
  const json switches = user.info.value("tools", json::object());
  for (const auto* t : env.deps.tools->all()) {
    auto it = switches.find(t->name());
    if (it != switches.end() && it->is_boolean() && !it->get<bool>()) continue;
    if (env.deps.tool_available && !env.deps.tool_available(env.session, t->name())) continue;
    if (env.deps.permissions && !env.deps.permissions->offered(env.session, agent, t->kind())) continue;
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

using ToolOutcome = std::expected<tools::ToolResult, std::string>;

// Runs the tool on a thread of its own and waits for its result, publishing its interim
// metadata as it comes. Abort ends the wait at once (nothing comes back then); a tool that
// never returns is left to its thread, and its late result goes nowhere.
std::optional<ToolOutcome> call_tool(StepEnv& env, std::shared_ptr<const tools::Tool> tool, const json& input,
                                     tools::ToolContext ctx, const std::function<void(const json&)>& on_metadata,
                                     bool* stop_run = nullptr) {
  auto state = std::make_shared<ToolCallState>();
  {
    std::lock_guard lock(env.run.cancel_mutex);
    if (env.run.aborted) return std::nullopt;
    env.run.call = state;
  }
  ctx.aborted = &state->aborted;
  ctx.stop = state->stopping.get_token();
  ctx.stop_run = [state] { state->stop_run = true; };
  // Returns once the run has published the update (or stopped waiting), so what the tool
  // does next is announced after it.
  ctx.update_metadata = [state](const json& metadata) {
    std::unique_lock lock(state->mutex);
    state->metadata.push_back(metadata);
    const uint64_t seq = ++state->queued;
    state->changed.notify_all();
    state->changed.wait(lock, [&] { return state->published >= seq || state->aborted || state->abandoned; });
  };
  auto deliver = [state](ToolOutcome outcome) {
    {
      std::lock_guard lock(state->mutex);
      state->result = std::move(outcome);
      state->done = true;
    }
    state->changed.notify_all();
  };
  try {
    std::thread([tool = std::move(tool), input, ctx, deliver] {
      try {
        deliver(tool->execute(input, ctx));
      } catch (const std::exception& e) {
        deliver(std::unexpected(std::string("The tool failed: ") + e.what()));
      }
    }).detach();
  } catch (const std::system_error& e) {
    deliver(std::unexpected(std::string("The tool could not be started: ") + e.what()));
  }

  std::optional<ToolOutcome> out;
  for (bool waiting = true; waiting;) {
    std::vector<json> updates;
    {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return state->done || state->aborted || !state->metadata.empty(); });
      if (state->aborted && !state->done) break;
      updates.swap(state->metadata);
      if (state->done) {
        out = std::move(state->result);
        waiting = false;
      }
    }
    for (const auto& metadata : updates) on_metadata(metadata);
    if (!updates.empty()) {
      std::lock_guard lock(state->mutex);
      state->published += updates.size();
    }
    state->changed.notify_all();
  }
  {
    std::lock_guard lock(state->mutex);
    state->abandoned = true;
  }
  state->changed.notify_all();
  if (stop_run && state->stop_run) *stop_run = true;
  std::lock_guard lock(env.run.cancel_mutex);
  env.run.call.reset();
  return out;
}

// The calls of a finished stream, run in order. Each call goes through the same steps: decode
// its arguments, look the tool up among those offered, guard against a call repeated over and
// over, publish it as running, ask what it needs allowed, execute it, record its result. A
// step that refuses ends the call as failed and the next call starts.
class ToolCalls {
 public:
  ToolCalls(StepEnv& env, PartStreamer& parts, const StreamAssembler& assembler,
            const std::vector<const tools::Tool*>& offered, std::string message_id, std::string agent,
            CallHistory& history)
      : env_(env),
        parts_(parts),
        assembler_(assembler),
        offered_(offered),
        message_id_(std::move(message_id)),
        agent_(std::move(agent)),
        history_(history) {}

  // Returns true when the run must stop after this step.
  bool run_all() {
    for (size_t slot : parts_.tool_order()) run(slot);
    return stop_;
  }

 private:
  // Folders a call's file writes made; shared with the tool, which may outlive a stopped call.
  struct MadeFolders {
    std::mutex mutex;
    std::vector<std::string> list;
  };

  struct Call {
    size_t slot;
    const ToolCall& request;
    ToolPart& part;
    int64_t start;
    json input = json::object();
    std::shared_ptr<const tools::Tool> tool;
    tools::ToolContext ctx;
    std::shared_ptr<MadeFolders> folders;
  };

  void run(size_t slot) {
    Call call{slot, assembler_.tool_calls()[slot], parts_.tool_part(slot), now_ms()};
    call.part.call_id = call.request.id;
    if (env_.run.aborted || stop_) return fail(call, env_.run.aborted ? kToolAborted : "Skipped: the run was stopped");
    // Every call counts against repeats, also one of a tool that does not exist or with
    // arguments that do not decode.
    const bool decoded = decode(call);
    if (!guard_repeats(call)) return;
    if (!decoded) {
      return fail(call, "Invalid arguments for the " + call.request.name + " tool: expected a JSON object, got: " +
                            call.request.arguments.substr(0, 200));
    }
    if (!look_up(call)) return;
    publish_running(call);
    prepare_context(call);
    if (!ask_permissions(call)) return;
    track_before(call);
    auto result = execute(call);
    if (result) record(call, std::move(*result));
  }

  // A call that may change files records the folder's state around its run (and the folders
  // its file writes make), so that an undo takes back what it changed and nothing the user
  // changed meanwhile. A contained command writes nothing.
  void track_before(Call& call) {
    if (!env_.tracker || snapshot::writes_no_files(call.request.name) || call.ctx.contained) return;
    call.part.before = env_.tracker->track();
    if (!call.part.before) return;
    call.part.anywhere = call.request.name == "bash" || call.tool->kind() == "mcp";
    call.folders = std::make_shared<MadeFolders>();
    call.ctx.before_write = [hook = std::move(call.ctx.before_write), folders = call.folders,
                             root = fs::path(env_.run.directory).lexically_normal()](const fs::path& file) {
      std::vector<std::string> made;
      std::error_code ec;
      for (fs::path dir = file.lexically_normal().parent_path(); dir.string().size() > root.string().size();
           dir = dir.parent_path()) {
        if (fs::exists(fs::symlink_status(dir, ec))) break;
        const fs::path relative = dir.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") break;
        made.push_back(relative.generic_string());
      }
      if (!made.empty()) {
        std::lock_guard lock(folders->mutex);
        folders->list.insert(folders->list.end(), made.begin(), made.end());
      }
      if (hook) hook(file);
    };
    parts_.publish_tool(call.slot);
  }

  // After the call, whatever its outcome: the part is stored with it next.
  void track_after(Call& call) {
    if (!call.part.before) return;
    call.part.after = env_.tracker->track();
    std::lock_guard lock(call.folders->mutex);
    call.part.folders = call.folders->list;
  }

  void fail(Call& call, std::string error) {
    call.part.state = ToolState::failed(call.input, std::move(error), call.start);
    parts_.publish_tool(call.slot);
  }

  // The arguments must be a JSON object.
  bool decode(Call& call) {
    const std::string& arguments = call.request.arguments;
    json input = json::parse(arguments.empty() ? std::string("{}") : arguments, nullptr, false);
    if (input.is_discarded() || !input.is_object()) return false;
    call.input = std::move(input);
    return true;
  }

  // Only a tool offered in this step runs.
  bool look_up(Call& call) {
    const tools::Tool* offered = nullptr;
    for (const auto* t : offered_)
      if (t->name() == call.request.name) offered = t;
    call.tool = offered && env_.deps.tools ? env_.deps.tools->shared(offered->name()) : nullptr;
    if (call.tool) return true;
    std::string names;
    for (const auto* t : offered_) names += (names.empty() ? "" : ", ") + t->name();
    fail(call, "Unknown tool: " + call.request.name + ". Available tools: " + (names.empty() ? "none" : names));
    return false;
  }

  // The third identical call in a row runs only when the user (or the configuration) allows it.
  bool guard_repeats(Call& call) {
    const std::string& name = call.request.name;
    history_.push_back(name + "\n" + (call.input.empty() ? call.request.arguments : call.input.dump()));
    const size_t n = history_.size();
    if (n < 3 || history_[n - 1] != history_[n - 2] || history_[n - 2] != history_[n - 3]) return true;
    bool allowed = false;
    if (env_.deps.permissions) {
      tools::PermissionNeed need{.kind = "doom_loop",
                                 .patterns = {name},
                                 .always = {name},
                                 .metadata = {{"tool", name}, {"input", call.input}}};
      allowed = env_.deps.permissions->check({env_.session, agent_, std::move(need), std::nullopt},
                                             env_.run.stop_token()) == Permissions::Verdict::Allowed;
    } else {
      allowed = env_.deps.allow_repeat && env_.deps.allow_repeat(env_.session, name, call.input);
    }
    if (env_.run.aborted) {
      fail(call, kToolAborted);
      return false;
    }
    if (!allowed) {
      fail(call, "Refused: the same " + name +
                     " call was made three times in a row with the same input. Stopping to avoid a loop.");
      stop_ = true;
      return false;
    }
    return true;
  }

  void publish_running(Call& call) {
    call.part.state = ToolState{.status = ToolState::Status::Running, .input = call.input, .start = call.start};
    parts_.publish_tool(call.slot);
  }

  void prepare_context(Call& call) {
    call.ctx = tools::ToolContext{.directory = env_.run.directory,
                                  .session_id = env_.run.session_id,
                                  .message_id = message_id_,
                                  .call_id = call.request.id,
                                  // What the permission step sees; the call's own come with call_tool.
                                  .aborted = &env_.run.aborted,
                                  .stop = env_.run.stop_token()};
    if (env_.deps.tool_context) env_.deps.tool_context(call.ctx);
    if (env_.tracker)
      call.ctx.before_write = [tracker = env_.tracker](const std::filesystem::path& file) { tracker->before_write(file); };
  }

  // Everything the tool says it needs, in its order; the first refusal ends the call.
  bool ask_permissions(Call& call) {
    if (!env_.deps.permissions) return true;
    auto needs = call.tool->permissions(call.input, call.ctx);
    if (!needs) {
      fail(call, needs.error());
      return false;
    }
    for (auto& need : *needs) {
      const std::string kind = need.kind;
      const std::string folder = need.metadata.is_object() ? need.metadata.value("parentDir", "") : "";
      const std::string what = need.patterns.empty() ? std::string() : " " + need.patterns.front();
      const auto verdict = env_.deps.permissions->check(
          {env_.session, agent_, std::move(need), json{{"messageID", message_id_}, {"callID", call.request.id}}},
          env_.run.stop_token());
      if (env_.run.aborted) {
        fail(call, kToolAborted);
        return false;
      }
      if (verdict == Permissions::Verdict::Denied) {
        fail(call, "Permission denied by configuration: " + kind + what +
                       ". The user's rules do not allow this call; do not retry it.");
        return false;
      }
      if (verdict == Permissions::Verdict::Rejected) {
        fail(call, "The user rejected permission to use this tool call.");
        stop_ = true;
        return false;
      }
      if (verdict == Permissions::Verdict::Contained) call.ctx.contained = true;
      if (kind == "external_directory") {
        call.ctx.external_allowed = true;
        if (!folder.empty()) call.ctx.external_folders.emplace_back(folder);
      }
    }
    return true;
  }

  std::optional<tools::ToolResult> execute(Call& call) {
    bool stop_run = false;
    auto result = call_tool(
        env_, std::move(call.tool), call.input, call.ctx,
        [&](const json& metadata) {
          call.part.state.metadata = metadata;
          parts_.publish_tool(call.slot);
        },
        &stop_run);
    track_after(call);
    stop_ = stop_ || stop_run;
    if (env_.run.aborted || !result) {
      fail(call, kToolAborted);
      return std::nullopt;
    }
    if (!*result) {
      fail(call, result->error());
      return std::nullopt;
    }
    return std::move(**result);
  }

  // The completed part with its attachments, then the files it changed.
  void record(Call& call, tools::ToolResult result) {
    ToolState done{.status = ToolState::Status::Completed,
                   .input = call.input,
                   .metadata = std::move(result.metadata),
                   .title = std::move(result.title),
                   .output = capped_output(std::move(result.output)),
                   .start = call.start,
                   .end = now_ms()};
    for (auto file : result.attachments) {
      file["id"] = env_.new_id("prt");
      file["sessionID"] = env_.run.session_id;
      file["messageID"] = message_id_;
      done.attachments.push_back(std::move(file));
    }
    call.part.state = std::move(done);
    parts_.publish_tool(call.slot);
    for (const auto& change : result.changes) {
      const std::string file = change.file.string();
      if (change.event != "unlink") env_.run.publish(events::file_edited, {{"file", file}});
      env_.run.publish(events::file_watcher_updated, {{"file", file}, {"event", change.event}});
    }
  }

  StepEnv& env_;
  PartStreamer& parts_;
  const StreamAssembler& assembler_;
  const std::vector<const tools::Tool*>& offered_;
  const std::string message_id_;
  const std::string agent_;
  CallHistory& history_;
  bool stop_ = false;  // a refusal ends the run after this step; later calls are skipped
};

}  // namespace

MessageWithParts run_shell_step(StepEnv& env, const json& user, const std::string& command) {
  const json umodel = user.value("model", json::object());
  AssistantMessage message{.id = env.new_id("msg"),
                           .session_id = env.run.session_id,
                           .parent_id = user.value("id", ""),
                           .created = now_ms(),
                           .agent = user.value("agent", env.options.default_agent),
                           .provider_id = umodel.value("providerID", ""),
                           .model_id = umodel.value("modelID", ""),
                           .cwd = env.run.directory,
                           .root = env.run.directory};
  env.save(message);
  const std::string call_id = "call_" + env.new_id("prt").substr(4);
  Part part{env.new_id("prt"), env.run.session_id, message.id, ToolPart{call_id, "bash", {}}};
  ToolPart& tool = std::get<ToolPart>(part.body);
  const json input = {{"command", command}};
  const int64_t start = now_ms();
  tool.state = ToolState{.status = ToolState::Status::Running, .input = input, .start = start};
  env.save(part);

  auto bash = env.deps.tools ? env.deps.tools->shared("bash") : nullptr;
  std::optional<ToolOutcome> result;
  if (bash) {
    tools::ToolContext ctx{.directory = env.run.directory,
                           .session_id = env.run.session_id,
                           .message_id = message.id,
                           .call_id = call_id};
    if (env.deps.tool_context) env.deps.tool_context(ctx);
    result = call_tool(env, std::move(bash), input, ctx, [&](const json& metadata) {
      tool.state.metadata = metadata;
      env.save(part);
    });
  } else {
    result = std::unexpected(std::string("Shell commands are not available"));
  }
  if (env.run.aborted || !result) {
    tool.state = ToolState::failed(input, kToolAborted, start);
    message.error = message_aborted();
    message.finish = "aborted";
  } else if (!*result) {
    tool.state = ToolState::failed(input, result->error(), start);
    message.finish = "stop";
  } else {
    tool.state = ToolState{.status = ToolState::Status::Completed,
                           .input = input,
                           .metadata = (*result)->metadata,
                           .title = (*result)->title,
                           .output = capped_output(std::move((*result)->output)),
                           .start = start,
                           .end = now_ms()};
    message.finish = "stop";
  }
  env.save(part);
  message.completed = now_ms();
  env.save(message);
  return {to_json(message), {to_json(part)}};
}

StepOutcome run_model_step(StepEnv& env, const MessageWithParts& user, const History& full_history,
                           StepKind kind, CallHistory& calls) {
  const bool final_step = kind != StepKind::Normal;
  const bool compaction = kind == StepKind::Compaction;
  const auto history = history_since_summary(full_history);
  const json umodel = user.info.value("model", json::object());
  const std::string provider_id = umodel.value("providerID", "");
  const std::string model_id = umodel.value("modelID", "");
  const std::string agent = compaction ? std::string("compaction") : user.info.value("agent", env.options.default_agent);
  const std::optional<std::string> variant =
      user.info.contains("variant") && user.info["variant"].is_string()
          ? std::optional<std::string>(user.info["variant"].get<std::string>())
          : std::nullopt;

  AssistantMessage message{.id = env.new_id("msg"),
                           .session_id = env.run.session_id,
                           .parent_id = user.info.value("id", ""),
                           .created = now_ms(),
                           .agent = agent,
                           .provider_id = provider_id,
                           .model_id = model_id,
                           .variant = variant,
                           .cwd = env.run.directory,
                           .root = env.run.directory,
                           .summary = compaction};
  StepOutcome outcome;
  if (env.tracker && !compaction) outcome.before = env.last_state ? env.last_state : env.tracker->track();
  env.last_state.reset();
  env.save(message);
  env.save(Part{env.new_id("prt"), env.run.session_id, message.id, StepStartPart{outcome.before}});

  // Every way out of a step: the message completed with its finish, error, tokens and cost. A
  // record of the step that could not be stored makes it a failed step, whatever it was: the
  // message says why, and the page is shown what was stored of it.
  auto end_step = [&](std::string finish, std::optional<Failure> error, const Tokens& tokens, double cost) {
    message.tokens = tokens;
    message.cost = cost;
    message.completed = now_ms();
    auto mark_lost = [&] {
      const auto lost = env.run.write_failure();
      if (!lost || (error && error->name == "StorageError")) return false;
      env.run.show_stored(message.id);
      finish = "error";
      error = storage_failed(*lost);
      return true;
    };
    // The step's parts are written (or known lost) before its end is announced; a failure of
    // the end's own record is announced again.
    env.run.flush();
    mark_lost();
    for (int attempt = 0; attempt < 2; ++attempt) {
      outcome.aborted = finish == "aborted";
      outcome.finish = finish;
      outcome.error = error;
      message.finish = finish;
      message.error = error;
      env.save(message);
      if (!mark_lost()) break;
    }
    return outcome;
  };

  auto model = env.deps.models->model(provider_id, model_id);
  if (!model) return end_step("error", model_not_found(provider_id, model_id), Tokens{}, 0);
  model->endpoint.stall_timeout = env.options.stall_timeout;

  const auto tools = offered_tools(env, user, final_step, agent);
  std::string extra = env.deps.system_context ? env.deps.system_context(env.session) : std::string();
  if (const std::string own = user.info.value("system", ""); !own.empty())
    extra += (extra.empty() ? "" : "\n\n") + own;
  if (final_step && !compaction)
    extra += (extra.empty() ? "" : "\n\n") +
             std::string("This is the last step allowed for this request: tools are no longer available. Answer now "
                         "with what you have found, and say what is left to do.");
  json body = compaction ? build_chat_request(*model, kCompactionSystemPrompt, history, tools, variant)
                         : build_chat_request(*model, main_system_prompt(env.run.directory, extra), history, tools, variant);
  if (compaction) body["messages"].push_back({{"role", "user"}, {"content", kCompactionRequest}});

  PartStreamer parts(env, message.id);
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
    // A record that could not be stored ends the stream: the answer goes no further than what
    // was kept.
    auto stop_when_lost = [&] {
      if (env.run.write_failure()) token.cancel();
    };
    StreamCallbacks callbacks{.on_deltas =
                                  [&](const std::vector<StreamDelta>& d) {
                                    parts.apply(d, assembler);
                                    stop_when_lost();
                                  },
                              .on_tick =
                                  [&] {
                                    parts.tick();
                                    stop_when_lost();
                                  }};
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
  // What the stream left is stored, or known to be lost, before any of its calls runs.
  env.run.flush();
  if (const auto lost = env.run.write_failure(); lost && !env.run.aborted) {
    parts.fail_open_tools("Not run: " + storage_failed(*lost).message);
    env.run.show_stored(message.id);
    const Tokens used = tokens_of(assembler.usage());
    return end_step("error", storage_failed(*lost), used, cost_of(used, *model));
  }

  const Tokens tokens = tokens_of(assembler.usage());
  const double cost = cost_of(tokens, *model);
  const bool aborted = env.run.aborted || (failure && failure->kind == ProviderError::Kind::Aborted);
  if (!aborted && !failure) {
    // A call the model gave no usable name cannot be answered sensibly; running on would let
    // it repeat it, a paid request each time. The step fails once instead.
    for (const auto& call : assembler.tool_calls())
      if (call.bad_name || call.name.empty()) {
        const std::string why = "The model called a tool without a valid name (the name must be a non-empty string)";
        parts.fail_open_tools(why);
        return end_step("error", Failure{500, "UnknownError", why}, tokens, cost);
      }
    const std::string finish = finish_of(assembler);
    if (!parts.tool_order().empty()) outcome.stop = ToolCalls(env, parts, assembler, tools, message.id, agent, calls).run_all();
    if (!env.run.aborted) {
      std::optional<std::string> after;
      if (outcome.before) after = env.last_state = env.tracker->track();
      env.save(Part{env.new_id("prt"), env.run.session_id, message.id, StepFinishPart{finish, cost, tokens, after}});
      return end_step(finish, std::nullopt, tokens, cost);
    }
  } else if (!aborted) {
    parts.fail_open_tools("The model's answer broke off: " + failure->message);
    return end_step("error", failure->to_failure(provider_id), tokens, cost);
  }
  parts.fail_open_tools(kToolAborted);
  // A step stopped while its tools ran still records where it ended: an undo restores only the
  // files changed up to there.
  if (outcome.before && !parts.tool_order().empty()) {
    const auto after = env.last_state = env.tracker->track();
    env.save(Part{env.new_id("prt"), env.run.session_id, message.id, StepFinishPart{"aborted", cost, tokens, after}});
  }
  return end_step("aborted", message_aborted(), tokens, cost);
}

}  // namespace agentry::llm
