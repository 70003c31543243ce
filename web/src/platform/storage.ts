import { isDesktop } from "../bridge/ipc"
import { store, type StoreId } from "./plugins"

// Key-value files of the store plugin behind an async Storage-like object.
// Writes are batched: the first change of a batch starts a 250 ms timer and
// the flush then writes every pending key once, unless the file already holds
// that value.

export const FLUSH_DELAY_MS = 250
export const DEFAULT_FILE = "default.dat"

export interface PlatformStorage {
  getItem(key: string): Promise<string | null>
  setItem(key: string, value: string): Promise<void>
  removeItem(key: string): Promise<void>
  clear(): Promise<void>
  key(index: number): Promise<string | null>
  getLength(): Promise<number>
  readonly length: Promise<number>
  flush(): Promise<void>
  /** Like `setItem`, with the text made only when it is read or written: a value that changes on
   *  every key is serialised once per window, not once per change. */
  setItemLater(key: string, text: () => string): void
}

/** What one file offers; every method may reject, callers absorb failures. */
export interface StoreBackend {
  get(key: string): Promise<unknown>
  set(key: string, value: string): Promise<void>
  delete(key: string): Promise<void>
  clear(): Promise<void>
  keys(): Promise<string[]>
  length(): Promise<number>
}

export function memoryBackend(): StoreBackend {
  const map = new Map<string, string>()
  return {
    get: async (key) => map.get(key) ?? null,
    set: async (key, value) => void map.set(key, value),
    delete: async (key) => void map.delete(key),
    clear: async () => map.clear(),
    keys: async () => [...map.keys()],
    length: async () => map.size,
  }
}

/** Plain browser: one namespace per file inside the page's local storage. */
export function localStorageBackend(name: string): StoreBackend {
  const prefix = `${name}:`
  const own = () => {
    const out: string[] = []
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i)
      if (k?.startsWith(prefix)) out.push(k.slice(prefix.length))
    }
    return out
  }
  return {
    get: async (key) => localStorage.getItem(prefix + key),
    set: async (key, value) => localStorage.setItem(prefix + key, value),
    delete: async (key) => localStorage.removeItem(prefix + key),
    clear: async () => own().forEach((k) => localStorage.removeItem(prefix + k)),
    keys: async () => own(),
    length: async () => own().length,
  }
}

/** A store-plugin file, opened once; when opening fails it becomes memory-only. */
export function pluginBackend(name: string): StoreBackend {
  let opened: Promise<StoreBackend> | undefined
  const open = () =>
    (opened ??= store.load(name).then(
      (rid: StoreId): StoreBackend => ({
        get: (key) => store.get(rid, key),
        set: async (key, value) => void (await store.set(rid, key, value)),
        delete: async (key) => void (await store.delete(rid, key)),
        clear: async () => void (await store.clear(rid)),
        keys: async () => (await store.keys(rid)) ?? [],
        length: async () => (await store.length(rid)) ?? 0,
      }),
      (err) => {
        console.warn(`Store "${name}" could not be opened, keeping it in memory only:`, err)
        return memoryBackend()
      },
    ))
  return {
    get: async (key) => (await open()).get(key),
    set: async (key, value) => (await open()).set(key, value),
    delete: async (key) => (await open()).delete(key),
    clear: async () => (await open()).clear(),
    keys: async () => (await open()).keys(),
    length: async () => (await open()).length(),
  }
}

export function createStorage(backend: StoreBackend, delay = FLUSH_DELAY_MS): PlatformStorage {
  const pending = new Map<string, string | null | (() => string)>()
  const textOf = (value: string | null | (() => string)) => (typeof value === "function" ? value() : value)
  // What the file holds, as far as this page has read or written it: a pending value equal to it
  // is not written again (a store set to what it held, a caret moved without a change).
  const held = new Map<string, string | null>()
  // counts the starts and ends of writes and clears: a read that overlapped one notes nothing
  let changes = 0
  let timer: ReturnType<typeof setTimeout> | undefined
  let running: Promise<void> | undefined

  const schedule = () => {
    if (timer !== undefined) return
    timer = setTimeout(() => {
      timer = undefined
      void flush()
    }, delay)
  }

  // A flush writes what arrives while it runs too, before it ends.
  const flush = (): Promise<void> => {
    if (running) return running
    if (pending.size === 0) return Promise.resolve()
    running = (async () => {
      try {
        // Yields first: a batch with nothing left to write ends without awaiting anything, and
        // would otherwise clear `running` before it is set, leaving a settled promise there for
        // good (every later flush would return it and write nothing).
        await Promise.resolve()
        while (pending.size > 0) {
          const batch = [...pending.entries()]
          pending.clear()
          for (const [key, later] of batch) {
            let value: string | null
            try {
              value = textOf(later)
            } catch (err) {
              console.warn(`"${key}" could not be serialised, not written:`, err)
              continue
            }
            if (held.has(key) && held.get(key) === value) continue
            changes++
            try {
              if (value === null) await backend.delete(key)
              else await backend.set(key, value)
              held.set(key, value)
            } catch {
              // a failed write counts as a missing value at the next read
              held.delete(key)
            }
            changes++
          }
        }
      } finally {
        running = undefined
        if (pending.size > 0) schedule()
      }
    })()
    return running
  }

  const storage: PlatformStorage = {
    async getItem(key) {
      if (pending.has(key)) return textOf(pending.get(key)!) ?? null
      const before = changes
      try {
        const value = await backend.get(key)
        const text = value === null || value === undefined ? null : value
        if (changes === before && (text === null || typeof text === "string")) held.set(key, text)
        if (text === null) return null
        return typeof text === "string" ? text : JSON.stringify(text)
      } catch {
        return null
      }
    },
    async setItem(key, value) {
      pending.set(key, value)
      schedule()
    },
    setItemLater(key, text) {
      pending.set(key, text)
      schedule()
    },
    async removeItem(key) {
      pending.set(key, null)
      schedule()
    },
    async clear() {
      pending.clear()
      held.clear()
      changes++
      try {
        await backend.clear()
      } catch {
        // nothing to clear
      }
      changes++
    },
    async key(index) {
      try {
        return (await backend.keys())[index] ?? null
      } catch {
        return null
      }
    },
    async getLength() {
      try {
        return await backend.length()
      } catch {
        return 0
      }
    },
    get length() {
      return storage.getLength()
    },
    flush: () => flush(),
  }
  return storage
}

const registry = new Map<string, PlatformStorage>()
let backendFor: (name: string) => StoreBackend = (name) =>
  isDesktop() ? pluginBackend(name) : localStorageBackend(name)

/** The one storage object of a file, created on first use. */
export function storage(name: string = DEFAULT_FILE): PlatformStorage {
  let found = registry.get(name)
  if (!found) {
    found = createStorage(backendFor(name))
    registry.set(name, found)
  }
  return found
}

export function flushAll(): Promise<void> {
  return Promise.all([...registry.values()].map((s) => s.flush().catch(() => {}))).then(() => {})
}

/** Tests: start from no open files, optionally with another backend. */
export function resetStorageForTests(factory?: (name: string) => StoreBackend) {
  registry.clear()
  backendFor = factory ?? ((name) => (isDesktop() ? pluginBackend(name) : localStorageBackend(name)))
}

const closeFlushers = new Set<() => void>()

/** Registers a flush of changes held back elsewhere (a debounce), run before the window closes. */
export function onWindowClosing(flush: () => void): () => void {
  closeFlushers.add(flush)
  return () => closeFlushers.delete(flush)
}

/**
 * Everything held back, written: the desktop window awaits this before it lets the page go, since
 * a closing window fires neither `pagehide` nor `visibilitychange` in time to finish the writes.
 */
export async function flushForClose(): Promise<void> {
  for (const flush of [...closeFlushers]) {
    try {
      flush()
    } catch {
      // one failed flush must not keep the others from being written
    }
  }
  await flushAll()
}

declare global {
  interface Window {
    /** Called by the desktop shell when the window is asked to close; it closes once this settles. */
    __ZENTIL_BEFORE_CLOSE__?: () => Promise<void>
  }
}

if (typeof window !== "undefined") {
  window.__ZENTIL_BEFORE_CLOSE__ = flushForClose
  window.addEventListener("pagehide", () => void flushAll())
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") void flushAll()
  })
}
