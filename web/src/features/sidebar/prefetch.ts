// Background loading of session messages for the sidebar: per directory a small queue with one
// request at a time, and a most-recently-used set that bounds how many sessions are prefetched.

export const PREFETCH_USED_MAX = 10
export const PREFETCH_PENDING_MAX = 6

export type Priority = "normal" | "high"

export interface PrefetchDeps<T> {
  /** Whether the session's messages are already in the directory's store. */
  loaded: (directory: string, sessionID: string) => boolean
  /** Fetches the session's messages. */
  fetch: (directory: string, sessionID: string) => Promise<T>
  /** Stores fetched messages; skipped when the route's directory or the server changed meanwhile. */
  store: (directory: string, sessionID: string, value: T) => void
}

interface Queue {
  pending: string[]
  pendingSet: Set<string>
  inflight: Set<string>
  running: number
  used: string[]
}

export function createPrefetcher<T>(deps: PrefetchDeps<T>) {
  const queues = new Map<string, Queue>()
  let generation = 0

  const queueOf = (directory: string) => {
    let q = queues.get(directory)
    if (!q) queues.set(directory, (q = { pending: [], pendingSet: new Set(), inflight: new Set(), running: 0, used: [] }))
    return q
  }

  function pump(directory: string) {
    const q = queueOf(directory)
    if (q.running >= 1) return
    const id = q.pending.shift()
    if (id === undefined) return
    q.pendingSet.delete(id)
    q.inflight.add(id)
    q.running++
    const mine = generation
    void deps
      .fetch(directory, id)
      .then((value) => {
        if (mine === generation) deps.store(directory, id, value)
      })
      .catch(() => {})
      .finally(() => {
        if (mine !== generation) return
        q.inflight.delete(id)
        q.running--
        pump(directory)
      })
  }

  return {
    /** Queues a session; answers whether it was queued. */
    prefetch(directory: string, sessionID: string, priority: Priority = "normal"): boolean {
      const q = queueOf(directory)
      if (deps.loaded(directory, sessionID) || q.pendingSet.has(sessionID) || q.inflight.has(sessionID)) return false
      const known = q.used.includes(sessionID)
      if (q.used.length >= PREFETCH_USED_MAX && !known && priority !== "high") return false
      q.used = [...q.used.filter((x) => x !== sessionID), sessionID].slice(-PREFETCH_USED_MAX)
      if (priority === "high") q.pending.unshift(sessionID)
      else q.pending.push(sessionID)
      q.pendingSet.add(sessionID)
      while (q.pending.length > PREFETCH_PENDING_MAX) q.pendingSet.delete(q.pending.pop()!)
      pump(directory)
      return true
    },
    /** The route's directory or the server changed: results of earlier requests are dropped. */
    reset() {
      generation++
      queues.clear()
    },
    generation: () => generation,
    loaded: deps.loaded,
  }
}

export type Prefetcher = ReturnType<typeof createPrefetcher<unknown>>
