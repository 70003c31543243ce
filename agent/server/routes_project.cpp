/*
 * Exposes worktree operations over HTTP, each run against the request's directory. Those that
 * change something parse a JSON body first and answer its error before touching a worktree.
 * Removal also disposes the app's instance for the directory named in the body.
 */
#include "server/routes.h"

namespace agentry::http {

void add_project_routes(Router& router, App& app) {
  router.add("POST", "/experimental/worktree", [&app](Request& req) {
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    return reply(app.worktrees().create(req.directory, *body));
  });
  router.add("DELETE", "/experimental/worktree", [&app](Request& req) {
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    auto removed = app.worktrees().remove(req.directory, *body);
    // Only a successful removal gets this far, so a refused one leaves the instance running.
    if (removed && body->contains("directory"))
      app.dispose_instance((*body)["directory"].get<std::string>());
    return reply(removed);
  });
  router.add("POST", "/experimental/worktree/reset", [&app](Request& req) {
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    return reply(app.worktrees().reset(req.directory, *body));
  });
  router.add("GET", "/experimental/worktree",
             [&app](Request& req) { return reply(app.worktrees().list(req.directory)); });
}

}  // namespace agentry::http
