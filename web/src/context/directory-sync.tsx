import { createContext, createMemo, useContext, type JSX } from "solid-js"
import { createDirectorySyncStore, type DirectorySync } from "./directory-sync-store"
import { useGlobalSync } from "./global-sync"
import { useSDK } from "./sdk"

const SyncContext = createContext<() => DirectorySync>()

/** The directory's synced data for the route's project; rebuilt when the directory changes. */
export function SyncProvider(props: { children?: JSX.Element }) {
  const sdk = useSDK()
  const globalSync = useGlobalSync()
  const sync = createMemo(() =>
    createDirectorySyncStore({ directory: sdk.directory(), client: sdk.client(), sync: globalSync }),
  )
  return <SyncContext.Provider value={sync}>{props.children}</SyncContext.Provider>
}

export function useSync(): DirectorySync {
  const value = useContext(SyncContext)
  if (!value) throw new Error("useSync must be used within SyncProvider")
  // Members always reach the store of the current directory.
  return new Proxy({} as DirectorySync, { get: (_target, key) => value()[key as keyof DirectorySync] })
}
