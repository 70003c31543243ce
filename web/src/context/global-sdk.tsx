// One per server URL: reads the server's event stream, coalesces it and hands
// the events on by directory; also holds the server-wide client.
import { batch, createContext, onCleanup, useContext, type JSX } from "solid-js"
import { createAgentryClient, type AgentryClient } from "../client"
import type { EventPayload } from "../client/types"
import { createEmitter, type Emitter } from "./emitter"
import { createEventQueue, pumpEvents } from "./event-queue"

export interface GlobalSDK {
  url: string
  fetch?: typeof fetch
  client: AgentryClient
  event: Emitter<EventPayload>
  /** Settles when the event stream has ended and its last events are delivered. */
  done: Promise<void>
  dispose(): void
}

export function createGlobalSDK(options: { url: string; fetch?: typeof fetch }): GlobalSDK {
  const abort = new AbortController()
  const eventClient = createAgentryClient({ baseUrl: options.url, fetch: options.fetch, signal: abort.signal })
  const client = createAgentryClient({ baseUrl: options.url, fetch: options.fetch, throwOnError: true })
  const event = createEmitter<EventPayload>()
  const queue = createEventQueue({
    deliver: (events) =>
      batch(() => {
        for (const e of events) event.emit(e.directory, e.payload)
      }),
  })
  const done = pumpEvents(eventClient.global.event().stream, queue)
  return {
    url: options.url,
    fetch: options.fetch,
    client,
    event,
    done,
    dispose: () => abort.abort(),
  }
}

const GlobalSDKContext = createContext<GlobalSDK>()

export function GlobalSDKProvider(props: { url: string; fetch?: typeof fetch; children?: JSX.Element }) {
  // The provider is rebuilt above when the server changes, so the URL is read once.
  const sdk = createGlobalSDK({ url: props.url, fetch: props.fetch })
  onCleanup(() => sdk.dispose())
  return <GlobalSDKContext.Provider value={sdk}>{props.children}</GlobalSDKContext.Provider>
}

export function useGlobalSDK(): GlobalSDK {
  const value = useContext(GlobalSDKContext)
  if (!value) throw new Error("useGlobalSDK must be used within GlobalSDKProvider")
  return value
}
