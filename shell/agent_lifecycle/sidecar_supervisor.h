#pragma once

// Keeps the agent server the application spawned running.
//
// `run` is the start-up task (start_agent_server); once it has kept a spawned server, a watcher
// thread waits for that server's exit. An exit nobody asked for (kill_sidecar takes the child
// out of ServerState before it kills, so its exits never count) replaces the state's readiness
// result with a pending one and starts the local server again as at start (port rule, new
// password, same environment); the new outcome completes the new result, and a ready server
// is watched in turn and reported through `restarted`. A server that exits again within
// `calm` of the previous restart is not started again: the result becomes the start-failure
// report, whose view offers the restart of the whole application.
// A server the application did not spawn (a custom URL, one already on the port) is not watched.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "start_agent_server.h"

namespace zentil {

struct RestartPolicy {
  std::chrono::milliseconds calm{60'000};
  // Called on the watcher's thread once a restarted server answers.
  std::function<void(const ServerReadyData&)> restarted;
  // Reports a fatal start-up error on the start-up thread and returns once the user has seen it;
  // only then do the waiters get "Failed to get server status". Unset: the error is rethrown.
  std::function<void(const std::string&)> fatal;
};

class SidecarSupervisor : public std::enable_shared_from_this<SidecarSupervisor> {
 public:
  // `keep_alive` owns what the context's references point to, for as long as a watcher runs.
  SidecarSupervisor(StartupContext context, RestartPolicy policy, std::shared_ptr<void> keep_alive = nullptr);

  // Runs the start-up task on the calling thread, then watches the server it kept.
  void run(ServerReadySender sender);

 private:
  void watch(std::shared_ptr<process::Child> child);
  void exited(const std::shared_ptr<process::Child>& child);

  StartupContext context_;
  RestartPolicy policy_;
  std::shared_ptr<void> keep_alive_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_restart_;
};

}  // namespace zentil
