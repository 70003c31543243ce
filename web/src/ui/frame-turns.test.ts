import { afterEach, describe, expect, it, vi } from "vitest"
import { afterFrameAlone, STALL_MS } from "./frame-turns"

describe("work that takes turns between frames", () => {
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  it("runs one piece after a frame and the next one after the following frame; a cancelled one never", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] })
    const ran: string[] = []
    afterFrameAlone(() => ran.push("a"))
    afterFrameAlone(() => ran.push("b"))
    const cancel = afterFrameAlone(() => ran.push("c"))
    cancel()
    vi.advanceTimersByTime(17)
    expect(ran).toEqual(["a"])
    vi.advanceTimersByTime(16)
    expect(ran).toEqual(["a", "b"])
    vi.advanceTimersByTime(100)
    expect(ran).toEqual(["a", "b"])
  })

  it("runs on a page that draws no frames once it has waited long enough", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] })
    vi.stubGlobal("requestAnimationFrame", () => 1)
    vi.stubGlobal("cancelAnimationFrame", () => {})
    const ran: string[] = []
    afterFrameAlone(() => ran.push("a"))
    vi.advanceTimersByTime(STALL_MS - 1)
    expect(ran).toEqual([])
    vi.advanceTimersByTime(1)
    expect(ran).toEqual(["a"])

    // a page torn down while work waits (a test's): the work still runs, and nothing throws
    afterFrameAlone(() => ran.push("b"))
    vi.stubGlobal("requestAnimationFrame", undefined)
    vi.stubGlobal("cancelAnimationFrame", undefined)
    vi.advanceTimersByTime(STALL_MS)
    expect(ran).toEqual(["a", "b"])
    afterFrameAlone(() => ran.push("c"))
    vi.advanceTimersByTime(1)
    expect(ran).toEqual(["a", "b", "c"])
  })
})
