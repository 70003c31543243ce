// @vitest-environment node
import { describe, expect, it, vi } from "vitest"
import { displayPath, normalizePath, rootOf, searchFolders, type Folder } from "./directory-path"

describe("typed path normalising", () => {
  it.each([
    ["C:", "C:/"],
    ["C:\\", "C:/"],
    ["C:\\Users\\me\\\\x\\", "C:/Users/me/x"],
    ["\\\\server\\share\\x", "//server/share/x"],
    ["//server//share///x/", "//server/share/x"],
    ["///a//b", "/a/b"],
    ["/", "/"],
    ["//", "//"],
    ["~/pro/", "~/pro"],
    ["a//b/", "a/b"],
  ])("%s → %s", (input, expected) => {
    expect(normalizePath(input)).toBe(expected)
  })

  it.each([
    ["//server/share", "//"],
    ["/home", "/"],
    ["d:/x", "d:/"],
    ["rel/x", undefined],
  ])("root of %s is %s", (input, expected) => {
    expect(rootOf(input)).toBe(expected)
  })

  it("shows the home as ~ regardless of case", () => {
    expect(displayPath("/Home/Me", "/home/me")).toBe("~")
    expect(displayPath("/home/me/src/x", "/home/me")).toBe("~/src/x")
    expect(displayPath("/home/meow", "/home/me")).toBe("/home/meow")
  })
})

// A small folder tree: /home/me/{project,projects/{src,docs},pro-x/{src}} and C:/{Users,Windows}
const TREE: Record<string, string[]> = {
  "/home/me": ["project", "projects", "pro-x", "music"],
  "/home/me/projects": ["src", "docs"],
  "/home/me/pro-x": ["src", "srcgen"],
  "/home/me/project": ["source"],
  "/home": ["me", "other"],
  "C:/": ["Users", "Windows"],
  "//": ["server"],
  "//server": ["share"],
  "//server/share": ["x", "y"],
}
const deps = () => {
  const list = vi.fn(async (dir: string): Promise<Folder[]> =>
    (TREE[dir] ?? []).map((name) => ({ name, absolute: dir.endsWith("/") ? dir + name : `${dir}/${name}` })),
  )
  const find = vi.fn(async (_base: string, query: string) => Array.from({ length: 80 }, (_, i) => `${query}-${i}/`))
  return { home: "/home/me", list, find }
}

describe("folder search", () => {
  it.each([
    ["C: lists the drive's folders", "C:", ["C:/Users", "C:/Windows"]],
    ["../ lists the folders beside the base", "../", ["/home/me", "/home/other"]],
    ["~/pro/src walks the matches of pro and filters by src", "~/pro/src", ["/home/me/projects/src", "/home/me/pro-x/src", "/home/me/pro-x/srcgen"]],
    ["a share path typed with backslashes", "\\\\server\\share\\", ["//server/share/x", "//server/share/y"]],
    ["empty input lists the base", "", ["/home/me/project", "/home/me/projects", "/home/me/pro-x", "/home/me/music"]],
    ["nothing matching the walk gives nothing", "~/zzz/q", []],
  ])("%s", async (_name, input, expected) => {
    expect((await searchFolders(input, deps())).sort()).toEqual([...expected].sort())
  })

  it("a plain word asks the server's search and answers at most 50 absolute paths under the base", async () => {
    const d = deps()
    const found = await searchFolders("proj", d)
    expect(d.find).toHaveBeenCalledWith("/home/me", "proj")
    expect(found).toHaveLength(50)
    expect(found[0]).toBe("/home/me/proj-0")
  })

  it("without a home or working directory there are no results", async () => {
    expect(await searchFolders("x/", { ...deps(), home: undefined })).toEqual([])
  })
})
