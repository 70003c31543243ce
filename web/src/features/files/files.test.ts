import { describe, expect, it, vi } from "vitest"
import { createRoot } from "solid-js"
import type { FileContent } from "../../client/types"
import { approxBytes, ContentBudget } from "./budget"
import { createFileStore } from "./file-store"
import { extensionOf, isBinaryPath, isPicturePath, normalizePath, pathFromTab, unquoteGitPath } from "./paths"
import { normalizeSelectedLines, pathsToPrune, ViewSessionCache, type ViewSession } from "./view-state"

const ROOT = "/home/u/proj"

describe("canonical paths", () => {
  it.each([
    ["git-quoted with octal bytes", '"src/a\\303\\251.txt"', "src/aé.txt"],
    ["file link with query and line anchor", "file:///home/u/proj/src/x.ts?start=1#L3", "src/x.ts"],
    ["hash before query", "src/x.ts#L1?q", "src/x.ts"],
    ["leading ./", "./src/x.ts", "src/x.ts"],
    ["leading /", "/src/x.ts", "src/x.ts"],
    ["the root itself", ROOT, ""],
    ["a sibling folder sharing the root's prefix keeps its name", "/home/u/project2/a.ts", "home/u/project2/a.ts"],
    ["plain", "README.md", "README.md"],
  ])("%s", (_name, input, expected) => {
    expect(normalizePath(input, ROOT)).toBe(expected)
  })

  it.each([
    ["control escapes", '"a\\tb\\nc"', "a\tb\nc"],
    ["escaped quote and backslash", '"a\\"b\\\\c"', 'a"b\\c'],
    ["unknown escape keeps the character", '"a\\qb"', "aqb"],
    ["one or two octal digits", '"\\101\\60x"', "A0x"],
    ["trailing lone backslash", '"ab\\"', "ab\\"],
    ["unquoted text untouched", "a\\303b", "a\\303b"],
    ["non-ASCII unescaped text", '"é/😀"', "é/😀"],
  ])("unquote: %s", (_name, input, expected) => {
    expect(unquoteGitPath(input)).toBe(expected)
  })

  it("tabs carry canonical paths; other ids are not file tabs", () => {
    expect(pathFromTab("file://./src/x.ts", ROOT)).toBe("src/x.ts")
    expect(pathFromTab("context", ROOT)).toBeUndefined()
  })

  it.each([
    ["report.PDF", true, false],
    ["a/b.DocX", true, false],
    ["Makefile", false, false],
    ["notes.md", false, false],
    ["archive.tar.gz", true, false],
    ["shot.PNG", false, true],
    ["a/photo.jpeg", false, true],
    ["logo.svg", false, false],
    ["png", false, false],
  ])("suffix of %s: binary %s, picture %s", (path, binary, picture) => {
    expect(isBinaryPath(path)).toBe(binary)
    expect(isPicturePath(path)).toBe(picture)
  })
  it("extension of a dotless path is the whole path", () => expect(extensionOf("Makefile")).toBe("makefile"))
})

describe("content budget", () => {
  it("counts twice the characters of content, diff and patch lines", () => {
    expect(approxBytes({ type: "text", content: "abc", diff: "d", patch: { hunks: [{ lines: ["xy", "z"] }] } })).toBe(14)
  })

  it("evicts the least recently used beyond 40 entries, touching refreshes recency", () => {
    const budget = new ContentBudget()
    for (let i = 0; i < 40; i++) budget.touch(`f${i}`, 10)
    budget.touch("f0")
    budget.touch("f40", 10)
    expect(budget.evict(new Set(["f40"]))).toEqual(["f1"])
    expect(budget.keys()[0]).toBe("f2")
  })

  it("evicts by total size but never the kept path", () => {
    const budget = new ContentBudget(40, 100)
    budget.touch("a", 60)
    budget.touch("b", 60)
    expect(budget.evict(new Set(["b"]))).toEqual(["a"])
    budget.touch("big", 500)
    expect(budget.evict(new Set(["big"]))).toEqual(["b"])
    expect(budget.keys()).toEqual(["big"])
  })

  it("ignores touches of unknown paths without a size", () => {
    const budget = new ContentBudget()
    budget.touch("x")
    expect(budget.size).toBe(0)
  })
})

describe("selected lines and view records", () => {
  it.each([
    ["backwards with both sides swaps them", { start: 9, end: 4, side: "deletions", endSide: "additions" }, { start: 4, end: 9, side: "additions", endSide: "deletions" }],
    ["backwards with one side keeps it", { start: 9, end: 4, side: "additions" }, { start: 4, end: 9, side: "additions" }],
    ["forwards is kept", { start: 2, end: 5, side: "deletions" }, { start: 2, end: 5, side: "deletions" }],
  ] as const)("%s", (_name, input, expected) => {
    expect(normalizeSelectedLines({ ...input })).toEqual(expected)
  })

  it("prunes the oldest paths beyond the limit, never the one just written", () => {
    const paths = ["a", "b", "c", "d"]
    expect(pathsToPrune(paths, undefined, 2)).toEqual(["a", "b"])
    expect(pathsToPrune(paths, "a", 3)).toEqual(["b"])
    expect(pathsToPrune(paths, undefined, 4)).toEqual([])
  })

  it("keeps at most 20 view sessions, the least recently used goes", () => {
    const made: string[] = []
    const cache = new ViewSessionCache((d, s) => (made.push(`${d}:${s}`), {} as ViewSession), 2)
    const first = cache.get("/p", "s1")
    cache.get("/p", undefined)
    expect(cache.get("/p", "s1")).toBe(first)
    cache.get("/p", "s2")
    cache.get("/p", undefined)
    expect(made).toEqual(["/p:s1", "/p:undefined", "/p:s2", "/p:undefined"])
  })
})

describe("file store", () => {
  const text = (content: string): FileContent => ({ type: "text", content })
  function setup(read: (path: string) => Promise<FileContent>, budget = new ContentBudget()) {
    let directory = ROOT
    const failed: string[] = []
    const store = createRoot(() =>
      createFileStore(
        {
          directory: () => directory,
          read,
          find: async () => [],
          onLoadFailed: (m) => failed.push(m),
          tooLarge: ({ size, limit }) => `too large: ${size} of ${limit} MiB`,
        },
        budget,
      ),
    )
    return { store, failed, switchTo: (d: string) => (directory = d) }
  }

  it("folds concurrent loads into one request and resolves loaded files at once", async () => {
    const read = vi.fn(async (p: string) => text(`body of ${p}`))
    const { store } = setup(read)
    await Promise.all([store.load("src/x.ts"), store.load("/home/u/proj/src/x.ts")])
    await store.load("./src/x.ts")
    expect(read).toHaveBeenCalledTimes(1)
    expect(store.get("src/x.ts")).toMatchObject({ name: "x.ts", loaded: true, loading: false, content: { content: "body of src/x.ts" } })
  })

  it("a released file drops its contents and its share of the budget, and is fetched again when shown", async () => {
    const read = vi.fn(async (p: string) => text(`body of ${p}`))
    const budget = new ContentBudget()
    const { store } = setup(read, budget)
    await Promise.all([store.load("a.ts"), store.load("b.ts")])
    expect(store.release("./a.ts")).toBe("body of a.ts")
    expect([store.get("a.ts")?.loaded, store.get("a.ts")?.content]).toEqual([false, undefined])
    expect(budget.keys()).toEqual(["b.ts"])
    // nothing held: nothing to give back
    expect(store.release("a.ts")).toBeUndefined()
    await store.load("a.ts")
    expect(read.mock.calls.map((c) => c[0])).toEqual(["a.ts", "b.ts", "a.ts"])
    expect(store.get("a.ts")?.content?.content).toBe("body of a.ts")
  })

  it("never fetches binary documents; fetches Makefile", async () => {
    const read = vi.fn(async (_path: string) => text("all:"))
    const { store } = setup(read)
    await store.load("report.PDF")
    await store.load("Makefile")
    expect(read.mock.calls.map((c) => c[0])).toEqual(["Makefile"])
    expect(store.get("report.PDF")?.content).toEqual({ type: "binary", content: "" })
  })

  it("a 41st file evicts the least recently read content, which loads again later", async () => {
    const read = vi.fn(async (p: string) => text(p))
    const { store } = setup(read)
    for (let i = 0; i < 41; i++) await store.load(`f${i}.txt`)
    expect(store.get("f0.txt")?.loaded).toBe(false)
    expect(store.get("f0.txt")?.content).toBeUndefined()
    expect(store.get("f40.txt")?.loaded).toBe(true)
    await store.load("f0.txt")
    expect(read).toHaveBeenCalledTimes(42)
  })

  it("reports a failure, keeps the error, and retries on the next load", async () => {
    let fail = true
    const { store, failed } = setup(async () => {
      if (fail) throw new Error("not found")
      return text("ok")
    })
    await store.load("a.txt")
    expect(store.get("a.txt")).toMatchObject({ loaded: false, loading: false, error: "not found" })
    expect(failed).toEqual(["not found"])
    fail = false
    await store.load("a.txt")
    expect(store.get("a.txt")?.loaded).toBe(true)
    expect(store.get("a.txt")?.error).toBeUndefined()
  })

  it.each([
    ["the server's error record", { data: { message: "File is too large to show: big.log" }, name: "BadRequestError" }, "File is too large to show: big.log"],
    ["a record without a message", { name: "BadRequestError" }, "Request failed"],
    [
      "the server's refusal of a too large file, in the page's words",
      { data: { message: "File is too large to show: big.log (70254592 bytes)", size: 70254592, limit: 67108864 }, name: "BadRequestError" },
      "too large: 67 of 64 MiB",
    ],
  ])("words a failure from %s, never its JSON", async (_name, thrown, expected) => {
    const { store, failed } = setup(async () => {
      throw thrown
    })
    await store.load("big.log")
    expect(store.get("big.log")?.error).toBe(expected)
    expect(failed).toEqual([expected])
  })

  it("drops replies that arrive after a project switch", async () => {
    let release!: (c: FileContent) => void
    const { store, switchTo } = setup(() => new Promise((r) => (release = r)))
    const pending = store.load("a.txt")
    switchTo("/other")
    release(text("stale"))
    await pending
    expect(store.get("/home/u/proj/a.txt")?.content).toBeUndefined()
  })

  it("reloads held files changed on disk, ignoring .git and unknown files", async () => {
    const read = vi.fn(async (p: string) => text(`${p} v${read.mock.calls.length}`))
    const { store } = setup(read)
    await store.load("a.txt")
    store.onWatcherUpdated("/home/u/proj/a.txt")
    store.onWatcherUpdated(".git/index")
    store.onWatcherUpdated("b.txt")
    await vi.waitFor(() => expect(store.get("a.txt")?.content?.content).toBe("a.txt v2"))
    expect(read).toHaveBeenCalledTimes(2)
  })

  it("search normalises paths and yields nothing on failure", async () => {
    const ok = createRoot(() =>
      createFileStore({ directory: () => ROOT, read: async () => text(""), find: async () => ["/home/u/proj/a.ts", "./b.ts"] }),
    )
    expect(await ok.searchFiles("a")).toEqual(["a.ts", "b.ts"])
    const bad = createRoot(() =>
      createFileStore({ directory: () => ROOT, read: async () => text(""), find: async () => Promise.reject(new Error("x")) }),
    )
    expect(await bad.searchFilesAndDirectories("a")).toEqual([])
  })
})
