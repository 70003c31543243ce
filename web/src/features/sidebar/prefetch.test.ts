// @vitest-environment node
import { describe, expect, it, vi } from "vitest"
import { createPrefetcher } from "./prefetch"

const deferred = () => {
  let resolve!: (v: string) => void
  const promise = new Promise<string>((r) => (resolve = r))
  return { promise, resolve }
}

describe("session prefetch queue", () => {
  it("ten sessions get through; the eleventh only with high priority", async () => {
    const fetch = vi.fn(async (_d: string, id: string) => id)
    const p = createPrefetcher({ loaded: () => false, fetch, store: () => {} })
    for (let i = 0; i < 10; i++) expect(p.prefetch("/p", `s${i}`)).toBe(true)
    expect(p.prefetch("/p", "s10")).toBe(false)
    expect(p.prefetch("/p", "s10", "high")).toBe(true)
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledWith("/p", "s10"))
  })

  it("runs one request per directory at a time, high priority first, and skips loaded or queued sessions", async () => {
    const calls: string[] = []
    const gates = new Map<string, ReturnType<typeof deferred>>()
    const fetch = (_d: string, id: string) => {
      calls.push(id)
      const g = deferred()
      gates.set(id, g)
      return g.promise
    }
    const p = createPrefetcher({ loaded: (_d, id) => id === "done", fetch, store: () => {} })
    p.prefetch("/p", "a")
    p.prefetch("/p", "b")
    p.prefetch("/p", "c", "high")
    expect(p.prefetch("/p", "b")).toBe(false)
    expect(p.prefetch("/p", "a")).toBe(false)
    expect(p.prefetch("/p", "done")).toBe(false)
    p.prefetch("/q", "other")
    expect(calls).toEqual(["a", "other"])
    gates.get("a")!.resolve("a")
    await vi.waitFor(() => expect(calls).toEqual(["a", "other", "c"]))
  })

  it("keeps at most six pending, dropping the last ones", () => {
    const fetch = vi.fn(() => new Promise<string>(() => {}))
    const p = createPrefetcher({ loaded: () => false, fetch, store: () => {} })
    for (let i = 0; i < 9; i++) p.prefetch("/p", `s${i}`)
    // s0 in flight, s1..s6 pending, s7 and s8 dropped: queuing s8 again works
    expect(p.prefetch("/p", "s6")).toBe(false)
    expect(p.prefetch("/p", "s8")).toBe(true)
  })

  it("drops results that arrive after the route's directory changed", async () => {
    const g = deferred()
    const store = vi.fn()
    const p = createPrefetcher({ loaded: () => false, fetch: () => g.promise, store })
    p.prefetch("/p", "a")
    p.reset()
    g.resolve("late")
    await new Promise((r) => setTimeout(r, 0))
    expect(store).not.toHaveBeenCalled()
  })
})
