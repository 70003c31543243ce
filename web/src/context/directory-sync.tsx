import { createMemo } from "solid-js"
import { createDirectorySyncStore, type DirectorySync } from "./directory-sync-store"
import { useGlobalSync } from "./global-sync"
import { useSDK } from "./sdk"
import { createSimpleContext } from "../ui/simple-context"

/** The directory's synced data for the route's project; rebuilt when the directory changes. */
const context = createSimpleContext({
  name: "Sync",
  gate: false,
  init: () => {
    const sdk = useSDK()
    const globalSync = useGlobalSync()
    const current = createMemo(() =>
      createDirectorySyncStore({ directory: sdk.directory(), client: sdk.client(), sync: globalSync }),
    )
    return { current }
  },
})

export const SyncProvider = context.provider

export function useSync(): DirectorySync {
  const { current } = context.use()
  // Members always reach the store of the current directory.
  return new Proxy({} as DirectorySync, { get: (_target, key) => current()[key as keyof DirectorySync] })
}
