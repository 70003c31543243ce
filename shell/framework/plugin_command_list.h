#pragma once

// The one declaration of each framework plugin command ("plugin:PLUGIN|command"): its plugin, its
// name, whether the main window's grant holds it, with which scope and what of its arguments the
// grant checks. The grant is made from `plugin_commands`, and a body is bound to its declaration
// at compile time (`bind_plugin_command<"window|show">`, or `bind<"read_file">` in a plain
// plugin's declared group): a name that is not declared does not compile. A granted command no
// body answers here says "not supported on this platform".

#include <array>
#include <cstddef>
#include <string_view>

#include "framework/fixed_name.h"

namespace zentil::framework {

// What the grant checks of a call's arguments besides its origin and window.
enum class GrantScope {
  None,
  FsPaths,     // "path" within the file scope
  HttpUrls,    // the fetched address within the http scope
  OpenerUrls,  // "url" within the opener scope
};

// What of a call's arguments the grant checks before the plugin sees it.
enum class ArgumentCheck {
  None,
  Path,           // "path" within the command's scope
  FetchUrl,       // "clientConfig.url" within the command's scope
  Url,            // "url" within the command's scope
  ShellOpenPath,  // "path" by the shell plugin's open rule
};

struct PluginCommandDeclaration {
  std::string_view plugin;
  std::string_view command;
  GrantScope scope = GrantScope::None;
  ArgumentCheck check = ArgumentCheck::None;
  bool granted = true;  // false: answered, but the page is refused it
};

// clang-format off
inline constexpr std::array plugin_commands = std::to_array<PluginCommandDeclaration>({
    {"app", "bundle_type"}, {"app", "identifier"}, {"app", "name"}, {"app", "register_listener"},
    {"app", "remove_listener"}, {"app", "version"}, {"app", "framework_version"},
    {"decorum", "show_snap_overlay"},
    {"deep-link", "get_current"},
    {"dialog", "ask"}, {"dialog", "confirm"}, {"dialog", "message"}, {"dialog", "open"}, {"dialog", "save"},
    {"event", "emit"}, {"event", "emit_to"}, {"event", "listen"}, {"event", "unlisten"},
    {"fs", "mkdir", GrantScope::FsPaths, ArgumentCheck::Path},
    {"fs", "read_dir", GrantScope::FsPaths, ArgumentCheck::Path},
    {"fs", "read_file", GrantScope::FsPaths, ArgumentCheck::Path},
    {"fs", "read_text_file", GrantScope::FsPaths, ArgumentCheck::Path},
    {"fs", "stat", GrantScope::FsPaths, ArgumentCheck::Path},
    {"fs", "write_file", GrantScope::FsPaths, ArgumentCheck::Path},
    {"fs", "write_text_file", GrantScope::FsPaths, ArgumentCheck::Path},
    // Only the call that starts a request names an address; the others name its handle.
    {"http", "fetch", GrantScope::HttpUrls, ArgumentCheck::FetchUrl},
    {"http", "fetch_cancel", GrantScope::HttpUrls}, {"http", "fetch_cancel_body", GrantScope::HttpUrls},
    {"http", "fetch_read_body", GrantScope::HttpUrls}, {"http", "fetch_send", GrantScope::HttpUrls},
    {"image", "from_bytes"}, {"image", "from_path"}, {"image", "new"}, {"image", "rgba"}, {"image", "size"},
    {"menu", "append"}, {"menu", "create_default"}, {"menu", "get"}, {"menu", "insert"}, {"menu", "is_checked"},
    {"menu", "is_enabled"}, {"menu", "items"}, {"menu", "new"}, {"menu", "popup"}, {"menu", "prepend"},
    {"menu", "remove"}, {"menu", "remove_at"}, {"menu", "set_accelerator"}, {"menu", "set_as_app_menu"},
    {"menu", "set_as_help_menu_for_nsapp"}, {"menu", "set_as_window_menu"},
    {"menu", "set_as_windows_menu_for_nsapp"}, {"menu", "set_checked"}, {"menu", "set_enabled"},
    {"menu", "set_icon"}, {"menu", "set_text"}, {"menu", "text"},
    {"notification", "batch"}, {"notification", "cancel"}, {"notification", "check_permissions"},
    {"notification", "create_channel"}, {"notification", "delete_channel"}, {"notification", "get_active"},
    {"notification", "get_pending"}, {"notification", "is_permission_granted"},
    {"notification", "list_channels"}, {"notification", "notify"}, {"notification", "permission_state"},
    {"notification", "register_action_types"}, {"notification", "register_listener"},
    {"notification", "remove_active"}, {"notification", "request_permission"}, {"notification", "show"},
    {"opener", "open_url", GrantScope::OpenerUrls, ArgumentCheck::Url},
    {"opener", "reveal_item_in_dir", GrantScope::OpenerUrls},
    {"os", "arch"}, {"os", "exe_extension"}, {"os", "family"}, {"os", "locale"}, {"os", "os_type"},
    {"os", "platform"}, {"os", "version"},
    {"path", "basename"}, {"path", "dirname"}, {"path", "extname"}, {"path", "is_absolute"}, {"path", "join"},
    {"path", "normalize"}, {"path", "resolve"}, {"path", "resolve_directory"},
    {"process", "exit"}, {"process", "restart"},
    {"resources", "close"},
    {"shell", "open", GrantScope::None, ArgumentCheck::ShellOpenPath},
    {"store", "clear"}, {"store", "delete"}, {"store", "entries"}, {"store", "get"}, {"store", "get_store"},
    {"store", "has"}, {"store", "keys"}, {"store", "length"}, {"store", "load"}, {"store", "reload"},
    {"store", "reset"}, {"store", "save"}, {"store", "set"}, {"store", "values"},
    {"tray", "get_by_id"}, {"tray", "new"}, {"tray", "remove_by_id"}, {"tray", "set_icon"},
    {"tray", "set_icon_as_template"}, {"tray", "set_menu"}, {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"}, {"tray", "set_title"}, {"tray", "set_tooltip"}, {"tray", "set_visible"},
    {"updater", "check"}, {"updater", "download"}, {"updater", "download_and_install"}, {"updater", "install"},
    {"webview", "get_all_webviews"}, {"webview", "internal_toggle_devtools"}, {"webview", "set_webview_zoom"},
    {"webview", "webview_position"}, {"webview", "webview_size"},
    {"window", "available_monitors"}, {"window", "center"}, {"window", "close"}, {"window", "current_monitor"},
    {"window", "cursor_position"}, {"window", "get_all_windows"}, {"window", "inner_position"},
    {"window", "inner_size"}, {"window", "internal_toggle_maximize"}, {"window", "is_always_on_top"},
    {"window", "is_closable"}, {"window", "is_decorated"}, {"window", "is_enabled"}, {"window", "is_focused"},
    {"window", "is_fullscreen"}, {"window", "is_maximizable"}, {"window", "is_maximized"},
    {"window", "is_minimizable"}, {"window", "is_minimized"}, {"window", "is_resizable"},
    {"window", "is_visible"}, {"window", "maximize"}, {"window", "minimize"}, {"window", "monitor_from_point"},
    {"window", "outer_position"}, {"window", "outer_size"}, {"window", "primary_monitor"},
    {"window", "scale_factor"}, {"window", "set_focus"}, {"window", "set_size"}, {"window", "set_theme"},
    {"window", "show"}, {"window", "start_dragging"}, {"window", "theme"}, {"window", "title"},
    {"window", "toggle_maximize"}, {"window", "unminimize"},
    // Answered, but outside the grant: the page is refused it.
    {"window", "unmaximize", GrantScope::None, ArgumentCheck::None, false},
    {"window-state", "filename"}, {"window-state", "restore_state"}, {"window-state", "save_window_state"},
});
// clang-format on

// The position of the declaration of PLUGIN's `command`, or plugin_commands.size() when none.
consteval std::size_t plugin_command_index(std::string_view plugin, std::string_view command) {
  for (std::size_t i = 0; i < plugin_commands.size(); ++i)
    if (plugin_commands[i].plugin == plugin && plugin_commands[i].command == command) return i;
  return plugin_commands.size();
}

// The same for "PLUGIN|command".
consteval std::size_t plugin_command_index(std::string_view full) {
  const auto bar = full.find('|');
  if (bar == std::string_view::npos) return plugin_commands.size();
  return plugin_command_index(full.substr(0, bar), full.substr(bar + 1));
}

consteval bool each_plugin_command_declared_once() {
  for (std::size_t i = 0; i < plugin_commands.size(); ++i)
    for (std::size_t j = i + 1; j < plugin_commands.size(); ++j)
      if (plugin_commands[i].plugin == plugin_commands[j].plugin &&
          plugin_commands[i].command == plugin_commands[j].command)
        return false;
  return true;
}
static_assert(each_plugin_command_declared_once(), "a plugin command is declared twice");

template <FixedName Name>
constexpr const PluginCommandDeclaration& plugin_command() {
  constexpr std::size_t index = plugin_command_index(Name.view());
  static_assert(index < plugin_commands.size(), "no plugin command has this name");
  return plugin_commands[index];
}

}  // namespace zentil::framework
