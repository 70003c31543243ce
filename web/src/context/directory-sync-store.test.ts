import { describe, expect, it } from "vitest"
import type { Message, Session } from "../client/types"
import { createDirectorySyncStore, FIRST_PAGE, KEPT_SESSIONS, limitFor, PAGE_SIZE } from "./directory-sync-store"
import { fakeServer, syncStoreOn, type Handler } from "./test-support"

const DIR = "/w/app"
const msg = (i: number): Message => ({
  id: `msg_${String(i).padStart(5, "0")}`,
  sessionID: "ses_1",
  role: "user",
  time: { created: i },
})
const session = (id: string): Session => ({ id, directory: DIR, title: id, time: { created: 1 } })

function setup(routes: Record<string, Handler>) {
  const server = fakeServer(routes)
  const global = syncStoreOn(server)
  global.child(DIR, { bootstrap: false })
  const deferred: (() => void)[] = []
  const sync = createDirectorySyncStore({ directory: DIR, client: server.clientFor(DIR), sync: global, now: () => 42, later: (run) => deferred.push(run) })
  const count = (prefix: string) => server.calls.filter((c) => c.startsWith(prefix)).length
  // Runs what the store left for after the next paint and waits for its load.
  const afterPaint = async () => {
    for (const run of deferred.splice(0)) run()
    await new Promise((r) => setTimeout(r, 0))
    await new Promise((r) => setTimeout(r, 0))
  }
  return { server, sync, count, afterPaint, deferred }
}

const page = (n: number) => ({ url }: { url: URL }) => {
  const limit = Number(url.searchParams.get("limit"))
  return Array.from({ length: Math.min(n, limit) }, (_, i) => ({
    info: msg(i),
    parts: [{ id: `prt_${i}b`, messageID: msg(i).id, type: "text" }, { id: `prt_${i}a`, messageID: msg(i).id, type: "text" }],
  }))
}

describe("directory sync", () => {
  it.each([
    [0, 400],
    [400, 400],
    [401, 800],
    [950, 1200],
  ])("with %i messages held the first page asks for %i", (held, limit) => {
    expect(limitFor(held)).toBe(limit)
  })

  it("syncs a session held from events with a limit derived from its messages, fetching the session when missing", async () => {
    const limits: number[] = []
    const { sync, count } = setup({
      "GET /session/ses_1/message": ({ url }) => {
        limits.push(Number(url.searchParams.get("limit")))
        return page(950)({ url })
      },
      "GET /session/ses_1": () => session("ses_1"),
    })
    sync.set("message", "ses_1", Array.from({ length: 950 }, (_, i) => msg(i)))
    await Promise.all([sync.session.sync("ses_1"), sync.session.sync("ses_1")])
    expect(limits).toEqual([1200])
    expect(count("GET /session/ses_1 ")).toBe(1)
    expect(sync.session.get("ses_1")?.id).toBe("ses_1")
    expect(sync.data.part[msg(3).id].map((p) => p.id)).toEqual(["prt_3a", "prt_3b"])
    // Everything is held now: nothing more to load.
    await sync.session.sync("ses_1")
    expect(limits).toEqual([1200])
    expect(sync.session.history.more("ses_1")).toBe(false)
  })

  it("a short page marks history complete; a full page allows loading more", async () => {
    const limits: number[] = []
    let total = 399
    const { sync, afterPaint } = setup({
      "GET /session/ses_1/message": ({ url }) => {
        limits.push(Number(url.searchParams.get("limit")))
        return page(total)({ url })
      },
      "GET /session/ses_1": () => session("ses_1"),
    })
    await sync.session.sync("ses_1")
    await afterPaint()
    expect(sync.session.history.more("ses_1")).toBe(false)
    await sync.session.history.loadMore("ses_1")
    expect(limits).toEqual([FIRST_PAGE, PAGE_SIZE])

    const other = setup({
      "GET /session/ses_1/message": ({ url }) => {
        limits.push(Number(url.searchParams.get("limit")))
        return page(1000)({ url })
      },
      "GET /session/ses_1": () => session("ses_1"),
    })
    total = 1000
    await other.sync.session.sync("ses_1")
    await other.afterPaint()
    expect(other.sync.session.history.more("ses_1")).toBe(true)
    await other.sync.session.history.loadMore("ses_1", 100)
    expect(limits.slice(2)).toEqual([FIRST_PAGE, 400, 500])
    expect(other.sync.data.message.ses_1).toHaveLength(500)
  })

  it("loads the newest messages of a session held nowhere first and the rest of the page after the next paint", async () => {
    const limits: number[] = []
    const { sync, afterPaint, deferred } = setup({
      "GET /session/ses_1/message": ({ url }) => {
        limits.push(Number(url.searchParams.get("limit")))
        return page(1000)({ url })
      },
      "GET /session/ses_1": () => session("ses_1"),
    })
    await sync.session.sync("ses_1")
    expect(limits).toEqual([FIRST_PAGE])
    expect(sync.data.message.ses_1).toHaveLength(FIRST_PAGE)
    // Synced already: asking again loads nothing more before the paint.
    await sync.session.sync("ses_1")
    expect(limits).toEqual([FIRST_PAGE])
    expect(deferred).toHaveLength(1)
    await afterPaint()
    expect(limits).toEqual([FIRST_PAGE, PAGE_SIZE])
    expect(sync.data.message.ses_1).toHaveLength(PAGE_SIZE)
    expect(sync.session.history.more("ses_1")).toBe(true)

    // A session with fewer messages than the first page is complete at once.
    const small = setup({ "GET /session/ses_1/message": page(30), "GET /session/ses_1": () => session("ses_1") })
    await small.sync.session.sync("ses_1")
    expect(small.deferred).toHaveLength(0)
    expect(small.sync.session.history.more("ses_1")).toBe(false)
  })

  it("shares concurrent diff and to-do loads and skips them once held", async () => {
    const { sync, count } = setup({
      "GET /session/ses_1/diff": () => [{ file: "b" }, { file: "a" }],
      "GET /session/ses_1/todo": () => [{ id: "t" }],
    })
    await Promise.all([sync.session.diff("ses_1"), sync.session.diff("ses_1"), sync.session.todo("ses_1")])
    await sync.session.diff("ses_1")
    expect(count("GET /session/ses_1/diff")).toBe(1)
    expect(sync.data.session_diff.ses_1.map((d) => d.file)).toEqual(["b", "a"])
    expect(sync.data.todo.ses_1).toEqual([{ id: "t" }])
  })

  it("drops what it holds of sessions shown long ago, keeps busy ones until idle and loads a dropped one again when shown", async () => {
    const ids = Array.from({ length: KEPT_SESSIONS + 4 }, (_, i) => `ses_${i}`)
    const routes: Record<string, Handler> = {}
    for (const id of ids) {
      routes[`GET /session/${id}/message`] = ({ url }) =>
        page(3)({ url }).map((item) => ({
          info: { ...item.info, id: `${id}_${item.info.id}`, sessionID: id },
          parts: item.parts.map((p) => ({ ...p, id: `${id}_${p.id}`, messageID: `${id}_${item.info.id}` })),
        }))
      routes[`GET /session/${id}`] = () => session(id)
    }
    const { sync, count } = setup(routes)
    const held = (id: string) => ({
      messages: sync.data.message[id]?.length ?? 0,
      parts: Object.keys(sync.data.part).filter((k) => k.startsWith(`${id}_`)).length,
      diff: sync.data.session_diff[id] !== undefined,
      todo: sync.data.todo[id] !== undefined,
    })
    const all = { messages: 3, parts: 3, diff: true, todo: true }
    const none = { messages: 0, parts: 0, diff: false, todo: false }
    // the second session is still answering when the page moves on
    sync.set("session_status", ids[1], { type: "busy" })
    for (const id of ids) {
      await sync.session.sync(id)
      sync.set("session_diff", id, [{ file: "a" }])
      sync.set("todo", id, [{ id: "t" }])
      sync.session.show(id)
    }
    // on screen: the last one; kept: the ones before it, and the busy one
    expect(ids.map(held)).toEqual([none, all, none, ...Array(KEPT_SESSIONS + 1).fill(all)])
    // the page leaves the sessions for a new one: the one shown last counts as kept
    sync.set("session_status", ids[1], { type: "idle" })
    sync.session.show(undefined)
    expect(ids.map(held)).toEqual([none, none, none, none, ...Array(KEPT_SESSIONS).fill(all)])

    // shown again, it is loaded again
    await sync.session.sync(ids[0])
    expect(count(`GET /session/${ids[0]}/message`)).toBe(2)
    expect(held(ids[0]).messages).toBe(3)
  })

  it("shows a sent message at once, in id order", () => {
    const { sync } = setup({})
    sync.set("message", "ses_1", [msg(1), msg(3)])
    sync.session.addOptimisticMessage({
      sessionID: "ses_1",
      messageID: msg(2).id,
      agent: "build",
      parts: [{ id: "prt_b", messageID: msg(2).id, type: "text" }, { id: "prt_a", messageID: msg(2).id, type: "text" }],
    })
    expect(sync.data.message.ses_1.map((m) => [m.id, m.role, m.time.created])).toEqual([
      [msg(1).id, "user", 1],
      [msg(2).id, "user", 42],
      [msg(3).id, "user", 3],
    ])
    expect(sync.data.part[msg(2).id].map((p) => p.id)).toEqual(["prt_a", "prt_b"])
    expect(sync.absolute("src/a.ts")).toBe("/src/a.ts")
  })
})
