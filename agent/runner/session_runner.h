#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "agentry/llm/session_loop.h"
#include "agentry/tools/tool.h"
#include "core/app.h"
#include "runner/loop_adapters.h"
#include "runner/sub_agents.h"

namespace agentry::runner {

// The model loop plugged into an App: prompts, commands and aborts of sessions run through it,
// with the given tools plus `skill`, `task` and `memory` (offered while the memory switch is on);
// the system prompt carries the project's instructions, the skills and the memory. Set up once after the App and destroyed before it; setting up
// first closes, as aborted, the turns a crash left unfinished; destruction unplugs the hooks,
// then stops every run.
class SessionRunner {
 public:
  explicit SessionRunner(App& app, llm::LoopOptions options = {},
                         tools::ToolRegistry tools = tools::read_only_tools());
  ~SessionRunner();
  SessionRunner(const SessionRunner&) = delete;
  SessionRunner& operator=(const SessionRunner&) = delete;

  llm::SessionLoop& loop() { return *loop_; }

  // One session action (`App::session_action`).
  Outcome<json> act(const std::string& action, const json& session, const json& body);

 private:
  void close_interrupted_turns();

  App& app_;
  tools::ToolRegistry tools_;
  StorageRecords records_;
  BusEvents events_;
  ProviderModels models_;
  std::mutex mcp_mutex_;
  std::map<std::string, std::string> mcp_servers_;  // adapter tool name -> its server
  std::unique_ptr<SubAgents> sub_agents_;
  std::unique_ptr<llm::SessionLoop> loop_;
};

}  // namespace agentry::runner
