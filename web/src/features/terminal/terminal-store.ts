// The terminals of one project directory: the persisted list, the server's /pty operations
// and the shells that end by themselves.
import { batch, createEffect, createRoot, on } from "solid-js"
import { createStore, reconcile } from "solid-js/store"
import { persisted, Persist } from "../../context/persist"

type StorageOf = Parameters<typeof persisted>[2]
import {
  closeInList,
  cycleActive,
  defaultTitle,
  exitInList,
  migrateNumbers,
  moveInList,
  nextTitleNumber,
  sanitizeList,
  type TerminalList,
  type TerminalRecord,
} from "./terminal-state"

/** The server operations the store needs (a subset of the agent client). */
export interface PtyApi {
  create(input: { title: string }): Promise<{ id?: string; title?: string } | undefined>
  update(input: { ptyID: string; title?: string; size?: { rows: number; cols: number } }): Promise<unknown>
  remove(input: { ptyID: string }): Promise<unknown>
}

export interface TerminalSession {
  ready: () => boolean
  all: () => TerminalRecord[]
  active: () => string | undefined
  new: () => Promise<void>
  update: (fields: Partial<TerminalRecord> & { id: string }) => void
  clone: (id: string) => Promise<boolean>
  open: (id: string) => void
  close: (id: string) => void
  move: (id: string, index: number) => void
  next: () => void
  previous: () => void
  /** The shell of a terminal ended on the server. */
  exited: (id: string) => void
  dispose: () => void
}

/** Legacy keys: the route's directory segment + "/terminal/" + session + ".v1", and + "/terminal.v1". */
export function terminalTarget(directory: string, segment: string, session?: string) {
  const legacy = [`${segment}/terminal.v1`]
  if (session) legacy.unshift(`${segment}/terminal/${session}.v1`)
  return Persist.workspace(directory, "terminal", legacy)
}

export function createTerminalSession(options: {
  target: ReturnType<typeof Persist.workspace>
  api: PtyApi
  storage?: StorageOf
  log?: (message: string, error: unknown) => void
}): TerminalSession {
  const log = options.log ?? ((message, error) => console.error(message, error))
  return createRoot((dispose) => {
    const [list, setList, , ready] = persisted(options.target, createStore<TerminalList>({ all: [] }), options.storage)
    const write = (next: TerminalList) =>
      batch(() => {
        setList("all", reconcile(next.all, { key: "id" }))
        setList("active", next.active)
      })
    const current = (): TerminalList => sanitizeList(list)

    // Numbers for records stored before they were kept, once the list is read.
    createEffect(
      on(ready, (isReady) => {
        if (!isReady) return
        const migrated = migrateNumbers(current().all)
        if (migrated) setList("all", migrated)
      }),
    )

    async function create() {
      const number = nextTitleNumber(current().all)
      const title = defaultTitle(number)
      try {
        const pty = await options.api.create({ title })
        if (!pty?.id) return
        const record: TerminalRecord = { id: pty.id, title: pty.title || "Terminal", titleNumber: number }
        write({ all: [...current().all, record], active: pty.id })
      } catch (error) {
        log("Failed to create terminal", error)
      }
    }

    function update(fields: Partial<TerminalRecord> & { id: string }) {
      const index = current().all.findIndex((r) => r.id === fields.id)
      if (index !== -1) setList("all", index, fields)
      const size = fields.cols !== undefined && fields.rows !== undefined ? { rows: fields.rows, cols: fields.cols } : undefined
      void options.api
        .update({ ptyID: fields.id, title: fields.title, size })
        .catch((error) => log("Failed to update terminal", error))
    }

    async function clone(id: string): Promise<boolean> {
      const old = current().all.find((r) => r.id === id)
      if (!old) return false
      try {
        const pty = await options.api.create({ title: old.title })
        if (!pty?.id) return false
        const now = current()
        const index = now.all.findIndex((r) => r.id === id)
        if (index === -1) return false
        const all = [...now.all]
        all[index] = { id: pty.id, title: pty.title || old.title, titleNumber: old.titleNumber }
        write({ all, active: now.active === id ? pty.id : now.active })
        return true
      } catch (error) {
        log("Failed to clone terminal", error)
        return false
      }
    }

    function close(id: string) {
      write(closeInList(current(), id))
      void options.api.remove({ ptyID: id }).catch((error) => log("Failed to close terminal", error))
    }

    return {
      ready,
      all: () => list.all ?? [],
      active: () => list.active,
      new: create,
      update,
      clone,
      open: (id) => {
        if (current().all.some((r) => r.id === id)) setList("active", id)
      },
      close,
      move: (id, index) => setList("all", moveInList(current().all, id, index)),
      next: () => setList("active", cycleActive(current(), 1)),
      previous: () => setList("active", cycleActive(current(), -1)),
      exited: (id) => write(exitInList(current(), id)),
      dispose,
    }
  })
}
