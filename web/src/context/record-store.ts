// The small persistence interface the data layer depends on; the page wires
// it to its persisted stores, tests to memory.

export interface RecordStore {
  /** The stored JSON record under `key`; `formerKey` names the older key whose value is moved on first read. */
  get(key: string, formerKey?: string): unknown | Promise<unknown>
  set(key: string, value: unknown): void
  remove?(key: string): void
}

export interface PersistTargets {
  /** The application-wide file. */
  global: RecordStore
  /** The file of one project directory; keys are "workspace:{name}" and "session:{id}:{name}". */
  workspace(directory: string): RecordStore
  /** The default file, where older keys live. */
  legacy?: RecordStore
}

export function memoryStore(initial: Record<string, unknown> = {}): RecordStore & { data: Record<string, unknown> } {
  // Stored records are JSON texts in the page too; the round trip also copies store proxies.
  const copy = (value: unknown) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)))
  const data: Record<string, unknown> = copy(initial)
  return {
    data,
    get: (key) => (key in data ? copy(data[key]) : undefined),
    set: (key, value) => {
      data[key] = copy(value)
    },
    remove: (key) => {
      delete data[key]
    },
  }
}

export function memoryTargets(): PersistTargets & {
  stores: Map<string, ReturnType<typeof memoryStore>>
  globalStore: ReturnType<typeof memoryStore>
  legacyStore: ReturnType<typeof memoryStore>
} {
  const legacyStore = memoryStore()
  const stores = new Map<string, ReturnType<typeof memoryStore>>()
  const globalStore = memoryStore()
  const open = (name: string) => {
    let store = stores.get(name)
    if (!store) stores.set(name, (store = memoryStore()))
    return store
  }
  return {
    stores,
    globalStore,
    legacyStore,
    global: globalStore,
    legacy: legacyStore,
    workspace: (directory) => open(directory),
  }
}
