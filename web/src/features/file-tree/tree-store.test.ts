import { createRoot } from "solid-js"
import { describe, expect, it, vi } from "vitest"
import type { FileNode } from "../../client/types"
import { changeKinds, copiedPaths, createFileTree, normalizePath } from "./tree-store"
import { emptyPaletteCommands, recentFiles } from "./palette"

const f = (path: string, type: "file" | "directory" = "file", ignored = false): FileNode => ({
  name: path.split("/").pop()!,
  path,
  absolute: `/p/${path}`,
  type,
  ignored,
})

/** A tree over a fake listing whose replies the test controls. */
function setup(disk: Record<string, FileNode[]>, project = { dir: "/p" }) {
  const calls: string[] = []
  const list = vi.fn(async (dir: string) => {
    calls.push(dir)
    if (!(dir in disk)) throw new Error(`no such folder: ${dir}`)
    return disk[dir]
  })
  const errors: string[] = []
  const tree = createRoot(() => createFileTree({ project: () => project.dir, list, onError: (m) => errors.push(m) }))
  return { tree, calls, errors, list }
}

describe("change kinds", () => {
  it.each([
    ["additions only", [{ file: "a.txt", additions: 3, deletions: 0 }], { "a.txt": "add" }],
    ["deletions only", [{ file: "a.txt", additions: 0, deletions: 2 }], { "a.txt": "del" }],
    ["both", [{ file: "a.txt", additions: 1, deletions: 1 }], { "a.txt": "mix" }],
    ["neither (a rename or binary)", [{ file: "a.bin" }], { "a.bin": "mix" }],
    ["backslashes and a trailing slash", [{ file: "src\\x.ts/", additions: 1 }], { "src/x.ts": "add", src: "add" }],
    ["folder of agreeing files", [{ file: "d/a", additions: 1 }, { file: "d/e/b", additions: 2 }], { "d/a": "add", "d/e/b": "add", d: "add", "d/e": "add" }],
    ["folder of differing files", [{ file: "d/a", additions: 1 }, { file: "d/b", deletions: 1 }], { "d/a": "add", "d/b": "del", d: "mix" }],
  ])("%s", (_name, diffs, expected) => {
    expect(changeKinds(diffs)).toEqual(expected)
  })
})

describe("paths", () => {
  it.each([
    ["/p/src/a.ts", "src/a.ts"],
    ["file:///p/src/a.ts?start=1#x", "src/a.ts"],
    ["./src/a.ts", "src/a.ts"],
    ["src\\a.ts", "src/a.ts"],
    ["/p", ""],
  ])("%s → %s", (input, expected) => expect(normalizePath(input, "/p")).toBe(expected))

  it("copies the whole multi-selection only when the clicked node is part of it", () => {
    const sel = ["a.txt", "b/c.txt", "d.txt"]
    expect(copiedPaths("b/c.txt", sel, false, "/p")).toBe("a.txt\nb/c.txt\nd.txt")
    expect(copiedPaths("b/c.txt", sel, true, "/p/")).toBe("/p/a.txt\n/p/b/c.txt\n/p/d.txt")
    expect(copiedPaths("e.txt", sel, false, "/p")).toBe("e.txt")
    expect(copiedPaths("a.txt", ["a.txt"], true, "/p")).toBe("/p/a.txt")
  })
})

describe("file tree listing", () => {
  it("folds concurrent listings into one request and lists a loaded folder again only when forced", async () => {
    const { tree, calls } = setup({ "": [f("a.txt")] })
    await Promise.all([tree.list(""), tree.list("")])
    await tree.list("")
    expect(calls).toEqual([""])
    await tree.refresh("")
    expect(calls).toEqual(["", ""])
    expect(tree.children("").map((n) => n.path)).toEqual(["a.txt"])
  })

  it("drops a deleted folder and everything below it when its parent is refreshed", async () => {
    const disk = { "": [f("d", "directory"), f("x.txt")], d: [f("d/e", "directory"), f("d/y.txt")], "d/e": [f("d/e/z.txt")] }
    const { tree } = setup(disk)
    await tree.expand("")
    await tree.expand("d")
    await tree.expand("d/e")
    expect(tree.node("d/e/z.txt")).toBeDefined()
    disk[""] = [f("x.txt")]
    await tree.refresh("")
    expect(Object.keys(tree.state.nodes)).toEqual(["x.txt"])
    expect(tree.dirState("d")).toBeUndefined()
  })

  it("keeps the child list (and row identity) when a listing changes nothing", async () => {
    const { tree } = setup({ "": [f("a"), f("b")] })
    await tree.list("")
    const before = tree.state.dirs[""].children
    const node = tree.node("a")
    await tree.refresh("")
    expect(tree.state.dirs[""].children).toBe(before)
    expect(tree.node("a")).toBe(node)
  })

  it("keeps the old children on a failed listing, records the error and raises it once while it lasts", async () => {
    const disk: Record<string, FileNode[]> = { "": [f("a")] }
    const { tree, errors } = setup(disk)
    await tree.list("")
    delete disk[""]
    await tree.refresh("")
    expect(tree.children("").map((n) => n.path)).toEqual(["a"])
    expect(tree.dirState("")).toMatchObject({ loading: false, error: "no such folder: " })
    expect(errors).toEqual(["no such folder: "])
    // the poll lists it again and again: the same failure is not raised again
    await tree.refresh("")
    await tree.refresh("")
    expect(errors).toEqual(["no such folder: "])
    // back, then gone again: a new failure
    disk[""] = [f("b")]
    await tree.refresh("")
    expect(tree.dirState("")?.error).toBeUndefined()
    delete disk[""]
    await tree.refresh("")
    expect(errors).toEqual(["no such folder: ", "no such folder: "])
  })

  it("drops a reply that arrives after a project switch", async () => {
    const project = { dir: "/p" }
    let release!: (v: FileNode[]) => void
    const tree = createRoot(() => createFileTree({ project: () => project.dir, list: () => new Promise((r) => (release = r)) }))
    const pending = tree.list("")
    project.dir = "/q"
    release([f("a")])
    await pending
    expect(tree.children("")).toEqual([])
  })
})

describe("file tree refresh rules", () => {
  // every case: root and folder d listed, then one watcher event
  it.each([
    ["change of a listed folder refreshes it", { file: "d", event: "change" }, ["d"]],
    ["change of a file refreshes its folder", { file: "/p/d/y.txt", event: "change" }, ["d"]],
    ["add refreshes the parent", { file: "d/new.txt", event: "add" }, ["d"]],
    ["unlink at the root refreshes the root", { file: "x.txt", event: "unlink" }, [""]],
    ["a folder never listed is left alone", { file: "other/q.txt", event: "add" }, []],
    ["git internals are ignored", { file: ".git/index", event: "change" }, []],
    ["other events change nothing", { file: "d/y.txt", event: "rename" }, []],
  ])("%s", async (_name, event, expected) => {
    const { tree, calls } = setup({ "": [f("d", "directory"), f("x.txt")], d: [f("d/y.txt")], other: [] })
    await tree.expand("d")
    await tree.list("")
    calls.length = 0
    tree.onWatcher(event)
    await Promise.resolve()
    expect(calls).toEqual(expected)
  })

  it("polls every listed folder every 2500 ms", async () => {
    vi.useFakeTimers()
    try {
      const { tree, calls } = setup({ "": [f("d", "directory")], d: [] })
      await tree.expand("d")
      await tree.list("")
      calls.length = 0
      const stop = tree.startPolling()
      await vi.advanceTimersByTimeAsync(2499)
      expect(calls).toEqual([])
      await vi.advanceTimersByTimeAsync(1)
      expect(calls.sort()).toEqual(["", "d"])
      stop()
    } finally {
      vi.useRealTimers()
    }
  })
})

describe("palette", () => {
  const cmd = (id: string) => ({ id, title: id })
  it.each([
    ["the most used first", [cmd("a"), cmd("session.new"), cmd("b")], ["b", "a"], ["b", "a"]],
    [
      "without history, the usual five in their order",
      [cmd("terminal.toggle"), cmd("x"), cmd("session.next"), cmd("session.previous"), cmd("workspace.new"), cmd("session.new")],
      [],
      ["session.new", "workspace.new", "session.previous", "session.next", "terminal.toggle"],
    ],
    ["without either, the first five", ["a", "b", "c", "d", "e", "f"].map(cmd), ["gone"], ["a", "b", "c", "d", "e"]],
  ])("empty palette: %s", (_name, commands, frequent, expected) => {
    expect(emptyPaletteCommands(commands, frequent).map((c) => c.id)).toEqual(expected)
  })

  it("recent files: the active file tab first, file tabs only, unique, at most five", () => {
    const all = ["context", "file://a", "file://b", "file://c", "file://d", "file://e", "file://f"]
    expect(recentFiles({ all, active: "file://c" })).toEqual(["c", "a", "b", "d", "e"])
  })
})
