#pragma once

// The spawned agent server and its readiness, shared by the commands that need them.

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lifecycle_host.h"
#include "server_ready.h"
#include "zentil/common/process.h"

namespace zentil {

// Managed state: the agent server this application spawned (if any) and the readiness result.
// The result is replaced only when a crashed server is started again (sidecar_supervisor.h);
// callers that ask afterwards await the new one.
class ServerState {
 public:
  ServerState(std::shared_ptr<process::Child> sidecar, ServerReadyFuture server_ready);

  ServerReadyFuture server_ready() const;
  void replace_server_ready(ServerReadyFuture server_ready);

  // Replaces the slot's content; a child already there is released without being killed.
  void set_sidecar_child(std::shared_ptr<process::Child> child);
  std::shared_ptr<process::Child> take_sidecar();
  std::shared_ptr<process::Child> sidecar() const;
  // Takes the slot's child only when it is `child`: false when someone (kill_sidecar) took it first.
  bool take_sidecar_if(const process::Child* child);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<process::Child> sidecar_;
  ServerReadyFuture server_ready_;
};

// Command `ensure_server_ready`: calls `done` once with the server's address and password or the
// start-up error, at once when the outcome is known, else on the start-up task's thread. Never
// blocks.
void ensure_server_ready(const ServerState& state, std::function<void(ServerReadyOutcome)> done);
// The same, blocking the caller until the outcome is there.
ServerReadyOutcome ensure_server_ready_blocking(const ServerState& state);

// Command `kill_sidecar` (also the exit handling): stops the spawned server's whole process
// group. `state` is null when no ServerState is registered.
void kill_sidecar(ServerState* state, Console& console);

}  // namespace zentil
