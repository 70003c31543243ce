// The data layer's records in the page's store files.
import { DEFAULT_FILE, storage } from "../platform/storage"
import { GLOBAL_FILE, workspaceStorage } from "./persist"
import { storeFileTargets, type PersistTargets, type TextStorage } from "./record-store"

export function pageTargets(storageOf: (file: string) => TextStorage = storage): PersistTargets {
  return storeFileTargets({ storageOf, globalFile: GLOBAL_FILE, defaultFile: DEFAULT_FILE, workspaceFile: workspaceStorage })
}
