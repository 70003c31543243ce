import { describe, expect, it } from "vitest"
import type { AgentEventType, EventPayload } from "../client/events"
import type { Session } from "../client/types"
import { applyDirectoryEvent, applyGlobalEvent, mergeFetchedParts } from "./global-sync-events"
import { emptyChild, type ChildState } from "./global-sync-types"
import { streamed } from "./test-support"

const NOW = 1_700_000_000_000
const ev = (type: AgentEventType, properties: Record<string, unknown>): EventPayload => streamed(type, properties)
const ses = (id: string, extra: Partial<Session> = {}): Session => ({
  id,
  directory: "/w",
  title: id,
  time: { created: NOW, updated: NOW },
  ...extra,
})

function fold(events: EventPayload[], start: Partial<ChildState> = {}) {
  const child: ChildState = { ...emptyChild(), ...structuredClone(start) }
  const effects = events.map((e) => applyDirectoryEvent(child, e, NOW)).filter(Boolean)
  return { child, effects }
}

// A prompt answered with text, as the server sends it.
const plainPrompt: EventPayload[] = [
  ev("session.created", { info: ses("ses_b") }),
  ev("message.updated", { info: { id: "msg_a", sessionID: "ses_b", role: "user", time: { created: 1 } } }),
  ev("message.part.updated", { part: { id: "prt_a", messageID: "msg_a", type: "text", text: "hi" } }),
  ev("session.status", { sessionID: "ses_b", status: { type: "busy" } }),
  ev("message.updated", { info: { id: "msg_b", sessionID: "ses_b", role: "assistant", time: { created: 2 } } }),
  ev("message.part.updated", { part: { id: "prt_c", messageID: "msg_b", type: "text", text: "Hel" } }),
  ev("message.part.updated", { part: { id: "prt_b", messageID: "msg_b", type: "step-start" } }),
  ev("message.part.updated", { part: { id: "prt_c", messageID: "msg_b", type: "text", text: "Hello" } }),
  ev("message.updated", { info: { id: "msg_b", sessionID: "ses_b", role: "assistant", time: { created: 2, completed: 3 } } }),
  ev("session.diff", { sessionID: "ses_b", diff: [{ file: "a.txt", additions: 1 }] }),
  ev("todo.updated", { sessionID: "ses_b", todos: [{ id: "t1", content: "x" }] }),
  ev("session.status", { sessionID: "ses_b", status: { type: "idle" } }),
  ev("session.idle", { sessionID: "ses_b" }),
]

describe("folding directory events", () => {
  it("builds sessions, sorted messages and parts, status, diffs and to-dos from a prompt", () => {
    const { child, effects } = fold(plainPrompt)
    expect(child.session.map((s) => s.id)).toEqual(["ses_b"])
    expect(child.sessionTotal).toBe(1)
    expect(child.message.ses_b.map((m) => m.id)).toEqual(["msg_a", "msg_b"])
    expect(child.message.ses_b[1].time.completed).toBe(3)
    expect(child.part.msg_b.map((p) => [p.id, p.text])).toEqual([
      ["prt_b", undefined],
      ["prt_c", "Hello"],
    ])
    expect(child.session_status.ses_b).toEqual({ type: "idle" })
    expect(child.session_diff.ses_b).toEqual([{ file: "a.txt", additions: 1 }])
    expect(child.todo.ses_b).toEqual([{ id: "t1", content: "x" }])
    expect(effects).toEqual([])
  })

  it.each<[string, EventPayload[], (c: ChildState) => unknown, unknown]>([
    ["a repeated session.created replaces without counting twice", [ev("session.created", { info: ses("ses_a", { title: "new" }) })], (c) => [c.sessionTotal, c.session[0].title], [3, "new"]],
    ["a new sub-session does not count", [ev("session.created", { info: ses("ses_0", { parentID: "ses_a" }) })], (c) => [c.sessionTotal, c.session.length], [3, 4]],
    ["archiving a sub-session removes it without changing the total", [ev("session.updated", { info: ses("ses_c", { parentID: "ses_a", time: { created: 1, archived: 2 } }) })], (c) => [c.sessionTotal, c.session.map((s) => s.id)], [3, ["ses_a", "ses_b"]]],
    ["archiving a top-level session lowers the total and cleans its caches", [ev("session.updated", { info: ses("ses_a", { time: { created: 1, archived: 2 } }) })], (c) => [c.sessionTotal, c.message.ses_a, c.part.msg_1, c.session_status.ses_a], [2, undefined, undefined, undefined]],
    ["deleting never takes the total below zero", [ev("session.deleted", { info: ses("ses_a") }), ev("session.deleted", { info: ses("ses_b") }), ev("session.deleted", { info: ses("ses_x") }), ev("session.deleted", { info: ses("ses_y") })], (c) => c.sessionTotal, 0],
    ["message.removed drops the message and its parts", [ev("message.removed", { sessionID: "ses_a", messageID: "msg_1" })], (c) => [c.message.ses_a, c.part.msg_1], [[], undefined]],
    ["removing the last part drops the part list", [ev("message.part.removed", { sessionID: "ses_a", messageID: "msg_1", partID: "prt_1" })], (c) => "msg_1" in c.part, false],
    ["a reply removes the pending permission even when filed under another session", [ev("permission.replied", { sessionID: "ses_zz", requestID: "per_1", reply: "once" })], (c) => c.permission.ses_a, []],
    ["questions are listed by id and removed on reject", [ev("question.asked", { id: "que_2", sessionID: "ses_a" }), ev("question.asked", { id: "que_1", sessionID: "ses_a" }), ev("question.rejected", { sessionID: "ses_a", requestID: "que_2" })], (c) => c.question.ses_a.map((q) => q.id), ["que_1"]],
  ])("%s", (_name, events, pick, expected) => {
    const start: Partial<ChildState> = {
      session: [ses("ses_a"), ses("ses_b"), ses("ses_c", { parentID: "ses_a" })],
      sessionTotal: 3,
      message: { ses_a: [{ id: "msg_1", sessionID: "ses_a", role: "user", time: { created: 1 } }] },
      part: { msg_1: [{ id: "prt_1", messageID: "msg_1", type: "text" }] },
      session_status: { ses_a: { type: "busy" } },
      permission: { ses_a: [{ id: "per_1", sessionID: "ses_a", permission: "edit" }] },
    }
    expect(pick(fold(events, start).child)).toEqual(expected)
  })

  it("asks the store for follow-up work", () => {
    const { effects, child } = fold([
      ev("server.instance.disposed", { directory: "/w" }),
      ev("lsp.updated", {}),
      ev("vcs.branch.updated", { branch: "dev" }),
      ev("file.watcher.updated", { file: "a", event: "change" }),
    ])
    expect(effects).toEqual([{ kind: "bootstrap" }, { kind: "lsp" }, { kind: "vcs", branch: { branch: "dev" } }])
    expect(child.vcs).toEqual({ branch: "dev" })
  })

  it("trims a growing list to the limit plus recently active sessions", () => {
    const events = Array.from({ length: 8 }, (_, i) =>
      ev("session.created", { info: ses(`ses_${9 - i}`, { time: { created: NOW - 5 * 3_600_000, updated: NOW - 5 * 3_600_000 } }) }),
    )
    const { child } = fold(events)
    expect(child.session.map((s) => s.id)).toEqual(["ses_2", "ses_3", "ses_4", "ses_5", "ses_6"])
    expect(child.sessionTotal).toBe(8)
  })
})

describe("streamed text deltas", () => {
  const part = { id: "prt_c", sessionID: "ses_b", messageID: "msg_b", type: "text" }
  const full = (text: string) => ev("message.part.updated", { part: { ...part, text } })
  const delta = (d: string, offset: number) => ev("message.part.updated", { part, delta: d, offset })
  const gap = { kind: "part", sessionID: "ses_b", messageID: "msg_b" }
  // A record too large for the stream, sent without its text.
  const truncated = ev("message.part.updated", { part, truncated: true })

  it("rebuilds the text, drops what does not continue it and asks for the part", () => {
    const cases: { name: string; events: EventPayload[]; text: string | undefined; effects: unknown[] }[] = [
      { name: "contiguous", events: [full("He"), delta("ll", 2), delta("o 😀", 4), delta("!", 8)], text: "Hello 😀!", effects: [] },
      { name: "first delta of an unseen part", events: [delta("Hi", 0), delta("!", 2)], text: "Hi!", effects: [] },
      { name: "gap", events: [full("He"), delta("o", 4), delta("!", 5)], text: "He", effects: [gap, gap] },
      { name: "unseen part, mid-stream", events: [delta("lo", 3)], text: undefined, effects: [gap] },
      { name: "out of order", events: [full("He"), delta("lo", 3), delta("l", 2), delta("lo", 3)], text: "Hello", effects: [gap] },
      { name: "overlap with text held", events: [full("Hello"), delta("ll", 2), delta("lo!", 3)], text: "Hello!", effects: [] },
      { name: "complete record after a gap", events: [full("He"), delta("o", 4), full("Hello")], text: "Hello", effects: [gap] },
      { name: "record sent without its text", events: [full("He"), truncated], text: "He", effects: [gap] },
      { name: "unseen part sent without its text", events: [truncated, delta("!", 5)], text: undefined, effects: [gap, gap] },
    ]
    for (const c of cases) {
      const { child, effects } = fold(c.events)
      expect(child.part.msg_b?.find((p) => p.id === "prt_c")?.text, c.name).toBe(c.text)
      expect(effects, c.name).toEqual(c.effects)
    }
  })

  it("takes fetched parts over the held ones unless deltas ran ahead of the fetch", () => {
    const { child } = fold([full("He"), ev("message.part.updated", { part: { ...part, id: "prt_d", text: "x" } })])
    mergeFetchedParts(child, "msg_b", [
      { ...part, text: "H" },
      { ...part, id: "prt_d", text: "xyz" },
      { ...part, id: "prt_e", type: "step-finish" },
    ])
    expect(child.part.msg_b.map((p) => [p.id, p.text])).toEqual([
      ["prt_c", "He"],
      ["prt_d", "xyz"],
      ["prt_e", undefined],
    ])
  })
})

describe("folding server-wide events", () => {
  it("keeps projects sorted by id and asks for a refresh on global.disposed", () => {
    const state = { project: [{ id: "b", worktree: "/b" }] }
    expect(applyGlobalEvent(state, ev("project.updated", { id: "a", worktree: "/a" }))).toBeUndefined()
    applyGlobalEvent(state, ev("project.updated", { id: "b", worktree: "/b", name: "B" }))
    expect(state.project).toEqual([{ id: "a", worktree: "/a" }, { id: "b", worktree: "/b", name: "B" }])
    expect(applyGlobalEvent(state, ev("global.disposed", {}))).toBe("refresh")
  })
})
