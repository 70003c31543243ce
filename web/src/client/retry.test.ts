// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { isTransientError, retry } from "./retry"

describe("isTransientError", () => {
  it.each<[unknown, boolean]>([
    [new TypeError("Failed to fetch"), true],
    [new Error("Load failed"), true],
    ["connect ECONNREFUSED 127.0.0.1:4096", true],
    [{ message: "socket hang up" }, true],
    [new Error("The network connection was lost."), true],
    [new Error("Not found"), false],
    [{ data: { message: "failed to fetch" } }, false],
    [undefined, false],
    [null, false],
  ])("%s → %s", (error, transient) => {
    expect(isTransientError(error)).toBe(transient)
  })
})

describe("retry", () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it("runs a transient failure three times with waits of 500 and 1000 ms, then rethrows", async () => {
    const starts: number[] = []
    const fn = vi.fn(async () => {
      starts.push(Date.now())
      throw new TypeError("Failed to fetch")
    })
    const done = retry(fn).catch((e: unknown) => e)
    await vi.runAllTimersAsync()
    expect(((await done) as Error).message).toBe("Failed to fetch")
    expect(starts.map((t) => t - starts[0])).toEqual([0, 500, 1500])
  })

  it("does not retry other failures and honours maxDelay", async () => {
    const fn = vi.fn(async () => {
      throw new Error("Bad request")
    })
    const done = retry(fn).catch((e: unknown) => e)
    await vi.runAllTimersAsync()
    await done
    expect(fn).toHaveBeenCalledTimes(1)

    const starts: number[] = []
    let calls = 0
    const later = retry(
      async () => {
        starts.push(Date.now())
        if (++calls < 4) throw new Error("ETIMEDOUT")
        return "ok"
      },
      { attempts: 5, delay: 1000, factor: 3, maxDelay: 2500 },
    )
    await vi.runAllTimersAsync()
    expect(await later).toBe("ok")
    expect(starts.map((t, i) => (i ? t - starts[i - 1] : 0))).toEqual([0, 1000, 2500, 2500])
  })
})
