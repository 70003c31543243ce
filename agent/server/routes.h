#pragma once

// The server's routes over the domain, one adder per area, and the helpers they share.

#include "core/app.h"
#include "server/router.h"

namespace agentry::pty {
class PtyService;
}

namespace agentry::http {

// The server's operations over the domain in `app`.
Router build_routes(App& app);

void add_global_routes(Router& router, App& app);
void add_session_routes(Router& router, App& app);
void add_file_routes(Router& router, App& app);
void add_im_routes(Router& router, App& app);
void add_pty_routes(Router& router, pty::PtyService& service);
// Workspaces (git worktrees) and tool servers.
void add_project_routes(Router& router, App& app);

// Shared helpers of the route files.
Response reply(const Outcome<json>& outcome);
bool query_flag(const Request& request, const std::string& name, bool fallback);

}  // namespace agentry::http
