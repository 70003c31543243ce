#pragma once

// "plugin:os|…" (platform, os_type, arch, family, locale, version, exe_extension) and
// "plugin:app|…" (name, version, identifier, bundle_type, framework_version and the listener
// commands, which have nothing to listen to on the desktop).

#include "../command_group.h"
#include "folders.h"

namespace zentil::commands {

class OsPlugin : public DeclaredCommandGroup<"os"> {
 public:
  OsPlugin();
};

class AppPlugin : public DeclaredCommandGroup<"app"> {
 public:
  explicit AppPlugin(const AppIdentity& app);
};

// "zh_CN.UTF-8" -> "zh-CN"; nothing for "C", "POSIX" or an empty value.
std::optional<std::string> locale_tag(std::string_view posix_locale);

}  // namespace zentil::commands
