import { getOwner, onCleanup, onMount } from "solid-js"
import { createAgentryClient } from "../client"
import { useGlobalSDK } from "./global-sdk"
import { createGlobalSyncStore, type GlobalSyncDeps, type GlobalSyncStore } from "./global-sync-store"
import { createSimpleContext } from "../ui/simple-context"

export type { Toast, Translate } from "./global-sync-store"

export function createGlobalSync(deps: GlobalSyncDeps): GlobalSyncStore {
  if (!getOwner()) throw new Error("GlobalSync must be created within owner")
  const store = createGlobalSyncStore(deps)
  onMount(() => void store.bootstrap())
  onCleanup(() => store.dispose())
  return store
}

export const { provider: GlobalSyncProvider, use: useGlobalSync } = createSimpleContext({
  name: "GlobalSync",
  gate: (store: GlobalSyncStore) => store.data.ready,
  init: (props: Pick<GlobalSyncDeps, "persist" | "toast" | "t" | "log">) => {
    const sdk = useGlobalSDK()
    return createGlobalSync({
      url: sdk.url,
      client: sdk.client,
      clientFor: (directory) => createAgentryClient({ baseUrl: sdk.url, fetch: sdk.fetch, throwOnError: true, directory }),
      events: sdk.event,
      persist: props.persist,
      toast: props.toast,
      t: props.t,
      log: props.log,
    })
  },
})
