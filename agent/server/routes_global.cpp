/*
 * Builds the server's route table and fills in the routes for configuration, credentials,
 * projects, providers, skills and tool servers. Handlers capture the App by reference, so it must
 * outlive the router and its copies. Reads mostly take a snapshot from the App and send part of it
 * as JSON. Routes that change configuration, credentials or skills first check the body, then
 * store the change, and call refresh only once that has succeeded.
 */
#include <algorithm>

#include "server/routes.h"

namespace agentry::http {

// The order of these calls is the order of matching: where two patterns fit the same method and
// path, the one added earlier answers.
Router build_routes(App& app) {
  Router router;
  add_global_routes(router, app);
  add_session_routes(router, app);
  add_file_routes(router, app);
  add_im_routes(router, app);
  add_project_routes(router, app);
  return router;
}

Response reply(const Outcome<json>& outcome) {
  return outcome ? json_reply(*outcome) : error_reply(outcome.error());
}

// The fallback is for an absent name only. A name that is present counts as true just for "true"
// or "1", so "?dirs=" and "?dirs=yes" both give false even when the fallback is true.
bool query_flag(const Request& request, const std::string& name, bool fallback) {
  const auto value = request.query_value(name);
  if (!value) return fallback;
  return *value == "true" || *value == "1";
}

namespace {

Failure config_failure(const std::string& message) {
  return {400, "ConfigInvalidError", message};
}

json formatter_status(const json& config) {
  json out = json::array();
  // The config is const here, and operator[] on a const object needs the key to exist, so contains
  // comes first. A formatter entry that is no object, such as false, gives an empty list.
  if (!config.contains("formatter") || !config["formatter"].is_object()) return out;
  for (const auto& [name, entry] : config["formatter"].items())
    out.push_back({{"name", name},
                   {"extensions", entry.is_object() ? entry.value("extensions", json::array())
                                                    : json::array()},
                   {"enabled", false}});
  return out;
}

}  // namespace

void add_global_routes(Router& router, App& app) {
  router.add("GET", "/global/health", [&app](Request&) {
    return json_reply({{"healthy", true}, {"version", app.options().version}});
  });
  router.add("GET", "/global/event", [](Request&) {
    Response r;
    // Only the flag is set; the transport sees it and turns the request into the event stream, so
    // this handler returns at once.
    r.event_stream = true;
    return r;
  });
  router.add("GET", "/global/config", [&app](Request&) {
    // One snapshot serves both the error check and the reply, so the two cannot come from
    // different states.
    auto snap = app.snapshot();
    if (snap->config_error) return error_reply(config_failure(*snap->config_error));
    return json_reply(snap->config);
  });
  router.add("PATCH", "/global/config", [&app](Request& req) {
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    auto merged = app.config().patch(*body);
    if (!merged) return error_reply(config_failure(merged.error()));
    app.refresh();
    // The snapshot is asked for after refresh, and the reply is its config, not the body that was
    // sent.
    return json_reply(app.snapshot()->config);
  });
  router.add("POST", "/global/dispose", [&app](Request&) {
    app.dispose();
    return json_reply(true);
  });
  router.add("POST", "/instance/dispose", [&app](Request& req) {
    app.dispose_instance(req.directory);
    return json_reply(true);
  });
  router.add("PUT", "/auth/{providerID}", [&app](Request& req) {
    // With null as the fallback, an empty body fails the object check below and gets a 400, where
    // the default empty object would pass it.
    auto body = body_json(req, nullptr);
    if (!body) return error_reply(body.error());
    // The object check must come first, since operator[] with a key throws on an array or a
    // string. On an object without "type" it inserts null, which is no string, so the body is
    // refused before anything is stored.
    if (!body->is_object() || !(*body)["type"].is_string())
      return error_reply(bad_request("The credential must be an object with a \"type\""));
    const auto type = (*body)["type"].get<std::string>();
    // The key is demanded for the type "api" only; other types go on to set_auth as they came.
    if (type == "api" && !(body->contains("key") && (*body)["key"].is_string()))
      return error_reply(bad_request("An API credential needs a \"key\" string"));
    if (auto r = app.config().set_auth(req.param("providerID"), *body); !r)
      return error_reply(unknown_error(r.error()));
    app.refresh();
    return json_reply(true);
  });
  router.add("DELETE", "/auth/{providerID}", [&app](Request& req) {
    if (auto r = app.config().remove_auth(req.param("providerID")); !r)
      return error_reply(unknown_error(r.error()));
    app.refresh();
    return json_reply(true);
  });
  router.add("GET", "/path", [&app](Request& req) {
    const auto root = app.projects().resolve(req.directory);
    return json_reply({{"state", app.paths().state_dir().string()},
                       {"config", app.paths().config_dir().string()},
                       {"worktree", root.git ? root.worktree.string() : req.directory},
                       {"directory", req.directory},
                       {"home", app.paths().home.string()}});
  });
  router.add("GET", "/project", [&app](Request&) { return json_reply(app.projects().list()); });
  router.add("GET", "/project/current",
             [&app](Request& req) { return reply(app.projects().current(req.directory)); });
  // This pattern also fits "/project/current", so a PATCH there arrives with "current" as the
  // projectID. A GET on any other single id finds only this route and gets 405.
  router.add("PATCH", "/project/{projectID}", [&app](Request& req) {
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    return reply(app.projects().update(req.param("projectID"), *body));
  });
  router.add("GET", "/vcs", [&app](Request& req) { return json_reply(app.projects().vcs(req.directory)); });
  router.add("GET", "/config", [&app](Request&) {
    auto snap = app.snapshot();
    if (snap->config_error) return error_reply(config_failure(*snap->config_error));
    return json_reply(snap->config);
  });
  router.add("GET", "/provider", [&app](Request&) { return json_reply(app.snapshot()->providers.to_json()); });
  router.add("GET", "/provider/auth", [](Request&) { return json_reply(json::object()); });
  // Both sign-in steps get the same 400 for each provider, so a client reads a reason and not a
  // missing route.
  for (const char* step : {"authorize", "callback"})
    router.add("POST", std::string("/provider/{providerID}/oauth/") + step, [](Request&) {
      return error_reply(bad_request("OAuth sign-in is not supported by this server; use an API key"));
    });
  router.add("GET", "/agent", [&app](Request&) { return json_reply(app.snapshot()->agents); });
  // Commands come from the snapshot for the request's directory, unlike the agent list above, and
  // the tool servers' prompts are merged in for each request.
  router.add("GET", "/command", [&app](Request& req) { return json_reply(with_mcp_prompts(app.snapshot(req.directory)->commands, app.mcp().prompts())); });
  router.add("POST", "/skill", [&app](Request& req) {
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    if (!body->is_object()) return error_reply(bad_request("The skill must be an object"));
    // Types are checked before value() reads them, because it throws on a non-string and dispatch
    // would answer that as an unknown error. Missing keys pass here and reach create_skill as
    // empty strings.
    for (const char* key : {"name", "description", "content"})
      if (body->contains(key) && !(*body)[key].is_string())
        return error_reply(bad_request(std::string(key) + " must be a string"));
    auto skill = create_skill(app.paths().skill_dir(), body->value("name", ""),
                              body->value("description", ""), body->value("content", ""));
    if (!skill) return error_reply(skill.error());
    app.refresh();
    return json_reply({{"name", skill->name},
                       {"description", skill->description},
                       {"location", skill->location.string()}});
  });
  router.add("GET", "/mcp", [&app](Request&) {
    app.snapshot();  // the first snapshot starts the configured servers
    return json_reply(app.mcp().status());
  });
  router.add("POST", "/mcp/{name}/connect", [&app](Request& req) { return reply(app.mcp().connect(req.param("name"))); });
  router.add("POST", "/mcp/{name}/disconnect",
             [&app](Request& req) { return reply(app.mcp().disconnect(req.param("name"))); });
  router.add("GET", "/lsp", [](Request&) { return json_reply(json::array()); });
  // Lists the formatters named in the config, each reported as not enabled.
  router.add("GET", "/formatter",
             [&app](Request&) { return json_reply(formatter_status(app.snapshot()->config)); });
}

}  // namespace agentry::http
