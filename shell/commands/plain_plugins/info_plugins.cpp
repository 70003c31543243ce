/*
 * Answers the page's questions about the system and the app. System values that can vary are
 * looked up at each call, from uname, /etc/os-release and the environment, while the app's values
 * are copied into their handlers at construction and stay fixed.
 */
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
  // Two other names for the same processors are mapped, so the page sees one spelling for each.
  if (m == "amd64") return "x86_64";
  if (m == "arm64") return "aarch64";
  return m;
}

std::string os_version() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("VERSION_ID=")) continue;
    // 11 is the length of "VERSION_ID="; the line VERSION_ID="24.04" gives 24.04.
    std::string v = line.substr(11);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  // Without a usable VERSION_ID, the kernel release stands in.
  utsname u{};
  return uname(&u) == 0 ? std::string(u.release) : "unknown";
}

}  // namespace

std::optional<std::string> locale_tag(std::string_view posix_locale) {
  // Cuts off encoding and modifier: "de_DE@euro" gives "de-DE". With neither, the whole text is
  // kept.
  auto end = posix_locale.find_first_of(".@");
  std::string tag(posix_locale.substr(0, end));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

OsPlugin::OsPlugin() {
  const auto platform = [](const PluginCall&) -> CommandResult { return Json("linux"); };
  bind<"platform">(platform);
  bind<"os_type">(platform);
  bind<"family">([](const PluginCall&) -> CommandResult { return Json("unix"); });
  bind<"arch">([](const PluginCall&) -> CommandResult { return Json(machine()); });
  bind<"exe_extension">([](const PluginCall&) -> CommandResult { return Json(""); });
  bind<"version">([](const PluginCall&) -> CommandResult { return Json(os_version()); });
  bind<"locale">([](const PluginCall&) -> CommandResult {
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      auto value = env::get(v);
      // An empty variable counts as unset. The first non-empty one decides, so LC_ALL=C answers
      // null even if LANG names a language.
      if (!value || value->empty()) continue;
      auto tag = locale_tag(*value);
      return tag ? Json(*tag) : Json(nullptr);
    }
    return Json(nullptr);
  });
}

AppPlugin::AppPlugin(const AppIdentity& app) {
  const auto value = [](Json v) { return [v = std::move(v)](const PluginCall&) -> CommandResult { return v; }; };
  bind<"name">(value(app.name));
  bind<"version">(value(app.version));
  bind<"framework_version">(value(app.version));
  bind<"identifier">(value(app.identifier));
  // Not installed from a package format the app knows of.
  bind<"bundle_type">(value(nullptr));
  bind<"register_listener">(value(nullptr));
  bind<"remove_listener">(value(nullptr));
}

}  // namespace zentil::commands
