/*
 * Hands URLs, folders and paths to the desktop through a shared DesktopLauncher, after checking
 * each request. open_url checks the URL against the call's scope or a default one, the shell
 * command relies on shell_open_allowed, and reveal_item_in_dir accepts absolute paths that exist
 * and turns them into file URIs. XdgOpenLauncher opens a URI by starting xdg-open.
 */
#include "opener_plugins.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "atomic_file.h"
#include "zentil/common/percent_encoding.h"
#include "zentil/common/process.h"

namespace zentil::commands {
namespace {

// Used when a call brings no scope of its own. Being static, it stays valid for the references
// handed out.
const AccessScope& default_opener_scope() {
  static const AccessScope scope{
      {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}, {}};
  return scope;
}

}  // namespace

// The URI travels as one argument of its own after the program name, so spaces in it do not split
// it.
std::expected<void, std::string> XdgOpenLauncher::open_uri(const std::string& uri) {
  // xdg-open returns once the handler has been started; the handler outlives the app.
  if (auto started = process::spawn_detached("xdg-open", {"xdg-open", uri}); !started)
    return std::unexpected("Failed to run xdg-open: " + started.error());
  return {};
}

std::string file_uri(const std::string& absolute_path) {
  return "file://" + text::percent_encode(absolute_path, "/-_.~");
}

OpenerPlugin::OpenerPlugin(std::shared_ptr<DesktopLauncher> launcher) : launcher_(std::move(launcher)) {
  bind<"open_url">([this](const PluginCall& call) { return open_url(call); });
  bind<"reveal_item_in_dir">([this](const PluginCall& call) { return reveal_item_in_dir(call); });
}

CommandResult OpenerPlugin::open_url(const PluginCall& call) const {
  auto url = arg_text(call, "url");
  if (!url) return std::unexpected(url.error());
  const auto& with = arg_or_null(call.args, "with");
  // Refused instead of ignored, so the page is not led to believe its program was used.
  if (!with.is_null()) return std::unexpected(std::string("Opening with a chosen program is not allowed"));
  const AccessScope& scope = call.scope != nullptr ? *call.scope : default_opener_scope();
  if (!scope_allows_url(scope, *url)) return std::unexpected("Not allowed to open url " + *url);
  auto opened = launcher_->open_uri(*url);
  if (!opened) return std::unexpected("Failed to open url " + *url + ": " + opened.error());
  return Json(nullptr);
}

CommandResult OpenerPlugin::reveal_item_in_dir(const PluginCall& call) const {
  const auto& paths = arg_or_null(call.args, "paths");
  if (!paths.is_array() || paths.empty())
    return std::unexpected(std::string("invalid args `paths` for command `reveal_item_in_dir`: expected a non-empty sequence"));
  // Every path is checked and converted before anything is opened, so one bad path stops the whole
  // request.
  std::vector<std::string> items;
  std::vector<std::string> folders;
  for (const auto& p : paths) {
    if (!p.is_string())
      return std::unexpected(std::string("invalid args `paths` for command `reveal_item_in_dir`: expected a string"));
    const std::filesystem::path path(p.get<std::string>());
    if (!path.is_absolute()) return std::unexpected("Path must be absolute: " + path.string());
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
      return std::unexpected("Failed to reveal " + path.string() + ": " + os_error_text(errno));
    // Works on the text alone: "/home/a/../b.txt" gives the item "/home/b.txt" and the folder
    // "/home".
    const auto normal = path.lexically_normal();
    items.push_back(file_uri(normal.string()));
    // The root has no folder above it and stands for itself.
    const auto parent = normal.has_relative_path() ? normal.parent_path() : normal;
    folders.push_back(file_uri(parent.string()));
  }
  // All items go to the launcher in one call; only a false result leads to the folders below.
  if (launcher_->show_items(items)) return Json(nullptr);
  // Without a file manager interface, open the folders that hold the items (never the items).
  for (const auto& folder : folders) {
    // The first folder that fails ends the request; those before it have already been passed on.
    auto opened = launcher_->open_uri(folder);
    if (!opened) return std::unexpected("Failed to reveal " + folder + ": " + opened.error());
  }
  return Json(nullptr);
}

ShellPlugin::ShellPlugin(std::shared_ptr<DesktopLauncher> launcher) : launcher_(std::move(launcher)) {
  bind<"open">([this](const PluginCall& call) { return open(call); });
}

CommandResult ShellPlugin::open(const PluginCall& call) const {
  auto path = arg_text(call, "path");
  if (!path) return std::unexpected(path.error());
  if (!arg_or_null(call.args, "with").is_null())
    return std::unexpected(std::string("Opening with a chosen program is not allowed"));
  // The text goes to the launcher unchanged, so this check is what decides which paths and URLs
  // may be opened.
  if (!shell_open_allowed(*path)) return std::unexpected("Not allowed to open path " + *path);
  auto opened = launcher_->open_uri(*path);
  if (!opened) return std::unexpected("Failed to open " + *path + ": " + opened.error());
  return Json(nullptr);
}

}  // namespace zentil::commands
