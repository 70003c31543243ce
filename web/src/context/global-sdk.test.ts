import { afterEach, describe, expect, it, vi } from "vitest"
import type { EventPayload } from "../client/events"
import { createGlobalSDK } from "./global-sdk"

const encoder = new TextEncoder()

/** An event-stream reply with one event whose connection then breaks. */
function oneEventThenReset(n: number) {
  let sent = false
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (sent) return controller.error(new Error("connection reset"))
      sent = true
      const event = { directory: "/w", payload: { type: "session.status", properties: { sessionID: `ses_${n}`, status: { type: "busy" } } } }
      controller.enqueue(encoder.encode(`data: ${JSON.stringify(event)}\n\n`))
    },
  })
  return new Response(body, { headers: { "Content-Type": "text/event-stream" } })
}

function scripted(replies: (() => Response)[]) {
  let calls = 0
  const fetch = (async () => {
    calls++
    const reply = replies.shift()
    if (!reply) throw new TypeError("Failed to fetch")
    return reply()
  }) as unknown as typeof globalThis.fetch
  return { fetch, calls: () => calls }
}

afterEach(() => vi.useRealTimers())

describe("the server's event stream", () => {
  it("keeps going through short outages and counts the server lost after three failures in a row", async () => {
    vi.useFakeTimers()
    const server = scripted([() => oneEventThenReset(1), () => oneEventThenReset(2), () => new Response("down", { status: 503 })])
    const lost: number[] = []
    const start = Date.now()
    const sdk = createGlobalSDK({ url: "http://agent.test", fetch: server.fetch, onLost: () => lost.push(Date.now() - start) })
    const seen: unknown[] = []
    sdk.event.on("/w", (payload: EventPayload) => seen.push(payload.type === "session.status" && payload.properties.sessionID))

    // Event 1 and a break, 1 s; event 2 and a break, 1 s again (a good connection starts the
    // count anew); 503, 2 s; refused: the third failure in a row.
    await vi.advanceTimersByTimeAsync(1_100)
    expect([seen, server.calls(), lost]).toEqual([["ses_1", "ses_2"], 2, []])
    await vi.advanceTimersByTimeAsync(1_000)
    expect(server.calls()).toBe(3)
    await vi.advanceTimersByTimeAsync(2_000)
    expect(server.calls()).toBe(4)
    expect(lost).toHaveLength(1)
    expect(lost[0]).toBeGreaterThanOrEqual(4_000)
    expect(lost[0]).toBeLessThan(4_100)
    sdk.dispose()
    await vi.advanceTimersByTimeAsync(10_000)
    await sdk.done
  })
})
