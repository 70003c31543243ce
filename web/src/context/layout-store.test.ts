import { afterEach, describe, expect, it, vi } from "vitest"
import type { Project } from "../client/types"
import { base64Encode } from "./routes-directory"
import { createEmitter } from "./emitter"
import { createGlobalSyncStore } from "./global-sync-store"
import { createLayoutStore } from "./layout-store"
import { memoryStore, memoryTargets } from "./record-store"
import { createServerStore } from "./server-store"
import { fakeServer, HttpError } from "./test-support"

const cleanups: (() => void)[] = []
afterEach(() => {
  cleanups.splice(0).forEach((f) => f())
  vi.useRealTimers()
})

async function setup(options: { layout?: unknown; projects?: Project[]; failUpdate?: boolean } = {}) {
  const updates: unknown[] = []
  const api = fakeServer({
    "GET /session": () => [],
    "PATCH /project/p1": ({ body }) => {
      updates.push(body)
      if (options.failUpdate) throw new HttpError(500, { data: { message: "no" } })
      return { id: "p1" }
    },
  })
  const persist = memoryTargets()
  if (options.layout) persist.globalStore.set("layout", options.layout)
  const server = createServerStore({ defaultUrl: "http://127.0.0.1:1", store: memoryStore(), check: async () => true })
  const globalSync = createGlobalSyncStore({
    url: api.url,
    client: api.client,
    clientFor: api.clientFor,
    events: createEmitter(),
    persist,
    toast: () => {},
    t: (k) => k,
    log: () => {},
  })
  globalSync.set("project", options.projects ?? [])
  let n = 0
  const layout = createLayoutStore({
    persist,
    server,
    globalSync,
    client: api.client,
    random: () => (n++ * 0.37) % 1,
    log: () => {},
  })
  cleanups.push(() => (server.dispose(), globalSync.dispose(), layout.dispose()))
  await server.loaded
  await layout.loaded
  return { layout, server, globalSync, persist, updates, api }
}

describe("layout record", () => {
  it("loads a stored older shape and writes changes back", async () => {
    const { layout, persist } = await setup({ layout: { sidebar: { workspaces: true }, fileTree: { tab: "files", width: 260 } } })
    expect(layout.ready()).toBe(true)
    expect(layout.sidebar.workspaces("/any")).toBe(true)
    expect([layout.fileTree.opened(), layout.fileTree.tab(), layout.fileTree.width()]).toEqual([true, "changes", 344])
    layout.sidebar.toggleWorkspaces("/any")
    layout.sidebar.resize(400)
    expect(persist.globalStore.data.layout).toMatchObject({ sidebar: { width: 400, workspaces: { "/any": false } } })
  })

  it.each<[string, (l: Awaited<ReturnType<typeof setup>>["layout"]) => void, unknown]>([
    ["setTab", (l) => l.fileTree.setTab("all"), { opened: true, previewOpened: true, width: 344, tab: "all" }],
    ["close", (l) => l.fileTree.close(), { opened: false, previewOpened: true, width: 344, tab: "changes" }],
    ["resize", (l) => l.fileTree.resize(500), { opened: true, previewOpened: true, width: 500, tab: "changes" }],
    ["closePreview", (l) => l.fileTree.closePreview(), { opened: true, previewOpened: false, width: 344, tab: "all" }],
    ["toggle", (l) => l.fileTree.toggle(), { opened: true, previewOpened: true, width: 344, tab: "changes" }],
  ])("without a file-tree record %s writes a whole record", async (_name, run, record) => {
    const { layout } = await setup({ layout: { fileTree: null } })
    run(layout)
    expect(layout.layout.fileTree).toEqual(record)
  })
})

describe("session views", () => {
  it("debounces scroll positions per view and keeps review lists only when they change", async () => {
    vi.useFakeTimers()
    const { layout, persist } = await setup({ layout: { sessionView: { k: { scroll: { a: { x: 0, y: 5 } } } } } })
    const view = layout.view("k")
    expect(view.scroll("a")).toEqual({ x: 0, y: 5 })
    view.setScroll("b", { x: 1, y: 2 })
    vi.advanceTimersByTime(200)
    view.setScroll("b", { x: 1, y: 3 })
    vi.advanceTimersByTime(200)
    expect(layout.layout.sessionView.k.scroll?.b).toBeUndefined()
    vi.advanceTimersByTime(50)
    expect(layout.layout.sessionView.k.scroll).toEqual({ a: { x: 0, y: 5 }, b: { x: 1, y: 3 } })
    const writes = () => JSON.stringify(persist.globalStore.data.layout)
    view.review.setOpen(["f1"])
    const before = writes()
    view.review.setOpen(["f1"])
    expect(view.review.open()).toEqual(["f1"])
    expect(writes()).toBe(before)
  })

  it("with 51 view keys, scrolling a new session drops the least recently touched key and its saved states", async () => {
    vi.useFakeTimers()
    const dir = base64Encode("/w")
    const keys = Array.from({ length: 50 }, (_, i) => `${dir}/ses_${i}`)
    const { layout, persist } = await setup({ layout: { sessionView: Object.fromEntries(keys.map((k) => [k, {}])) } })
    const file = persist.workspace("/w")
    file.set("session:ses_0:prompt", { value: 1 })
    file.set("session:ses_0:file-view", { value: 1 })
    file.set("session:ses_1:prompt", { value: 1 })
    persist.legacy!.set(`${dir}/prompt/ses_0.v2`, "x")
    for (const key of keys) {
      layout.view(key)
      vi.advanceTimersByTime(1)
    }
    layout.tabs(`${dir}/ses_new`).open("a")
    layout.view(`${dir}/ses_new`).setScroll("a", { x: 0, y: 1 })
    vi.advanceTimersByTime(250)
    expect(Object.keys(layout.layout.sessionView)).toHaveLength(50)
    expect(`${dir}/ses_0` in layout.layout.sessionView).toBe(false)
    expect(file.get("session:ses_0:prompt")).toBeUndefined()
    expect(file.get("session:ses_0:file-view")).toBeUndefined()
    expect(file.get("session:ses_1:prompt")).toEqual({ value: 1 })
    expect(persist.legacy!.get(`${dir}/prompt/ses_0.v2`)).toBeUndefined()
  })

  it("tabs never store review", async () => {
    const { layout } = await setup()
    const tabs = layout.tabs("k")
    tabs.open("a")
    tabs.open("b")
    tabs.setActive("review")
    tabs.setAll(["review", "a", "b"])
    expect([tabs.all(), tabs.active()]).toEqual([["a", "b"], "b"])
    tabs.close("b")
    expect(tabs.active()).toBe("a")
  })
})

describe("open projects", () => {
  const projects: Project[] = [{ id: "p1", worktree: "/p", sandboxes: ["/p-ws"] }, { id: "p2", worktree: "/q" }]

  it("opening a workspace opens its project once; an open workspace folds onto its project", async () => {
    const { layout, server, api } = await setup({ projects })
    layout.projects.open("/p-ws")
    layout.projects.open("/p")
    expect(server.projects.list()).toEqual([{ worktree: "/p", expanded: true }])
    await vi.waitFor(() => expect(api.calls).toContain("GET /session @/p"))
    server.projects.open("/p-ws")
    server.projects.collapse("/p")
    layout.foldRoots()
    expect(server.projects.list()).toEqual([{ worktree: "/p", expanded: true }])
  })

  it("gives projects without colours distinct ones and saves each once, again after a failure", async () => {
    const { layout, server, updates, globalSync } = await setup({ projects, failUpdate: true })
    server.projects.open("/p")
    server.projects.open("/q")
    server.projects.open("/local")
    globalSync.child("/local", { bootstrap: false })[1]("project", "global")
    layout.assignColors()
    const colors = layout.projects.list().map((p) => p.icon?.color)
    expect(new Set(colors).size).toBe(3)
    await vi.waitFor(() => expect(updates).toHaveLength(1))
    expect(updates[0]).toEqual({ icon: { color: layout.projects.list().find((p) => p.worktree === "/p")!.icon!.color } })
    expect(globalSync.child("/local", { bootstrap: false })[0].projectMeta?.icon?.color).toBe(colors[0])
    // The failed save is retried on the next change; a colour from the server ends it.
    await new Promise((r) => setTimeout(r, 0))
    layout.assignColors()
    await vi.waitFor(() => expect(updates).toHaveLength(2))
    globalSync.set("project", 0, "icon", { color: "pink" })
    layout.assignColors()
    expect(layout.projects.list().find((p) => p.worktree === "/p")!.icon!.color).toBe("pink")
  })

  it("mirrors server icon overrides into local icons, except for the global project", async () => {
    const { layout, server, globalSync } = await setup({
      projects: [{ id: "p1", worktree: "/p", icon: { override: "data:o" } }],
    })
    server.projects.open("/p")
    server.projects.open("/g")
    globalSync.child("/g", { bootstrap: false })[1]("project", "global")
    globalSync.project.icon("/g", "data:mine")
    layout.mirrorIcons()
    expect(globalSync.child("/p", { bootstrap: false })[0].icon).toBe("data:o")
    expect(globalSync.child("/g", { bootstrap: false })[0].icon).toBe("data:mine")
  })
})
