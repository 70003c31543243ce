// What the sign-in code needs from its surroundings. The defaults use the desktop bridge when the
// page runs inside the shell and the browser's own facilities otherwise; tests pass fakes.
// Inside the shell the vendor is reached through the native fetch: the page's origin does not
// bind it, and it keeps the gateway's session cookie between requests.

import { nativeFetch } from "../../platform/http"
import { invoke as invokeNative, type Invoke } from "../../bridge/invoke"
import { isDesktop } from "../../bridge/ipc"
import type { KeyValueStorage } from "./auth-record"
import { vendorUrls, WECHAT_ACCESS_VALUE, type VendorUrls } from "./vendor-config"
import { createVendorServices, type VendorFetch, type VendorServices } from "./vendor-services"

export type { Invoke } from "../../bridge/invoke"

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

export type AuthDepsOverrides = Partial<Omit<AuthDeps, "services">> & {
  fetch?: VendorFetch
  services?: VendorServices
}

export function createAuthDeps(overrides: AuthDepsOverrides = {}): AuthDeps {
  const urls = overrides.urls ?? vendorUrls()
  const fetch: VendorFetch =
    overrides.fetch ?? (isDesktop() ? nativeFetch : (url, init) => globalThis.fetch(url, init))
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
        if (isDesktop()) void invokeNative("plugin:window|start_dragging", { label: "main" }).catch(() => {})
      }),
  }
}
