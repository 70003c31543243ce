/*
 * Wires the model loop to the App: the constructor gives the loop its storage, events, models,
 * permissions and tools, then installs the hooks through which the App reaches it. The prompt-like
 * operations pass the session's id to the loop, while revert and unrevert do history work inside
 * the loop's exclusive section. The loop needs the tools and the task tool needs the loop, a
 * circle broken by attaching the loop to the sub-agents once both exist. The permission gate, the
 * question callback and the App share one set of pending requests, and a session's are rejected
 * when it is aborted or deleted.
 */
#include "runner/session_runner.h"


#include "agentry/llm/records.h"
#include "agentry/tools/project_tools.h"
#include "core/clock.h"
#include "runner/command_prompt.h"
#include "runner/mcp_tools.h"
#include "runner/project_context.h"
#include "zentil/common/log.h"

namespace agentry::runner {

SessionRunner::SessionRunner(App& app, llm::LoopOptions options, tools::ToolRegistry tools, snapshot::Options snapshots)
    : app_(app),
      tools_(std::move(tools)),
      records_(app.storage(), app.sessions()),
      events_(app.bus(), app.sessions()),
      models_(app),
      requests_(std::make_shared<PendingRequests>(app.bus(), app.ids())),
      gate_(app, requests_),
      snapshots_(app.paths().data_dir() / "snapshot", app.paths().home, snapshots),
      history_(app.storage(), app.sessions(), app.ids(), snapshots_, app.paths().data_dir() / "undo") {
  // Both repairs run before the loop is built, so no turn of this runner is live yet and could be
  // taken for one left over.
  close_interrupted_turns();
  history_.finish_interrupted();
  sub_agents_ = std::make_unique<SubAgents>(app);
  tools_.add(tools::make_skill_tool([&app](const std::filesystem::path& directory) {
    std::vector<tools::SkillInfo> out;
    for (const auto& s : app.snapshot(directory.string())->skills)
      out.push_back({s.name, s.description, s.body, s.location});
    return out;
  }));
  tools_.add(tools::make_task_tool(
      [agents = sub_agents_.get()](const json& input, const tools::ToolContext& ctx) { return agents->run(input, ctx); },
      [agents = sub_agents_.get()] { return agents->describe(); }));
  tools_.add(tools::make_memory_tool(memory_file(app.paths())));
  llm::LoopDeps deps;
  deps.system_context = [&app](const json& session) { return project_context(app, session.value("directory", "")); };
  // Decides per session whether a tool is offered. A name that is neither memory, skill nor in
  // mcp_servers_ belongs to the loop's own tools and is available.
  deps.tool_available = [this](const json& session, const std::string& tool) {
    if (tool == "memory") return memory_enabled(app_.paths());
    if (tool == "skill") return !app_.snapshot(session.value("directory", ""))->skills.empty();
    {
      // The lock covers the map lookup alone and is released before the manager is asked, so
      // mcp_mutex_ is not held during a call into other code.
      std::lock_guard lock(mcp_mutex_);
      if (!mcp_servers_.contains(tool)) return true;
    }
    return app_.mcp().offers(tool);
  };
  deps.records = &records_;
  deps.events = &events_;
  deps.models = &models_;
  deps.tools = &tools_;
  deps.ids = &app.ids();
  deps.permissions = &gate_;
  deps.tool_context = [&sessions = app.sessions(), requests = requests_, processes = app.processes()](tools::ToolContext& ctx) {
    // The callbacks below hold copies of the session, message and call ids and of the directory,
    // not a reference to ctx, so they do not depend on how long ctx lives.
    const std::string id = ctx.session_id;
    ctx.processes = processes;
    ctx.read_todos = [&sessions, id] {
      auto todos = sessions.todos(id);
      return todos ? *todos : json::array();
    };
    ctx.write_todos = [&sessions, id](const json& todos) { (void)sessions.put_todos(id, todos); };
    ctx.ask = [requests, id, directory = ctx.directory.string(), tool = json{{"messageID", ctx.message_id}, {"callID", ctx.call_id}}](
                  const json& list, std::stop_token stop) -> std::expected<json, std::string> {
      auto answers = requests->ask_question({id, directory, list, tool}, std::move(stop));
      if (!answers) return std::unexpected("The user dismissed the question");
      return *answers;
    };
  };
  deps.snapshots = &snapshots_;
  loop_ = std::make_unique<llm::SessionLoop>(std::move(deps), options);
  sub_agents_->attach(loop_.get());
  // A tool server's tool never takes a name that is taken: the manager refuses servers whose
  // tools' names clash with the loop's tools or with each other, and an adapter, once added,
  // stays bound to its server and tool.
  std::vector<std::string> own_tools;
  // The names include skill, task and memory, which were added above. They are reserved before the
  // callback is set, so the manager knows them by the time it hands over a list.
  for (const auto* tool : tools_.all()) own_tools.push_back(tool->name());
  app_.mcp().reserve(own_tools);
  app_.mcp().on_tools([this](const std::vector<McpTool>& list) {
    for (const auto& tool : list) {
      const auto name = mcp_tool_name(tool.server, tool.name);
      {
        std::lock_guard lock(mcp_mutex_);
        // The name is recorded before the tool is registered; the other way round, tool_available
        // could briefly take a server's tool for one of the loop's own. A name already recorded is
        // skipped, so a repeated list adds nothing.
        if (!mcp_servers_.emplace(name, tool.server).second) continue;
      }
      if (!tools_.add_new(make_mcp_tool(app_.mcp(), tool))) {
        std::lock_guard lock(mcp_mutex_);
        mcp_servers_.erase(name);  // a built-in tool keeps its name
      }
    }
  });
  app_.session_actions = this;
  // Deleting a session drops it from the loop first, then rejects the requests it still had
  // waiting.
  app_.sessions().on_delete = [this](const std::string& session_id) {
    loop_->forget(session_id);
    settle_pending(session_id);
  };
  app_.pending_requests = requests_;
  app_.forget_instances = [requests = requests_](const std::optional<std::string>& directory) {
    requests->forget_approvals(directory);
  };
}

void SessionRunner::settle_pending(const std::string& session_id) {
  requests_->reject_session(session_id);
}

SessionRunner::~SessionRunner() {
  // The hooks go first, so that the App starts nothing new through this object while the rest is
  // taken down.
  app_.session_actions = nullptr;
  app_.sessions().on_delete = nullptr;
  app_.pending_requests = nullptr;
  app_.forget_instances = nullptr;
  app_.mcp().on_tools(nullptr);
  // Waits for sub-agent calls that hold the shared lock and clears their loop pointer. This has to
  // come before the loop is destroyed, or a call still polling would use a dead pointer.
  sub_agents_->shut_down();
  loop_.reset();
}

void SessionRunner::close_interrupted_turns() {
  std::vector<json> unfinished;
  // A storage failure here is logged and the constructor goes on, leaving the old turns as they
  // were.
  try {
    unfinished = app_.storage().unfinished_messages();
  } catch (const std::exception& e) {
    zentil::log::warn("agentry: could not look for interrupted turns: ", e.what());
    return;
  }
  const auto now = now_ms();
  for (auto& record : unfinished) {
    llm::MessageWithParts message{std::move(record["info"]), {}};
    for (auto& part : record["parts"]) message.parts.push_back(std::move(part));
    const auto closed = llm::close_interrupted(message, now);
    if (!closed.changed) continue;
    // The parts are saved before the message, so a stop in between leaves the stored message
    // unfinished and the next start can find it again.
    for (const auto& part : closed.parts) records_.save_part(part);
    records_.save_message(message.info);
  }
}

namespace {

std::string id_of(const json& session) { return session.value("id", ""); }
std::string directory_of(const json& session) { return session.value("directory", ""); }

}  // namespace

Outcome<json> SessionRunner::prompt(const json& session, const json& body) {
  return loop_->prompt(id_of(session), body);
}

Outcome<json> SessionRunner::command(const json& session, const json& body) {
  // The command is expanded into an ordinary prompt body first; when that fails, the error goes
  // back and no turn starts. The snapshot lives until the end of this statement, long enough for
  // the expansion.
  auto expanded = command_prompt(*app_.snapshot(directory_of(session)), body, app_.mcp());
  if (!expanded) return std::unexpected(expanded.error());
  return loop_->prompt(id_of(session), *expanded);
}

Outcome<json> SessionRunner::shell(const json& session, const json& body) { return loop_->shell(id_of(session), body); }

bool SessionRunner::abort(const json& session) {
  const std::string id = id_of(session);
  // The run is stopped before its requests are rejected, so one raised just before the stop is
  // settled as well. The result tells only what the loop reported.
  const bool stopped = loop_->abort(id);
  settle_pending(id);
  return stopped;
}

Outcome<json> SessionRunner::revert(const json& session, const json& body) {
  const std::string id = id_of(session);
  // The session passed in may be out of date by the time the exclusive section begins, hence the
  // second read inside it. If that read fails, its error is the result and the history is left
  // alone.
  return loop_->exclusive(id, directory_of(session), [&] {
    auto current = app_.sessions().get(id);
    return current ? history_.revert(*current, body) : current;
  });
}

Outcome<json> SessionRunner::unrevert(const json& session) {
  const std::string id = id_of(session);
  return loop_->exclusive(id, directory_of(session), [&] {
    auto current = app_.sessions().get(id);
    return current ? history_.unrevert(*current) : current;
  });
}

Outcome<json> SessionRunner::fork(const json& session, const json& body) { return history_.fork(session, body); }

Outcome<json> SessionRunner::summarize(const json& session, const json& body) {
  return loop_->summarize(id_of(session), body);
}

}  // namespace agentry::runner
