// Per-file view state of one session: scroll offsets and the selected line range, persisted in
// the session's store (the workspace's without a session), at most 500 files per store and at
// most 20 stores in memory.
import { createStore, produce } from "solid-js/store"
import { Persist, persisted } from "../../context/persist"
import type { PlatformStorage } from "../../platform/storage"

export type Side = "additions" | "deletions"

export interface LineRange {
  start: number
  end: number
  side?: Side
  endSide?: Side
}

export interface FileViewRecord {
  scrollTop?: number
  scrollLeft?: number
  selectedLines?: LineRange | null
}

export const MAX_VIEW_PATHS = 500
export const MAX_VIEW_STORES = 20

export function selectionFromLines(range: LineRange) {
  return { startLine: Math.min(range.start, range.end), endLine: Math.max(range.start, range.end), startChar: 0, endChar: 0 }
}

/** A backwards range turned forwards; its sides swap with it. */
export function normalizeSelectedLines(range: LineRange): LineRange {
  if (range.start <= range.end) return { ...range }
  const side = range.endSide ?? range.side
  const endSide = range.side !== side ? range.side : undefined
  const out: LineRange = { start: range.end, end: range.start }
  if (side) out.side = side
  if (endSide) out.endSide = endSide
  return out
}

/** The oldest paths (in key order) beyond the limit, never `keep`. */
export function pathsToPrune(paths: readonly string[], keep?: string, max = MAX_VIEW_PATHS): string[] {
  const excess = paths.length - max
  if (excess <= 0) return []
  return paths.filter((p) => p !== keep).slice(0, excess)
}

const sameRange = (a: LineRange | null | undefined, b: LineRange | null | undefined) =>
  (a ?? null) === (b ?? null) ||
  (!!a && !!b && a.start === b.start && a.end === b.end && a.side === b.side && a.endSide === b.endSide)

export interface ViewSession {
  ready: () => boolean
  scrollTop: (path: string) => number | undefined
  scrollLeft: (path: string) => number | undefined
  selectedLines: (path: string) => LineRange | null | undefined
  setScrollTop: (path: string, value: number) => void
  setScrollLeft: (path: string, value: number) => void
  setSelectedLines: (path: string, range: LineRange | null) => void
}

type StorageOf = (name?: string) => PlatformStorage

export function createViewSession(directory: string, sessionID: string | undefined, storageOf?: StorageOf): ViewSession {
  const legacy = `${directory}/file${sessionID ? "/" + sessionID : ""}.v1`
  const target = Persist.scoped(directory, sessionID, "file-view", [legacy])
  const [store, setStore, init, ready] = persisted(target, createStore<{ file: Record<string, FileViewRecord> }>({ file: {} }), storageOf)

  const prune = (keep?: string) => {
    const drop = pathsToPrune(Object.keys(store.file), keep)
    if (drop.length === 0) return
    setStore(
      produce((draft) => {
        for (const path of drop) delete draft.file[path]
      }),
    )
  }
  void Promise.resolve(init).then(() => prune())

  const write = (path: string, patch: FileViewRecord) => {
    setStore("file", path, (held) => ({ ...(held ?? {}), ...patch }))
    prune(path)
  }
  return {
    ready,
    scrollTop: (path) => store.file[path]?.scrollTop,
    scrollLeft: (path) => store.file[path]?.scrollLeft,
    selectedLines: (path) => store.file[path]?.selectedLines,
    setScrollTop(path, value) {
      if (store.file[path]?.scrollTop !== value) write(path, { scrollTop: value })
    },
    setScrollLeft(path, value) {
      if (store.file[path]?.scrollLeft !== value) write(path, { scrollLeft: value })
    },
    setSelectedLines(path, range) {
      const next = range ? normalizeSelectedLines(range) : null
      if (!sameRange(store.file[path]?.selectedLines, next)) write(path, { selectedLines: next })
    },
  }
}

/** At most `max` view sessions, the least recently used dropped first. */
export class ViewSessionCache {
  private readonly sessions = new Map<string, ViewSession>()
  constructor(
    private readonly create: (directory: string, sessionID: string | undefined) => ViewSession,
    private readonly max = MAX_VIEW_STORES,
  ) {}

  get(directory: string, sessionID: string | undefined): ViewSession {
    const key = `${directory}\n${sessionID ?? "__workspace__"}`
    let session = this.sessions.get(key)
    if (session) this.sessions.delete(key)
    else session = this.create(directory, sessionID)
    this.sessions.set(key, session)
    while (this.sessions.size > this.max) this.sessions.delete(this.sessions.keys().next().value as string)
    return session
  }

  get size() {
    return this.sessions.size
  }
}
