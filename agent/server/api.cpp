#include "server/api.h"

#include "server/routes.h"

namespace agentry::http {

ApiBackend::ApiBackend(App& app) : app_(app), router_(build_routes(app)) {}

Response ApiBackend::handle(Request& request) { return router_.dispatch(request); }

EventBus* ApiBackend::events() { return &app_.bus(); }

std::string ApiBackend::default_directory() { return app_.options().cwd.string(); }

}  // namespace agentry::http
