import { createContext, getOwner, onCleanup, onMount, Show, useContext, type JSX } from "solid-js"
import { createAgentryClient } from "../client"
import { useGlobalSDK } from "./global-sdk"
import { createGlobalSyncStore, type GlobalSyncDeps, type GlobalSyncStore } from "./global-sync-store"

export type { Toast, Translate } from "./global-sync-store"

export function createGlobalSync(deps: GlobalSyncDeps): GlobalSyncStore {
  if (!getOwner()) throw new Error("GlobalSync must be created within owner")
  const store = createGlobalSyncStore(deps)
  onMount(() => void store.bootstrap())
  onCleanup(() => store.dispose())
  return store
}

const GlobalSyncContext = createContext<GlobalSyncStore>()

export function GlobalSyncProvider(
  props: Pick<GlobalSyncDeps, "persist" | "toast" | "t" | "log"> & { children?: JSX.Element },
) {
  const sdk = useGlobalSDK()
  const store = createGlobalSync({
    url: sdk.url,
    client: sdk.client,
    clientFor: (directory) => createAgentryClient({ baseUrl: sdk.url, fetch: sdk.fetch, throwOnError: true, directory }),
    events: sdk.event,
    persist: props.persist,
    toast: props.toast,
    t: props.t,
    log: props.log,
  })
  return (
    <Show when={store.data.ready}>
      <GlobalSyncContext.Provider value={store}>{props.children}</GlobalSyncContext.Provider>
    </Show>
  )
}

export function useGlobalSync(): GlobalSyncStore {
  const value = useContext(GlobalSyncContext)
  if (!value) throw new Error("useGlobalSync must be used within GlobalSyncProvider")
  return value
}
