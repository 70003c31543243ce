#include "server/api.h"

#include "server/routes.h"
#include "zentil/common/log.h"

namespace agentry::http {

ApiBackend::ApiBackend(App& app, BackendOptions options)
    : app_(app), options_(options), terminals_(app.bus(), app.ids(), app.processes(), options.terminals), router_(build_routes(app)) {
  add_pty_routes(router_, terminals_);
}

Response ApiBackend::handle(Request& request) {
  // The file tree and the VCS state are asked for by a page showing that folder.
  if (options_.watch_files && request.method == "GET" &&
      (request.path == "/file" || request.path == "/file/status" || request.path == "/vcs"))
    watch(request.directory);
  return router_.dispatch(request);
}

void ApiBackend::watch(const std::string& directory) {
  std::lock_guard lock(watch_mutex_);
  if (watchers_.contains(directory)) return;
  std::error_code ec;
  const auto path = std::filesystem::weakly_canonical(directory, ec);
  if (ec || !std::filesystem::is_directory(path, ec)) return;
  // A whole home folder or file system is not a project: it would take every watch there is.
  if (path == std::filesystem::path("/") || path == std::filesystem::weakly_canonical(app_.paths().home, ec)) return;
  if (watchers_.size() >= options_.max_watched) {
    zentil::log::info("watcher: not watching ", directory, ": ", options_.max_watched, " folders are watched already");
    return;
  }
  auto& bus = app_.bus();
  watchers_[directory] = std::make_unique<watch::FileWatcher>(
      path, [&bus, directory](EventType type, json properties) {
        bus.publish(directory, type, std::move(properties));
      });
}

EventBus* ApiBackend::events() { return &app_.bus(); }

std::string ApiBackend::default_directory() { return app_.options().cwd.string(); }

}  // namespace agentry::http
