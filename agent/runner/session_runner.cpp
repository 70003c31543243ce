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
      permissions_(std::make_shared<PermissionService>(app.bus(), app.ids())),
      questions_(std::make_shared<QuestionService>(app.bus(), app.ids())),
      gate_(app, permissions_),
      snapshots_(app.paths().data_dir() / "snapshot", app.paths().home, snapshots),
      history_(app.storage(), app.sessions(), app.ids(), snapshots_) {
  close_interrupted_turns();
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
  deps.tool_available = [this](const json& session, const std::string& tool) {
    if (tool == "memory") return memory_enabled(app_.paths());
    if (tool == "skill") return !app_.snapshot(session.value("directory", ""))->skills.empty();
    std::string server;
    {
      std::lock_guard lock(mcp_mutex_);
      auto it = mcp_servers_.find(tool);
      if (it == mcp_servers_.end()) return true;
      server = it->second;
    }
    return app_.mcp().connected(server);
  };
  deps.records = &records_;
  deps.events = &events_;
  deps.models = &models_;
  deps.tools = &tools_;
  deps.ids = &app.ids();
  deps.permissions = &gate_;
  deps.tool_context = [&sessions = app.sessions(), questions = questions_, processes = app.processes()](tools::ToolContext& ctx) {
    const std::string id = ctx.session_id;
    ctx.processes = processes;
    ctx.read_todos = [&sessions, id] {
      auto todos = sessions.todos(id);
      return todos ? *todos : json::array();
    };
    ctx.write_todos = [&sessions, id](const json& todos) { (void)sessions.put_todos(id, todos); };
    ctx.ask = [questions, id, directory = ctx.directory.string(), tool = json{{"messageID", ctx.message_id}, {"callID", ctx.call_id}}](
                  const json& list, const std::atomic<bool>* aborted) -> std::expected<json, std::string> {
      static const std::atomic<bool> never{false};
      auto answers = questions->ask({id, directory, list, tool}, aborted ? *aborted : never);
      if (!answers) return std::unexpected("The user dismissed the question");
      return *answers;
    };
  };
  deps.snapshots = &snapshots_;
  loop_ = std::make_unique<llm::SessionLoop>(std::move(deps), options);
  sub_agents_->attach(loop_.get());
  app_.mcp().on_tools([this](const std::vector<McpTool>& list) {
    for (const auto& tool : list) {
      const auto name = mcp_tool_name(tool.server, tool.name);
      {
        std::lock_guard lock(mcp_mutex_);
        if (!mcp_servers_.emplace(name, tool.server).second) continue;
      }
      if (!tools_.add_new(make_mcp_tool(app_.mcp(), tool))) {
        std::lock_guard lock(mcp_mutex_);
        mcp_servers_.erase(name);  // a built-in tool keeps its name
      }
    }
  });
  app_.session_action = [this](const std::string& action, const json& session, const json& body) {
    return act(action, session, body);
  };
  app_.sessions().on_delete = [this](const std::string& session_id) {
    loop_->forget(session_id);
    settle_pending(session_id);
  };
  app_.pending_permissions = [permissions = permissions_](const std::string& dir) { return permissions->pending(dir); };
  app_.pending_questions = [questions = questions_](const std::string& dir) { return questions->pending(dir); };
  app_.answer_request = [permissions = permissions_, questions = questions_](
                            const std::string& kind, const std::string& id, const json& body,
                            const std::string& session_id) -> Outcome<json> {
    if (kind == "permission") return permissions->reply(id, body, session_id);
    if (kind == "question.reply") return questions->reply(id, body);
    if (kind == "question.reject") return questions->reject(id);
    return std::unexpected(not_found("No pending request " + id));
  };
  app_.forget_instances = [permissions = permissions_](const std::optional<std::string>& directory) {
    permissions->forget_approvals(directory);
  };
}

void SessionRunner::settle_pending(const std::string& session_id) {
  permissions_->reject_session(session_id);
  questions_->reject_session(session_id);
}

SessionRunner::~SessionRunner() {
  app_.session_action = nullptr;
  app_.sessions().on_delete = nullptr;
  app_.pending_permissions = nullptr;
  app_.pending_questions = nullptr;
  app_.answer_request = nullptr;
  app_.forget_instances = nullptr;
  app_.mcp().on_tools(nullptr);
  sub_agents_->shut_down();
  loop_.reset();
}

void SessionRunner::close_interrupted_turns() {
  std::vector<json> unfinished;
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
    for (const auto& part : closed.parts) records_.save_part(part);
    records_.save_message(message.info);
  }
}

Outcome<json> SessionRunner::act(const std::string& action, const json& session, const json& body) {
  const std::string id = session.value("id", "");
  if (action == "abort") {
    const bool stopped = loop_->abort(id);
    settle_pending(id);
    return json(stopped);
  }
  if (action == "shell") return loop_->shell(id, body);
  if (action == "message" || action == "command") {
    json prompt = body;
    if (action == "command") {
      auto expanded = command_prompt(*app_.snapshot(session.value("directory", "")), body);
      if (!expanded) return std::unexpected(expanded.error());
      prompt = std::move(*expanded);
    }
    return loop_->prompt(id, prompt);
  }
  const std::string directory = session.value("directory", "");
  // The session is read again once no turn can change it.
  if (action == "revert")
    return loop_->exclusive(id, directory, [&] {
      auto current = app_.sessions().get(id);
      return current ? history_.revert(*current, body) : current;
    });
  if (action == "unrevert")
    return loop_->exclusive(id, directory, [&] {
      auto current = app_.sessions().get(id);
      return current ? history_.unrevert(*current) : current;
    });
  if (action == "fork") return history_.fork(session, body);
  if (action == "summarize") return loop_->summarize(id, body);
  return std::unexpected(Failure{501, "NotImplementedError", "Session " + action + " is not available yet"});
}

}  // namespace agentry::runner
