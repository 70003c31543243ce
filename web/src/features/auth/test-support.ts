// Fakes for the sign-in tests: a scripted vendor behind a fetch function and in-memory storage.

import { vi } from "vitest"
import type { AuthDeps, Invoke } from "./deps"
import { createAuthDeps } from "./deps"
import { vendorUrls } from "./vendor-config"
import type { VendorFetch } from "./vendor-services"

export const VENDOR = "http://127.0.0.1:9"

export type SentRequest = { method: string; path: string; headers: Record<string, string>; body: any }
export type Route = (request: SentRequest) => unknown | Promise<unknown>

/** A vendor whose answers are given per "METHOD /path" (query left out); unknown routes fail. */
export function scriptedVendor(routes: Record<string, Route>) {
  const sent: SentRequest[] = []
  const fetch: VendorFetch = async (url, init = {}) => {
    const parsed = new URL(url)
    const headers: Record<string, string> = {}
    new Headers(init.headers).forEach((value, name) => (headers[name] = value))
    const request: SentRequest = {
      method: init.method ?? "GET",
      path: parsed.pathname + parsed.search,
      headers,
      body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
    }
    sent.push(request)
    const route = routes[`${request.method} ${parsed.pathname}`]
    if (!route) throw new TypeError("Failed to fetch")
    const reply = await route(request)
    return new Response(JSON.stringify(reply), { status: 200, headers: { "Content-Type": "application/json" } })
  }
  const paths = (prefix = "") => sent.filter((r) => r.path.startsWith(prefix)).map((r) => `${r.method} ${r.path}`)
  return { fetch, sent, paths }
}

export function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial))
  return {
    data,
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, value),
    removeItem: (key: string) => void data.delete(key),
  }
}

export function quietLog() {
  return { log: vi.fn(), warn: vi.fn(), error: vi.fn() }
}

export function testDeps(options: {
  fetch: VendorFetch
  storage?: ReturnType<typeof memoryStorage>
  invoke?: Invoke
  now?: () => number
}): AuthDeps & { log: ReturnType<typeof quietLog> } {
  const log = quietLog()
  const deps = createAuthDeps({
    urls: vendorUrls(VENDOR),
    fetch: options.fetch,
    storage: options.storage ?? memoryStorage(),
    invoke: options.invoke ?? (async () => null),
    now: options.now ?? (() => 1_700_000_000_000),
    log,
    startDragging: () => {},
  })
  return { ...deps, log }
}

/** Fake timers for the page's intervals; promise work and I/O still run for real. */
export function useFakeIntervals() {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] })
}

/** Lets pending replies and their callbacks run without moving the fake timers. */
export async function settle(rounds = 5) {
  const immediate = (globalThis as unknown as { setImmediate: (run: () => void) => void }).setImmediate
  for (let i = 0; i < rounds; i++) await new Promise<void>((resolve) => immediate(resolve))
}
