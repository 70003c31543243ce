// The client and events of the project directory given by the route.
import { createEffect, createMemo, on, onCleanup } from "solid-js"
import { createAgentryClient, type AgentryClient } from "../client"
import type { EventPayload } from "../client/events"
import { createUnionEmitter, type UnionEmitter } from "./emitter"
import { useGlobalSDK } from "./global-sdk"
import { createSimpleContext } from "../ui/simple-context"

export interface SDK {
  directory: () => string
  client: () => AgentryClient
  url: string
  /** Events of this directory, by their type. */
  event: UnionEmitter<EventPayload>
}

function createSDK(props: { directory: string }): SDK {
  const global = useGlobalSDK()
  const directory = () => props.directory
  const client = createMemo(() =>
    createAgentryClient({ baseUrl: global.url, fetch: global.fetch, throwOnError: true, directory: directory() }),
  )
  const event = createUnionEmitter<EventPayload>()
  createEffect(
    on(directory, (dir) => {
      const stop = global.event.on(dir, (payload) => event.emit(payload))
      onCleanup(stop)
    }),
  )
  return { directory, client, url: global.url, event }
}

export const { provider: SDKProvider, use: useSDK } = createSimpleContext({ name: "SDK", gate: false, init: createSDK })
