// The highlighting workers end once no view has used them for a while, and start again on use.
import { afterEach, describe, expect, it, vi } from "vitest"
import { getWorkerPool, holdWorkerPools, IDLE_WORKERS_MS, terminateWorkerPools, warmHighlighting } from "./pool"

class FakeWorker {
  postMessage() {}
  addEventListener() {}
  removeEventListener() {}
  terminate() {}
}

afterEach(() => {
  terminateWorkerPools()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe("highlighting worker pools", () => {
  it("end their workers a while after the last view lets go, not while a view holds them", () => {
    vi.useFakeTimers()
    vi.stubGlobal("Worker", FakeWorker)
    const make = () => new FakeWorker() as unknown as Worker
    const first = holdWorkerPools()
    const pool = getWorkerPool("unified", make)!
    const terminate = vi.spyOn(pool, "terminate")
    const second = holdWorkerPools()
    first()
    first()
    vi.advanceTimersByTime(IDLE_WORKERS_MS * 2)
    expect(getWorkerPool("unified", make)).toBe(pool)

    second()
    vi.advanceTimersByTime(IDLE_WORKERS_MS - 1)
    // a view coming back in time keeps them
    const third = holdWorkerPools()
    vi.advanceTimersByTime(IDLE_WORKERS_MS)
    expect(getWorkerPool("unified", make)).toBe(pool)
    expect(terminate).not.toHaveBeenCalled()
    third()
    vi.advanceTimersByTime(IDLE_WORKERS_MS)
    expect(terminate).toHaveBeenCalledOnce()
    expect(getWorkerPool("unified", make)).not.toBe(pool)
  })

  it("started ahead of a view, serve the view that comes, and end when none does", () => {
    vi.useFakeTimers()
    vi.stubGlobal("Worker", FakeWorker)
    warmHighlighting()
    const pool = getWorkerPool("unified")!
    const terminate = vi.spyOn(pool, "terminate")
    warmHighlighting()
    vi.advanceTimersByTime(IDLE_WORKERS_MS - 1)
    const view = holdWorkerPools()
    expect(getWorkerPool("unified")).toBe(pool)
    vi.advanceTimersByTime(IDLE_WORKERS_MS * 2)
    expect(terminate).not.toHaveBeenCalled()
    view()
    vi.advanceTimersByTime(IDLE_WORKERS_MS)
    expect(terminate).toHaveBeenCalledOnce()

    // warmed and never used
    warmHighlighting()
    const unused = getWorkerPool("unified")!
    const ended = vi.spyOn(unused, "terminate")
    vi.advanceTimersByTime(IDLE_WORKERS_MS)
    expect(ended).toHaveBeenCalledOnce()
  })
})
