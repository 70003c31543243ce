/*
 * Serves sessions, their messages, and pending permissions and questions over HTTP. Plain reads
 * and edits go straight to the session store. Requests that need the model pass through on_loop,
 * which loads the session, checks the body and then calls the app's SessionActions. Both
 * app.session_actions and app.pending_requests may be null; handlers look at them on each request,
 * so setting them after the routes are registered still takes effect.
 */
#include <algorithm>

#include "server/routes.h"
#include "zentil/common/text.h"

namespace agentry::http {
namespace {

// The answer when app.session_actions is null. Its callers check the session and body first, so an
// unknown session is reported as such and not as a missing loop.
Failure loop_missing() {
  return {501, "NotImplementedError", "The model loop is not available in this build yet"};
}

// `bad` tells the two empty results apart: false when no limit was given, true when it was
// unusable. "20" gives 20 and "0" gives 0; "20x" fails because only two of its three characters
// are read, and "-1" fails the sign check. Text without digits, or too large for a long, makes
// stol throw.
std::optional<size_t> parse_limit(const Request& req, bool& bad) {
  bad = false;
  const auto text = req.query_value("limit");
  if (!text) return std::nullopt;
  try {
    size_t used = 0;
    const long value = std::stol(*text, &used);
    // Thrown to land in the same catch as stol's own failures.
    if (used != text->size() || value < 0) throw std::invalid_argument("limit");
    return static_cast<size_t>(value);
  } catch (const std::exception&) {
    bad = true;
    return std::nullopt;
  }
}

// The session and the request's object body, or the error reply.
struct LoopRequest {
  json session;
  json body;
};
// The session is looked up before the body is parsed, so an unknown session wins over a malformed
// body. The error side is a finished Response that callers return unchanged.
std::expected<LoopRequest, Response> loop_request(App& app, Request& req) {
  auto session = app.sessions().get(req.param("sessionID"));
  if (!session) return std::unexpected(error_reply(session.error()));
  auto body = body_json(req);
  if (!body) return std::unexpected(error_reply(body.error()));
  if (!body->is_object()) return std::unexpected(error_reply(bad_request("The request body must be an object")));
  return LoopRequest{std::move(*session), std::move(*body)};
}

// A route of the model loop: `act(loop, session, body)` once the session and body are checked.
// A prompt's client-chosen message id must carry the message prefix.
template <typename Act>
Response on_loop(App& app, Request& req, Act act, bool prompt = false) {
  auto r = loop_request(app, req);
  if (!r) return r.error();
  if (prompt && r->body.contains("messageID")) {
    const auto& id = r->body["messageID"];
    // The type test comes first because get<std::string> throws on anything else. Other types are
    // dumped into the message, so 5 is reported as "ID 5 does not start with msg".
    if (!id.is_string() || !IdGenerator::has_prefix(id.get<std::string>(), "msg"))
      return error_reply(bad_request("ID " + (id.is_string() ? id.get<std::string>() : id.dump()) +
                                     " does not start with msg"));
    // Comes before the loop check, so the generator is told of the id even when the reply turns
    // out to be 501.
    app.ids().observe(id.get<std::string>());
  }
  if (app.session_actions == nullptr) return error_reply(loop_missing());
  // Session and body live in `r`, so the references given to `act` are good only until this
  // function returns.
  return reply(act(*app.session_actions, r->session, r->body));
}

// Sharing is refused while the configuration disables it, and is not offered otherwise.
Response share_route(App& app, Request& req, const std::string& action) {
  auto r = loop_request(app, req);
  if (!r) return r.error();
  const json& config = app.snapshot()->config;
  // A missing "share" setting counts as disabled, and so does a configuration that is not an
  // object.
  if (!config.is_object() || config.value("share", json("disabled")) == "disabled")
    return error_reply(bad_request("Sharing is disabled in the configuration (\"share\": \"disabled\")"));
  if (app.session_actions == nullptr) return error_reply(loop_missing());
  // `action` only words the message, as in "Session unshare is not available yet".
  return error_reply(Failure{501, "NotImplementedError", "Session " + action + " is not available yet"});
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
    // The list arrives as finished text and goes out through shared_body, without passing through
    // json_reply.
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
    // The store's own result is not sent; success is a plain `true`.
    return r ? json_reply(true) : error_reply(r.error());
  });
  router.add("GET", "/session/{sessionID}/children", [&app](Request& req) {
    auto session = app.sessions().get(req.param("sessionID"));
    // children() has no error result to pass on, so this lookup is what turns an unknown session
    // into an error reply.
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
    // Passes no limit, since the wanted message may lie anywhere in the session, then scans for
    // its info.id. The cost grows with the length of the session.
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
  // Registers a POST route below one session. The stored lambda copies `handler`, because `post`
  // and its arguments are gone once this function returns.
  const auto post = [&router, &app](const std::string& action, auto handler) {
    router.add("POST", "/session/{sessionID}/" + action, [&app, handler](Request& req) { return handler(app, req); });
  };
  using Loop = SessionActions;
  // The trailing `true` turns on the messageID check. "command" does the same; the other loop
  // routes leave it off.
  post("message", [](App& app, Request& req) {
    return on_loop(app, req, [](Loop& loop, const json& s, const json& body) { return loop.prompt(s, body); }, true);
  });
  post("command", [](App& app, Request& req) {
    return on_loop(app, req, [](Loop& loop, const json& s, const json& body) { return loop.command(s, body); }, true);
  });
  post("shell", [](App& app, Request& req) {
    return on_loop(app, req, [](Loop& loop, const json& s, const json& body) { return loop.shell(s, body); });
  });
  post("abort", [](App& app, Request& req) {
    // Does not use on_loop, because a null loop counts as success here and not as a 501.
    auto r = loop_request(app, req);
    if (!r) return r.error();
    // Nothing runs without the loop, so there is nothing to stop.
    return json_reply(app.session_actions == nullptr || app.session_actions->abort(r->session));
  });
  post("revert", [](App& app, Request& req) {
    return on_loop(app, req, [](Loop& loop, const json& s, const json& body) { return loop.revert(s, body); });
  });
  post("unrevert", [](App& app, Request& req) {
    // The body is not used, yet on_loop still refuses one that is not an object.
    return on_loop(app, req, [](Loop& loop, const json& s, const json&) { return loop.unrevert(s); });
  });
  post("fork", [](App& app, Request& req) {
    return on_loop(app, req, [](Loop& loop, const json& s, const json& body) { return loop.fork(s, body); });
  });
  post("summarize", [](App& app, Request& req) {
    return on_loop(app, req, [](Loop& loop, const json& s, const json& body) { return loop.summarize(s, body); });
  });
  post("share", [](App& app, Request& req) { return share_route(app, req, "share"); });
  router.add("DELETE", "/session/{sessionID}/share", [&app](Request& req) { return share_route(app, req, "unshare"); });

  router.add("GET", "/permission", [&app](Request& req) {
    // Read once into a local, so the null test and the call use the same pointer.
    auto pending = app.pending_requests;
    return json_reply(pending ? pending->permissions(req.directory) : json::array());
  });
  router.add("GET", "/question", [&app](Request& req) {
    auto pending = app.pending_requests;
    return json_reply(pending ? pending->questions(req.directory) : json::array());
  });
  // Runs `answer` on the pending requests with the request's body; nothing is pending before
  // the loop is wired in.
  auto answer = [&app](const std::string& id, Request& req, auto answer) {
    // Parsed before the pending requests are looked at, so a malformed body gets its own error
    // even when nothing is pending.
    auto body = body_json(req);
    if (!body) return error_reply(body.error());
    auto pending = app.pending_requests;
    if (!pending) return not_found_reply("No pending request " + id);
    return reply(answer(*pending, *body));
  };
  // `answer` is captured by copy, since the local ends with this function while the handler stays
  // in the router.
  router.add("POST", "/session/{sessionID}/permissions/{permissionID}", [answer](Request& req) {
    const std::string id = req.param("permissionID");
    const std::string session = req.param("sessionID");
    // Capturing by reference works because `answer` calls this lambda before the handler returns.
    return answer(id, req, [&](PendingRequests& pending, const json& body) {
      // The session id from the path goes along with the request id; the question routes have no
      // session in their path.
      return pending.reply_permission(id, body, session);
    });
  });
  router.add("POST", "/question/{requestID}/reply", [answer](Request& req) {
    const std::string id = req.param("requestID");
    return answer(id, req, [&](PendingRequests& pending, const json& body) {
      return pending.reply_question(id, body);
    });
  });
  router.add("POST", "/question/{requestID}/reject", [answer](Request& req) {
    const std::string id = req.param("requestID");
    // No field of the body is read, but `answer` still parses it and refuses a malformed one.
    return answer(id, req, [&](PendingRequests& pending, const json&) { return pending.reject_question(id); });
  });
}

}  // namespace agentry::http
