#pragma once

// What the dispatcher needs from the desktop framework. The framework implements it; tests use
// a fake.

#include <functional>

namespace zentil {
class ServerState;  // managed state of the agent-server lifecycle
}

namespace zentil::commands {

class CommandHost {
 public:
  virtual ~CommandHost() = default;

  // Runs the task on the shared async run time, detached. The framework's task wrapper
  // reports a fatal error of the task and ends only that task.
  virtual void spawn(std::function<void()> task) = 0;

  // The managed ServerState, or nullptr while none is registered. Called from worker threads.
  virtual ServerState* server_state() = 0;
};

}  // namespace zentil::commands
