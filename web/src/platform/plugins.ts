import { invoke } from "../bridge/ipc"

// Thin wrappers over the framework's plugin commands that the platform layer
// uses. Argument shapes live here only, so the bridge's typed plugin helpers
// can replace them one by one.

export const dialog = {
  open: (options: { directory: boolean; multiple: boolean; title: string }) =>
    invoke<string | string[] | null>("plugin:dialog|open", { options }),
  save: (options: { title: string; defaultPath?: string }) =>
    invoke<string | null>("plugin:dialog|save", { options }),
}

export const shell = {
  open: (path: string) => invoke<void>("plugin:shell|open", { path }),
}

export const opener = {
  revealItemInDir: (path: string) => invoke<void>("plugin:opener|reveal_item_in_dir", { paths: [path] }),
}

export const mainWindow = {
  isFocused: () => invoke<boolean>("plugin:window|is_focused", { label: "main" }),
  show: () => invoke<void>("plugin:window|show", { label: "main" }),
  unminimize: () => invoke<void>("plugin:window|unminimize", { label: "main" }),
  setFocus: () => invoke<void>("plugin:window|set_focus", { label: "main" }),
}

export const notification = {
  isPermissionGranted: () => invoke<boolean | null>("plugin:notification|is_permission_granted"),
}

export const webview = {
  setZoom: (value: number) => invoke<void>("plugin:webview|set_webview_zoom", { label: "main", value }),
}

export const processPlugin = {
  restart: () => invoke<void>("plugin:process|restart"),
}

export const path = {
  homeDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "home" }),
}

function decodeText(data: unknown): string {
  if (typeof data === "string") return data
  if (Object.prototype.toString.call(data) === "[object ArrayBuffer]") return new TextDecoder().decode(data as ArrayBuffer)
  if (Array.isArray(data)) return new TextDecoder().decode(Uint8Array.from(data as number[]))
  throw new Error("Unexpected file contents")
}

export const fs = {
  mkdir: (p: string) => invoke<void>("plugin:fs|mkdir", { path: p, options: { recursive: true } }),
  readTextFile: async (p: string) => decodeText(await invoke<unknown>("plugin:fs|read_text_file", { path: p })),
  writeTextFile: (p: string, data: string) => invoke<void>("plugin:fs|write_text_file", { path: p, data }),
}

export type StoreId = number | string

export const store = {
  load: (p: string) => invoke<StoreId>("plugin:store|load", { path: p, options: {} }),
  // The store answers a get either with the bare value (null when missing)
  // or with a [value, exists] pair.
  get: async (rid: StoreId, key: string): Promise<unknown> => {
    const reply = await invoke<unknown>("plugin:store|get", { rid, key })
    if (Array.isArray(reply) && reply.length === 2 && typeof reply[1] === "boolean") return reply[1] ? reply[0] : null
    return reply ?? null
  },
  set: (rid: StoreId, key: string, value: unknown) => invoke<void>("plugin:store|set", { rid, key, value }),
  delete: (rid: StoreId, key: string) => invoke<boolean>("plugin:store|delete", { rid, key }),
  clear: (rid: StoreId) => invoke<void>("plugin:store|clear", { rid }),
  keys: (rid: StoreId) => invoke<string[]>("plugin:store|keys", { rid }),
  length: (rid: StoreId) => invoke<number>("plugin:store|length", { rid }),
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
