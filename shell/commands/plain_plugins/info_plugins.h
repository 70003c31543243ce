#pragma once

// "plugin:os|…" (platform, os_type, arch, family, locale, version, exe_extension) and
// "plugin:app|…" (name, version, identifier, bundle_type, framework_version and the listener
// commands, which have nothing to listen to on the desktop).

#include "../command_group.h"
#include "folders.h"

namespace zentil::commands {

class OsPlugin : public ImmediateCommandGroup {
 public:
  std::string_view name() const override { return "os"; }
  CommandResult run(const PluginCall& call) override;
};

class AppPlugin : public ImmediateCommandGroup {
 public:
  explicit AppPlugin(AppIdentity app) : app_(std::move(app)) {}
  std::string_view name() const override { return "app"; }
  CommandResult run(const PluginCall& call) override;

 private:
  AppIdentity app_;
};

// "zh_CN.UTF-8" -> "zh-CN"; nothing for "C", "POSIX" or an empty value.
std::optional<std::string> locale_tag(std::string_view posix_locale);

}  // namespace zentil::commands
