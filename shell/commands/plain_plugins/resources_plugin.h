#pragma once

// "plugin:resources|close {rid}": drops a handle the page no longer needs (a store or a body).

#include <memory>

#include "../command_group.h"
#include "../resource_table.h"

namespace zentil::commands {

class ResourcesPlugin : public DeclaredCommandGroup<"resources"> {
 public:
  explicit ResourcesPlugin(std::shared_ptr<ResourceTable> resources) {
    bind<"close">([resources = std::move(resources)](const PluginCall& call) -> CommandResult {
      auto rid = arg_u64(call, "rid");
      if (!rid) return std::unexpected(rid.error());
      resources->close(*rid);
      return Json(nullptr);
    });
  }
};

}  // namespace zentil::commands
