import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { createStandIn } from "../bridge/standin"
import {
  createStorage,
  memoryBackend,
  onWindowClosing,
  pluginBackend,
  resetStorageForTests,
  storage,
  type StoreBackend,
} from "./storage"

function spyBackend() {
  const inner = memoryBackend()
  const writes: [string, string | null][] = []
  const backend: StoreBackend = {
    ...inner,
    set: async (k, v) => {
      writes.push([k, v])
      await inner.set(k, v)
    },
    delete: async (k) => {
      writes.push([k, null])
      await inner.delete(k)
    },
  }
  return { backend, writes, inner }
}

describe("platform storage", () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it("batches writes: two sets of one key within 250 ms write the second value once", async () => {
    const { backend, writes } = spyBackend()
    const s = createStorage(backend)
    await s.setItem("k", "1")
    await vi.advanceTimersByTimeAsync(200)
    await s.setItem("k", "2")
    expect(writes).toEqual([])
    // the window starts at the first change, not the last
    await vi.advanceTimersByTimeAsync(50)
    expect(writes).toEqual([["k", "2"]])
  })

  it("does not write again what the file already holds", async () => {
    const { backend, writes, inner } = spyBackend()
    await inner.set("read", "same")
    const s = createStorage(backend)
    expect(await s.getItem("read")).toBe("same")
    expect(await s.getItem("absent")).toBeNull()
    await s.setItem("read", "same")
    await s.setItem("k", "1")
    await s.flush()
    // set back and forth within one window to the value written last, or a key read as missing
    // removed: nothing to write
    await s.setItem("k", "2")
    await s.setItem("k", "1")
    await s.removeItem("absent")
    await s.flush()
    expect(writes).toEqual([["k", "1"]])
    // a change after that is written
    await s.setItem("k", "2")
    await s.flush()
    expect(writes.at(-1)).toEqual(["k", "2"])
  })

  it("writes again a value whose write failed, and after a clear", async () => {
    const { backend, writes } = spyBackend()
    let fail = true
    const flaky: StoreBackend = { ...backend, set: (k, v) => (fail ? Promise.reject(new Error("io")) : backend.set(k, v)) }
    const s = createStorage(flaky)
    await s.setItem("k", "1")
    await s.flush()
    fail = false
    await s.setItem("k", "1")
    await s.flush()
    expect(writes).toEqual([["k", "1"]])
    await s.clear()
    await s.setItem("k", "1")
    await s.flush()
    expect(writes).toEqual([
      ["k", "1"],
      ["k", "1"],
    ])
  })

  it("reads pending values before the flush, a pending removal as null", async () => {
    const { backend, inner } = spyBackend()
    await inner.set("k", "stored")
    const s = createStorage(backend)
    expect(await s.getItem("k")).toBe("stored")
    await s.removeItem("k")
    expect(await s.getItem("k")).toBeNull()
    await s.setItem("k", "new")
    expect(await s.getItem("k")).toBe("new")
  })

  it("writes entries added during a running flush in the same flush", async () => {
    const { backend, writes } = spyBackend()
    let release!: () => void
    const slow: StoreBackend = {
      ...backend,
      set: async (k, v) => {
        if (k === "a") await new Promise<void>((r) => (release = r))
        await backend.set(k, v)
      },
    }
    const s = createStorage(slow)
    await s.setItem("a", "1")
    const first = s.flush()
    await Promise.resolve()
    await s.setItem("b", "2")
    expect(s.flush()).toBe(first)
    release()
    await first
    expect(writes.map(([k]) => k)).toEqual(["a", "b"])
  })

  it("makes a later text when it is read or written, once per write", async () => {
    const { backend, writes } = spyBackend()
    const s = createStorage(backend)
    let made = 0
    const value = { n: 1 }
    for (let i = 0; i < 10; i++) {
      value.n = i
      s.setItemLater("k", () => (made++, JSON.stringify(value)))
    }
    expect(made).toBe(0)
    expect(await s.getItem("k")).toBe('{"n":9}')
    await vi.advanceTimersByTimeAsync(250)
    expect(writes).toEqual([["k", '{"n":9}']])
    expect(made).toBe(2)
  })

  it("keeps writing after a flush that had nothing to write (the page hidden while idle)", async () => {
    const { backend, writes } = spyBackend()
    const s = createStorage(backend)
    await s.flush()
    await s.setItem("k", "1")
    await vi.advanceTimersByTimeAsync(250)
    await s.setItem("k", "2")
    await s.flush()
    expect(writes).toEqual([
      ["k", "1"],
      ["k", "2"],
    ])
  })

  it("absorbs failures: failed reads are missing, failed writes are dropped", async () => {
    const failing: StoreBackend = {
      get: () => Promise.reject(new Error("io")),
      set: () => Promise.reject(new Error("io")),
      delete: () => Promise.reject(new Error("io")),
      clear: () => Promise.reject(new Error("io")),
      keys: () => Promise.reject(new Error("io")),
      length: () => Promise.reject(new Error("io")),
    }
    const s = createStorage(failing)
    expect(await s.getItem("x")).toBeNull()
    await s.setItem("x", "1")
    await expect(s.flush()).resolves.toBeUndefined()
    expect(await s.getLength()).toBe(0)
    expect(await s.key(0)).toBeNull()
  })
})

describe("store plugin files", () => {
  afterEach(() => {
    delete window.__ZENTIL_IPC__
    vi.restoreAllMocks()
  })

  it("opens a file once, reads both reply shapes, and writes through set and delete", async () => {
    vi.useRealTimers()
    const calls: string[] = []
    const data: Record<string, unknown> = { pair: "stored", bare: "x" }
    window.__ZENTIL_IPC__ = {
    ...createStandIn(),
      invoke: async (cmd, args = {}) => {
        calls.push(cmd)
        const key = args.key as string
        if (cmd === "plugin:store|load") return 3
        if (cmd === "plugin:store|get") return key === "bare" ? (data[key] ?? null) : key in data ? [data[key], true] : [null, false]
        if (cmd === "plugin:store|set") data[key] = args.value
        if (cmd === "plugin:store|delete") delete data[key]
        return null
      },
    }
    const s = createStorage(pluginBackend("agentry.global.dat"))
    expect(await s.getItem("pair")).toBe("stored")
    expect(await s.getItem("bare")).toBe("x")
    expect(await s.getItem("missing")).toBeNull()
    await s.setItem("new", "1")
    await s.removeItem("pair")
    await s.flush()
    expect(data).toEqual({ bare: "x", new: "1" })
    expect(calls.filter((c) => c === "plugin:store|load")).toHaveLength(1)
  })

  it("keeps a file that cannot be opened in memory and says so", async () => {
    vi.useRealTimers()
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {})
    window.__ZENTIL_IPC__ = { ...createStandIn(), invoke: async () => Promise.reject("Store plugin unavailable") }
    const s = createStorage(pluginBackend("default.dat"))
    await s.setItem("k", "v")
    await s.flush()
    expect(await s.getItem("k")).toBe("v")
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('"default.dat"'), "Store plugin unavailable")
  })
})

describe("before the desktop window closes", () => {
  afterEach(() => {
    resetStorageForTests()
    vi.useRealTimers()
  })

  it("writes what is held back at once, with what the registered flushes hand over, and only then settles", async () => {
    vi.useFakeTimers()
    const { backend, writes } = spyBackend()
    resetStorageForTests(() => backend)
    const file = storage("agentry.global.dat")
    await file.setItem("layout", "sidebar")
    // a debounced writer elsewhere (the scroll positions) hands its change over when asked
    const stop = onWindowClosing(() => void file.setItem("scroll", "12"))
    const failing = onWindowClosing(() => {
      throw new Error("broken flush")
    })
    await window.__ZENTIL_BEFORE_CLOSE__!()
    expect(writes).toEqual([
      ["layout", "sidebar"],
      ["scroll", "12"],
    ])
    stop()
    failing()
    await file.setItem("later", "1")
    await window.__ZENTIL_BEFORE_CLOSE__!()
    expect(writes.map(([k]) => k)).toEqual(["layout", "scroll", "later"])
  })
})
