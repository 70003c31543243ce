import { commands } from "../bridge/commands"
import { nativeFetch } from "./http"
import { isDesktop } from "../bridge/ipc"
import { notify } from "./notify"
import { createServerFetch } from "./server-fetch"
import { writeMemoryState } from "./memory"
import { dialog, opener, osType, shell } from "./plugins"
import { updater, type CheckResult, type ProgressCallback } from "./updater"
import { storage, type PlatformStorage } from "./storage"

/** The page's version, the application's, given to the page's build by the CMake configure step. */
export const APP_VERSION = (import.meta.env.VITE_ZENTIL_VERSION as string | undefined) || "0.1.24"

export interface PickerOptions {
  title?: string
  multiple?: boolean
}

export interface Platform {
  platform: "desktop"
  os: "macos" | "windows" | "linux" | undefined
  version: string
  storage: (name?: string) => PlatformStorage
  webviewZoom?: () => number
  showPythonSetup?: () => void
  openDirectoryPickerDialog(options?: PickerOptions): Promise<string | string[] | null>
  openFilePickerDialog(options?: PickerOptions): Promise<string | string[] | null>
  saveFilePickerDialog(options?: { title?: string; defaultPath?: string }): Promise<string | null>
  openLink(url: string): void
  revealInDir(path: string): Promise<void>
  back(): void
  forward(): void
  checkUpdate?(): Promise<CheckResult>
  update?(onProgress?: ProgressCallback): Promise<void>
  restart(): Promise<void>
  notify(title: string, body?: string, href?: string): Promise<void>
  fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response>
  /**
   * For reads with large bodies (file contents): the web view's own fetch, with the same
   * credentials and restart handling, for a server on this machine. The body goes straight to the page from the network
   * instead of crossing the bridge in base64 pieces through the shell's main thread. Absent
   * outside the desktop shell, where `fetch` is the web view's own already.
   */
  readFetch?(input: RequestInfo | URL, init?: RequestInit): Promise<Response>
  getDefaultServerUrl(): Promise<string | null>
  setDefaultServerUrl(url: string | null): Promise<void>
  parseMarkdown(markdown: string): Promise<string>
  writeMemoryState(enabled: boolean): Promise<void>
}

export interface PlatformOptions {
  /** Current agent server password; empty or null sends no credentials. */
  password: () => string | null | undefined
  /** Base URL of the active agent server: credentials go to its origin only. */
  serverUrl: () => string | null | undefined
  webviewZoom?: () => number
  /** The desktop texts' translator, for the pickers' default titles. */
  t?: (key: string) => string | undefined
}

function base64Utf8(text: string): string {
  let binary = ""
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte)
  return btoa(binary)
}

function originOf(url: string | URL): string | undefined {
  try {
    return new URL(url, typeof location !== "undefined" ? location.href : undefined).origin
  } catch {
    return undefined
  }
}

function isLoopback(url: string | URL): boolean {
  try {
    return /^(127\.\d+\.\d+\.\d+|localhost|\[::1\])$/.test(new URL(url, typeof location !== "undefined" ? location.href : undefined).hostname)
  } catch {
    return false
  }
}

/**
 * Adds Basic credentials for the agent server. Only requests to the active
 * server's origin carry them, so a link to another host never sees the password.
 */
export function withServerAuth(
  input: RequestInfo | URL,
  init: RequestInit | undefined,
  password: string | null | undefined,
  serverUrl: string | null | undefined,
): [RequestInfo | URL, RequestInit | undefined] {
  if (!password || !serverUrl) return [input, init]
  const target = input instanceof Request ? input.url : input
  const serverOrigin = originOf(serverUrl)
  if (!serverOrigin || originOf(target) !== serverOrigin) return [input, init]
  const value = "Basic " + base64Utf8("agentry:" + password)
  if (input instanceof Request) {
    const headers = new Headers(input.headers)
    headers.append("Authorization", value)
    return [new Request(input, { headers }), init]
  }
  const headers = new Headers(init?.headers)
  headers.append("Authorization", value)
  return [input, { ...init, headers }]
}

export function createPlatform(options: PlatformOptions): Platform {
  const desktop = isDesktop()
  const desktopT = options.t ?? (() => undefined)
  const pick = (directory: boolean, fallbackTitle: string) => (opts?: PickerOptions) =>
    desktop
      ? dialog.open({ directory, multiple: opts?.multiple ?? false, title: opts?.title ?? desktopT(fallbackTitle) ?? "" })
      : Promise.resolve(null)

  const serverFetch = createServerFetch({
    serverUrl: options.serverUrl,
    send: (input, init) => {
      const [i, n] = withServerAuth(input, init, options.password(), options.serverUrl())
      return desktop ? nativeFetch(i, n) : globalThis.fetch(i, n)
    },
  })
  const readFetch = desktop
    ? createServerFetch({
        serverUrl: options.serverUrl,
        send: (input, init) => {
          const [i, n] = withServerAuth(input, init, options.password(), options.serverUrl())
          // a server on this machine allows the page's origin; another may not, so it keeps the bridge
          return isLoopback(i instanceof Request ? i.url : i) ? globalThis.fetch(i, n) : nativeFetch(i, n)
        },
      })
    : undefined

  return {
    platform: "desktop",
    os: osType(),
    version: APP_VERSION,
    storage,
    webviewZoom: options.webviewZoom,
    openDirectoryPickerDialog: pick(true, "desktop.dialog.chooseFolder"),
    openFilePickerDialog: pick(false, "desktop.dialog.chooseFile"),
    saveFilePickerDialog: (opts) =>
      desktop
        ? dialog.save({ title: opts?.title ?? desktopT("desktop.dialog.saveFile") ?? "", defaultPath: opts?.defaultPath })
        : Promise.resolve(null),
    openLink(url) {
      if (desktop) void shell.open(url).catch(() => {})
      else window.open(url, "_blank", "noopener,noreferrer")
    },
    async revealInDir(path) {
      await opener.revealItemInDir(path).catch(() => {})
    },
    back: () => history.back(),
    forward: () => history.forward(),
    checkUpdate: () => updater.checkUpdate(),
    update: (onProgress) => updater.update(onProgress),
    restart: () => updater.restart(),
    notify,
    fetch: serverFetch,
    readFetch,
    async getDefaultServerUrl() {
      if (!desktop) return null
      return commands.getDefaultServerUrl().then(
        (url) => url ?? null,
        () => null,
      )
    },
    setDefaultServerUrl: (url) => commands.setDefaultServerUrl(url).then(() => undefined),
    parseMarkdown: (markdown) => commands.parseMarkdownCommand(markdown),
    writeMemoryState,
  }
}
