// Generated from the plugin command list (shell/framework/plugin_command_list.h) by
// zentil_gen_plugin_bindings. Do not edit by hand; refresh it with the build target
// web_refresh_generated.

export type DialogFilter = { name: string; extensions: string[] }
export type OpenDialogOptions = { title?: string; defaultPath?: string; directory?: boolean; multiple?: boolean; filters?: DialogFilter[] }
export type SaveDialogOptions = { title?: string; defaultPath?: string; filters?: DialogFilter[] }
export type DirEntry = { name: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean }
export type FileInfo = { isFile: boolean; isDirectory: boolean; isSymlink: boolean; size: number; mtime: number | null; atime: number | null; birthtime: number | null; readonly: boolean; mode: number }
export type WriteOptions = { append?: boolean; create?: boolean; createNew?: boolean; mode?: number }
export type FetchClientConfig = { method: string; url: string; headers: [string, string][]; data: string | null; connectTimeout?: number; maxRedirections?: number }
export type FetchResponseHead = { status: number; statusText: string; url: string; headers: [string, string][]; rid: number }
export type FetchBodyChunk = { data: string; done: boolean }
export type NotificationOptions = { title: string; body?: string; icon?: string; extra?: Record<string, unknown> }
export type OsType = "linux" | "windows" | "macos" | "ios" | "android"
export type BaseDirectory = "home" | "config" | "data" | "localData" | "cache" | "document" | "download" | "desktop" | "picture" | "video" | "audio" | "public" | "template" | "font" | "resource" | "executable" | "runtime" | "temp" | "appConfig" | "appData" | "appLocalData" | "appCache" | "appLog"
export type StoreOptions = { defaults?: Record<string, unknown>; autoSave?: boolean | number }
export type UpdateMetadata = { rid: number; version: string; currentVersion: string; body?: string | null; date?: string | null; rawJson?: unknown }
export type WindowArguments = { label: string }
export type StoreKey = { rid: number; key: string }
export type ResourceId = { rid: number }
export type MessageKind = "info" | "warning" | "error"
export type MessageArguments = { message: string; title?: string; kind?: MessageKind; okButtonLabel?: string }
export type AskArguments = { message: string; title?: string; kind?: MessageKind; yesButtonLabel?: string; noButtonLabel?: string }
export type ConfirmArguments = { message: string; title?: string; kind?: MessageKind; okButtonLabel?: string; cancelButtonLabel?: string }

/** The plugin commands the page calls: their arguments (undefined: none) and results. */
export interface PluginCommands {
  "plugin:app|identifier": { args: undefined; result: string }
  "plugin:app|name": { args: undefined; result: string }
  "plugin:app|version": { args: undefined; result: string }
  "plugin:deep-link|get_current": { args: undefined; result: string[] | null }
  "plugin:dialog|ask": { args: AskArguments; result: boolean }
  "plugin:dialog|confirm": { args: ConfirmArguments; result: boolean }
  "plugin:dialog|message": { args: MessageArguments; result: string }
  "plugin:dialog|open": { args: { options?: OpenDialogOptions }; result: string | string[] | null }
  "plugin:dialog|save": { args: { options?: SaveDialogOptions }; result: string | null }
  "plugin:fs|mkdir": { args: { path: string; options?: { recursive?: boolean; mode?: number } }; result: null }
  "plugin:fs|read_dir": { args: { path: string }; result: DirEntry[] }
  "plugin:fs|read_file": { args: { path: string }; result: string }
  "plugin:fs|read_text_file": { args: { path: string }; result: string }
  "plugin:fs|stat": { args: { path: string }; result: FileInfo }
  "plugin:fs|write_file": { args: { path: string; data: string; options?: WriteOptions }; result: null }
  "plugin:fs|write_text_file": { args: { path: string; data: string; options?: WriteOptions }; result: null }
  "plugin:http|fetch": { args: { clientConfig: FetchClientConfig }; result: number }
  "plugin:http|fetch_cancel": { args: ResourceId; result: null }
  "plugin:http|fetch_cancel_body": { args: ResourceId; result: null }
  "plugin:http|fetch_read_body": { args: ResourceId; result: FetchBodyChunk }
  "plugin:http|fetch_send": { args: ResourceId; result: FetchResponseHead }
  "plugin:notification|is_permission_granted": { args: undefined; result: boolean }
  "plugin:notification|notify": { args: { options: NotificationOptions }; result: null }
  "plugin:notification|request_permission": { args: undefined; result: "granted" | "denied" | "default" }
  "plugin:opener|open_url": { args: { url: string }; result: null }
  "plugin:opener|reveal_item_in_dir": { args: { paths: string[] }; result: null }
  "plugin:os|arch": { args: undefined; result: string }
  "plugin:os|exe_extension": { args: undefined; result: string }
  "plugin:os|family": { args: undefined; result: string }
  "plugin:os|locale": { args: undefined; result: string | null }
  "plugin:os|os_type": { args: undefined; result: OsType }
  "plugin:os|platform": { args: undefined; result: string }
  "plugin:os|version": { args: undefined; result: string }
  "plugin:path|basename": { args: { path: string; ext?: string }; result: string }
  "plugin:path|dirname": { args: { path: string }; result: string }
  "plugin:path|extname": { args: { path: string }; result: string }
  "plugin:path|is_absolute": { args: { path: string }; result: boolean }
  "plugin:path|join": { args: { paths: string[] }; result: string }
  "plugin:path|normalize": { args: { path: string }; result: string }
  "plugin:path|resolve": { args: { paths: string[] }; result: string }
  "plugin:path|resolve_directory": { args: { directory: BaseDirectory; path?: string }; result: string }
  "plugin:process|exit": { args: { code: number }; result: null }
  "plugin:process|restart": { args: undefined; result: null }
  "plugin:resources|close": { args: ResourceId; result: null }
  "plugin:shell|open": { args: { path: string }; result: null }
  "plugin:store|clear": { args: ResourceId; result: null }
  "plugin:store|delete": { args: StoreKey; result: boolean }
  "plugin:store|entries": { args: ResourceId; result: [string, unknown][] }
  "plugin:store|get": { args: StoreKey; result: [unknown, boolean] }
  "plugin:store|get_store": { args: { path: string }; result: number | null }
  "plugin:store|has": { args: StoreKey; result: boolean }
  "plugin:store|keys": { args: ResourceId; result: string[] }
  "plugin:store|length": { args: ResourceId; result: number }
  "plugin:store|load": { args: { path: string; options?: StoreOptions }; result: number }
  "plugin:store|reload": { args: ResourceId; result: null }
  "plugin:store|reset": { args: ResourceId; result: null }
  "plugin:store|save": { args: ResourceId; result: null }
  "plugin:store|set": { args: { rid: number; key: string; value: unknown }; result: null }
  "plugin:store|values": { args: ResourceId; result: unknown[] }
  "plugin:updater|check": { args: undefined; result: UpdateMetadata | null }
  "plugin:updater|download": { args: { rid: number; onEvent?: string }; result: null }
  "plugin:updater|install": { args: ResourceId; result: null }
  "plugin:webview|set_webview_zoom": { args: { label?: string; value: number }; result: null }
  "plugin:window|close": { args: WindowArguments; result: null }
  "plugin:window|is_focused": { args: WindowArguments; result: boolean }
  "plugin:window|is_maximized": { args: WindowArguments; result: boolean }
  "plugin:window|is_minimized": { args: WindowArguments; result: boolean }
  "plugin:window|maximize": { args: WindowArguments; result: null }
  "plugin:window|minimize": { args: WindowArguments; result: null }
  "plugin:window|set_focus": { args: WindowArguments; result: null }
  "plugin:window|show": { args: WindowArguments; result: null }
  "plugin:window|start_dragging": { args: WindowArguments; result: null }
  "plugin:window|toggle_maximize": { args: WindowArguments; result: null }
  "plugin:window|unminimize": { args: WindowArguments; result: null }
}

export type PluginCommand = keyof PluginCommands
