#pragma once

// "plugin:resources|close {rid}": drops a handle the page no longer needs (a store or a body).

#include <memory>

#include "../command_group.h"
#include "../resource_table.h"

namespace zentil::commands {

class ResourcesPlugin : public ImmediateCommandGroup {
 public:
  explicit ResourcesPlugin(std::shared_ptr<ResourceTable> resources) : resources_(std::move(resources)) {}
  std::string_view name() const override { return "resources"; }
  CommandResult run(const PluginCall& call) override {
    if (call.command != "close") return std::unexpected(unknown_plugin_command_text(name(), call.command));
    auto rid = arg_u64(call, "rid");
    if (!rid) return std::unexpected(rid.error());
    resources_->close(*rid);
    return Json(nullptr);
  }

 private:
  std::shared_ptr<ResourceTable> resources_;
};

}  // namespace zentil::commands
