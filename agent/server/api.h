#pragma once

#include <memory>

#include "core/app.h"
#include "server/http_server.h"
#include "server/router.h"

namespace agentry::http {

// The routes over one App, as the transport's backend.
class ApiBackend : public Backend {
 public:
  explicit ApiBackend(App& app);
  Response handle(Request& request) override;
  EventBus* events() override;
  std::string default_directory() override;

 private:
  App& app_;
  Router router_;
};

}  // namespace agentry::http
