import { invoke, type Invoke } from "../bridge/invoke"
import { listen } from "../bridge/ipc"
import { osType } from "./plugins"

// The page's side of the updater plugin: the last offered update is kept here so that `update`
// installs exactly what the user was shown.

declare global {
  interface Window {
    __ZENTIL__?: { updaterEnabled?: unknown }
  }
}

export interface CheckResult {
  updateAvailable: boolean
  version?: string
  body?: string
}

/** Chunk length and total length (0 while the total is unknown). */
export type ProgressCallback = (chunkLength: number, total: number) => void

interface PendingUpdate {
  rid: number
  version: string
  body: string
}

export interface UpdaterDeps {
  enabled: boolean
  invoke: Invoke
  listen: typeof listen
  os: () => string | undefined
  sleep: (ms: number) => Promise<void>
}

/** The switch the native side injects; absent means off. */
export const updaterEnabled = (() => {
  try {
    return typeof window !== "undefined" && window.__ZENTIL__?.updaterEnabled === true
  } catch {
    return false
  }
})()

export const UPDATER_UNAVAILABLE = "Updater not available"
/** How long `update` waits after asking for the relaunch, so callers never act on a dying page. */
export const RELAUNCH_WAIT_MS = 5000

let channelCount = 0

export function createUpdater(overrides: Partial<UpdaterDeps> = {}) {
  const deps: UpdaterDeps = {
    enabled: updaterEnabled,
    invoke,
    listen,
    os: osType,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    ...overrides,
  }
  let pending: PendingUpdate | null = null
  const killSidecar = () => deps.invoke("kill_sidecar").catch(() => {})
  const relaunch = () => deps.invoke("plugin:process|restart")

  return {
    get pending() {
      return pending
    },

    async checkUpdate(): Promise<CheckResult> {
      if (!deps.enabled) return { updateAvailable: false }
      const found = await deps.invoke("plugin:updater|check").catch(
        () => null,
      )
      if (!found || typeof found !== "object") return { updateAvailable: false }
      pending = {
        rid: found.rid,
        version: typeof found.version === "string" ? found.version : "",
        body: typeof found.body === "string" ? found.body : "",
      }
      return { updateAvailable: true, version: pending.version, body: pending.body }
    },

    async update(onProgress?: ProgressCallback): Promise<void> {
      const offered = pending
      if (!deps.enabled || !offered) throw new Error(UPDATER_UNAVAILABLE)
      const channel = `updater://download/${++channelCount}`
      let total = 0
      const unlisten = await deps.listen<{ event?: string; data?: { contentLength?: unknown; chunkLength?: unknown } }>(channel, (message) => {
        const event = message.payload
        if (event?.event === "Started" && typeof event.data?.contentLength === "number") total = event.data.contentLength
        else if (event?.event === "Progress" && typeof event.data?.chunkLength === "number") onProgress?.(event.data.chunkLength, total)
      })
      try {
        await deps.invoke("plugin:updater|download", { rid: offered.rid, onEvent: channel })
      } finally {
        unlisten()
      }
      await killSidecar()
      await deps.invoke("plugin:updater|install", { rid: offered.rid })
      if (deps.os() !== "windows") await relaunch()
      await deps.sleep(RELAUNCH_WAIT_MS)
    },

    async restart(): Promise<void> {
      await killSidecar()
      await relaunch()
    },
  }
}

export type Updater = ReturnType<typeof createUpdater>

/** The page's one updater; `checkUpdate` and `update` of the platform share its pending update. */
export const updater = createUpdater({ invoke, os: osType })
