// Per-session stores kept open in memory, least recently used first out. An evicted store is
// disposed; what it persisted stays stored and comes back when the session is opened again.
import { createRoot } from "solid-js"

export const WORKSPACE_KEY = "__workspace__"

export function createSessionStores<T>(make: (directory: string, sessionID: string | undefined) => T, limit: number) {
  const open = new Map<string, { session: T; dispose: () => void }>()
  return {
    get(directory: string, sessionID: string | undefined): T {
      const key = `${directory}\n${sessionID ?? WORKSPACE_KEY}`
      const held = open.get(key)
      if (held) {
        open.delete(key)
        open.set(key, held)
        return held.session
      }
      const entry = createRoot((dispose) => ({ session: make(directory, sessionID), dispose }))
      open.set(key, entry)
      while (open.size > limit) {
        const [oldest, value] = open.entries().next().value as [string, { dispose: () => void }]
        value.dispose()
        open.delete(oldest)
      }
      return entry.session
    },
    size: () => open.size,
  }
}
