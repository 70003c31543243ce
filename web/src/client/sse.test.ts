// @vitest-environment node
import { describe, expect, it } from "vitest"
import { createSseClient, type SseEvent } from "./sse"

const encoder = new TextEncoder()

/** A body that delivers the chunks and then ends, or fails when `fail` is set. */
function body(chunks: string[], fail = false) {
  const queue = [...chunks]
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      const chunk = queue.shift()
      if (chunk !== undefined) controller.enqueue(encoder.encode(chunk))
      else if (fail) controller.error(new Error("connection reset"))
      else controller.close()
    },
  })
}

type Reply = Response | Error

function scripted(replies: Reply[]) {
  const requests: Request[] = []
  const fetch = (async (request: Request) => {
    requests.push(request)
    const reply = replies.shift()
    if (!reply) throw new Error("no more replies")
    if (reply instanceof Error) throw reply
    return reply
  }) as unknown as typeof globalThis.fetch
  return { fetch, requests }
}

async function collect(stream: AsyncGenerator<unknown>, limit = 100) {
  const out: unknown[] = []
  for await (const item of stream) {
    out.push(item)
    if (out.length >= limit) break
  }
  return out
}

function open(replies: Reply[], extra: { signal?: AbortSignal; maxAttempts?: number } = {}) {
  const { fetch, requests } = scripted(replies)
  const waits: number[] = []
  const events: SseEvent[] = []
  const errors: unknown[] = []
  const { stream } = createSseClient({
    url: "http://h/global/event",
    fetch,
    init: { method: "GET", headers: new Headers() },
    signal: extra.signal,
    sseMaxRetryAttempts: extra.maxAttempts,
    onSseEvent: (e) => events.push(e),
    onSseError: (e) => errors.push(e),
    sleep: async (ms) => {
      waits.push(ms)
    },
  })
  return { stream, requests, waits, events, errors }
}

describe("event-stream parsing", () => {
  it("splits blocks across chunks and line-ending styles, joins data lines, keeps raw text", async () => {
    const { stream, events } = open([
      new Response(
        body([
          'id: 1\r\ndata: {"a":',
          "1}\r\n\r",
          "\nevent: note\ndata: first\ndata:  second\n\n",
          ": ping\n\n",
          "event: only-name\nid: 2\n\n",
          "retry: soon\rdata: {broken\r\r",
          'data: {"tail":true}\n\n',
          "data: unfinished",
        ]),
      ),
    ])
    expect(await collect(stream)).toEqual([{ a: 1 }, "first\nsecond", "{broken", { tail: true }])
    expect(events.map((e) => [e.event, e.id, e.retry])).toEqual([
      [undefined, "1", 3000],
      ["note", "1", 3000],
      [undefined, "2", 3000],
      [undefined, "2", 3000],
    ])
  })

  it("ends without reconnecting when the body ends normally", async () => {
    const { stream, requests } = open([new Response(body(["data: 1\n\n"])), new Response(body(["data: 2\n\n"]))])
    expect(await collect(stream)).toEqual([1])
    expect(requests).toHaveLength(1)
  })
})

describe("event-stream reconnection", () => {
  it("backs off from the server's retry delay, doubling per attempt, capped at 30 s, and resumes after the last id", async () => {
    const { stream, requests, waits, errors } = open(
      [
        new Response(body(["retry: 5000\nid: 7\ndata: 1\n\n"], true)),
        new Response("down", { status: 503, statusText: "Service Unavailable" }),
        new Error("Failed to fetch"),
        new Response(null, { status: 200 }),
        new Error("Failed to fetch"),
        new Response(body(["id: 8\ndata: 2\n\n"])),
      ],
      {},
    )
    expect(await collect(stream)).toEqual([1, 2])
    expect(waits).toEqual([5000, 10000, 20000, 30000, 30000])
    expect(requests[0].headers.has("Last-Event-ID")).toBe(false)
    expect(requests.every((r) => r.headers.get("Accept") === "text/event-stream")).toBe(true)
    expect(requests.slice(1).map((r) => r.headers.get("Last-Event-ID"))).toEqual(["7", "7", "7", "7", "7"])
    expect(errors.map((e) => (e as Error).message)).toEqual([
      "connection reset",
      "SSE failed: 503 Service Unavailable",
      "Failed to fetch",
      "No body in SSE response",
      "Failed to fetch",
    ])
  })

  it("starts at 3 s, stops at a configured attempt limit, and stops when aborted", async () => {
    const limited = open([new Error("x"), new Error("x"), new Error("x")], { maxAttempts: 2 })
    expect(await collect(limited.stream)).toEqual([])
    expect(limited.waits).toEqual([3000])
    expect(limited.requests).toHaveLength(2)

    const controller = new AbortController()
    const { fetch, requests } = scripted([new Error("x"), new Error("x")])
    const { stream } = createSseClient({
      url: "http://h/e",
      fetch,
      init: { headers: new Headers() },
      signal: controller.signal,
      sleep: async () => controller.abort(),
    })
    expect(await collect(stream)).toEqual([])
    expect(requests).toHaveLength(1)
  })

  it("counts failures again from the start after a connection that delivered events", async () => {
    const good = (n: number) => new Response(body([`data: ${n}\n\n`], true))
    const { stream, waits } = open(
      [good(1), good(2), new Error("x"), good(3), good(4), new Response(body(["data: 5\n\n"]))],
      { maxAttempts: 3 },
    )
    // Five failures in all, never three in a row: the stream keeps going.
    expect(await collect(stream)).toEqual([1, 2, 3, 4, 5])
    expect(waits).toEqual([3000, 3000, 6000, 3000, 3000])
  })

  it("aborting cancels a connection that is being read", async () => {
    const controller = new AbortController()
    let cancelled = false
    const endless = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(encoder.encode("data: 1\n\n"))
      },
      cancel() {
        cancelled = true
      },
    })
    const { fetch } = scripted([new Response(endless)])
    const { stream } = createSseClient({ url: "http://h/e", fetch, init: { headers: new Headers() }, signal: controller.signal })
    const first = await stream.next()
    expect(first.value).toBe(1)
    const pending = stream.next()
    controller.abort()
    expect((await pending).done).toBe(true)
    expect(cancelled).toBe(true)
  })
})
