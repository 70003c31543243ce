#pragma once

// Start-up of the agent server: find or spawn one, wait until it answers, report where it is.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "job_object.h"
#include "lifecycle_host.h"
#include "log_state.h"
#include "server_health.h"
#include "server_ready.h"
#include "server_state.h"
#include "server_url_sources.h"

namespace zentil {

inline constexpr const char* kLocalHost = "127.0.0.1";

// Time limits of the start-up task; tests shorten them.
struct StartupLimits {
  std::chrono::milliseconds readiness{30'000};  // a spawned server must answer within this
  std::chrono::milliseconds poll_pause{10};      // pause before each readiness probe
  std::chrono::milliseconds probe{kHealthProbeLimit};
  std::chrono::milliseconds debug_config{kDebugConfigLimit};
};

// The AGENTRY_PORT rule: digits with one optional leading "+", 1 to 65535 (0 is refused).
std::optional<std::uint16_t> parse_port(std::string_view text);
// AGENTRY_PORT when valid, else a port the system hands out on 127.0.0.1 (free, not reserved).
// Throws std::runtime_error when no listener can be opened or queried.
std::uint16_t find_server_port();

// "12.5ms", "1.25s": seconds from one second up, else milliseconds, trailing zeros dropped.
std::string format_elapsed(std::chrono::nanoseconds elapsed);

struct StartupContext {
  LifecycleHost& host;
  ServerState& server;
  std::shared_ptr<LogState> log;
  JobObjectState& job;
  StartupLimits limits{};
};

// The start-up task: picks the saved URL, the agent's configured server, a server already on
// the local port or a freshly spawned sidecar, waits until it answers and sends the outcome.
// Blocks its thread (dialog, probes, pauses) for up to about 33 s. Fatal start-up errors are
// thrown as std::runtime_error with nothing sent: the sender stays with the caller, whose drop
// of it gives every waiter "Failed to get server status" (after the error has been reported).
void start_agent_server(StartupContext context, ServerReadySender&& sender);

// The local phase of the start-up, also used to start a crashed server again: the port rule, a
// server already answering on that port (kept, no password; one that refuses requests without
// a password is the error `password_required_text`), else a fresh sidecar with a new password
// awaited until it answers. `child` is set only for a spawned server that is ready.
struct LocalServer {
  ServerReadyOutcome outcome;
  std::shared_ptr<process::Child> child;
};
LocalServer start_local_server(StartupContext& context);
// Puts a ready spawned server under the job and into the state's slot (null clears the slot).
void keep_sidecar(StartupContext& context, std::shared_ptr<process::Child> child);
// The start-up error for a server on the local port that wants a password we do not have.
std::string password_required_text(std::uint16_t port);
// "Failed to spawn Zentil Server. Logs:\n" and the captured output lines.
std::string spawn_failure_text(const LogState& log);

}  // namespace zentil
