// The prompt being composed per directory and session (the workspace key
// "__workspace__" without a session), kept on disk; at most 20 are held open.
import { createStore, reconcile } from "solid-js/store"
import { persisted, Persist } from "../../context/persist"
import { createSessionStores } from "../../context/session-stores"
import type { PlatformStorage } from "../../platform/storage"
import { clonePrompt, emptyPrompt, isPromptEqual, type Prompt } from "./parts"
import type { ContextItem } from "./request"

export { WORKSPACE_KEY } from "../../context/session-stores"
export const OPEN_LIMIT = 20

interface PromptRecord {
  prompt: Prompt
  cursor?: number
  context: { items: ContextItem[] }
}

type StorageOf = (name?: string) => PlatformStorage

export function createPromptSession(directory: string, sessionID: string | undefined, storageOf?: StorageOf) {
  const legacy = `${directory}/prompt${sessionID ? `/${sessionID}` : ""}.v2`
  const [store, setStore, , ready] = persisted(
    Persist.scoped(directory, sessionID, "prompt", [legacy]),
    createStore<PromptRecord>({ prompt: emptyPrompt(), cursor: undefined, context: { items: [] } }),
    storageOf,
  )
  return {
    ready,
    current: () => store.prompt,
    cursor: () => store.cursor,
    dirty: () => !isPromptEqual(store.prompt, emptyPrompt()),
    set(prompt: Prompt, cursor?: number) {
      setStore("prompt", reconcile(clonePrompt(prompt)))
      if (cursor !== undefined) setStore("cursor", cursor)
    },
    reset() {
      setStore("prompt", reconcile(emptyPrompt()))
      setStore("cursor", 0)
    },
    context: {
      items: () => store.context.items,
      add(item: ContextItem) {
        if (store.context.items.some((i) => i.key === item.key)) return
        setStore("context", "items", (items) => [...items, JSON.parse(JSON.stringify(item))])
      },
      remove(key: string) {
        setStore("context", "items", (items) => items.filter((i) => i.key !== key))
      },
    },
  }
}

export type PromptSession = ReturnType<typeof createPromptSession>

/** Open prompt stores, least recently used first out; an evicted one keeps its stored data. */
export function createPromptStores(storageOf?: StorageOf, limit = OPEN_LIMIT) {
  return createSessionStores((directory, sessionID) => createPromptSession(directory, sessionID, storageOf), limit)
}

let shared: ReturnType<typeof createPromptStores> | undefined
export const promptStores = () => (shared ??= createPromptStores())
