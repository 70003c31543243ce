// What the sign-in code needs from its surroundings. The defaults use the desktop bridge when the
// page runs inside the shell and the browser's own facilities otherwise; tests pass fakes.

import type { KeyValueStorage } from "./auth_record"
import { vendorUrls, WECHAT_ACCESS_VALUE, type VendorUrls } from "./vendor_config"
import { createVendorServices, type VendorFetch, type VendorServices } from "./vendor_services"

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>

export type AuthLog = Pick<Console, "log" | "warn" | "error">

export type AuthDeps = {
  invoke: Invoke
  storage: KeyValueStorage
  now: () => number
  log: AuthLog
  urls: VendorUrls
  services: VendorServices
  /** Starts moving the window from the page's drag strip. */
  startDragging: () => void
}

type DesktopIpc = { invoke(command: string, args?: Record<string, unknown>): Promise<unknown> }

function desktopIpc(): DesktopIpc | undefined {
  return (globalThis as { __ZENTIL_IPC__?: DesktopIpc }).__ZENTIL_IPC__
}

const invokeNative: Invoke = (command, args) => {
  const ipc = desktopIpc()
  if (!ipc) return Promise.reject("桌面环境不可用")
  return ipc.invoke(command, args ?? {})
}

export type AuthDepsOverrides = Partial<Omit<AuthDeps, "services">> & {
  fetch?: VendorFetch
  services?: VendorServices
}

/**
 * The sign-in's surroundings. Inside the shell, `fetch` should be the platform's native fetch,
 * which is not bound by the page's origin and keeps the gateway's cookies.
 */
export function createAuthDeps(overrides: AuthDepsOverrides = {}): AuthDeps {
  const urls = overrides.urls ?? vendorUrls()
  const fetch: VendorFetch = overrides.fetch ?? ((url, init) => globalThis.fetch(url, init))
  return {
    invoke: overrides.invoke ?? invokeNative,
    storage: overrides.storage ?? localStorage,
    now: overrides.now ?? Date.now,
    log: overrides.log ?? console,
    urls,
    services: overrides.services ?? createVendorServices(urls, fetch, WECHAT_ACCESS_VALUE),
    startDragging:
      overrides.startDragging ??
      (() => {
        if (desktopIpc()) void invokeNative("plugin:window|start_dragging").catch(() => {})
      }),
  }
}
