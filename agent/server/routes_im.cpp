/*
 * Maps HTTP requests under /im/ onto calls to the app's gateways. The handlers capture the
 * gateways by reference, so that object must outlive the router. A call that yields only success
 * or failure answers `true`, one that yields a value answers that value as JSON, and both turn a
 * Failure into plain text with its own status.
 */
#include "server/routes.h"

namespace agentry::http {
namespace {

// Gateway replies: JSON on success, short plain text on failure (shown after the shell's
// own error prefix).
Response im_failure(const Failure& failure) { return text_reply(failure.status, failure.message); }

Response im_reply(const Outcome<json>& outcome) {
  return outcome ? json_reply(*outcome) : im_failure(outcome.error());
}

Response im_done(const Outcome<void>& outcome) {
  return outcome ? json_reply(true) : im_failure(outcome.error());
}

}  // namespace

void add_im_routes(Router& router, App& app) {
  auto& gateways = app.gateways();
  router.error_form("/im/", im_failure);
  router.add("GET", "/im/status", [&gateways](Request&) { return json_reply(gateways.status()); });
  router.add("GET", "/im/config", [&gateways](Request&) { return json_reply(gateways.config()); });
  router.add("PUT", "/im/config", [&gateways](Request& req) {
    auto body = body_json(req, nullptr);
    // A body that cannot be read ends the request here, before the stored configuration is
    // touched.
    if (!body) return im_failure(body.error());
    return im_done(gateways.set_config(*body));
  });
  router.add("POST", "/im/gateway/stop-all", [&gateways](Request&) {
    gateways.stop_all();
    return json_reply(true);
  });
  router.add("GET", "/im/gateway/weixin/login-status",
             [&gateways](Request&) { return json_reply(gateways.weixin_login_status()); });
  // The platform segment is handed on as it stands, so the gateways decide which names exist and a
  // new platform needs no new route.
  router.add("POST", "/im/gateway/{platform}/start",
             [&gateways](Request& req) { return im_done(gateways.start(req.param("platform"))); });
  router.add("POST", "/im/gateway/{platform}/stop",
             [&gateways](Request& req) { return im_done(gateways.stop(req.param("platform"))); });
  router.add("POST", "/im/gateway/{platform}/unbind",
             [&gateways](Request& req) { return im_done(gateways.unbind(req.param("platform"))); });
  router.add("POST", "/im/gateway/{platform}/test",
             [&gateways](Request& req) { return im_reply(gateways.test(req.param("platform"))); });
}

}  // namespace agentry::http
