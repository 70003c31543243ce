#include <algorithm>

#include "server/routes.h"
#include "zentil/common/text.h"

namespace agentry::http {
namespace {

Failure loop_missing() {
  return {501, "NotImplementedError", "The model loop is not available in this build yet"};
}

std::optional<size_t> parse_limit(const Request& req, bool& bad) {
  bad = false;
  const auto text = req.query_value("limit");
  if (!text) return std::nullopt;
  try {
    size_t used = 0;
    const long value = std::stol(*text, &used);
    if (used != text->size() || value < 0) throw std::invalid_argument("limit");
    return static_cast<size_t>(value);
  } catch (const std::exception&) {
    bad = true;
    return std::nullopt;
  }
}

// Actions of the model loop. Client-chosen message ids must carry the message prefix.
Response run_action(App& app, const std::string& action, Request& req) {
  auto session = app.sessions().get(req.param("sessionID"));
  if (!session) return error_reply(session.error());
  auto body = body_json(req);
  if (!body) return error_reply(body.error());
  if (!body->is_object()) return error_reply(bad_request("The request body must be an object"));
  if (action == "message" || action == "command") {
    if (body->contains("messageID")) {
      const auto& id = (*body)["messageID"];
      if (!id.is_string() || !IdGenerator::has_prefix(id.get<std::string>(), "msg"))
        return error_reply(bad_request("ID " + (id.is_string() ? id.get<std::string>() : id.dump()) +
                                       " does not start with msg"));
      app.ids().observe(id.get<std::string>());
    }
  }
  if (action == "share" || action == "unshare") {
    const json& config = app.snapshot()->config;
    if (!config.is_object() || config.value("share", json("disabled")) == "disabled")
      return error_reply(bad_request("Sharing is disabled in the configuration (\"share\": \"disabled\")"));
  }
  if (!app.session_action) {
    // Nothing runs without the loop, so there is nothing to stop.
    if (action == "abort") return json_reply(true);
    return error_reply(loop_missing());
  }
  return reply(app.session_action(action, *session, *body));
}

}  // namespace

void add_session_routes(Router& router, App& app) {
  router.add("GET", "/session", [&app](Request& req) {
    bool bad = false;
    const auto limit = parse_limit(req, bad);
    if (bad) return error_reply(bad_request("limit must be a non-negative integer"));
    SessionQuery query;
    query.directory = req.directory;
    query.roots = query_flag(req, "roots", false);
    query.include_archived = query_flag(req, "archived", false);
    query.search = req.query_value("search").value_or("");
    query.limit = limit;
    Response r;
    r.shared_body = app.sessions().list_text(query);
    return r;
  });
  router.add("POST", "/session", [&app](Request& req) {
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    return reply(app.sessions().create(req.directory, *body));
  });
  router.add("GET", "/session/status",
             [&app](Request& req) { return json_reply(app.sessions().statuses(req.directory)); });
  router.add("GET", "/session/{sessionID}",
             [&app](Request& req) { return reply(app.sessions().get(req.param("sessionID"))); });
  router.add("PATCH", "/session/{sessionID}", [&app](Request& req) {
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    return reply(app.sessions().update(req.param("sessionID"), *body));
  });
  router.add("DELETE", "/session/{sessionID}", [&app](Request& req) {
    auto r = app.sessions().remove(req.param("sessionID"));
    return r ? json_reply(true) : error_reply(r.error());
  });
  router.add("GET", "/session/{sessionID}/children", [&app](Request& req) {
    auto session = app.sessions().get(req.param("sessionID"));
    if (!session) return error_reply(session.error());
    return json_reply(app.sessions().children(req.param("sessionID")));
  });
  router.add("GET", "/session/{sessionID}/message", [&app](Request& req) {
    bool bad = false;
    const auto limit = parse_limit(req, bad);
    if (bad) return error_reply(bad_request("limit must be a non-negative integer"));
    return reply(app.sessions().messages(req.param("sessionID"), limit));
  });
  router.add("GET", "/session/{sessionID}/message/{messageID}", [&app](Request& req) {
    auto all = app.sessions().messages(req.param("sessionID"), std::nullopt);
    if (!all) return error_reply(all.error());
    for (const auto& m : *all)
      if (m["info"]["id"] == req.param("messageID")) return json_reply(m);
    return not_found_reply("Message not found: " + req.param("messageID"));
  });
  router.add("GET", "/session/{sessionID}/todo",
             [&app](Request& req) { return reply(app.sessions().todos(req.param("sessionID"))); });
  router.add("GET", "/session/{sessionID}/diff",
             [&app](Request& req) { return reply(app.sessions().diff(req.param("sessionID"))); });
  for (const char* action : {"message", "command", "shell", "abort", "revert", "unrevert", "fork",
                             "summarize", "share"})
    router.add("POST", std::string("/session/{sessionID}/") + action,
               [&app, action](Request& req) { return run_action(app, action, req); });
  router.add("DELETE", "/session/{sessionID}/share",
             [&app](Request& req) { return run_action(app, "unshare", req); });

  router.add("GET", "/permission", [&app](Request& req) {
    return json_reply(app.pending_permissions ? app.pending_permissions(req.directory) : json::array());
  });
  router.add("GET", "/question", [&app](Request& req) {
    return json_reply(app.pending_questions ? app.pending_questions(req.directory) : json::array());
  });
  auto answer = [&app](const std::string& kind, const std::string& id, const std::string& session, Request& req) {
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    if (!app.answer_request) return not_found_reply("No pending request " + id);
    return reply(app.answer_request(kind, id, *body, session));
  };
  router.add("POST", "/session/{sessionID}/permissions/{permissionID}", [answer](Request& req) {
    return answer("permission", req.param("permissionID"), req.param("sessionID"), req);
  });
  router.add("POST", "/question/{requestID}/reply",
             [answer](Request& req) { return answer("question.reply", req.param("requestID"), "", req); });
  router.add("POST", "/question/{requestID}/reject",
             [answer](Request& req) { return answer("question.reject", req.param("requestID"), "", req); });
}

}  // namespace agentry::http
