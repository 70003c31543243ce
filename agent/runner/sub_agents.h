#pragma once

// The `task` tool's work: a child session of the caller's (`parentID`) run by a sub-agent
// through the same loop. The call's tool part carries `metadata.sessionId` before the child
// runs anything and a `summary` of the child's tool calls that grows as they go. Aborting the
// parent's run aborts the child's.

#include <memory>
#include <shared_mutex>
#include <string>

#include "agentry/llm/session_loop.h"
#include "agentry/tools/tool.h"
#include "core/app.h"

namespace agentry::runner {

class SubAgents {
 public:
  explicit SubAgents(App& app);
  // The loop children run in; until then calls fail as after `shut_down`.
  void attach(llm::SessionLoop* loop);

  // One `task` call; safe on any thread until `shut_down`.
  std::expected<tools::ToolResult, std::string> run(const json& input, const tools::ToolContext& ctx);
  // The sub-agents offered, one per line, for the tool's description.
  std::string describe();
  // After this, calls still running end with an error and touch nothing (the loop may be gone).
  void shut_down();

 private:
  struct Shared {
    std::shared_mutex mutex;
    App* app = nullptr;
    llm::SessionLoop* loop = nullptr;  // null once shut down
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace agentry::runner
