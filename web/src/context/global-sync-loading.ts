// Loading from the server: the server-wide data, a directory's data (first what its views need,
// then the rest in the background) and a directory's sessions. Each load runs once at a time per
// target; failures are reported as toasts and logged.
import { batch } from "solid-js"
import { reconcile, type SetStoreFunction } from "solid-js/store"
import type { AgentryClient } from "../client/sdk"
import { retry } from "../client/retry"
import type { PermissionRequest, Project, ProviderList, QuestionRequest } from "../client/types"
import { baseName, errorText } from "./error-text"
import { replayDirectory, replayGlobal, type During, type Loaded } from "./event-replay"
import { WORKSPACE_KEYS } from "./global-sync-persist"
import { emptyPath, emptyProviders, type ChildPair, type GlobalState } from "./global-sync-types"
import type { PersistTargets } from "./record-store"
import { byId, trimSessions } from "./trim-sessions"

export interface Toast {
  variant: "error" | "success"
  title: string
  description?: string
}

export interface LoadingContext {
  url: string
  client: AgentryClient
  sdkFor: (directory: string) => AgentryClient
  ensureChild: (directory: string) => ChildPair
  /** Settles when the directory's cached data is in its child store. */
  cacheLoaded: (directory: string) => Promise<void> | undefined
  set: SetStoreFunction<GlobalState>
  projectsLoaded: Promise<void>
  setProjects: (list: Project[]) => void
  persist: PersistTargets
  toast: (toast: Toast) => void
  t: (key: string, params?: Record<string, string | number>) => string
  log: (message: string, error?: unknown) => void
  now: () => number
  during: During
}

// How long the first health check of a server may take. Longer than the server list's checks:
// this one gates the whole page, often just after the server started on a busy machine, and a
// time-out leaves the page without the server's data.
export const BOOTSTRAP_HEALTH_TIMEOUT_MS = 15_000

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

export function isListedProject(project: Project | undefined): project is Project {
  return !!project?.id && typeof project.worktree === "string" && !project.worktree.includes("agentry-test")
}

export function unwrap<T>(reply: { data?: T }): T | undefined {
  return reply.data
}

export function createLoaders(ctx: LoadingContext) {
  const { client, set, ensureChild, sdkFor, log, t, now, during } = ctx
  const deps = { url: ctx.url, toast: ctx.toast, persist: ctx.persist }
  const projectsLoaded = ctx.projectsLoaded
  const setProjects = ctx.setProjects

  // ---- server-wide load ----
  async function bootstrap(): Promise<void> {
    // A server that accepts the connection but never answers must not keep the page blank.
    const abort = new AbortController()
    const timer = setTimeout(() => abort.abort(new Error("Health check timed out")), BOOTSTRAP_HEALTH_TIMEOUT_MS)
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
      during("global", () => retry(() => client.project.list())).then(({ value, seen }) => {
        const listed = (unwrap(value) ?? []).filter(isListedProject).sort(byId)
        setProjects(replayGlobal({ project: listed }, seen).project.filter(isListedProject))
      }),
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
    await ctx.cacheLoaded(directory)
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

    const grouped = <T extends PermissionRequest | QuestionRequest>(kind: "permission" | "question", loaded: Loaded<{ data?: T[] }>) => {
      const listed: Record<string, T[]> = {}
      for (const item of unwrap(loaded.value) ?? []) {
        if (!item?.id || !item.sessionID) continue
        ;(listed[item.sessionID] ??= []).push(item)
      }
      for (const items of Object.values(listed)) items.sort(byId)
      const groups = replayDirectory({ [kind]: listed }, loaded.seen, now())[kind] as Record<string, T[]>
      batch(() => {
        for (const [sessionID, held] of Object.entries(childState[kind]))
          if (held.length > 0 && !groups[sessionID]) setChild(kind, sessionID, [])
        for (const [sessionID, items] of Object.entries(groups))
          setChild(kind, sessionID, reconcile(items as never, { key: "id" }))
      })
    }

    void Promise.allSettled([
      sdk.path.get().then((r) => setChild("path", unwrap(r) ?? emptyPath())),
      sdk.command.list().then((r) => setChild("command", reconcile(unwrap(r) ?? [], { key: "name" }))),
      during(directory, () => sdk.session.status()).then(({ value, seen }) => {
        const status = replayDirectory({ session_status: { ...unwrap(value) } }, seen, now()).session_status
        setChild("session_status", reconcile(status))
      }),
      loadSessions(directory).then((ok) => {
        if (!ok) throw new Error("sessions")
      }),
      sdk.mcp.status().then((r) => setChild("mcp", reconcile(unwrap(r) ?? {}))),
      sdk.lsp.status().then((r) => setChild("lsp", unwrap(r) ?? [])),
      during(directory, () => sdk.vcs.get()).then(({ value: r, seen }) => {
        const reply = unwrap(r)
        const listed = reply && Object.keys(reply).length > 0 ? reply : childState.vcs
        const value = replayDirectory({ vcs: listed }, seen, now()).vcs
        setChild("vcs", value)
        if (value?.branch) deps.persist.workspace(directory).set(WORKSPACE_KEYS.vcs[0], { value })
      }),
      during(directory, () => sdk.permission.list()).then((r) => grouped<PermissionRequest>("permission", r)),
      during(directory, () => sdk.question.list()).then((r) => grouped<QuestionRequest>("question", r)),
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
      const { value: reply, seen } = await during(directory, () => client.session.list({ directory, roots: true }))
      const replied = (unwrap(reply) ?? []).filter((s) => s?.id && !s.time?.archived).sort(byId)
      // Sub-sessions come from the store below, which the events have kept current.
      const listed = replayDirectory({ session: replied }, seen, now()).session.filter((s) => !s.parentID)
      const union = new Map(listed.map((s) => [s.id, s]))
      for (const held of childState.session) if (held.parentID && !union.has(held.id)) union.set(held.id, held)
      const trimmed = trimSessions([...union.values()], childState.limit, childState.permission, now())
      batch(() => {
        setChild("sessionTotal", listed.length)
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

  return { bootstrap, bootstrapInstance, loadSessions }
}
