#pragma once

// PLACEHOLDERS until the agent lifecycle is wired in; the integrator replaces this file (and its
// .cpp) with the real ServerState, LogState, JobObjectState, start-up task and command-line sync
// (shell/agent_lifecycle/agent_lifecycle.h). ensure_enabled_providers already calls the
// provisioning check. What stays is the shape the set-up step, the exit path and the two
// commands rely on:
//   - ServerState: the sidecar child slot behind a mutex, and server_ready (a SharedResult);
//   - register_agent_states(app): registers LogState and JobObjectState;
//   - start_agent_tasks(app, sender): starts the start-up task and the command-line sync;
//   - ensure_server_ready(app, reply) and kill_sidecar(app).

#include "agent_lifecycle/server_ready_data.h"
#include "framework/app.h"
#include "framework/shared_result.h"

#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zentil::app {

using ServerReadyOutcome = std::expected<ServerReadyData, std::string>;
using ServerReadyResult = framework::SharedResult<ServerReadyOutcome>;

struct SidecarChild {
  pid_t pid = -1;
};

struct ServerState {
  std::mutex sidecar_mutex;
  std::optional<SidecarChild> sidecar;
  ServerReadyResult server_ready;
};

struct LogState {
  std::mutex mutex;
  std::deque<std::string> lines;
};

struct JobObjectState {
  std::mutex mutex;
  std::optional<std::string> last_error;
};

void register_agent_states(const framework::AppHandle& app);
void ensure_enabled_providers();
void start_agent_tasks(const framework::AppHandle& app, ServerReadyResult::Sender sender);

void ensure_server_ready(const framework::AppHandle& app, const framework::Reply& reply);
void kill_sidecar(const framework::AppHandle& app);

}  // namespace zentil::app
