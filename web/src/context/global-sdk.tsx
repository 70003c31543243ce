// One per server URL: reads the server's event stream, coalesces it and hands
// the events on by directory; also holds the server-wide client.
import { batch, onCleanup } from "solid-js"
import { createAgentryClient, type AgentryClient } from "../client"
import type { EventPayload } from "../client/events"
import { createEmitter, type Emitter } from "./emitter"
import { createEventQueue, pumpEvents } from "./event-queue"
import { createSimpleContext } from "../ui/simple-context"

export interface GlobalSDK {
  url: string
  fetch?: typeof fetch
  client: AgentryClient
  event: Emitter<EventPayload>
  /** Settles when the SDK was disposed and the stream's last events are delivered. */
  done: Promise<void>
  dispose(): void
}

// The stream retries a failed connection this many times before the server counts as lost; the
// page then asks whether the shell restarted it elsewhere, and keeps trying here meanwhile.
export const LOST_AFTER_ATTEMPTS = 3
const RETRY_DELAY_MS = 1_000
const RESTART_DELAY_MS = 5_000

export function createGlobalSDK(options: { url: string; fetch?: typeof fetch; onLost?: () => void }): GlobalSDK {
  const abort = new AbortController()
  const client = createAgentryClient({ baseUrl: options.url, fetch: options.fetch, throwOnError: true })
  const event = createEmitter<EventPayload>()
  const queue = createEventQueue({
    deliver: (events) =>
      batch(() => {
        for (const e of events) event.emit(e.directory, e.payload)
      }),
  })

  // One stream after the other: a stream ends when the server closes it (a crash, a restart) or
  // after failed attempts in a row; one that ends on a failure, without an event since, means
  // the server is lost.
  const eventClient = createAgentryClient({ baseUrl: options.url, fetch: options.fetch, signal: abort.signal })
  async function follow() {
    while (!abort.signal.aborted) {
      let delivered = false
      const stream = eventClient.global.event({
        sseDefaultRetryDelay: RETRY_DELAY_MS,
        sseMaxRetryAttempts: LOST_AFTER_ATTEMPTS,
        onSseEvent: () => (delivered = true),
        onSseError: () => (delivered = false),
      }).stream
      await pumpEvents(stream, queue)
      if (abort.signal.aborted) return
      if (!delivered) options.onLost?.()
      await sleep(delivered ? RETRY_DELAY_MS : RESTART_DELAY_MS, abort.signal)
    }
  }
  const done = follow()
  return {
    url: options.url,
    fetch: options.fetch,
    client,
    event,
    done,
    dispose: () => abort.abort(),
  }
}

function sleep(ms: number, signal: AbortSignal) {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms)
    signal.addEventListener("abort", () => (clearTimeout(timer), resolve()), { once: true })
  })
}

export const { provider: GlobalSDKProvider, use: useGlobalSDK } = createSimpleContext({
  name: "GlobalSDK",
  gate: false,
  init: (props: { url: string; fetch?: typeof fetch; onLost?: () => void }) => {
    // The provider is rebuilt above when the server changes, so the URL is read once.
    const sdk = createGlobalSDK({ url: props.url, fetch: props.fetch, onLost: () => props.onLost?.() })
    onCleanup(() => sdk.dispose())
    return sdk
  },
})
