import { afterEach, describe, expect, it, vi } from "vitest"
import type { EventPayload } from "../client/events"
import { createEmitter } from "./emitter"
import { BOOTSTRAP_HEALTH_TIMEOUT_MS } from "./global-sync-loading"
import { createGlobalSyncStore, type Toast } from "./global-sync-store"
import { memoryTargets } from "./record-store"
import { fakeServer, HttpError, type Handler } from "./test-support"

const NOW = Date.now()
const session = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  directory: "/w/app",
  title: id,
  time: { created: NOW, updated: NOW },
  ...extra,
})

function baseRoutes(): Record<string, Handler> {
  return {
    "GET /global/health": () => ({ healthy: true, version: "1" }),
    "GET /path": ({ directory }) => ({ state: "/s", config: "/c", worktree: directory ?? "/", directory: directory ?? "/", home: "/h" }),
    "GET /global/config": () => ({ theme: "x" }),
    "GET /project": () => [
      { id: "p2", worktree: "/w/two", icon: { url: "data:x", color: "pink" } },
      { id: "p1", worktree: "/w/app" },
      { id: "p3", worktree: "/tmp/agentry-test-1" },
      { worktree: "/no-id" },
    ],
    "GET /provider": () => ({
      all: [{ id: "a", name: "A", models: { m1: { id: "m1", name: "M1" }, m0: { id: "m0", name: "old", status: "deprecated" } } }],
      connected: ["a"],
      default: { a: "m1" },
    }),
    "GET /provider/auth": () => null,
    "GET /project/current": () => ({ id: "p1", worktree: "/w/app" }),
    "GET /agent": () => [{ name: "build", mode: "primary" }],
    "GET /config": () => ({ model: "a/m1" }),
    "GET /command": () => [{ name: "init" }],
    "GET /session/status": () => ({ ses_1: { type: "busy" } }),
    "GET /session": () => [session("ses_2"), session("ses_1"), session("ses_0", { time: { created: 1, archived: 2 } })],
    "GET /mcp": () => ({}),
    "GET /lsp": () => [],
    "GET /vcs": () => ({ branch: "main" }),
    "GET /permission": () => [
      { id: "per_2", sessionID: "ses_1", permission: "edit" },
      { id: "per_1", sessionID: "ses_1", permission: "bash" },
      { sessionID: "ses_1" },
    ],
    "GET /question": () => [],
  }
}

function setup(overrides: Record<string, Handler> = {}) {
  const server = fakeServer({ ...baseRoutes(), ...overrides })
  const events = createEmitter<EventPayload>()
  const persist = memoryTargets()
  const toasts: Toast[] = []
  const logs: string[] = []
  const store = createGlobalSyncStore({
    url: server.url,
    client: server.client,
    clientFor: server.clientFor,
    events,
    persist,
    toast: (t) => toasts.push(t),
    t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
    log: (message) => logs.push(message),
  })
  stores.push(store)
  return { server, events, persist, toasts, logs, store }
}
const stores: { dispose(): void }[] = []
afterEach(() => {
  for (const s of stores.splice(0)) s.dispose()
  vi.useRealTimers()
})

describe("server-wide bootstrap", () => {
  it("loads paths, configuration, listed projects and providers, and remembers projects without icon sources", async () => {
    const { store, persist, toasts } = setup()
    await store.bootstrap()
    expect(store.data.ready).toBe(true)
    expect(store.data.project.map((p) => p.id)).toEqual(["p1", "p2"])
    expect(Object.keys(store.data.provider.all[0].models)).toEqual(["m1"])
    expect(store.data.provider_auth).toEqual({})
    expect(store.data.path.home).toBe("/h")
    expect(persist.globalStore.data["globalSync.project"]).toEqual({
      value: [
        { id: "p1", worktree: "/w/app" },
        { id: "p2", worktree: "/w/two", icon: { color: "pink" } },
      ],
    })
    expect(toasts).toEqual([])
  })

  it("becomes ready with one connection toast when the server is not healthy", async () => {
    const { store, toasts, server } = setup({ "GET /global/health": () => ({ healthy: "yes" }) })
    await store.bootstrap()
    expect(store.data.ready).toBe(true)
    expect(toasts).toEqual([
      {
        variant: "error",
        title: "dialog.server.add.error",
        description: `error.globalSync.connectFailed {"url":"${server.url}"}`,
      },
    ])
    expect(server.calls).toEqual(["GET /global/health"])
  })

  it("gives up on a health check that never answers after 15 s", async () => {
    vi.useFakeTimers()
    const { store, toasts } = setup({ "GET /global/health": () => new Promise(() => {}) })
    const done = store.bootstrap()
    await vi.advanceTimersByTimeAsync(BOOTSTRAP_HEALTH_TIMEOUT_MS - 1)
    expect(store.data.ready).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect([store.data.ready, toasts.length]).toEqual([true, 1])
  })

  it("reports the first failure and how many more failed", async () => {
    const fail = (message: string) => () => {
      throw new HttpError(500, { data: { message } })
    }
    const { store, toasts } = setup({ "GET /global/config": fail("config broke"), "GET /provider": fail("providers broke") })
    await store.bootstrap()
    expect(store.data.ready).toBe(true)
    expect(toasts.map((t) => [t.title, t.description])).toEqual([["common.requestFailed", "config broke (+1 more)"]])
  })

  it("shows the remembered projects until the server lists some", async () => {
    const { store, persist } = setup({ "GET /project": () => [] })
    // A fresh store over a profile that remembered a project.
    persist.globalStore.set("globalSync.project", { value: [{ id: "old", worktree: "/old" }] })
    const second = createGlobalSyncStore({
      url: "u",
      client: store.sdkFor("") as never,
      clientFor: () => store.sdkFor("") as never,
      events: createEmitter(),
      persist,
      toast: () => {},
      t: (k) => k,
    })
    stores.push(second)
    await vi.waitFor(() => expect(second.data.project.map((p) => p.id)).toEqual(["old"]))
  })
})

describe("directory bootstrap", () => {
  it("loads the directory and reaches complete with grouped requests, sessions and the branch remembered", async () => {
    const { store, persist } = setup()
    const [child] = store.child("/w/app")
    await vi.waitFor(() => expect(child.status).toBe("complete"))
    expect(child.project).toBe("p1")
    expect(child.agent.map((a) => a.name)).toEqual(["build"])
    expect(child.session.map((s) => s.id)).toEqual(["ses_1", "ses_2"])
    expect(child.sessionTotal).toBe(2)
    expect(child.permission.ses_1.map((p) => p.id)).toEqual(["per_1", "per_2"])
    expect(child.session_status).toEqual({ ses_1: { type: "busy" } })
    expect(persist.workspace("/w/app").get("workspace:vcs")).toEqual({ value: { branch: "main" } })
  })

  it("a failed project lookup shows the reload toast, stays partial and starts nothing else", async () => {
    const { store, toasts, server } = setup({
      "GET /project/current": () => {
        throw new HttpError(500, { data: { message: "no project" } })
      },
    })
    store.child("/w/app")
    await store.bootstrapInstance("/w/app")
    const [child] = store.child("/w/app", { bootstrap: false })
    expect(child.status).toBe("partial")
    expect(toasts).toEqual([{ variant: "error", title: "Failed to reload app", description: "no project" }])
    expect(server.calls.some((c) => c.startsWith("GET /session"))).toBe(false)
  })

  it("shares a running load between callers", async () => {
    const { store, server } = setup()
    const a = store.bootstrapInstance("/w/app")
    const b = store.bootstrapInstance("/w/app")
    expect(a).toBe(b)
    await a
    expect(server.calls.filter((c) => c.startsWith("GET /project/current"))).toHaveLength(1)
  })
})

describe("live events", () => {
  it("folds events of known directories, ignores others, and re-bootstraps disposed instances", async () => {
    const { store, events, server } = setup()
    const [child] = store.child("/w/app")
    await vi.waitFor(() => expect(child.status).toBe("complete"))
    events.emit("/w/app", { type: "session.created", properties: { info: session("ses_0a") } })
    events.emit("/elsewhere", { type: "session.created", properties: { info: session("ses_x") } })
    expect(child.session.map((s) => s.id)).toEqual(["ses_0a", "ses_1", "ses_2"])
    expect(child.sessionTotal).toBe(3)
    expect(store.child("/elsewhere", { bootstrap: false })[0].session).toEqual([])

    const before = server.calls.filter((c) => c === "GET /project/current @/w/app").length
    events.emit("/w/app", { type: "server.instance.disposed", properties: { directory: "/w/app" } })
    await vi.waitFor(() =>
      expect(server.calls.filter((c) => c === "GET /project/current @/w/app").length).toBe(before + 1),
    )
  })

  it("a configuration save pauses re-bootstraps and refreshes everything a second later", async () => {
    const { store, events, server } = setup({ "PATCH /global/config": ({ body }) => body })
    await store.bootstrap()
    vi.useFakeTimers()
    const saving = store.updateConfig({ disabled_providers: [] })
    expect(store.data.reload).toBe("pending")
    await saving
    events.emit("global", { type: "global.disposed", properties: {} })
    await vi.advanceTimersByTimeAsync(500)
    expect(server.calls.filter((c) => c === "GET /global/health")).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(600)
    vi.useRealTimers()
    await vi.waitFor(() => expect(server.calls.filter((c) => c === "GET /global/health")).toHaveLength(2))
    expect(store.data.reload).toBeUndefined()
  })
})

describe("loadSessions", () => {
  it("lists again only when the limit grew, and keeps held sub-sessions", async () => {
    const many = Array.from({ length: 12 }, (_, i) => session(`ses_${String(i).padStart(2, "0")}`, { time: { created: 1, updated: 1 } }))
    const { store, server } = setup({ "GET /session": () => many })
    const [child, setChild] = store.child("/w/app", { bootstrap: false })
    setChild("session", [session("ses_99", { parentID: "ses_00" })])
    await store.project.loadSessions("/w/app")
    expect(child.session.map((s) => s.id)).toEqual(["ses_00", "ses_01", "ses_02", "ses_03", "ses_04", "ses_99"])
    expect(child.sessionTotal).toBe(12)
    await store.project.loadSessions("/w/app")
    expect(server.calls.filter((c) => c.startsWith("GET /session"))).toHaveLength(1)
    setChild("limit", 10)
    await store.project.loadSessions("/w/app")
    expect(child.session).toHaveLength(11)
    expect(server.calls.filter((c) => c.startsWith("GET /session"))).toHaveLength(2)
  })

  it("names the project in the failure toast", async () => {
    const { store, toasts } = setup({
      "GET /session": () => {
        throw new HttpError(400, "bad")
      },
    })
    expect(await store.project.loadSessions("/home/u/proj")).toBe(false)
    expect(toasts).toEqual([{ variant: "error", title: 'toast.session.listFailed.title {"project":"proj"}', description: "bad" }])
  })
})

describe("local project metadata", () => {
  it("merges icon and commands field by field and persists them", () => {
    const { store, persist } = setup()
    store.project.meta("/w/app", { name: "App", icon: { color: "pink" }, commands: { start: "make" } })
    store.project.meta("/w/app", { icon: { override: "data:i" } })
    const [child] = store.child("/w/app", { bootstrap: false })
    expect(child.projectMeta).toEqual({ name: "App", icon: { color: "pink", override: "data:i" }, commands: { start: "make" } })
    expect(persist.workspace("/w/app").get("workspace:project")).toEqual({ value: child.projectMeta })
  })
})
