// Line comments of a session's review, one store per directory and session (the workspace key
// "__workspace__" without a session), kept on disk; at most 20 are held open.
import { createSignal } from "solid-js"
import { createStore, produce } from "solid-js/store"
import { persisted, Persist } from "../../context/persist"
import { createSessionStores } from "../../context/session-stores"
import type { PlatformStorage } from "../../platform/storage"

export { WORKSPACE_KEY } from "../../context/session-stores"
export const OPEN_LIMIT = 20

export type Side = "additions" | "deletions"

export interface LineRange {
  start: number
  end: number
  side?: Side
  endSide?: Side
}

export interface LineComment {
  id: string
  time: number
  file: string
  selection: LineRange
  comment: string
}

export interface CommentRef {
  file: string
  id: string
}

type StorageOf = (name?: string) => PlatformStorage

const newID = () =>
  typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`

export function createCommentSession(directory: string, sessionID: string | undefined, storageOf?: StorageOf) {
  const legacy = `${directory}/comments${sessionID ? `/${sessionID}` : ""}.v1`
  const [store, setStore, , ready] = persisted(
    Persist.scoped(directory, sessionID, "comments", [legacy]),
    createStore<{ comments: Record<string, LineComment[]> }>({ comments: {} }),
    storageOf,
  )
  const [focus, setFocus] = createSignal<CommentRef>()
  const [active, setActive] = createSignal<CommentRef>()
  return {
    ready,
    list: (file: string): LineComment[] => store.comments[file] ?? [],
    all: (): LineComment[] =>
      Object.values(store.comments)
        .flat()
        .sort((a, b) => a.time - b.time),
    add(input: { file: string; selection: LineRange; comment: string }): LineComment {
      const record: LineComment = { id: newID(), time: Date.now(), file: input.file, selection: { ...input.selection }, comment: input.comment }
      setStore(
        produce((draft) => {
          ;(draft.comments[input.file] ??= []).push(record)
        }),
      )
      setFocus({ file: input.file, id: record.id })
      return record
    },
    remove(file: string, id: string) {
      setStore(
        produce((draft) => {
          const list = draft.comments[file]
          if (!list) return
          const next = list.filter((c) => c.id !== id)
          if (next.length) draft.comments[file] = next
          else delete draft.comments[file]
        }),
      )
      if (focus()?.id === id) setFocus(undefined)
      if (active()?.id === id) setActive(undefined)
    },
    focus,
    setFocus: (ref: CommentRef | undefined) => setFocus(ref),
    clearFocus: () => setFocus(undefined),
    active,
    setActive: (ref: CommentRef | undefined) => setActive(ref),
    clearActive: () => setActive(undefined),
  }
}

export type CommentSession = ReturnType<typeof createCommentSession>

/** Open comment stores, least recently used first out; an evicted one keeps its stored data. */
export function createCommentStores(storageOf?: StorageOf, limit = OPEN_LIMIT) {
  return createSessionStores((directory, sessionID) => createCommentSession(directory, sessionID, storageOf), limit)
}

let shared: ReturnType<typeof createCommentStores> | undefined
export const commentStores = () => (shared ??= createCommentStores())

// ---- pure rules of the review ----

type Translate = (key: string, params?: Record<string, number>) => string | undefined

/** "line 7", or "lines 27-30" with the smaller line first, in the page's language when given. */
export function rangeLabel(range: Pick<LineRange, "start" | "end">, t?: Translate): string {
  const first = Math.min(range.start, range.end)
  const last = Math.max(range.start, range.end)
  if (first === last) return t?.("ui.lineComment.range.one", { line: first }) ?? `line ${first}`
  return t?.("ui.lineComment.range.many", { start: first, end: last }) ?? `lines ${first}-${last}`
}

/** Up to the first two selected lines, from the old text on the deletion side, else the new one. */
export function commentPreview(before: string | undefined, after: string | undefined, range: LineRange): string {
  const text = (range.side === "deletions" ? before : after) ?? ""
  const lines = text.split("\n")
  const first = Math.max(1, Math.min(range.start, range.end))
  const last = Math.max(range.start, range.end)
  return lines.slice(first - 1, Math.min(last, first + 1)).join("\n")
}

export const OPEN_ALL_LIMIT = 10

/** Open files: the stored list, or, before anything was stored, all of at most 10 diffs and none of more. */
export function openFiles(files: readonly string[], stored: readonly string[] | undefined): string[] {
  if (stored) return [...stored]
  return files.length <= OPEN_ALL_LIMIT ? [...files] : []
}

export type ChangeLabel = "added" | "removed" | "counts"

export function changeLabel(diff: { before?: string; after?: string }): ChangeLabel {
  const before = diff.before ?? ""
  const after = diff.after ?? ""
  if (!before && after) return "added"
  if (before && !after) return "removed"
  return "counts"
}
