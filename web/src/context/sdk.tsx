// The client and events of the project directory given by the route.
import { createContext, createEffect, createMemo, on, onCleanup, useContext, type JSX } from "solid-js"
import { createAgentryClient, type AgentryClient } from "../client"
import type { EventPayload } from "../client/types"
import { createEmitter, type Emitter } from "./emitter"
import { useGlobalSDK } from "./global-sdk"

export interface SDK {
  directory: () => string
  client: () => AgentryClient
  url: string
  /** Events of this directory, by their type. */
  event: Emitter<EventPayload>
}

const SDKContext = createContext<SDK>()

export function SDKProvider(props: { directory: string; children?: JSX.Element }) {
  const global = useGlobalSDK()
  const directory = () => props.directory
  const client = createMemo(() =>
    createAgentryClient({ baseUrl: global.url, fetch: global.fetch, throwOnError: true, directory: directory() }),
  )
  const event = createEmitter<EventPayload>()
  createEffect(
    on(directory, (dir) => {
      const stop = global.event.on(dir, (payload) => event.emit(payload.type, payload))
      onCleanup(stop)
    }),
  )
  const value: SDK = { directory, client, url: global.url, event }
  return <SDKContext.Provider value={value}>{props.children}</SDKContext.Provider>
}

export function useSDK(): SDK {
  const value = useContext(SDKContext)
  if (!value) throw new Error("useSDK must be used within SDKProvider")
  return value
}
