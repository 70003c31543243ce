#include "runner/session_runner.h"

#include "runner/command_prompt.h"

namespace agentry::runner {
namespace {

Failure to_failure(const llm::ApiError& error) {
  Failure failure;
  failure.status = error.status;
  failure.name = error.body.value("name", "UnknownError");
  failure.data = error.body.value("data", json::object());
  if (!failure.data.is_object()) failure.data = json::object();
  failure.message = failure.data.value("message", "");
  failure.data.erase("message");
  return failure;
}

}  // namespace

SessionRunner::SessionRunner(App& app, llm::LoopOptions options)
    : app_(app),
      tools_(tools::read_only_tools()),
      records_(app.storage()),
      events_(app.bus(), app.sessions()),
      models_(app) {
  llm::LoopDeps deps;
  deps.records = &records_;
  deps.events = &events_;
  deps.models = &models_;
  deps.tools = &tools_;
  deps.new_id = [&app](const std::string& prefix) { return app.ids().ascending(prefix); };
  deps.observe_id = [&app](const std::string& id) { app.ids().observe(id); };
  loop_ = std::make_unique<llm::SessionLoop>(std::move(deps), options);
  app_.session_action = [this](const std::string& action, const json& session, const json& body) {
    return act(action, session, body);
  };
  app_.sessions().on_delete = [this](const std::string& session_id) { loop_->forget(session_id); };
}

SessionRunner::~SessionRunner() {
  app_.session_action = nullptr;
  app_.sessions().on_delete = nullptr;
  loop_.reset();
}

Outcome<json> SessionRunner::act(const std::string& action, const json& session, const json& body) {
  const std::string id = session.value("id", "");
  if (action == "abort") return json(loop_->abort(id));
  if (action == "message" || action == "command") {
    json prompt = body;
    if (action == "command") {
      auto expanded = command_prompt(*app_.snapshot(), body);
      if (!expanded) return std::unexpected(expanded.error());
      prompt = std::move(*expanded);
    }
    auto reply = loop_->prompt(id, prompt);
    if (!reply) return std::unexpected(to_failure(reply.error()));
    return std::move(*reply);
  }
  return std::unexpected(Failure{501, "NotImplementedError", "Session " + action + " is not available yet"});
}

}  // namespace agentry::runner
