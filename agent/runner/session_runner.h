#pragma once

#include <memory>

#include "agentry/llm/session_loop.h"
#include "agentry/tools/tool.h"
#include "core/app.h"
#include "core/history.h"
#include "runner/loop_adapters.h"

namespace agentry::runner {

// The model loop plugged into an App: prompts, commands and aborts of sessions run through it,
// with the read-only tools, and its history operations (revert, unrevert, fork, summarize). Set up once after the App and destroyed before it; setting up
// first closes, as aborted, the turns a crash left unfinished; destruction unplugs the hooks,
// then stops every run.
class SessionRunner {
 public:
  explicit SessionRunner(App& app, llm::LoopOptions options = {},
                         tools::ToolRegistry tools = tools::read_only_tools(), snapshot::Options snapshots = {});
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
  snapshot::Snapshots snapshots_;
  SessionHistory history_;
  std::unique_ptr<llm::SessionLoop> loop_;
};

}  // namespace agentry::runner
