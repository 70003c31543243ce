#pragma once

// The agent server's lifecycle, as the rest of the shell uses it.
//
// Set-up step (main thread, once):
//   1. Register the managed states, before any task starts:
//        auto log = std::make_shared<LogState>();                 // register the shared_ptr
//        JobObjectState job(std_console());                       // lives until the process ends
//        auto [sender, ready] = make_server_ready_channel();
//        ServerState server(nullptr, ready);
//   2. Run the enabled-providers check (provisioning), then start two detached tasks:
//        start_agent_server({host, server, log, job}, std::move(sender));
//      or, to start a crashed server again, the same under a SidecarSupervisor (its run()).
//        cli_sync_task(host, app_version);        // app_version: the package version, "0.1.24"
//      `host` implements LifecycleHost (executable folder, local data folder, settings store,
//      the "Connection Failed" dialog on the main thread, the console). start_agent_server
//      blocks its thread for up to about 33 s (probes, 10 ms pauses, the dialog): give it a
//      thread of its own or a worker of a pool with more than one thread. It throws
//      std::runtime_error for fatal start-up errors; the task wrapper reports them through the
//      fatal-error hook, and every waiter then gets "Failed to get server status".
//
// Commands (bodies for the dispatcher):
//   ensure_server_ready      async  ensure_server_ready(server, done) — never blocks; or
//                                   co_await async_wait_server_ready(...) (server_ready_async.h)
//   kill_sidecar             sync   kill_sidecar(&server or nullptr, std_console()) -> null
//   get_default_server_url   sync   get_default_server_url(host) -> string|null
//   set_default_server_url   async  set_default_server_url(host, url) -> null   (args key "url")
//   install_cli              sync   install_cli(host) -> path text
//
// Exit handling: on the framework's exit event print "Received Exit", call
// kill_sidecar(&server, std_console()), then exit 0. A spawned server also dies with the
// process when it is killed (own process group, parent-death signal from the spawner thread).

#include "cli_sync.h"
#include "job_object.h"
#include "lifecycle_host.h"
#include "log_state.h"
#include "server_ready.h"
#include "server_state.h"
#include "server_url_sources.h"
#include "sidecar_supervisor.h"
#include "start_agent_server.h"
