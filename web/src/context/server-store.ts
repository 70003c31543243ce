// The servers the user added, the active one and its health, and per server
// the project directories open in the sidebar.
import { batch } from "solid-js"
import { createStore, produce } from "solid-js/store"
import { createAgentryClient } from "../client"
import type { RecordStore } from "./record-store"

export const SERVER_KEY = "server"
export const SERVER_FORMER_KEY = "server.v3"
export const HEALTH_INTERVAL_MS = 10_000
export const HEALTH_TIMEOUT_MS = 3_000

export interface OpenProject {
  worktree: string
  expanded: boolean
}

export interface ServerRecord {
  list: string[]
  projects: Record<string, OpenProject[]>
  lastProject: Record<string, string>
}

export function normalizeServerUrl(input: string | undefined | null): string | undefined {
  const text = (input ?? "").trim()
  if (!text) return undefined
  const withScheme = text.startsWith("http://") || text.startsWith("https://") ? text : `http://${text}`
  return withScheme.replace(/\/+$/, "")
}

const stripScheme = (url: string) => url.replace(/^https?:\/\//, "")

export function serverDisplayName(url: string | undefined | null): string {
  if (!url) return ""
  return stripScheme(url).replace(/\/+$/, "")
}

export function projectsKey(url: string | undefined | null): string {
  if (!url) return ""
  const host = stripScheme(url).split(":")[0]
  return host === "localhost" || host === "127.0.0.1" ? "local" : url
}

/** One health check: true only when the server answers `healthy: true` within the time-out. */
export async function checkHealth(url: string, fetch?: typeof globalThis.fetch): Promise<boolean> {
  try {
    const signal = typeof AbortSignal.timeout === "function" ? AbortSignal.timeout(HEALTH_TIMEOUT_MS) : undefined
    const client = createAgentryClient({ baseUrl: url, fetch, signal })
    const reply = await client.global.health()
    return reply.data?.healthy === true
  } catch {
    return false
  }
}

export function createServerStore(options: {
  defaultUrl?: string
  store: RecordStore
  check?: (url: string) => Promise<boolean>
}) {
  let defaultUrl = normalizeServerUrl(options.defaultUrl)
  const check = options.check ?? ((url: string) => checkHealth(url))
  const [record, setRecord] = createStore<ServerRecord>({ list: [], projects: {}, lastProject: {} })
  // `epoch` counts replacements of the active server at the same address (a restarted server
  // with a new password): the page rebuilds its server-bound part for each.
  const [state, setState] = createStore<{ active: string; epoch: number; healthy: boolean | undefined; loaded: boolean }>({
    active: "",
    epoch: 0,
    healthy: undefined,
    loaded: false,
  })

  const save = () =>
    options.store.set(SERVER_KEY, { list: [...record.list], projects: record.projects, lastProject: record.lastProject })

  let pollTimer: ReturnType<typeof setTimeout> | undefined
  let generation = 0
  let disposed = false

  function startHealth(url: string) {
    if (pollTimer !== undefined) clearTimeout(pollTimer)
    pollTimer = undefined
    const mine = ++generation
    setState("healthy", undefined)
    const tick = async () => {
      const healthy = await check(url)
      if (mine !== generation || disposed) return
      setState("healthy", healthy)
      pollTimer = setTimeout(tick, HEALTH_INTERVAL_MS)
    }
    void tick()
  }

  function setActiveUrl(url: string) {
    if (url === state.active) return
    setState("active", url)
    if (url) startHealth(url)
    else {
      generation++
      if (pollTimer !== undefined) clearTimeout(pollTimer)
      setState("healthy", undefined)
    }
  }

  const loaded = Promise.resolve()
    .then(() => options.store.get(SERVER_KEY, SERVER_FORMER_KEY))
    .catch(() => undefined)
    .then((stored) => {
      const value = (stored ?? {}) as Partial<ServerRecord>
      batch(() => {
        setRecord({
          list: Array.isArray(value.list) ? value.list : [],
          projects: value.projects && typeof value.projects === "object" ? value.projects : {},
          lastProject: value.lastProject && typeof value.lastProject === "object" ? value.lastProject : {},
        })
        setState("loaded", true)
        if (!state.active && defaultUrl) setActiveUrl(defaultUrl)
      })
    })

  const key = () => projectsKey(state.active)
  const editProjects = (fn: (list: OpenProject[]) => OpenProject[] | void) => {
    const k = key()
    if (!k) return
    setRecord(
      produce((draft) => {
        const list = (draft.projects[k] ??= [])
        const next = fn(list)
        if (next) draft.projects[k] = next
      }),
    )
    save()
  }

  return {
    loaded,
    ready: () => state.loaded && state.active !== "",
    healthy: () => state.healthy,
    isLocal: () => projectsKey(state.active) === "local",
    url: () => state.active,
    /** Whether the active server is the default one (the server the shell runs). */
    isDefault: () => !!state.active && state.active === defaultUrl,
    /** Changes with the active server and with each replacement of it; empty while there is none. */
    connection: () => (state.active ? `${state.active}#${state.epoch}` : ""),
    name: () => serverDisplayName(state.active),
    list: () => record.list,
    setActive(url: string) {
      const u = normalizeServerUrl(url)
      if (u) setActiveUrl(u)
    },
    add(url: string) {
      const u = normalizeServerUrl(url)
      if (!u) return
      if (u === defaultUrl) return setActiveUrl(u)
      batch(() => {
        if (!record.list.includes(u)) setRecord("list", (list) => [...list, u])
        setActiveUrl(u)
      })
      save()
    },
    /**
     * The default server was restarted at `url`: while it is the active one, the page follows it
     * to the new address (or reconnects at the same one). Other servers the user chose stay.
     */
    replaceDefault(url: string) {
      const u = normalizeServerUrl(url)
      if (!u) return
      const former = defaultUrl
      defaultUrl = u
      if (!state.loaded || (state.active && state.active !== former)) return
      batch(() => {
        if (state.active === u) {
          setState("epoch", (n) => n + 1)
          startHealth(u)
        } else setActiveUrl(u)
      })
    },
    remove(url: string) {
      const u = normalizeServerUrl(url)
      if (!u) return
      const list = record.list.filter((x) => x !== u)
      batch(() => {
        setRecord("list", list)
        if (state.active === u) setActiveUrl(list[0] ?? defaultUrl ?? "")
      })
      save()
    },
    projects: {
      list: (): OpenProject[] => (key() ? (record.projects[key()] ?? []) : []),
      open: (worktree: string) =>
        editProjects((list) => {
          if (!list.some((p) => p.worktree === worktree)) list.unshift({ worktree, expanded: true })
        }),
      close: (worktree: string) => editProjects((list) => list.filter((p) => p.worktree !== worktree)),
      expand: (worktree: string) =>
        editProjects((list) => {
          const entry = list.find((p) => p.worktree === worktree)
          if (entry) entry.expanded = true
        }),
      collapse: (worktree: string) =>
        editProjects((list) => {
          const entry = list.find((p) => p.worktree === worktree)
          if (entry) entry.expanded = false
        }),
      move: (worktree: string, index: number) =>
        editProjects((list) => {
          const from = list.findIndex((p) => p.worktree === worktree)
          if (from === -1 || from === index) return
          const [entry] = list.splice(from, 1)
          list.splice(index, 0, entry)
        }),
      last: () => (key() ? record.lastProject[key()] : undefined),
      touch: (worktree: string) => {
        const k = key()
        if (!k) return
        setRecord("lastProject", k, worktree)
        save()
      },
    },
    dispose() {
      disposed = true
      generation++
      if (pollTimer !== undefined) clearTimeout(pollTimer)
    },
  }
}

export type ServerStore = ReturnType<typeof createServerStore>
