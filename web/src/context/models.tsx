// The `Models` store: which models the picker offers, the recently used ones
// and the chosen variant per model, kept in the global store file.
import { batch, createMemo, createSignal } from "solid-js"
import { createStore } from "solid-js/store"
import type { ProviderList } from "../client/types"
import type { PlatformStorage } from "../platform/storage"
import { useGlobalSync } from "./global-sync"
import {
  isVisible,
  latestSet,
  modelKeyText,
  modelList,
  pushRecent,
  sameModel,
  withVisibility,
  type ModelEntry,
  type ModelKey,
  type ModelsRecord,
} from "./models-state"
import { persisted, Records } from "./persist"

type StorageOf = (name?: string) => PlatformStorage
import { createSimpleContext } from "../ui/simple-context"

export function createModels(options: { providers: () => ProviderList; now?: () => number; storageOf?: StorageOf }) {
  const [store, setStore, , ready] = persisted(
    Records.model(),
    createStore<ModelsRecord>({ user: [], recent: [], variant: {} }),
    options.storageOf,
  )
  // Release dates are compared with the time the picker opened, not re-read per model.
  const [now] = createSignal((options.now ?? Date.now)())
  const list = createMemo<ModelEntry[]>(() => modelList(options.providers()))
  const latest = createMemo(() => latestSet(list(), now()))
  const find = (key: ModelKey | undefined) =>
    key ? list().find((m) => m.provider.id === key.providerID && m.id === key.modelID) : undefined

  return {
    ready,
    list,
    find,
    visible: (key: ModelKey) => {
      const entry = find(key)
      return entry ? isVisible(entry, store.user, latest()) : false
    },
    setVisibility: (key: ModelKey, shown: boolean) => setStore("user", withVisibility(store.user, key, shown)),
    recent: {
      list: () => store.recent,
      push: (key: ModelKey) => setStore("recent", pushRecent(store.recent, key)),
    },
    variant: {
      get: (key: ModelKey) => store.variant[modelKeyText(key)],
      set: (key: ModelKey, value: string | undefined) =>
        batch(() => {
          const text = modelKeyText(key)
          if (value === undefined) setStore("variant", text, undefined!)
          else setStore("variant", text, value)
        }),
    },
    sameModel,
  }
}

export type ModelsStore = ReturnType<typeof createModels>

export const { provider: ModelsProvider, use: useModels } = createSimpleContext({
  name: "Models",
  gate: false,
  init: () => {
    const sync = useGlobalSync()
    return createModels({ providers: () => sync.data.provider })
  },
})
