#pragma once

// The routes as the transport's backend, with the terminals and file watchers they own.

#include <map>
#include <memory>
#include <mutex>

#include "core/app.h"
#include "server/http_server.h"
#include "pty/pty_service.h"
#include "watch/file_watcher.h"
#include "server/router.h"

namespace agentry::http {

struct BackendOptions {
  // Follow the folders the page shows with a file watcher (AGENTRY_EXPERIMENTAL_FILEWATCHER).
  bool watch_files = false;
  std::size_t max_watched = 8;
  pty::PtyOptions terminals;
};

// The routes over one App, as the transport's backend; it also owns the terminals and the
// file watchers, which live as long as the server.
class ApiBackend : public Backend {
 public:
  explicit ApiBackend(App& app, BackendOptions options = {});
  Response handle(Request& request) override;
  EventBus* events() override;
  std::string default_directory() override;
  pty::PtyService& terminals() { return terminals_; }
  void stopping() override { terminals_.shutdown(); }

 private:
  void watch(const std::string& directory);

  App& app_;
  BackendOptions options_;
  pty::PtyService terminals_;
  std::mutex watch_mutex_;
  std::map<std::string, std::unique_ptr<watch::FileWatcher>> watchers_;
  Router router_;
};

}  // namespace agentry::http
