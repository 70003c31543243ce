// Test helpers: a scripted agent server behind a fetch function.
import { createAgentryClient } from "../client"
import type { AgentEventType, EventPayload } from "../client/events"
import { createEmitter } from "./emitter"
import { createGlobalSyncStore, type GlobalSyncDeps } from "./global-sync-store"
import { memoryTargets } from "./record-store"

/** An event of a declared type carrying only the properties a case needs. */
export function streamed<T extends AgentEventType>(type: T, properties: object): EventPayload {
  return { type, properties } as EventPayload
}

export type Handler = (request: { url: URL; method: string; body: unknown; directory: string | null }) => unknown

export class HttpError {
  constructor(
    readonly status: number,
    readonly body: unknown,
  ) {}
}

export function fakeServer(routes: Record<string, Handler>) {
  const calls: string[] = []
  const fetch = (async (request: Request) => {
    const url = new URL(request.url)
    const key = `${request.method} ${url.pathname}`
    const text = await request.text()
    const header = request.headers.get("x-agentry-directory")
    const directory = url.searchParams.get("directory") ?? (header === null ? null : decodeURIComponent(header))
    calls.push(directory ? `${key} @${directory}` : key)
    const handler = routes[key]
    if (!handler) return Response.json({ name: "NotFoundError", data: { message: `no route ${key}` } }, { status: 404 })
    try {
      const aborted = new Promise<never>((_, reject) => {
        if (request.signal.aborted) reject(request.signal.reason)
        request.signal.addEventListener("abort", () => reject(request.signal.reason), { once: true })
      })
      const value = await Promise.race([
        handler({ url, method: request.method, body: text ? JSON.parse(text) : undefined, directory }),
        aborted,
      ])
      if (value instanceof Response) return value
      return Response.json(value === undefined ? true : value)
    } catch (error) {
      if (error instanceof HttpError) return Response.json(error.body, { status: error.status })
      throw error
    }
  }) as unknown as typeof globalThis.fetch
  const base = "http://agent.test"
  return {
    calls,
    fetch,
    url: base,
    client: createAgentryClient({ baseUrl: base, fetch, throwOnError: true }),
    clientFor: (directory: string) => createAgentryClient({ baseUrl: base, fetch, throwOnError: true, directory }),
  }
}

export const flushPromises = () => new Promise((resolve) => setTimeout(resolve, 0))

/** An event-stream reply whose events are pushed by the test; `end` closes it. */
export function eventStream() {
  let controller!: ReadableStreamDefaultController<Uint8Array>
  const body = new ReadableStream<Uint8Array>({
    start(c) {
      controller = c
    },
  })
  const encoder = new TextEncoder()
  return {
    response: () => new Response(body, { headers: { "Content-Type": "text/event-stream" } }),
    send(event: { directory?: string; payload: { type: string; properties: Record<string, unknown> } }) {
      controller.enqueue(encoder.encode(`data: ${JSON.stringify(event)}\n\n`))
    },
    end() {
      try {
        controller.close()
      } catch {
        // already cancelled by the reader
      }
    },
  }
}

/** A global sync store over a fake server, quiet (no toasts, no log, keys as texts) unless told otherwise. */
export function syncStoreOn(server: ReturnType<typeof fakeServer>, deps: Partial<GlobalSyncDeps> = {}) {
  return createGlobalSyncStore({
    url: server.url,
    client: server.client,
    clientFor: server.clientFor,
    events: createEmitter<EventPayload>(),
    persist: memoryTargets(),
    toast: () => {},
    t: (k) => k,
    log: () => {},
    ...deps,
  })
}
