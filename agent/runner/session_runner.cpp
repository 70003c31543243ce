#include "runner/session_runner.h"

#include <iostream>

#include "agentry/llm/records.h"
#include "core/clock.h"
#include "runner/command_prompt.h"

namespace agentry::runner {

SessionRunner::SessionRunner(App& app, llm::LoopOptions options, tools::ToolRegistry tools, snapshot::Options snapshots)
    : app_(app),
      tools_(std::move(tools)),
      records_(app.storage()),
      events_(app.bus(), app.sessions()),
      models_(app),
      snapshots_(app.paths().data_dir() / "snapshot", app.paths().home, snapshots),
      history_(app.storage(), app.sessions(), app.ids(), snapshots_) {
  close_interrupted_turns();
  llm::LoopDeps deps;
  deps.records = &records_;
  deps.events = &events_;
  deps.models = &models_;
  deps.tools = &tools_;
  deps.ids = &app.ids();
  deps.snapshots = &snapshots_;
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

void SessionRunner::close_interrupted_turns() {
  std::vector<json> unfinished;
  try {
    unfinished = app_.storage().unfinished_messages();
  } catch (const std::exception& e) {
    std::cerr << "agentry: could not look for interrupted turns: " << e.what() << std::endl;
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
  if (action == "abort") return json(loop_->abort(id));
  if (action == "message" || action == "command") {
    json prompt = body;
    if (action == "command") {
      auto expanded = command_prompt(*app_.snapshot(), body);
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
