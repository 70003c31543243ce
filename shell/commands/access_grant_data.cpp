// The resolved grant `main_capability`: every command the main window's pages may call.

#include "access_grant_data.h"

namespace zentil::commands {

const std::vector<GrantGroup>& main_capability_groups() {
  static const std::vector<GrantGroup> groups = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
               "framework_version"}, ScopeKind::None},
      {"decorum", {"show_snap_overlay"}, ScopeKind::None},
      {"deep-link", {"get_current"}, ScopeKind::None},
      {"dialog", {"ask", "confirm", "message", "open", "save"}, ScopeKind::None},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, ScopeKind::None},
      {"fs", {"mkdir", "read_dir", "read_file", "read_text_file", "stat", "write_file", "write_text_file"},
       ScopeKind::FsPaths},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"},
       ScopeKind::HttpUrls},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, ScopeKind::None},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                "set_checked", "set_enabled", "set_icon", "set_text", "text"}, ScopeKind::None},
      {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                        "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                        "permission_state", "register_action_types", "register_listener",
                        "remove_active", "request_permission", "show"}, ScopeKind::None},
      {"opener", {"open_url", "reveal_item_in_dir"}, ScopeKind::OpenerUrls},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"},
       ScopeKind::None},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}, ScopeKind::None},
      {"process", {"exit", "restart"}, ScopeKind::None},
      {"resources", {"close"}, ScopeKind::None},
      {"shell", {"open"}, ScopeKind::None},
      {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load",
                 "reload", "reset", "save", "set", "values"}, ScopeKind::None},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}, ScopeKind::None},
      {"updater", {"check", "download", "download_and_install", "install"}, ScopeKind::None},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position",
                   "webview_size"}, ScopeKind::None},
      {"window", {"available_monitors", "center", "close", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                  "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "set_focus",
                  "set_size", "set_theme", "show", "start_dragging", "theme", "title", "toggle_maximize",
                  "unminimize"}, ScopeKind::None},
      {"window-state", {"filename", "restore_state", "save_window_state"}, ScopeKind::None},
  };
  return groups;
}

const AccessScope& fs_scope() {
  static const AccessScope scope{{{{"path", "**"}}}, {}};
  return scope;
}

const AccessScope& http_scope() {
  static const AccessScope scope{{{{"url", "http://*"}}, {{"url", "https://**"}}, {{"url", "http://*:*/*"}}}, {}};
  return scope;
}

const AccessScope& opener_scope() {
  static const AccessScope scope{
      {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}, {}};
  return scope;
}

}  // namespace zentil::commands
