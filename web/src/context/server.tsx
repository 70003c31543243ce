import { createEffect, on, onCleanup, Show, type JSX } from "solid-js"
import type { RecordStore } from "./record-store"
import { checkHealth, createServerStore } from "./server-store"
import { createSimpleContext } from "../ui/simple-context"

export { normalizeServerUrl, projectsKey, serverDisplayName } from "./server-store"

/** The server list; shows its children once the list has loaded and a server is active. */
function createServer(props: {
  defaultUrl?: string
  /** Changes when the default server was restarted, also at the same address. */
  defaultKey?: unknown
  store: RecordStore
  fetch?: typeof fetch
}) {
  const server = createServerStore({
    defaultUrl: props.defaultUrl,
    store: props.store,
    check: (url) => checkHealth(url, props.fetch),
  })
  createEffect(
    on(
      () => [props.defaultUrl, props.defaultKey] as const,
      ([url]) => {
        if (url) server.replaceDefault(url)
      },
      { defer: true },
    ),
  )
  onCleanup(() => server.dispose())
  return server
}

export const { provider: ServerProvider, use: useServer } = createSimpleContext({ name: "Server", init: createServer })

/** Builds its children anew for each active server (and each restart of it); nothing while there is none. */
export function ServerKey(props: { children?: JSX.Element }) {
  const server = useServer()
  return (
    <Show when={server.connection()} keyed>
      {(_url) => props.children}
    </Show>
  )
}
