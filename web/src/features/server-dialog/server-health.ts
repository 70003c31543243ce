// Health of the agent servers the user knows, as the server dialog and the status popover
// show it: a check per server, the order of the rows and the polling of the whole list.
import { createAgentryClient } from "../../client"
import { normalizeServerUrl } from "../../context/server-store"

export const HEALTH_POLL_MS = 10_000
export const HEALTH_TIMEOUT_MS = 3_000

export interface ServerHealth {
  healthy: boolean
  version?: string
}

/** True only for a reply whose `healthy` is exactly true within the time-out; any failure is unhealthy. */
export async function checkHealth(url: string, fetch?: typeof globalThis.fetch): Promise<ServerHealth> {
  try {
    const signal = typeof AbortSignal.timeout === "function" ? AbortSignal.timeout(HEALTH_TIMEOUT_MS) : undefined
    const client = createAgentryClient({ baseUrl: url, fetch, signal, throwOnError: true })
    const reply = await client.global.health()
    const data = reply.data as { healthy?: unknown; version?: unknown } | undefined
    if (data?.healthy !== true) return { healthy: false }
    return typeof data.version === "string" ? { healthy: true, version: data.version } : { healthy: true }
  } catch {
    return { healthy: false }
  }
}

/** The active server first, then the stored ones without it. */
export function serverItems(active: string | undefined, list: readonly string[]): string[] {
  return active ? [active, ...list.filter((u) => u !== active)] : [...list]
}

const rank = (health: ServerHealth | undefined) => (health === undefined ? 1 : health.healthy ? 0 : 2)

/** The current server first; the rest healthy, unchecked, unhealthy, ties in list order. */
export function displayOrder(items: readonly string[], current: string | undefined, status: Record<string, ServerHealth | undefined>): string[] {
  const head = current && items.includes(current) ? current : items[0]
  const rest = items
    .filter((u) => u !== head)
    .map((url, index) => ({ url, index, rank: rank(status[url]) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map((x) => x.url)
  return head === undefined ? rest : [head, ...rest]
}

/** Whether a typed address is worth a health check yet. */
export function looksComplete(text: string): boolean {
  const url = normalizeServerUrl(text)
  if (!url) return false
  const host = url.replace(/^https?:\/\//, "").split("/")[0]
  if (!host) return false
  if (host.includes("localhost") || host.startsWith("127.0.0.1")) return true
  return host.includes(".") || host.includes(":")
}

/**
 * Checks every listed server in parallel and hands over the complete map at once; again every
 * 10 s until stopped. A round that overlaps a newer one is dropped.
 */
export function pollHealth(options: {
  urls: () => readonly string[]
  check: (url: string) => Promise<ServerHealth>
  apply: (status: Record<string, ServerHealth>) => void
}) {
  let round = 0
  let stopped = false
  const refresh = async () => {
    const mine = ++round
    const urls = [...options.urls()]
    const results = await Promise.all(urls.map((u) => options.check(u)))
    if (stopped || mine !== round) return
    options.apply(Object.fromEntries(urls.map((u, i) => [u, results[i]])))
  }
  const timer = setInterval(() => void refresh(), HEALTH_POLL_MS)
  void refresh()
  return {
    refresh,
    stop() {
      stopped = true
      clearInterval(timer)
    },
  }
}
