/*
 * Keeps the agent server's states and answers for its readiness without launching a server.
 * `start_agent_tasks` stores the sender as managed state, `ensure_server_ready` replies once an
 * outcome arrives, and `kill_sidecar` empties the child slot under its mutex.
 */
#include "app/pending_agent_lifecycle.h"

#include "provisioning/agent_provider.h"

#include <csignal>
#include <iostream>

namespace zentil::app {
namespace {

// Holds the readiness sender so that the outcome stays pending until the start-up task exists.
struct PendingStartup {
  ServerReadyResult::Sender sender;
};

}  // namespace

void register_agent_states(const framework::AppHandle& app) {
  app.manage(std::make_shared<LogState>());
  app.manage(std::make_shared<JobObjectState>());
}

void ensure_enabled_providers() { provisioning::ensure_enabled_providers(); }

void start_agent_tasks(const framework::AppHandle& app, ServerReadyResult::Sender sender) {
  auto pending = std::make_shared<PendingStartup>();
  pending->sender = std::move(sender);
  app.manage(pending);
}

void ensure_server_ready(const framework::AppHandle& app, const framework::Reply& reply) {
  auto state = app.try_state<ServerState>();
  if (!state) {
    reply.error("state not managed for field `state` on command `ensure_server_ready`. You must call `.manage()` before using this command");
    return;
  }
  // Two layers are unpacked: an empty optional means no outcome was delivered, while a present one
  // holds either the server data or the start-up error text.
  state->server_ready.subscribe([reply](const std::optional<ServerReadyOutcome>& outcome) {
    if (!outcome) {
      reply.error("Failed to get server status");
    } else if (*outcome) {
      reply.ok((*outcome)->to_json());
    } else {
      reply.error(outcome->error());
    }
  });
}

void kill_sidecar(const framework::AppHandle& app) {
  auto state = app.try_state<ServerState>();
  if (!state) {
    std::cout << "Server not running" << std::endl;
    return;
  }
  std::lock_guard lock(state->sidecar_mutex);
  // Emptying the slot keeps a second call from signalling a pid the system may have reused.
  auto child = std::exchange(state->sidecar, std::nullopt);
  if (child) {
    // A negative pid signals a process group: 4321 becomes -4321, so the child has to lead its own
    // group. The guard matters because the default -1 would turn into pid 1, and 0 would hit the
    // caller's own group.
    if (child->pid > 0) ::kill(-child->pid, SIGKILL);
    std::cout << "Killed server" << std::endl;
  } else {
    std::cout << "Server state missing" << std::endl;
  }
}

}  // namespace zentil::app
