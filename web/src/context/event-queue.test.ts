// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { createEventQueue, pumpEvents, type QueuedEvent } from "./event-queue"
import { streamed } from "./test-support"

const part = (id: string, text: string, directory = "/w") => ({
  directory,
  payload: streamed("message.part.updated", { part: { id, messageID: "msg_1", text } }),
})
const status = (sessionID: string, type: string) => ({
  directory: "/w",
  payload: streamed("session.status", { sessionID, status: { type } }),
})
const created = (id: string) => ({ payload: streamed("project.updated", { id }) })

describe("event queue", () => {
  let batches: QueuedEvent[][]
  beforeEach(() => {
    vi.useFakeTimers()
    batches = []
  })
  afterEach(() => vi.useRealTimers())

  it("delivers a coalesced event once, with the later payload, after events that arrived in between", () => {
    const queue = createEventQueue({ deliver: (e) => batches.push(e) })
    queue.push(part("prt_1", "a"))
    queue.push(status("ses_1", "busy"))
    queue.push(part("prt_2", "x"))
    queue.push(part("prt_1", "ab"))
    queue.push(part("prt_1", "ab", "/other"))
    queue.push(status("ses_1", "idle"))
    queue.push(created("p1"))
    vi.runAllTimers()
    expect(batches).toHaveLength(1)
    expect(batches[0].map((e) => [e.directory, e.payload.type, JSON.stringify(e.payload.properties)])).toEqual([
      ["/w", "message.part.updated", JSON.stringify({ part: { id: "prt_2", messageID: "msg_1", text: "x" } })],
      ["/w", "message.part.updated", JSON.stringify({ part: { id: "prt_1", messageID: "msg_1", text: "ab" } })],
      ["/other", "message.part.updated", JSON.stringify({ part: { id: "prt_1", messageID: "msg_1", text: "ab" } })],
      ["/w", "session.status", JSON.stringify({ sessionID: "ses_1", status: { type: "idle" } })],
      ["global", "project.updated", JSON.stringify({ id: "p1" })],
    ])
  })

  it("flushes at most every 16 ms and never coalesces across flushes", () => {
    const queue = createEventQueue({ deliver: (e) => batches.push(e) })
    queue.push(status("ses_1", "busy"))
    vi.advanceTimersByTime(0)
    expect(batches).toHaveLength(1)
    vi.advanceTimersByTime(5)
    queue.push(status("ses_1", "idle"))
    vi.advanceTimersByTime(10)
    expect(batches).toHaveLength(1)
    vi.advanceTimersByTime(1)
    expect(batches).toHaveLength(2)
    expect(batches[1][0].payload.properties).toEqual({ sessionID: "ses_1", status: { type: "idle" } })
  })

  it("flushes what is queued when the stream ends, even after a reader failure", async () => {
    const queue = createEventQueue({ deliver: (e) => batches.push(e) })
    async function* stream() {
      yield created("a")
      yield created("b")
      throw new Error("dropped")
    }
    await pumpEvents(stream(), queue)
    expect(batches.flat().map((e) => e.payload.type === "project.updated" && e.payload.properties.id)).toEqual(["a", "b"])
  })

  it("concatenates contiguous text deltas of a part and keeps the rest apart", () => {
    const full = (text: string) => ({ part: { id: "prt_1", messageID: "msg_1", text } })
    const delta = (d: string, offset: number) => ({ part: { id: "prt_1", messageID: "msg_1" }, delta: d, offset })
    const push = (queue: ReturnType<typeof createEventQueue>, props: Record<string, unknown>) =>
      queue.push({ directory: "/w", payload: streamed("message.part.updated", props) })
    const cases: { name: string; events: Record<string, unknown>[]; delivered: Record<string, unknown>[] }[] = [
      { name: "deltas after a complete record", events: [full("ab"), delta("c", 2), delta("dé", 3)], delivered: [full("abcdé")] },
      { name: "deltas alone", events: [delta("c", 2), delta("d", 3), delta("e", 4)], delivered: [delta("cde", 2)] },
      { name: "a complete record replaces deltas", events: [delta("c", 2), full("abcd")], delivered: [full("abcd")] },
      { name: "a gap keeps both, in order", events: [delta("c", 2), delta("e", 4)], delivered: [delta("c", 2), delta("e", 4)] },
      { name: "a delta that does not follow the record", events: [full("ab"), delta("x", 5)], delivered: [full("ab"), delta("x", 5)] },
      {
        name: "after a gap the newer delta goes on coalescing",
        events: [delta("c", 2), delta("e", 4), delta("f", 5)],
        delivered: [delta("c", 2), delta("ef", 4)],
      },
    ]
    for (const c of cases) {
      batches = []
      const queue = createEventQueue({ deliver: (e) => batches.push(e) })
      for (const e of c.events) push(queue, e)
      vi.runAllTimers()
      expect(batches.flat().map((e) => e.payload.properties), c.name).toEqual(c.delivered)
    }
  })
})
