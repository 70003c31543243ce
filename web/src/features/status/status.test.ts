import { afterEach, describe, expect, it, vi } from "vitest"
import { checkHealth, displayOrder, looksComplete, pollHealth, serverItems, HEALTH_POLL_MS, HEALTH_TIMEOUT_MS } from "../server-dialog/server-health"
import { connectedCount, countedLabel, createMcpToggler, mcpDot, overallDot } from "./status-logic"

afterEach(() => vi.useRealTimers())

describe("server order", () => {
  const healthy = { healthy: true }
  const sick = { healthy: false }
  it.each([
    ["current first, then healthy, unchecked, unhealthy", ["a", "b", "c", "d"], "a", { b: sick, c: undefined, d: healthy }, ["a", "d", "c", "b"]],
    ["an unhealthy current server stays first", ["a", "b"], "a", { a: sick, b: healthy }, ["a", "b"]],
    ["equal health keeps the list order", ["a", "b", "c"], "c", { a: healthy, b: healthy }, ["c", "a", "b"]],
    ["without a current server the first item leads", ["a", "b"], undefined, { a: sick, b: healthy }, ["a", "b"]],
  ])("%s", (_name, items, current, status, expected) => {
    expect(displayOrder(items, current, status)).toEqual(expected)
  })
  it("puts the active server before the stored ones, without a duplicate", () => {
    expect(serverItems("http://b", ["http://a", "http://b"])).toEqual(["http://b", "http://a"])
    expect(serverItems("", ["http://a"])).toEqual(["http://a"])
  })
})

describe("typed server addresses", () => {
  it.each([
    ["192", false],
    ["192.", true],
    ["localhost", true],
    ["127.0.0.1", true],
    ["myhost", false],
    ["myhost:4096", true],
    ["   ", false],
  ])("%j → %s", (text, expected) => {
    expect(looksComplete(text)).toBe(expected)
  })
})

describe("status dot", () => {
  it.each([
    ["unknown health", undefined, {}, "grey"],
    ["healthy, no MCP", true, {}, "green"],
    ["healthy, MCP connected and disabled", true, { a: { status: "connected" }, b: { status: "disabled" } }, "green"],
    ["healthy, MCP needs auth", true, { a: { status: "needs_auth" } }, "red"],
    ["healthy, MCP failed", true, { a: { status: "failed" } }, "red"],
    ["unhealthy server", false, {}, "red"],
    ["unknown health wins over a failed MCP", undefined, { a: { status: "failed" } }, "grey"],
  ])("%s", (_name, healthy, mcp, expected) => {
    expect(overallDot(healthy, mcp)).toBe(expected)
  })
  it("colours MCP rows and counts the connected ones", () => {
    expect(["connected", "failed", "disabled", "needs_auth", "needs_client_registration"].map(mcpDot)).toEqual(["green", "red", "grey", "amber", "amber"])
    const mcp = { a: { status: "connected" }, b: { status: "failed" }, c: { status: "disabled" } }
    expect(countedLabel(connectedCount(mcp), "MCP")).toBe("1 MCP")
    expect(countedLabel(0, "LSP")).toBe("LSP")
  })
})

describe("MCP toggle", () => {
  function setup(fail = false) {
    let busy: string | undefined
    const status: Record<string, string> = { a: "connected", b: "failed" }
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const calls: string[] = []
    const onError = vi.fn()
    const toggle = createMcpToggler({
      status: (name) => status[name],
      connect: async (name) => {
        calls.push(`connect ${name}`)
        await gate
        if (fail) throw new Error("nope")
      },
      disconnect: async (name) => {
        calls.push(`disconnect ${name}`)
        await gate
      },
      reload: async () => void calls.push("reload"),
      busy: () => busy,
      setBusy: (name) => (busy = name),
      onError,
    })
    return { toggle, calls, release, onError, busy: () => busy }
  }

  it("runs one toggle at a time and reads the statuses afterwards", async () => {
    const s = setup()
    const first = s.toggle("a")
    await s.toggle("b")
    expect(s.busy()).toBe("a")
    s.release()
    await first
    expect(s.calls).toEqual(["disconnect a", "reload"])
    expect(s.busy()).toBeUndefined()
  })

  it("reports a failure and clears the busy mark", async () => {
    const s = setup(true)
    const run = s.toggle("b")
    s.release()
    await run
    expect(s.calls).toEqual(["connect b"])
    expect(s.onError).toHaveBeenCalledWith(expect.objectContaining({ message: "nope" }))
    expect(s.busy()).toBeUndefined()
  })
})

describe("health checks", () => {
  const reply = (body: unknown, status = 200) =>
    vi.fn(async () => new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } }))
  it.each([
    ["healthy with version", reply({ healthy: true, version: "0.1.24" }), { healthy: true, version: "0.1.24" }],
    ["healthy as text is unhealthy", reply({ healthy: "true" }), { healthy: false }],
    ["server error", reply({ healthy: true }, 500), { healthy: false }],
    ["network failure", vi.fn(async () => Promise.reject(new TypeError("refused"))), { healthy: false }],
  ])("%s", async (_name, fetch, expected) => {
    expect(await checkHealth("http://127.0.0.1:1", fetch as unknown as typeof globalThis.fetch)).toEqual(expected)
  })

  it("gives up on a server that does not answer within the time-out", async () => {
    vi.useFakeTimers()
    const hanging = vi.fn(
      (request: Request) =>
        new Promise<Response>((_resolve, reject) => request.signal.addEventListener("abort", () => reject(request.signal.reason))),
    )
    const result = checkHealth("http://127.0.0.1:1", hanging as unknown as typeof globalThis.fetch)
    await vi.advanceTimersByTimeAsync(HEALTH_TIMEOUT_MS + 10)
    expect(await result).toEqual({ healthy: false })
  })

  it("polls every 10 s, applies complete rounds and stops", async () => {
    vi.useFakeTimers()
    const applied: Record<string, unknown>[] = []
    let healthy = true
    const poll = pollHealth({
      urls: () => ["a", "b"],
      check: async (url) => ({ healthy: url === "a" && healthy }),
      apply: (status) => applied.push(status),
    })
    await vi.advanceTimersByTimeAsync(0)
    expect(applied).toEqual([{ a: { healthy: true }, b: { healthy: false } }])
    healthy = false
    await vi.advanceTimersByTimeAsync(HEALTH_POLL_MS - 1)
    expect(applied).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(applied.at(-1)).toEqual({ a: { healthy: false }, b: { healthy: false } })
    poll.stop()
    await vi.advanceTimersByTimeAsync(HEALTH_POLL_MS * 3)
    expect(applied).toHaveLength(2)
  })

  it("drops a slow round overtaken by a newer one", async () => {
    vi.useFakeTimers()
    const applied: Record<string, unknown>[] = []
    let slow = true
    const poll = pollHealth({
      urls: () => ["a"],
      check: (url) => new Promise((r) => setTimeout(() => r({ healthy: !slow, version: url }), slow ? 2000 : 10)),
      apply: (status) => applied.push(status),
    })
    slow = false
    void poll.refresh()
    await vi.advanceTimersByTimeAsync(3000)
    expect(applied).toEqual([{ a: { healthy: true, version: "a" } }])
    poll.stop()
  })
})
