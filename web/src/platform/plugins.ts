import * as bridgeDialog from "../bridge/dialog"
import { invoke } from "../bridge/invoke"
import { mainWindow as bridgeWindow } from "../bridge/window"

// The plugin commands the platform layer uses, on the bridge's typed commands; the dialogs and
// the window are the bridge's own wrappers.

export const dialog = {
  open: (options: { directory: boolean; multiple: boolean; title: string }) => bridgeDialog.open(options),
  save: (options: { title: string; defaultPath?: string }) => bridgeDialog.save(options),
}

export const shell = {
  open: (path: string) => invoke("plugin:shell|open", { path }),
}

export const opener = {
  revealItemInDir: (path: string) => invoke("plugin:opener|reveal_item_in_dir", { paths: [path] }),
}

export const mainWindow = {
  isFocused: bridgeWindow.isFocused,
  show: bridgeWindow.show,
  unminimize: bridgeWindow.unminimize,
  setFocus: bridgeWindow.setFocus,
}

export const notification = {
  isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
}

export const webview = {
  setZoom: (value: number) => invoke("plugin:webview|set_webview_zoom", { label: "main", value }),
}

export const processPlugin = {
  restart: () => invoke("plugin:process|restart"),
}

export const path = {
  homeDir: () => invoke("plugin:path|resolve_directory", { directory: "home" }),
}

function decodeText(data: unknown): string {
  if (typeof data === "string") return data
  if (Object.prototype.toString.call(data) === "[object ArrayBuffer]") return new TextDecoder().decode(data as ArrayBuffer)
  if (Array.isArray(data)) return new TextDecoder().decode(Uint8Array.from(data as number[]))
  throw new Error("Unexpected file contents")
}

export const fs = {
  mkdir: (p: string) => invoke("plugin:fs|mkdir", { path: p, options: { recursive: true } }),
  readTextFile: async (p: string) => decodeText(await invoke("plugin:fs|read_text_file", { path: p })),
  writeTextFile: (p: string, data: string) => invoke("plugin:fs|write_text_file", { path: p, data }),
}

export type StoreId = number

export const store = {
  load: (p: string) => invoke("plugin:store|load", { path: p, options: {} }),
  // The store answers a get either with the bare value (null when missing)
  // or with a [value, exists] pair.
  get: async (rid: StoreId, key: string): Promise<unknown> => {
    const reply = await invoke("plugin:store|get", { rid, key })
    if (Array.isArray(reply) && reply.length === 2 && typeof reply[1] === "boolean") return reply[1] ? reply[0] : null
    return reply ?? null
  },
  set: (rid: StoreId, key: string, value: unknown) => invoke("plugin:store|set", { rid, key, value }),
  delete: (rid: StoreId, key: string) => invoke("plugin:store|delete", { rid, key }),
  clear: (rid: StoreId) => invoke("plugin:store|clear", { rid }),
  keys: (rid: StoreId) => invoke("plugin:store|keys", { rid }),
  length: (rid: StoreId) => invoke("plugin:store|length", { rid }),
}


declare global {
  interface Window {
    __ZENTIL_OS__?: { type?: string }
  }
}

/** The OS plugin's page value; anything but the three desktop names is unknown. */
export function osType(): "macos" | "windows" | "linux" | undefined {
  try {
    const value = window.__ZENTIL_OS__?.type
    return value === "macos" || value === "windows" || value === "linux" ? value : undefined
  } catch (err) {
    console.error("Failed to get OS type:", err)
    return undefined
  }
}
