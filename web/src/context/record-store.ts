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

/** The asynchronous key-value form of the page's store files (values are JSON texts). */
export interface TextStorage {
  getItem(key: string): Promise<string | null> | string | null
  setItem(key: string, value: string): Promise<void> | void
  removeItem(key: string): Promise<void> | void
}

/**
 * A record store over one store file. Older keys are read from `legacy` (the
 * default file) and moved to the current key on first read; text that is not
 * JSON reads as absent.
 */
export function textRecordStore(storage: TextStorage, legacy?: TextStorage): RecordStore {
  const parse = (text: string | null) => {
    if (text === null) return undefined
    try {
      return JSON.parse(text) as unknown
    } catch {
      return undefined
    }
  }
  return {
    async get(key, formerKey) {
      const text = await storage.getItem(key)
      if (text !== null) return parse(text)
      if (!formerKey || !legacy) return undefined
      const old = await legacy.getItem(formerKey)
      if (old === null) return undefined
      await storage.setItem(key, old)
      await legacy.removeItem(formerKey)
      return parse(old)
    },
    set(key, value) {
      void Promise.resolve(storage.setItem(key, JSON.stringify(value))).catch(() => {})
    },
    remove(key) {
      void Promise.resolve(storage.removeItem(key)).catch(() => {})
    },
  }
}

/** Persist targets over the page's store files: `storageOf` opens a file by name. */
export function storeFileTargets(options: {
  storageOf: (file: string) => TextStorage
  globalFile: string
  defaultFile: string
  workspaceFile: (directory: string) => string
}): PersistTargets {
  const legacy = options.storageOf(options.defaultFile)
  return {
    global: textRecordStore(options.storageOf(options.globalFile), legacy),
    workspace: (directory) => textRecordStore(options.storageOf(options.workspaceFile(directory)), legacy),
    legacy: textRecordStore(legacy),
  }
}
