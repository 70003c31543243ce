#include "info_plugins.h"

#include <sys/utsname.h>

#include <fstream>

#include "zentil/common/env.h"

namespace zentil::commands {
namespace {

std::string machine() {
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  const std::string m = u.machine;
  if (m == "amd64") return "x86_64";
  if (m == "arm64") return "aarch64";
  return m;
}

std::string os_version() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string v = line.substr(11);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  utsname u{};
  return uname(&u) == 0 ? std::string(u.release) : "unknown";
}

}  // namespace

std::optional<std::string> locale_tag(std::string_view posix_locale) {
  auto end = posix_locale.find_first_of(".@");
  std::string tag(posix_locale.substr(0, end));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

CommandResult OsPlugin::run(const PluginCall& call) {
  const auto& c = call.command;
  if (c == "platform" || c == "os_type") return Json("linux");
  if (c == "family") return Json("unix");
  if (c == "arch") return Json(machine());
  if (c == "exe_extension") return Json("");
  if (c == "version") return Json(os_version());
  if (c == "locale") {
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      auto value = env::get(v);
      if (!value || value->empty()) continue;
      auto tag = locale_tag(*value);
      return tag ? Json(*tag) : Json(nullptr);
    }
    return Json(nullptr);
  }
  return std::unexpected(unknown_plugin_command_text(name(), c));
}

CommandResult AppPlugin::run(const PluginCall& call) {
  const auto& c = call.command;
  if (c == "name") return Json(app_.name);
  if (c == "version" || c == "framework_version") return Json(app_.version);
  if (c == "identifier") return Json(app_.identifier);
  // Not installed from a package format the app knows of.
  if (c == "bundle_type") return Json(nullptr);
  if (c == "register_listener" || c == "remove_listener") return Json(nullptr);
  return std::unexpected(unknown_plugin_command_text(name(), c));
}

}  // namespace zentil::commands
