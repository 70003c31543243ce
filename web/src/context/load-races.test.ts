// Loads whose reply was made before events the page applies while the reply is on its way: the
// stored result must be the reply with those events applied over it.
import { describe, expect, it, vi } from "vitest"
import type { AgentEventType, EventPayload } from "../client/events"
import type { Session } from "../client/types"
import { createDirectorySyncStore, FIRST_PAGE, messagePrefetch, PAGE_SIZE } from "./directory-sync-store"
import { createEmitter } from "./emitter"
import { fakeServer, streamed, syncStoreOn, type Handler } from "./test-support"

const DIR = "/w/app"
const NOW = Date.now()
const ev = (type: AgentEventType, properties: Record<string, unknown>): EventPayload => streamed(type, properties)
const ses = (id: string, extra: Partial<Session> = {}): Session => ({
  id,
  directory: DIR,
  title: id,
  time: { created: NOW, updated: NOW },
  ...extra,
})

/** A route whose reply waits until the test releases it. */
function held(reply: unknown) {
  let release!: () => void
  const gate = new Promise<void>((resolve) => (release = resolve))
  const handler: Handler = async () => {
    await gate
    return reply
  }
  return { handler, release }
}

function setup(routes: Record<string, Handler>) {
  const server = fakeServer(routes)
  const events = createEmitter<EventPayload>()
  const store = syncStoreOn(server, { events })
  const [child, setChild] = store.child(DIR, { bootstrap: false })
  /** Waits until the request has reached the server, so its reply predates what follows. */
  const sent = (call: string) => vi.waitFor(() => expect(server.calls).toContain(call))
  const emit = (...payloads: EventPayload[]) => payloads.forEach((p) => events.emit(DIR, p))
  return { server, events, store, child, setChild, sent, emit }
}

describe("a session listing racing session events", () => {
  const listing = [ses("ses_2", { title: "old" }), ses("ses_1")]
  it.each([
    ["created", [ev("session.created", { info: ses("ses_3") })], ["ses_1", "ses_2", "ses_3"], 3, "old"],
    ["renamed", [ev("session.updated", { info: ses("ses_2", { title: "new" }) })], ["ses_1", "ses_2"], 2, "new"],
    ["deleted", [ev("session.deleted", { info: ses("ses_2") })], ["ses_1"], 1, undefined],
    ["archived", [ev("session.updated", { info: ses("ses_2", { time: { created: NOW, archived: NOW } }) })], ["ses_1"], 1, undefined],
    [
      "created, renamed twice, then deleted",
      [
        ev("session.created", { info: ses("ses_3") }),
        ev("session.updated", { info: ses("ses_3", { title: "a" }) }),
        ev("session.updated", { info: ses("ses_2", { title: "b" }) }),
        ev("session.deleted", { info: ses("ses_3") }),
      ],
      ["ses_1", "ses_2"],
      2,
      "b",
    ],
  ])("%s meanwhile: the stored list shows it", async (_name, payloads, ids, total, title) => {
    const listed = held(listing)
    const { store, child, sent, emit } = setup({ "GET /session": listed.handler })
    const loading = store.project.loadSessions(DIR)
    await sent(`GET /session @${DIR}`)
    emit(...payloads)
    listed.release()
    expect(await loading).toBe(true)
    expect(child.session.map((s) => s.id)).toEqual(ids)
    expect(child.sessionTotal).toBe(total)
    expect(child.session.find((s) => s.id === "ses_2")?.title).toBe(title)
  })

  it("a deletion the listing already knew is not counted twice", async () => {
    const listed = held([ses("ses_1")])
    const { store, child, setChild, sent, emit } = setup({ "GET /session": listed.handler })
    setChild("session", [ses("ses_1"), ses("ses_2")])
    const loading = store.project.loadSessions(DIR)
    await sent(`GET /session @${DIR}`)
    emit(ev("session.deleted", { info: ses("ses_2") }))
    listed.release()
    await loading
    expect([child.session.map((s) => s.id), child.sessionTotal]).toEqual([["ses_1"], 1])
  })

  it("a sub-session created meanwhile stays beside the listed top-level sessions", async () => {
    const listed = held([ses("ses_1")])
    const { store, child, sent, emit } = setup({ "GET /session": listed.handler })
    const loading = store.project.loadSessions(DIR)
    await sent(`GET /session @${DIR}`)
    emit(ev("session.created", { info: ses("ses_0", { parentID: "ses_1" }) }))
    listed.release()
    await loading
    expect([child.session.map((s) => s.id), child.sessionTotal]).toEqual([["ses_0", "ses_1"], 1])
  })
})

describe("a directory load racing events", () => {
  const routes = (extra: Record<string, Handler>): Record<string, Handler> => ({
    "GET /project/current": () => ({ id: "p1", worktree: DIR }),
    "GET /provider": () => ({ all: [], connected: [], default: {} }),
    "GET /agent": () => [],
    "GET /config": () => ({}),
    "GET /path": () => ({ state: "", config: "", worktree: DIR, directory: DIR, home: "" }),
    "GET /command": () => [],
    "GET /session/status": () => ({}),
    "GET /session": () => [],
    "GET /mcp": () => ({}),
    "GET /lsp": () => [],
    "GET /vcs": () => ({}),
    "GET /permission": () => [],
    "GET /question": () => [],
    ...extra,
  })

  it("keeps requests asked and drops requests answered while the lists were loading", async () => {
    const permissions = held([
      { id: "per_1", sessionID: "ses_1", permission: "bash" },
      { id: "per_2", sessionID: "ses_1", permission: "edit" },
    ])
    const questions = held([{ id: "que_1", sessionID: "ses_1", questions: [] }])
    const { store, child, sent, emit } = setup(
      routes({ "GET /permission": permissions.handler, "GET /question": questions.handler }),
    )
    void store.bootstrapInstance(DIR)
    await sent(`GET /permission @${DIR}`)
    await sent(`GET /question @${DIR}`)
    emit(
      ev("permission.replied", { sessionID: "ses_1", requestID: "per_1", reply: "once" }),
      ev("permission.asked", { id: "per_3", sessionID: "ses_2", permission: "read" }),
      ev("question.replied", { sessionID: "ses_1", requestID: "que_1", answers: [] }),
      ev("question.asked", { id: "que_2", sessionID: "ses_1", questions: [] }),
    )
    permissions.release()
    questions.release()
    await vi.waitFor(() => expect(child.status).toBe("complete"))
    expect(Object.fromEntries(Object.entries(child.permission).map(([k, v]) => [k, v.map((p) => p.id)]))).toEqual({
      ses_1: ["per_2"],
      ses_2: ["per_3"],
    })
    expect(child.question.ses_1.map((q) => q.id)).toEqual(["que_2"])
  })

  it("keeps the status and branch reported while they were loading", async () => {
    const status = held({ ses_1: { type: "busy" } })
    const vcs = held({ branch: "main" })
    const { store, child, sent, emit } = setup(routes({ "GET /session/status": status.handler, "GET /vcs": vcs.handler }))
    void store.bootstrapInstance(DIR)
    await sent(`GET /session/status @${DIR}`)
    await sent(`GET /vcs @${DIR}`)
    emit(
      ev("session.status", { sessionID: "ses_1", status: { type: "idle" } }),
      ev("vcs.branch.updated", { branch: "feature" }),
    )
    status.release()
    vcs.release()
    await vi.waitFor(() => expect(child.status).toBe("complete"))
    expect([child.session_status.ses_1, child.vcs]).toEqual([{ type: "idle" }, { branch: "feature" }])
  })
})

describe("the project listing racing project events", () => {
  it("keeps a project added and a project renamed while the listing was loading", async () => {
    const listed = held([{ id: "p1", worktree: "/w/one", name: "old" }])
    const server = fakeServer({
      "GET /global/health": () => ({ healthy: true }),
      "GET /path": () => ({ state: "", config: "", worktree: "/", directory: "/", home: "" }),
      "GET /global/config": () => ({}),
      "GET /project": listed.handler,
      "GET /provider": () => ({ all: [], connected: [], default: {} }),
      "GET /provider/auth": () => ({}),
    })
    const events = createEmitter<EventPayload>()
    const store = syncStoreOn(server, { events })
    const booting = store.bootstrap()
    await vi.waitFor(() => expect(server.calls).toContain("GET /project"))
    events.emit("global", ev("project.updated", { id: "p1", worktree: "/w/one", name: "new" }))
    events.emit("global", ev("project.updated", { id: "p2", worktree: "/w/two" }))
    listed.release()
    await booting
    expect(store.data.project.map((p) => [p.id, p.name])).toEqual([
      ["p1", "new"],
      ["p2", undefined],
    ])
  })
})

describe("a session page load racing message events", () => {
  const info = (i: number) => ({ id: `msg_${i}`, sessionID: "ses_1", role: "user", time: { created: i } })
  const part = (m: number, p: string, text = p) => ({ id: `prt_${m}${p}`, messageID: `msg_${m}`, type: "text", text })

  function page(extra: Record<string, Handler>) {
    const s = setup({ "GET /session/ses_1": () => ses("ses_1"), ...extra })
    const sync = createDirectorySyncStore({ directory: DIR, client: s.server.clientFor(DIR), sync: s.store })
    return { ...s, sync }
  }

  it("keeps messages and parts that changed while the history was loading", async () => {
    const history = held([
      { info: info(1), parts: [part(1, "a"), part(1, "b")] },
      { info: info(2), parts: [part(2, "a", "Hel")] },
    ])
    const { sync, child, sent, emit } = page({ "GET /session/ses_1/message": history.handler })
    const syncing = sync.session.sync("ses_1")
    await sent(`GET /session/ses_1/message @${DIR}`)
    emit(
      ev("message.part.updated", { part: part(2, "a", "Hello") }),
      ev("message.part.removed", { sessionID: "ses_1", messageID: "msg_1", partID: "prt_1b" }),
      ev("message.updated", { info: info(3) }),
      ev("message.part.updated", { part: part(3, "a") }),
      ev("message.removed", { sessionID: "ses_1", messageID: "msg_1" }),
    )
    history.release()
    await syncing
    expect(child.message.ses_1.map((m) => m.id)).toEqual(["msg_2", "msg_3"])
    expect(child.part.msg_1).toBeUndefined()
    expect(child.part.msg_2.map((p) => p.text)).toEqual(["Hello"])
    expect(child.part.msg_3.map((p) => p.id)).toEqual(["prt_3a"])
    expect(sync.session.history.more("ses_1")).toBe(false)
  })

  it("stores more history of a session already shown only once it may, with the events of the wait kept", async () => {
    const s = setup({
      "GET /session/ses_1": () => ses("ses_1"),
      "GET /session/ses_1/message": () => [
        { info: info(0), parts: [part(0, "a")] },
        { info: info(1), parts: [part(1, "a")] },
        { info: info(2), parts: [part(2, "a", "Hel")] },
      ],
    })
    const settling: (() => void)[] = []
    const sync = createDirectorySyncStore({ directory: DIR, client: s.server.clientFor(DIR), sync: s.store, settle: (run) => settling.push(run) })
    sync.set("message", "ses_1", [info(1), info(2)] as never)
    sync.set("part", "msg_2", [part(2, "a", "Hel")] as never)
    const syncing = sync.session.sync("ses_1")
    await vi.waitFor(() => expect(settling).toHaveLength(1))
    expect(s.child.message.ses_1.map((m) => m.id)).toEqual(["msg_1", "msg_2"])
    s.emit(ev("message.part.updated", { part: part(2, "a", "Hello") }))
    settling[0]()
    await syncing
    expect(s.child.message.ses_1.map((m) => m.id)).toEqual(["msg_0", "msg_1", "msg_2"])
    expect(s.child.part.msg_2.map((p) => p.text)).toEqual(["Hello"])

    // a session held nowhere is stored as soon as it arrives
    const fresh = createDirectorySyncStore({ directory: DIR, client: s.server.clientFor(DIR), sync: s.store, settle: (run) => settling.push(run) })
    fresh.set("message", "ses_1", undefined as never)
    await fresh.session.sync("ses_1")
    expect(settling).toHaveLength(1)
  })

  it("keeps a message sent while the history was loading, and drops it once taken back", async () => {
    // full pages, so more history can be asked for; the first one waits for the test
    const first = held(undefined)
    let calls = 0
    const history: Handler = async ({ url }) => {
      if (calls++ === 0) await first.handler({} as never)
      return Array.from({ length: Number(url.searchParams.get("limit")) }, (_, i) => ({ info: info(1000 + i), parts: [] }))
    }
    const { sync, child, sent } = page({ "GET /session/ses_1/message": history })
    const syncing = sync.session.sync("ses_1")
    await sent(`GET /session/ses_1/message @${DIR}`)
    sync.session.addOptimisticMessage({ sessionID: "ses_1", messageID: "msg_9", parts: [part(9, "a")] as never })
    first.release()
    await syncing
    // kept by the newest messages loaded first, and by the rest of the page after them
    expect(child.message.ses_1).toHaveLength(FIRST_PAGE + 1)
    expect(child.message.ses_1.at(-1)?.id).toBe("msg_9")
    await vi.waitFor(() => expect(child.message.ses_1).toHaveLength(PAGE_SIZE + 1))
    await vi.waitFor(() => expect(sync.session.history.loading("ses_1")).toBe(false))
    expect(child.message.ses_1.at(-1)?.id).toBe("msg_9")
    expect(child.part.msg_9.map((p) => p.id)).toEqual(["prt_9a"])

    // taken back (the send failed): a later load does not bring it back
    sync.set("message", "ses_1", (list) => list.filter((m) => m.id !== "msg_9"))
    await sync.session.history.loadMore("ses_1", 10)
    expect(child.message.ses_1).toHaveLength(410)
    expect(child.message.ses_1.some((m) => m.id === "msg_9")).toBe(false)
  })

  it("does not bring back a session deleted while it was loading", async () => {
    const history = held([{ info: info(1), parts: [part(1, "a")] }])
    const fetched = held(ses("ses_1"))
    const { sync, child, sent, emit } = page({ "GET /session/ses_1/message": history.handler, "GET /session/ses_1": fetched.handler })
    const syncing = sync.session.sync("ses_1")
    await sent(`GET /session/ses_1 @${DIR}`)
    await sent(`GET /session/ses_1/message @${DIR}`)
    emit(ev("session.deleted", { info: ses("ses_1") }))
    history.release()
    fetched.release()
    await syncing
    expect([child.session, child.message.ses_1, child.part.msg_1]).toEqual([[], undefined, undefined])
  })

  it("keeps file changes and to-dos reported while they were loading", async () => {
    const diff = held([{ file: "a.ts", additions: 1 }])
    const todo = held([{ id: "t1", content: "old", status: "pending" }])
    const { sync, child, sent, emit } = page({ "GET /session/ses_1/diff": diff.handler, "GET /session/ses_1/todo": todo.handler })
    const loading = Promise.all([sync.session.diff("ses_1"), sync.session.todo("ses_1")])
    await sent(`GET /session/ses_1/diff @${DIR}`)
    await sent(`GET /session/ses_1/todo @${DIR}`)
    emit(
      ev("session.diff", { sessionID: "ses_1", diff: [{ file: "a.ts", additions: 2 }, { file: "b.ts", additions: 1 }] }),
      ev("todo.updated", { sessionID: "ses_1", todos: [{ id: "t1", content: "old", status: "completed" }] }),
    )
    diff.release()
    todo.release()
    await loading
    expect(child.session_diff.ses_1).toEqual([
      { file: "a.ts", additions: 2 },
      { file: "b.ts", additions: 1 },
    ])
    expect(child.todo.ses_1.map((t) => t.status)).toEqual(["completed"])
  })
})

describe("the sidebar's prefetch racing message events", () => {
  const info = (i: number) => ({ id: `msg_${i}`, sessionID: "ses_1", role: "user", time: { created: i } })
  const part = (m: number, p: string, text = p) => ({ id: `prt_${m}${p}`, messageID: `msg_${m}`, type: "text", text })
  const reply = [
    { info: info(1), parts: [part(1, "a")] },
    { info: info(2), parts: [part(2, "a", "Hel")] },
  ]

  it("stores its page with the parts that changed while it loaded", async () => {
    const history = held(reply)
    const { store, child, sent, emit } = setup({ "GET /session/ses_1/message": history.handler })
    const prefetch = messagePrefetch(store)
    const loading = prefetch.fetch(DIR, "ses_1")
    await sent(`GET /session/ses_1/message @${DIR}`)
    emit(ev("message.part.updated", { part: part(2, "a", "Hello") }), ev("message.part.removed", { sessionID: "ses_1", messageID: "msg_1", partID: "prt_1a" }))
    history.release()
    prefetch.store(DIR, "ses_1", await loading)
    expect(child.message.ses_1.map((m) => m.id)).toEqual(["msg_1", "msg_2"])
    expect(child.part.msg_1).toBeUndefined()
    expect(child.part.msg_2.map((p) => p.text)).toEqual(["Hello"])
  })

  it("leaves the messages alone that arrived while it loaded", async () => {
    const history = held(reply)
    const { store, child, setChild, sent } = setup({ "GET /session/ses_1/message": history.handler })
    const prefetch = messagePrefetch(store)
    const loading = prefetch.fetch(DIR, "ses_1")
    await sent(`GET /session/ses_1/message @${DIR}`)
    // the session was opened meanwhile and its page loaded a longer history
    setChild("message", "ses_1", [info(0), info(1), info(2), info(3)] as never)
    setChild("part", "msg_2", [part(2, "a", "Hello")] as never)
    history.release()
    prefetch.store(DIR, "ses_1", await loading)
    expect(child.message.ses_1.map((m) => m.id)).toEqual(["msg_0", "msg_1", "msg_2", "msg_3"])
    expect(child.part.msg_2.map((p) => p.text)).toEqual(["Hello"])
  })
})

describe("a part fetch racing parts sent without their text", () => {
  it("fetches the message again when another such part arrives while the first fetch is on its way", async () => {
    const part = (text: string) => ({ id: "prt_1", sessionID: "ses_1", messageID: "msg_1", type: "text", text })
    const replies = [held({ info: { id: "msg_1" }, parts: [part("He")] }), held({ info: { id: "msg_1" }, parts: [part("Hello")] })]
    let calls = 0
    const { child, server, sent, emit } = setup({ "GET /session/ses_1/message/msg_1": (r) => replies[calls++].handler(r) })
    const truncated = ev("message.part.updated", { part: { id: "prt_1", sessionID: "ses_1", messageID: "msg_1", type: "text" }, truncated: true })
    emit(truncated)
    await sent(`GET /session/ses_1/message/msg_1 @${DIR}`)
    emit(truncated)
    replies[0].release()
    await vi.waitFor(() => expect(server.calls.filter((c) => c.startsWith("GET /session/ses_1/message/msg_1"))).toHaveLength(2))
    replies[1].release()
    await vi.waitFor(() => expect(child.part.msg_1?.map((p) => p.text)).toEqual(["Hello"]))
  })
})
