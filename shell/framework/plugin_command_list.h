#pragma once

// The one declaration of each framework plugin command ("plugin:PLUGIN|command"): its plugin, its
// name, whether the main window's grant holds it, with which scope and what of its arguments the
// grant checks. The grant is made from `plugin_commands`, and a body is bound to its declaration
// at compile time (`bind_plugin_command<"window|show">`, or `bind<"read_file">` in a plain
// plugin's declared group): a name that is not declared does not compile. A granted command no
// body answers here says "not supported on this platform".
//
// A command the page calls also carries its arguments and its result, written in the page's type
// notation with the records of `plugin_records` (and the C++ records zentil_gen_plugin_bindings
// describes, plugins/dialog_arguments.h); zentil_gen_plugin_bindings renders them into
// web/src/bridge/plugin-commands.ts, so the page's type check refuses a command or an argument that
// is not declared here.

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
  std::string_view arguments = {};  // the page's type of the arguments object; empty: none
  std::string_view result = {};     // the page's type of the result; empty: the page does not call it
};

// A declaration the page calls, with its arguments ("" for none) and result.
constexpr PluginCommandDeclaration page(PluginCommandDeclaration d, std::string_view arguments,
                                        std::string_view result) {
  d.arguments = arguments;
  d.result = result;
  return d;
}

// A record the page's types of plugin commands name.
struct PluginRecord {
  std::string_view name;
  std::string_view type;
};

// clang-format off
inline constexpr std::array plugin_records = std::to_array<PluginRecord>({
    {"DialogFilter", "{ name: string; extensions: string[] }"},
    {"OpenDialogOptions",
     "{ title?: string; defaultPath?: string; directory?: boolean; multiple?: boolean; filters?: DialogFilter[] }"},
    {"SaveDialogOptions", "{ title?: string; defaultPath?: string; filters?: DialogFilter[] }"},
    {"DirEntry", "{ name: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean }"},
    {"FileInfo",
     "{ isFile: boolean; isDirectory: boolean; isSymlink: boolean; size: number; mtime: number | null; "
     "atime: number | null; birthtime: number | null; readonly: boolean; mode: number }"},
    {"WriteOptions", "{ append?: boolean; create?: boolean; createNew?: boolean; mode?: number }"},
    // Headers as name/value pairs, the body as base64.
    {"FetchClientConfig",
     "{ method: string; url: string; headers: [string, string][]; data: string | null; connectTimeout?: number; "
     "maxRedirections?: number }"},
    {"FetchResponseHead",
     "{ status: number; statusText: string; url: string; headers: [string, string][]; rid: number }"},
    // What has arrived since the last read, as base64; done once the body has ended.
    {"FetchBodyChunk", "{ data: string; done: boolean }"},
    {"NotificationOptions", "{ title: string; body?: string; icon?: string; extra?: Record<string, unknown> }"},
    {"OsType", "\"linux\" | \"windows\" | \"macos\" | \"ios\" | \"android\""},
    {"BaseDirectory",
     "\"home\" | \"config\" | \"data\" | \"localData\" | \"cache\" | \"document\" | \"download\" | \"desktop\" | "
     "\"picture\" | \"video\" | \"audio\" | \"public\" | \"template\" | \"font\" | \"resource\" | \"executable\" | "
     "\"runtime\" | \"temp\" | \"appConfig\" | \"appData\" | \"appLocalData\" | \"appCache\" | \"appLog\""},
    // autoSave: true batches saves (the default), false saves only on `save`, a number is the delay in ms.
    {"StoreOptions", "{ defaults?: Record<string, unknown>; autoSave?: boolean | number }"},
    {"UpdateMetadata",
     "{ rid: number; version: string; currentVersion: string; body?: string | null; date?: string | null; "
     "rawJson?: unknown }"},
    {"WindowArguments", "{ label: string }"},
    {"StoreKey", "{ rid: number; key: string }"},
    {"ResourceId", "{ rid: number }"},
});
// clang-format on

// clang-format off
inline constexpr std::array plugin_commands = std::to_array<PluginCommandDeclaration>({
    {"app", "bundle_type"}, page({"app", "identifier"}, "", "string"), page({"app", "name"}, "", "string"),
    {"app", "register_listener"}, {"app", "remove_listener"}, page({"app", "version"}, "", "string"),
    {"app", "framework_version"},
    {"decorum", "show_snap_overlay"},
    page({"deep-link", "get_current"}, "", "string[] | null"),
    // The message boxes' arguments are records of their own (plugins/dialog_arguments.h).
    page({"dialog", "ask"}, "AskArguments", "boolean"), page({"dialog", "confirm"}, "ConfirmArguments", "boolean"),
    // The label of the button that closed the box.
    page({"dialog", "message"}, "MessageArguments", "string"),
    // The chosen path, the chosen paths (with `multiple`), or null when cancelled.
    page({"dialog", "open"}, "{ options?: OpenDialogOptions }", "string | string[] | null"),
    page({"dialog", "save"}, "{ options?: SaveDialogOptions }", "string | null"),
    {"event", "emit"}, {"event", "emit_to"}, {"event", "listen"}, {"event", "unlisten"},
    page({"fs", "mkdir", GrantScope::FsPaths, ArgumentCheck::Path},
         "{ path: string; options?: { recursive?: boolean; mode?: number } }", "null"),
    page({"fs", "read_dir", GrantScope::FsPaths, ArgumentCheck::Path}, "{ path: string }", "DirEntry[]"),
    // The contents as base64.
    page({"fs", "read_file", GrantScope::FsPaths, ArgumentCheck::Path}, "{ path: string }", "string"),
    page({"fs", "read_text_file", GrantScope::FsPaths, ArgumentCheck::Path}, "{ path: string }", "string"),
    page({"fs", "stat", GrantScope::FsPaths, ArgumentCheck::Path}, "{ path: string }", "FileInfo"),
    page({"fs", "write_file", GrantScope::FsPaths, ArgumentCheck::Path},
         "{ path: string; data: string; options?: WriteOptions }", "null"),
    page({"fs", "write_text_file", GrantScope::FsPaths, ArgumentCheck::Path},
         "{ path: string; data: string; options?: WriteOptions }", "null"),
    // Only the call that starts a request names an address; the others name its handle.
    page({"http", "fetch", GrantScope::HttpUrls, ArgumentCheck::FetchUrl}, "{ clientConfig: FetchClientConfig }",
         "number"),
    page({"http", "fetch_cancel", GrantScope::HttpUrls}, "ResourceId", "null"),
    page({"http", "fetch_cancel_body", GrantScope::HttpUrls}, "ResourceId", "null"),
    page({"http", "fetch_read_body", GrantScope::HttpUrls}, "ResourceId", "FetchBodyChunk"),
    page({"http", "fetch_send", GrantScope::HttpUrls}, "ResourceId", "FetchResponseHead"),
    {"image", "from_bytes"}, {"image", "from_path"}, {"image", "new"}, {"image", "rgba"}, {"image", "size"},
    {"menu", "append"}, {"menu", "create_default"}, {"menu", "get"}, {"menu", "insert"}, {"menu", "is_checked"},
    {"menu", "is_enabled"}, {"menu", "items"}, {"menu", "new"}, {"menu", "popup"}, {"menu", "prepend"},
    {"menu", "remove"}, {"menu", "remove_at"}, {"menu", "set_accelerator"}, {"menu", "set_as_app_menu"},
    {"menu", "set_as_help_menu_for_nsapp"}, {"menu", "set_as_window_menu"},
    {"menu", "set_as_windows_menu_for_nsapp"}, {"menu", "set_checked"}, {"menu", "set_enabled"},
    {"menu", "set_icon"}, {"menu", "set_text"}, {"menu", "text"},
    {"notification", "batch"}, {"notification", "cancel"}, {"notification", "check_permissions"},
    {"notification", "create_channel"}, {"notification", "delete_channel"}, {"notification", "get_active"},
    {"notification", "get_pending"}, page({"notification", "is_permission_granted"}, "", "boolean"),
    {"notification", "list_channels"}, page({"notification", "notify"}, "{ options: NotificationOptions }", "null"),
    {"notification", "permission_state"}, {"notification", "register_action_types"},
    {"notification", "register_listener"}, {"notification", "remove_active"},
    page({"notification", "request_permission"}, "", "\"granted\" | \"denied\" | \"default\""),
    {"notification", "show"},
    page({"opener", "open_url", GrantScope::OpenerUrls, ArgumentCheck::Url}, "{ url: string }", "null"),
    page({"opener", "reveal_item_in_dir", GrantScope::OpenerUrls}, "{ paths: string[] }", "null"),
    page({"os", "arch"}, "", "string"), page({"os", "exe_extension"}, "", "string"),
    page({"os", "family"}, "", "string"), page({"os", "locale"}, "", "string | null"),
    page({"os", "os_type"}, "", "OsType"), page({"os", "platform"}, "", "string"),
    page({"os", "version"}, "", "string"),
    page({"path", "basename"}, "{ path: string; ext?: string }", "string"),
    page({"path", "dirname"}, "{ path: string }", "string"), page({"path", "extname"}, "{ path: string }", "string"),
    page({"path", "is_absolute"}, "{ path: string }", "boolean"),
    page({"path", "join"}, "{ paths: string[] }", "string"),
    page({"path", "normalize"}, "{ path: string }", "string"),
    page({"path", "resolve"}, "{ paths: string[] }", "string"),
    page({"path", "resolve_directory"}, "{ directory: BaseDirectory; path?: string }", "string"),
    page({"process", "exit"}, "{ code: number }", "null"), page({"process", "restart"}, "", "null"),
    page({"resources", "close"}, "ResourceId", "null"),
    page({"shell", "open", GrantScope::None, ArgumentCheck::ShellOpenPath}, "{ path: string }", "null"),
    page({"store", "clear"}, "ResourceId", "null"), page({"store", "delete"}, "StoreKey", "boolean"),
    page({"store", "entries"}, "ResourceId", "[string, unknown][]"),
    // The value and whether the key exists.
    page({"store", "get"}, "StoreKey", "[unknown, boolean]"),
    page({"store", "get_store"}, "{ path: string }", "number | null"),
    page({"store", "has"}, "StoreKey", "boolean"), page({"store", "keys"}, "ResourceId", "string[]"),
    page({"store", "length"}, "ResourceId", "number"),
    page({"store", "load"}, "{ path: string; options?: StoreOptions }", "number"),
    page({"store", "reload"}, "ResourceId", "null"), page({"store", "reset"}, "ResourceId", "null"),
    page({"store", "save"}, "ResourceId", "null"),
    page({"store", "set"}, "{ rid: number; key: string; value: unknown }", "null"),
    page({"store", "values"}, "ResourceId", "unknown[]"),
    {"tray", "get_by_id"}, {"tray", "new"}, {"tray", "remove_by_id"}, {"tray", "set_icon"},
    {"tray", "set_icon_as_template"}, {"tray", "set_menu"}, {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"}, {"tray", "set_title"}, {"tray", "set_tooltip"}, {"tray", "set_visible"},
    // Null when no newer version is offered. The download reports its progress as events on `onEvent`.
    page({"updater", "check"}, "", "UpdateMetadata | null"),
    page({"updater", "download"}, "{ rid: number; onEvent?: string }", "null"),
    {"updater", "download_and_install"}, page({"updater", "install"}, "ResourceId", "null"),
    {"webview", "get_all_webviews"}, {"webview", "internal_toggle_devtools"},
    page({"webview", "set_webview_zoom"}, "{ label?: string; value: number }", "null"),
    {"webview", "webview_position"}, {"webview", "webview_size"},
    {"window", "available_monitors"}, {"window", "center"}, page({"window", "close"}, "WindowArguments", "null"),
    {"window", "current_monitor"}, {"window", "cursor_position"}, {"window", "get_all_windows"},
    {"window", "inner_position"}, {"window", "inner_size"}, {"window", "internal_toggle_maximize"},
    {"window", "is_always_on_top"}, {"window", "is_closable"}, {"window", "is_decorated"}, {"window", "is_enabled"},
    page({"window", "is_focused"}, "WindowArguments", "boolean"), {"window", "is_fullscreen"},
    {"window", "is_maximizable"}, page({"window", "is_maximized"}, "WindowArguments", "boolean"),
    {"window", "is_minimizable"}, page({"window", "is_minimized"}, "WindowArguments", "boolean"),
    {"window", "is_resizable"}, {"window", "is_visible"}, page({"window", "maximize"}, "WindowArguments", "null"),
    page({"window", "minimize"}, "WindowArguments", "null"), {"window", "monitor_from_point"},
    {"window", "outer_position"}, {"window", "outer_size"}, {"window", "primary_monitor"},
    {"window", "scale_factor"}, page({"window", "set_focus"}, "WindowArguments", "null"), {"window", "set_size"},
    {"window", "set_theme"}, page({"window", "show"}, "WindowArguments", "null"),
    page({"window", "start_dragging"}, "WindowArguments", "null"), {"window", "theme"}, {"window", "title"},
    page({"window", "toggle_maximize"}, "WindowArguments", "null"),
    page({"window", "unminimize"}, "WindowArguments", "null"),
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

consteval bool page_arguments_come_with_a_result() {
  for (const auto& c : plugin_commands)
    if (!c.arguments.empty() && c.result.empty()) return false;
  return true;
}
static_assert(page_arguments_come_with_a_result(), "a plugin command the page calls needs its result type");

template <FixedName Name>
constexpr const PluginCommandDeclaration& plugin_command() {
  constexpr std::size_t index = plugin_command_index(Name.view());
  static_assert(index < plugin_commands.size(), "no plugin command has this name");
  return plugin_commands[index];
}

}  // namespace zentil::framework
