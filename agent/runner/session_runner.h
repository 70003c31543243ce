#pragma once

// Runs the model loop for an App's sessions, with the tools, permissions and history operations.

#include <map>
#include <memory>
#include <mutex>

#include "agentry/llm/session_loop.h"
#include "agentry/tools/tool.h"
#include "core/app.h"
#include "core/pending_requests.h"
#include "core/history.h"
#include "runner/loop_adapters.h"
#include "runner/permission_gate.h"
#include "runner/sub_agents.h"

namespace agentry::runner {

// The model loop plugged into an App: prompts, commands, shell commands and aborts of sessions
// run through it, with every tool plus `skill`, `task` and `memory` (offered while the memory
// switch is on); the system prompt carries the project's instructions, the skills and the
// memory; permission requests and questions wait in it for the user's answer (the
// `/permission` and `/question` routes); and its history operations (revert, unrevert, fork,
// summarize). Set up once after the App and destroyed before it; setting up
// first closes, as aborted, the turns a crash left unfinished; destruction unplugs the hooks,
// then stops every run.
class SessionRunner : public SessionActions {
 public:
  explicit SessionRunner(App& app, llm::LoopOptions options = {},
                         tools::ToolRegistry tools = tools::all_tools(), snapshot::Options snapshots = {});
  ~SessionRunner() override;
  SessionRunner(const SessionRunner&) = delete;
  SessionRunner& operator=(const SessionRunner&) = delete;

  llm::SessionLoop& loop() { return *loop_; }
  PendingRequests& requests() { return *requests_; }

  // The session routes' operations (`App::session_actions`).
  Outcome<json> prompt(const json& session, const json& body) override;
  Outcome<json> command(const json& session, const json& body) override;
  Outcome<json> shell(const json& session, const json& body) override;
  bool abort(const json& session) override;
  // Revert and unrevert read the session again once no turn can change it.
  Outcome<json> revert(const json& session, const json& body) override;
  Outcome<json> unrevert(const json& session) override;
  Outcome<json> fork(const json& session, const json& body) override;
  Outcome<json> summarize(const json& session, const json& body) override;

 private:
  void close_interrupted_turns();
  // Nothing of the session stays pending once its run stops.
  void settle_pending(const std::string& session_id);

  App& app_;
  tools::ToolRegistry tools_;
  StorageRecords records_;
  BusEvents events_;
  ProviderModels models_;
  std::mutex mcp_mutex_;
  std::map<std::string, std::string> mcp_servers_;  // adapter tool name -> its server
  std::unique_ptr<SubAgents> sub_agents_;
  // Shared with tool calls, which may outlive a stopped run.
  std::shared_ptr<PendingRequests> requests_;
  PermissionGate gate_;
  snapshot::Snapshots snapshots_;
  SessionHistory history_;
  std::unique_ptr<llm::SessionLoop> loop_;
};

}  // namespace agentry::runner
