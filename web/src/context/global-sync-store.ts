// The synced store of one agent server: server-wide data at the top, one child store per project
// directory, kept current by the event stream. The parts live beside it: persistence
// (global-sync-persist), the client cache (global-sync-clients), loading (global-sync-loading),
// the re-bootstrap queue (global-sync-drain) and the events (global-sync-listen).
import { createStore, reconcile, unwrap as plain } from "solid-js/store"
import type { AgentryClient } from "../client/sdk"
import type { EventPayload } from "../client/events"
import type { Project } from "../client/types"
import type { Emitter } from "./emitter"
import { createClientCache } from "./global-sync-clients"
import { createDrainQueue } from "./global-sync-drain"
import { createEventLogs } from "./event-replay"
import { createLoaders, type Toast } from "./global-sync-loading"
import { listenToEvents } from "./global-sync-listen"
import { createProjectPersistence, loadWorkspaceCache, WORKSPACE_KEYS } from "./global-sync-persist"
import {
  emptyChild,
  emptyPath,
  emptyProviders,
  type ChildPair,
  type ChildState,
  type GlobalState,
  type ProjectMeta,
} from "./global-sync-types"
import type { PersistTargets } from "./record-store"

export type { Toast } from "./global-sync-loading"
export type { ChildPair } from "./global-sync-types"
export { isListedProject, normalizeProviderList } from "./global-sync-loading"
export { persistableProjects, PROJECT_FORMER_KEY, PROJECT_KEY, WORKSPACE_KEYS } from "./global-sync-persist"

export type Translate = (key: string, params?: Record<string, string | number>) => string | undefined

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

function mergeMeta(held: ProjectMeta | undefined, patch: ProjectMeta): ProjectMeta {
  const next: ProjectMeta = { ...held, ...patch }
  if (patch.icon) next.icon = { ...held?.icon, ...patch.icon }
  if (patch.commands) next.commands = { ...held?.commands, ...patch.commands }
  return next
}

export function createGlobalSyncStore(deps: GlobalSyncDeps) {
  const now = deps.now ?? (() => Date.now())
  const log = deps.log ?? ((message: string, error?: unknown) => console.error(message, error))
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

  const projects = createProjectPersistence({
    persist: deps.persist,
    log,
    showRemembered: (list) => {
      if (data.project.length === 0) set("project", list)
    },
  })
  function setProjects(list: Project[]) {
    // Until the server lists projects again, the remembered ones stay in view.
    set("project", reconcile(list.length === 0 ? projects.remembered() : list, { key: "id" }))
    projects.save(list)
  }

  const sdkFor = createClientCache(deps.clientFor)
  const logs = createEventLogs()

  // ---- child stores ----
  const children = new Map<string, ChildPair>()
  const cacheLoads = new Map<string, Promise<void>>()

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
    cacheLoads.set(directory, loadWorkspaceCache(deps.persist, log, directory, pair))
    return pair
  }

  const { bootstrap, bootstrapInstance, loadSessions } = createLoaders({
    url: deps.url,
    client: deps.client,
    sdkFor,
    ensureChild,
    cacheLoaded: (directory) => cacheLoads.get(directory),
    set,
    projectsLoaded: projects.loaded,
    setProjects,
    persist: deps.persist,
    toast: deps.toast,
    t,
    log,
    now,
    during: logs.during,
  })

  function child(directory: string, options: { bootstrap?: boolean } = {}): ChildPair {
    const pair = ensureChild(directory)
    if (directory && options.bootstrap !== false && pair[0].status === "loading") void bootstrapInstance(directory)
    return pair
  }

  const queue = createDrainQueue({ paused: () => data.reload !== undefined, refresh: bootstrap, reload: bootstrapInstance })

  function setReload(value: GlobalState["reload"]) {
    if (value === "complete") {
      set("reload", undefined)
      queue.requestRefresh()
    } else set("reload", value)
  }

  async function updateConfig(config: Record<string, unknown>) {
    setReload("pending")
    try {
      return await deps.client.global.config.update({ config })
    } finally {
      setTimeout(() => setReload("complete"), 1000)
    }
  }

  const stopListening = listenToEvents({
    events: deps.events,
    set,
    child: (directory) => children.get(directory),
    sdkFor,
    persist: deps.persist,
    projectUpdated: () => projects.save(data.project),
    requestRefresh: queue.requestRefresh,
    requestReload: queue.requestReload,
    log,
    now,
    note: logs.note,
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
    /** Runs a load of a directory's data; the events that arrive meanwhile come back with it. */
    during: logs.during,
    dispose() {
      stopListening()
      queue.dispose()
    },
  }
}

export type GlobalSyncStore = ReturnType<typeof createGlobalSyncStore>
