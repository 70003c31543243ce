import { createContext, createEffect, on, onCleanup, Show, useContext, type JSX } from "solid-js"
import type { RecordStore } from "./record-store"
import { checkHealth, createServerStore, type ServerStore } from "./server-store"

export { normalizeServerUrl, projectsKey, serverDisplayName } from "./server-store"

const ServerContext = createContext<ServerStore>()

/** The server list; shows its children once the list has loaded and a server is active. */
export function ServerProvider(props: {
  defaultUrl?: string
  /** Changes when the default server was restarted, also at the same address. */
  defaultKey?: unknown
  store: RecordStore
  fetch?: typeof fetch
  children?: JSX.Element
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
  return (
    <Show when={server.ready()}>
      <ServerContext.Provider value={server}>{props.children}</ServerContext.Provider>
    </Show>
  )
}

export function useServer(): ServerStore {
  const value = useContext(ServerContext)
  if (!value) throw new Error("Server context must be used within a context provider")
  return value
}

/** Builds its children anew for each active server (and each restart of it); nothing while there is none. */
export function ServerKey(props: { children?: JSX.Element }) {
  const server = useServer()
  return (
    <Show when={server.connection()} keyed>
      {(_url) => props.children}
    </Show>
  )
}
