// The synced store of one agent server: server-wide data at the top, one
// child store per project directory, kept current by the event stream.
import { batch } from "solid-js"
import { createStore, produce, reconcile, unwrap as plain, type SetStoreFunction, type Store } from "solid-js/store"
import type { AgentryClient } from "../client/sdk"
import { retry } from "../client/retry"
import type { EventPayload, PermissionRequest, Project, ProviderList, QuestionRequest } from "../client/types"
import type { Emitter } from "./emitter"
import { baseName, errorText } from "./error-text"
import { applyDirectoryEvent, applyGlobalEvent } from "./global-sync-events"
import {
  emptyChild,
  emptyPath,
  emptyProviders,
  type ChildState,
  type GlobalState,
  type ProjectMeta,
} from "./global-sync-types"
import type { PersistTargets } from "./record-store"
import { byId, trimSessions } from "./trim-sessions"

export const HEALTH_TIMEOUT_MS = 3_000

export type Translate = (key: string, params?: Record<string, string | number>) => string | undefined
export interface Toast {
  variant: "error" | "success"
  title: string
  description?: string
}

export interface GlobalSyncDeps {
  url: string
  /** Server-wide client that throws on errors. */
  client: AgentryClient
  /** Builds a client bound to a directory (directory header, throwing on errors). */
  clientFor: (directory: string) => AgentryClient
  /** Events of the global stream by directory name ("global" for server-wide ones). */
  events: Emitter<EventPayload>
  persist: PersistTargets
  toast: (toast: Toast) => void
  t: Translate
  log?: (message: string, error?: unknown) => void
  now?: () => number
}

export type ChildPair = [Store<ChildState>, SetStoreFunction<ChildState>]

export const PROJECT_KEY = "globalSync.project"
export const PROJECT_FORMER_KEY = "globalSync.project.v1"
export const WORKSPACE_KEYS = {
  vcs: ["workspace:vcs", "vcs.v1"],
  project: ["workspace:project", "project.v1"],
  icon: ["workspace:icon", "icon.v1"],
} as const

export function normalizeProviderList(list: ProviderList | undefined): ProviderList {
  if (!list) return emptyProviders()
  return {
    ...list,
    all: (list.all ?? []).map((provider) => ({
      ...provider,
      models: Object.fromEntries(Object.entries(provider.models ?? {}).filter(([, m]) => m?.status !== "deprecated")),
    })),
    connected: list.connected ?? [],
    default: list.default ?? {},
  }
}

/** The project list as persisted: icons lose their server-side `url` and `override`. */
export function persistableProjects(projects: readonly Project[]): Project[] {
  return projects.map((project) => {
    if (!project.icon || (project.icon.url === undefined && project.icon.override === undefined)) return project
    const { url: _url, override: _override, ...icon } = project.icon
    return { ...project, icon }
  })
}

export function isListedProject(project: Project | undefined): project is Project {
  return !!project?.id && typeof project.worktree === "string" && !project.worktree.includes("agentry-test")
}

function unwrap<T>(reply: { data?: T }): T | undefined {
  return reply.data
}

function mergeMeta(held: ProjectMeta | undefined, patch: ProjectMeta): ProjectMeta {
  const next: ProjectMeta = { ...held, ...patch }
  if (patch.icon) next.icon = { ...held?.icon, ...patch.icon }
  if (patch.commands) next.commands = { ...held?.commands, ...patch.commands }
  return next
}

export function createGlobalSyncStore(deps: GlobalSyncDeps) {
  const now = deps.now ?? (() => Date.now())
  const log = deps.log ?? ((message: string, error?: unknown) => console.error(message, error))
  const { client } = deps
  const t = (key: string, params?: Record<string, string | number>) => deps.t(key, params) ?? key

  const [data, set] = createStore<GlobalState>({
    ready: false,
    path: emptyPath(),
    project: [],
    provider: emptyProviders(),
    provider_auth: {},
    config: {},
    reload: undefined,
  })

  // ---- project list persistence ----
  let persistedProjects: Project[] = []
  const projectsLoaded = Promise.resolve()
    .then(() => deps.persist.global.get(PROJECT_KEY, PROJECT_FORMER_KEY))
    .then((stored) => {
      const value = (stored as { value?: Project[] } | undefined)?.value
      if (!Array.isArray(value)) return
      persistedProjects = value
      if (data.project.length === 0 && value.length > 0) set("project", value)
    })
    .catch((error) => log("Failed to load persisted projects", error))

  function persistProjects(list: readonly Project[]) {
    if (list.length === 0 && persistedProjects.length > 0) return
    persistedProjects = persistableProjects(list)
    deps.persist.global.set(PROJECT_KEY, { value: persistedProjects })
  }

  function setProjects(list: Project[]) {
    // Until the server lists projects again, the remembered ones stay in view.
    set("project", reconcile(list.length === 0 ? persistedProjects : list, { key: "id" }))
    persistProjects(list)
  }

  // ---- clients per directory ----
  const clients = new Map<string, AgentryClient>()
  function sdkFor(directory: string): AgentryClient {
    let sdk = clients.get(directory)
    if (!sdk) clients.set(directory, (sdk = deps.clientFor(directory)))
    return sdk
  }

  // ---- child stores ----
  const children = new Map<string, ChildPair>()
  const childPersisted = new Map<string, Promise<void>>()

  function loadChildPersisted(directory: string, [child, setChild]: ChildPair): Promise<void> {
    let store: ReturnType<PersistTargets["workspace"]>
    try {
      store = deps.persist.workspace(directory)
    } catch (error) {
      log("Failed to create persisted cache", error)
      return Promise.resolve()
    }
    const read = async (keys: readonly [string, string], failure: string) => {
      try {
        return (await store.get(keys[0], keys[1])) as { value?: unknown } | undefined
      } catch (error) {
        log(failure, error)
        return undefined
      }
    }
    return Promise.all([
      read(WORKSPACE_KEYS.vcs, "Failed to create persisted cache"),
      read(WORKSPACE_KEYS.project, "Failed to create persisted project metadata"),
      read(WORKSPACE_KEYS.icon, "Failed to create persisted project icon"),
    ]).then(([vcs, meta, icon]) => {
      batch(() => {
        if (vcs?.value && !child.vcs) setChild("vcs", vcs.value as { branch?: string })
        if (meta?.value) setChild("projectMeta", meta.value as ProjectMeta)
        if (typeof icon?.value === "string") setChild("icon", icon.value)
      })
    })
  }

  function ensureChild(directory: string): ChildPair {
    const held = children.get(directory)
    if (held) return held
    if (!directory) log("No directory provided")
    let pair: ChildPair
    try {
      pair = createStore<ChildState>(emptyChild())
    } catch (error) {
      log("Failed to create store", error)
      throw error
    }
    if (!directory) return pair
    children.set(directory, pair)
    childPersisted.set(directory, loadChildPersisted(directory, pair))
    return pair
  }

  function child(directory: string, options: { bootstrap?: boolean } = {}): ChildPair {
    const pair = ensureChild(directory)
    if (directory && options.bootstrap !== false && pair[0].status === "loading") void bootstrapInstance(directory)
    return pair
  }

  // ---- server-wide load ----
  async function bootstrap(): Promise<void> {
    // A server that accepts the connection but never answers must not keep the page blank.
    const abort = new AbortController()
    const timer = setTimeout(() => abort.abort(new Error("Health check timed out")), HEALTH_TIMEOUT_MS)
    const healthy = await client.global
      .health({ signal: abort.signal })
      .then((reply) => reply.data?.healthy === true)
      .catch(() => false)
      .finally(() => clearTimeout(timer))
    if (!healthy) {
      deps.toast({
        variant: "error",
        title: t("dialog.server.add.error"),
        description: t("error.globalSync.connectFailed", { url: deps.url }),
      })
      set("ready", true)
      return
    }
    await projectsLoaded
    const results = await Promise.allSettled([
      retry(() => client.path.get()).then((r) => set("path", unwrap(r) ?? emptyPath())),
      retry(() => client.global.config.get()).then((r) => set("config", reconcile(unwrap(r) ?? {}))),
      retry(() => client.project.list()).then((r) => setProjects((unwrap(r) ?? []).filter(isListedProject).sort(byId))),
      retry(() => client.provider.list()).then((r) => set("provider", normalizeProviderList(unwrap(r)))),
      retry(() => client.provider.auth()).then((r) => {
        const value = unwrap(r)
        set("provider_auth", reconcile(value && typeof value === "object" ? value : {}))
      }),
    ])
    const failures = results.filter((r): r is PromiseRejectedResult => r.status === "rejected")
    if (failures.length > 0) {
      const more = failures.length - 1
      deps.toast({
        variant: "error",
        title: t("common.requestFailed"),
        description: errorText(failures[0].reason) + (more > 0 ? ` (+${more} more)` : ""),
      })
    }
    set("ready", true)
  }

  // ---- per-directory load ----
  const instanceRuns = new Map<string, Promise<void>>()
  function bootstrapInstance(directory: string): Promise<void> {
    const running = instanceRuns.get(directory)
    if (running) return running
    const run = runBootstrapInstance(directory).finally(() => instanceRuns.delete(directory))
    instanceRuns.set(directory, run)
    return run
  }

  async function runBootstrapInstance(directory: string): Promise<void> {
    const [childState, setChild] = ensureChild(directory)
    await childPersisted.get(directory)
    setChild("status", "loading")
    const sdk = sdkFor(directory)
    const first = await Promise.allSettled([
      retry(() => sdk.project.current()).then((r) => setChild("project", unwrap(r)?.id ?? "")),
      retry(() => sdk.provider.list()).then((r) => setChild("provider", normalizeProviderList(unwrap(r)))),
      retry(() => sdk.app.agents()).then((r) => setChild("agent", reconcile(unwrap(r) ?? [], { key: "name" }))),
      retry(() => sdk.config.get()).then((r) => setChild("config", reconcile(unwrap(r) ?? {}))),
    ])
    const failed = first.find((r): r is PromiseRejectedResult => r.status === "rejected")
    if (failed) {
      log("Failed to bootstrap instance", failed.reason)
      deps.toast({ variant: "error", title: `Failed to reload ${baseName(directory)}`, description: errorText(failed.reason) })
      setChild("status", "partial")
      return
    }
    if (childState.status !== "complete") setChild("status", "partial")

    const grouped = <T extends { id: string; sessionID: string }>(kind: "permission" | "question", list: T[] | undefined) => {
      const groups: Record<string, T[]> = {}
      for (const item of list ?? []) {
        if (!item?.id || !item.sessionID) continue
        ;(groups[item.sessionID] ??= []).push(item)
      }
      batch(() => {
        for (const [sessionID, held] of Object.entries(childState[kind]))
          if (held.length > 0 && !groups[sessionID]) setChild(kind, sessionID, [])
        for (const [sessionID, items] of Object.entries(groups))
          setChild(kind, sessionID, reconcile(items.sort(byId) as never, { key: "id" }))
      })
    }

    void Promise.allSettled([
      sdk.path.get().then((r) => setChild("path", unwrap(r) ?? emptyPath())),
      sdk.command.list().then((r) => setChild("command", reconcile(unwrap(r) ?? [], { key: "name" }))),
      sdk.session.status().then((r) => setChild("session_status", reconcile(unwrap(r) ?? {}))),
      loadSessions(directory).then((ok) => {
        if (!ok) throw new Error("sessions")
      }),
      sdk.mcp.status().then((r) => setChild("mcp", reconcile(unwrap(r) ?? {}))),
      sdk.lsp.status().then((r) => setChild("lsp", unwrap(r) ?? [])),
      sdk.vcs.get().then((r) => {
        const reply = unwrap(r)
        const value = reply && Object.keys(reply).length > 0 ? reply : childState.vcs
        setChild("vcs", value)
        if (value?.branch) deps.persist.workspace(directory).set(WORKSPACE_KEYS.vcs[0], { value })
      }),
      sdk.permission.list().then((r) => grouped<PermissionRequest>("permission", unwrap(r))),
      sdk.question.list().then((r) => grouped<QuestionRequest>("question", unwrap(r))),
    ]).then((results) => {
      if (results.every((r) => r.status === "fulfilled")) setChild("status", "complete")
    })
  }

  // ---- sessions ----
  const sessionRuns = new Map<string, Promise<boolean>>()
  const loadedLimit = new Map<string, number>()

  function loadSessions(directory: string): Promise<boolean> {
    const running = sessionRuns.get(directory)
    if (running) return running
    const run = runLoadSessions(directory).finally(() => sessionRuns.delete(directory))
    sessionRuns.set(directory, run)
    return run
  }

  async function runLoadSessions(directory: string): Promise<boolean> {
    const [childState, setChild] = ensureChild(directory)
    const used = loadedLimit.get(directory)
    if (used !== undefined && used >= childState.limit) {
      const trimmed = trimSessions(childState.session, childState.limit, childState.permission, now())
      if (trimmed.length !== childState.session.length) setChild("session", reconcile(trimmed, { key: "id" }))
      return true
    }
    const limit = childState.limit
    try {
      const reply = await client.session.list({ directory, roots: true })
      const listed = (unwrap(reply) ?? []).filter((s) => s?.id && !s.time?.archived).sort(byId)
      const union = new Map(listed.map((s) => [s.id, s]))
      for (const held of childState.session) if (held.parentID && !union.has(held.id)) union.set(held.id, held)
      const trimmed = trimSessions([...union.values()], childState.limit, childState.permission, now())
      batch(() => {
        setChild("sessionTotal", listed.filter((s) => !s.parentID).length)
        setChild("session", reconcile(trimmed, { key: "id" }))
      })
      loadedLimit.set(directory, limit)
      return true
    } catch (error) {
      log("Failed to load sessions", error)
      deps.toast({
        variant: "error",
        title: t("toast.session.listFailed.title", { project: baseName(directory) }),
        description: errorText(error),
      })
      return false
    }
  }

  // ---- re-bootstrap queue ----
  const queued = new Set<string>()
  let refresh = false
  let drainTimer: ReturnType<typeof setTimeout> | undefined
  let draining = false
  const paused = () => data.reload !== undefined

  function scheduleDrain() {
    if (drainTimer !== undefined || draining) return
    drainTimer = setTimeout(() => {
      drainTimer = undefined
      void drain()
    }, 0)
  }

  async function drain() {
    if (draining) return
    draining = true
    try {
      while (!paused()) {
        if (refresh) {
          refresh = false
          await bootstrap()
        } else if (queued.size > 0) {
          const take = [...queued].slice(0, 2)
          for (const directory of take) queued.delete(directory)
          await Promise.all(take.map(bootstrapInstance))
        } else break
        await new Promise((resolve) => setTimeout(resolve, 0))
      }
    } finally {
      draining = false
    }
    if ((refresh || queued.size > 0) && !paused()) scheduleDrain()
  }

  function requestRefresh() {
    refresh = true
    scheduleDrain()
  }

  function setReload(value: GlobalState["reload"]) {
    if (value === "complete") {
      set("reload", undefined)
      requestRefresh()
    } else set("reload", value)
  }

  async function updateConfig(config: Record<string, unknown>) {
    setReload("pending")
    try {
      return await client.global.config.update({ config })
    } finally {
      setTimeout(() => setReload("complete"), 1000)
    }
  }

  // ---- events ----
  const stopListening = deps.events.listen((name, payload) => {
    if (name === "global") {
      let effect: ReturnType<typeof applyGlobalEvent>
      set(produce((draft) => void (effect = applyGlobalEvent(draft, payload))))
      if (payload.type === "project.updated") persistProjects(data.project)
      if (effect === "refresh") requestRefresh()
      return
    }
    const pair = children.get(name)
    if (!pair) return
    const [, setChild] = pair
    let effect: ReturnType<typeof applyDirectoryEvent>
    setChild(produce((draft) => void (effect = applyDirectoryEvent(draft, payload, now()))))
    if (!effect) return
    switch (effect.kind) {
      case "bootstrap":
        queued.add(name)
        scheduleDrain()
        break
      case "lsp":
        sdkFor(name)
          .lsp.status()
          .then((r) => setChild("lsp", unwrap(r) ?? []))
          .catch((error) => log("Failed to load language servers", error))
        break
      case "vcs":
        deps.persist.workspace(name).set(WORKSPACE_KEYS.vcs[0], { value: effect.branch })
        break
    }
  })

  // ---- local project metadata ----
  const project = {
    loadSessions,
    meta(directory: string, patch: ProjectMeta) {
      const [childState, setChild] = ensureChild(directory)
      const next = mergeMeta(plain(childState.projectMeta), patch)
      deps.persist.workspace(directory).set(WORKSPACE_KEYS.project[0], { value: next })
      setChild("projectMeta", next)
    },
    icon(directory: string, url: string | undefined) {
      const [childState, setChild] = ensureChild(directory)
      if (childState.icon === url) return
      deps.persist.workspace(directory).set(WORKSPACE_KEYS.icon[0], { value: url })
      setChild("icon", url)
    },
  }

  return {
    data,
    set,
    ready: () => data.ready,
    error: () => data.error,
    child,
    bootstrap,
    bootstrapInstance,
    updateConfig,
    project,
    sdkFor,
    dispose() {
      stopListening()
      if (drainTimer !== undefined) clearTimeout(drainTimer)
    },
  }
}

export type GlobalSyncStore = ReturnType<typeof createGlobalSyncStore>
