/*
 * Runs one task call as a child session: checks the input, picks the agent, creates the child,
 * starts its prompt in the loop and polls until it is idle. Progress and the final answer are both
 * read back from storage, not from the loop. The state in Shared is held by a shared pointer that
 * a running call copies. Calls take its mutex shared while they use the loop, and attach and
 * shut_down take it exclusively, so the loop pointer cannot change in the middle of a step.
 */
#include "runner/sub_agents.h"

#include <chrono>
#include <mutex>

namespace agentry::runner {
namespace {

using namespace std::chrono_literals;

// Missing, not a string and empty all give nothing, so the caller needs a single check. A string
// of blanks counts as present.
std::optional<std::string> text_arg(const json& input, const char* key) {
  auto it = input.find(key);
  if (it == input.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

bool offered_as_subagent(const json& agent) {
  // An agent without a mode counts as "all" and is offered; any other mode than the two named here
  // is not.
  const auto mode = agent.value("mode", "all");
  return (mode == "subagent" || mode == "all") && !agent.value("hidden", false);
}

// {id, tool, state:{status, title?}} for each tool part of the child, in order.
json child_summary(Storage& storage, const std::string& child) {
  json summary = json::array();
  for (const auto& record : storage.messages(child, std::nullopt)) {
    if (record["info"].value("role", "") != "assistant") continue;
    for (const auto& part : record["parts"]) {
      if (part.value("type", "") != "tool") continue;
      const json state = part.value("state", json::object());
      // A part with no state yet is shown as pending, and a title is copied only once there is
      // one, so the summary changes as the call moves on.
      json brief = {{"status", state.value("status", "pending")}};
      if (state.contains("title") && state["title"].is_string()) brief["title"] = state["title"];
      summary.push_back({{"id", part.value("id", "")}, {"tool", part.value("tool", "")}, {"state", brief}});
    }
  }
  return summary;
}

// The child's last answer: the last text part of its last assistant message, or its error.
std::pair<std::string, std::optional<std::string>> child_answer(Storage& storage, const std::string& child) {
  const auto records = storage.messages(child, std::nullopt);
  // Walks backwards to the newest assistant message and stops there, even if it holds no text.
  // Within it the parts run forwards and each text replaces the one before: of "Looking" and then
  // "Done", "Done" is returned.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const json& info = (*it)["info"];
    if (info.value("role", "") != "assistant") continue;
    std::string text;
    for (const auto& part : (*it)["parts"])
      if (part.value("type", "") == "text" && !part.value("synthetic", false)) text = part.value("text", "");
    std::optional<std::string> error;
    if (info.contains("error") && info["error"].is_object())
      error = info["error"].value("data", json::object()).value("message", info["error"].value("name", "error"));
    return {text, error};
  }
  return {"", std::nullopt};
}

}  // namespace

SubAgents::SubAgents(App& app) : shared_(std::make_shared<Shared>()) { shared_->app = &app; }

void SubAgents::attach(llm::SessionLoop* loop) {
  std::unique_lock lock(shared_->mutex);
  shared_->loop = loop;
}

void SubAgents::shut_down() {
  // Waits until no call holds the lock shared. A call that takes it afterwards finds a null loop
  // and ends.
  std::unique_lock lock(shared_->mutex);
  shared_->loop = nullptr;
}

std::string SubAgents::describe() {
  std::shared_lock lock(shared_->mutex);
  if (!shared_->loop) return "";
  std::string out;
  for (const auto& agent : shared_->app->snapshot()->agents)
    if (offered_as_subagent(agent))
      out += "- " + agent.value("name", "") + ": " + agent.value("description", "") + "\n";
  return out;
}

std::expected<tools::ToolResult, std::string> SubAgents::run(const json& input, const tools::ToolContext& ctx) {
  const auto description = text_arg(input, "description");
  const auto prompt = text_arg(input, "prompt");
  const auto type = text_arg(input, "subagent_type");
  if (!description || !prompt || !type)
    return std::unexpected("The task tool needs 'description', 'prompt' and 'subagent_type' (non-empty strings)");
  const auto shared = shared_;  // the call may outlive this object
  const auto gone = std::unexpected(std::string("The server is shutting down"));

  std::string child_id;
  {
    // Held until the child's prompt has started, so shut_down cannot clear the loop between the
    // check and its use.
    std::shared_lock lock(shared->mutex);
    if (!shared->loop) return gone;
    App& app = *shared->app;
    // The agent pointer below points into this snapshot, which must therefore stay alive as long
    // as the pointer is used.
    const auto snapshot = app.snapshot();
    const json* agent = nullptr;
    std::string names;
    for (const auto& a : snapshot->agents)
      if (offered_as_subagent(a)) {
        names += (names.empty() ? "" : ", ") + a.value("name", "");
        if (a.value("name", "") == *type) agent = &a;
      }
    // The names go into the error so that the model can choose a valid one on its next try.
    if (!agent) return std::unexpected("Unknown sub-agent: " + *type + ". Available sub-agents: " + names);

    auto parent = app.storage().session(ctx.session_id);
    if (!parent) return std::unexpected("The session of this call no longer exists");
    // The sub-agent's own model, else the one answering the parent.
    json model;
    if (agent->contains("model") && (*agent)["model"].is_object()) model = (*agent)["model"];
    else if (auto message = app.storage().message(ctx.message_id))
      model = {{"providerID", message->value("providerID", "")}, {"modelID", message->value("modelID", "")}};
    auto child = app.sessions().create(parent->value("directory", ctx.directory.string()),
                                       {{"parentID", ctx.session_id}, {"title", *description + " (@" + *type + " subagent)"}});
    if (!child) return std::unexpected("Cannot create the sub-agent's session: " + child.error().message);
    child_id = (*child)["id"].get<std::string>();
    // Sent before the prompt starts, so the child can be found from the call while it is still
    // empty.
    if (ctx.update_metadata) ctx.update_metadata({{"sessionId", child_id}, {"summary", json::array()}});

    json body = {{"agent", *type},
                 {"parts", {{{"type", "text"}, {"text", *prompt}}}},
                 {"tools", {{"task", false}}}};  // sub-agents do not delegate further
    // With neither an agent's model nor a provider on the parent's message, no model is named and
    // the choice is left to the loop.
    if (model.is_object() && !model.value("providerID", "").empty()) body["model"] = model;
    auto started = shared->loop->prompt(child_id, body);
    if (!started) return std::unexpected("The sub-agent could not start: " + started.error().message);
  }

  json summary = json::array();
  for (;;) {
    // The lock is taken afresh on each pass, which lets shut_down in between passes. One pass
    // waits at most 100 ms for the child, so shutdown and an abort are noticed soon.
    std::shared_lock lock(shared->mutex);
    if (!shared->loop) return gone;
    if (ctx.is_aborted()) {
      shared->loop->abort(child_id);
      return std::unexpected(std::string("Tool execution aborted"));
    }
    const bool idle = shared->loop->wait_idle(child_id, 100ms);
    // Read after wait_idle: once the child is idle, this last reading holds the final state of its
    // tool calls. Read before, it could miss the last change.
    json now = child_summary(shared->app->storage(), child_id);
    if (now != summary) {
      summary = std::move(now);
      // The callback runs without the lock, so a slow one does not hold up shut_down. The loop may
      // go in that gap, which is why it is checked again after relocking.
      lock.unlock();
      if (ctx.update_metadata) ctx.update_metadata({{"sessionId", child_id}, {"summary", summary}});
      lock.lock();
      if (!shared->loop) return gone;
    }
    if (!idle) continue;
    auto [text, error] = child_answer(shared->app->storage(), child_id);
    // An error fails the call only when there is no text; otherwise the text is returned as the
    // result.
    if (error && text.empty()) return std::unexpected("The sub-agent failed: " + *error);
    tools::ToolResult result;
    result.title = *description;
    result.output = text + "\n\n<task_metadata>\nsession_id: " + child_id + "\n</task_metadata>";
    result.metadata = {{"sessionId", child_id}, {"summary", summary}};
    return result;
  }
}

}  // namespace agentry::runner
