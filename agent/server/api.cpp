#include "server/api.h"

#include "server/routes.h"

namespace agentry::http {

ApiBackend::ApiBackend(App& app) : app_(app), router_(build_routes(app)) {}

Response ApiBackend::handle(Request& request) {
  Response res = router_.dispatch(request);
  // The gateway endpoints answer failures with plain text, shown as it is by the shell.
  if (request.path.rfind("/im/", 0) == 0 && res.status >= 400 &&
      res.content_type == "application/json") {
    auto parsed = parse_json(res.body);
    if (parsed && parsed->contains("data")) return text_reply(res.status, (*parsed)["data"].value("message", res.body));
  }
  return res;
}

EventBus* ApiBackend::events() { return &app_.bus(); }

std::string ApiBackend::default_directory() { return app_.options().cwd.string(); }

}  // namespace agentry::http
