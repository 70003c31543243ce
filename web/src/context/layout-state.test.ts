import { describe, expect, it } from "vitest"
import type { Project } from "../client/types"
import {
  closeTab,
  enrich,
  getAvatarColors,
  keysToPrune,
  migrateLayout,
  moveTab,
  openTab,
  pickAvailableColor,
  rootFor,
  viewStateKeys,
} from "./layout-state"

describe("stored layout", () => {
  it.each<[string, unknown, (l: ReturnType<typeof migrateLayout>) => unknown, unknown]>([
    ["boolean workspaces become the default", { sidebar: { workspaces: true, width: 300 } }, (l) => l.sidebar, { opened: false, width: 300, workspaces: {}, workspacesDefault: true }],
    ["an old file-tree tab opens the changes at the standard width", { fileTree: { tab: "files", width: 260, opened: false } }, (l) => l.fileTree, { opened: true, previewOpened: true, width: 344, tab: "changes" }],
    ["an old tab keeps a custom width", { fileTree: { tab: "files", width: 400 } }, (l) => l.fileTree?.width, 400],
    ["a current tab is kept as stored", { fileTree: { tab: "all", opened: false, width: 500 } }, (l) => l.fileTree, { opened: false, previewOpened: true, width: 500, tab: "all" }],
    ["missing records take the defaults", { session: { width: 700 } }, (l) => [l.session.width, l.terminal, l.review.diffStyle], [700, { height: 280, opened: false }, "split"]],
    ["garbage gives the defaults", "not json", (l) => l.sidebar.width, 344],
    ["unsafe keys are skipped", JSON.parse('{"__proto__":{"polluted":true},"sidebar":{"__proto__":{"x":1}}}'), (l) => [({} as Record<string, unknown>).polluted, (l.sidebar as Record<string, unknown>).x], [undefined, undefined]],
  ])("%s", (_name, stored, pick, expected) => {
    expect(pick(migrateLayout(stored))).toEqual(expected)
  })
})

describe("session tabs", () => {
  const abc = { all: ["a", "b", "c"], active: "b" }
  it.each<[string, () => unknown, unknown]>([
    ["closing the active b makes a active", () => closeTab(abc, "b"), { all: ["a", "c"], active: "a" }],
    ["closing the active first tab makes the next active", () => closeTab({ ...abc, active: "a" }, "a"), { all: ["b", "c"], active: "b" }],
    ["closing another tab keeps the active one", () => closeTab(abc, "c"), { all: ["a", "b"], active: "b" }],
    ["context goes to the front", () => openTab(abc, "context"), { all: ["context", "a", "b", "c"], active: "context" }],
    ["a new tab is appended and active", () => openTab(abc, "d"), { all: ["a", "b", "c", "d"], active: "d" }],
    ["a listed tab becomes active", () => openTab(abc, "a"), { all: ["a", "b", "c"], active: "a" }],
    ["review is never stored", () => openTab(abc, "review"), abc],
    ["move", () => moveTab(abc, "c", 0), { all: ["c", "a", "b"], active: "b" }],
  ])("%s", (_name, run, expected) => {
    expect(run()).toEqual(expected)
  })
})

describe("view keys", () => {
  it("drop the least recently touched beyond 50, never the active one", () => {
    const keys = Array.from({ length: 52 }, (_, i) => `k${i}`)
    const touched = new Map(keys.map((k, i) => [k, 1000 + i]))
    touched.delete("k5")
    expect(keysToPrune(keys, touched, "k0")).toEqual(["k1", "k5"])
    expect(keysToPrune(keys.slice(0, 50), touched, undefined)).toEqual([])
  })

  it("name the persisted prompt, terminal and file-view records", () => {
    expect(viewStateKeys("L3c/ses_1")).toEqual({
      directoryPart: "L3c",
      sessionID: "ses_1",
      current: ["session:ses_1:prompt", "session:ses_1:terminal", "session:ses_1:file-view"],
      former: ["L3c/prompt/ses_1.v2", "L3c/terminal/ses_1.v1", "L3c/file/ses_1.v1"],
    })
    expect(viewStateKeys("L3c").current).toEqual(["workspace:prompt", "workspace:terminal", "workspace:file-view"])
    expect(viewStateKeys("L3c").former).toEqual(["L3c/prompt.v2", "L3c/terminal.v1", "L3c/file.v1"])
  })
})

describe("projects", () => {
  const projects: Project[] = [
    { id: "p", worktree: "/p", sandboxes: ["/p-ws1", "/p-ws2"] },
    { id: "q", worktree: "/p-ws1", sandboxes: ["/q-ws"] },
    { id: "x", worktree: "/x", sandboxes: ["/y"] },
    { id: "y", worktree: "/y", sandboxes: ["/x"] },
  ]
  it.each([
    ["/p-ws2", "/p"],
    ["/q-ws", "/p"],
    ["/p", "/p"],
    ["/elsewhere", "/elsewhere"],
    ["/x", "/x"],
  ])("root of %s is %s", (directory, root) => {
    expect(rootFor(directory, projects)).toBe(root)
  })

  it("enriches entries from the server project, or from local metadata for the global project", () => {
    const server: Project[] = [{ id: "p", worktree: "/p", name: "P", icon: { url: "u", color: "mint" } }]
    expect(enrich({ worktree: "/p", expanded: true }, { project: "p", projectMeta: undefined, icon: "local" }, server)).toMatchObject({
      id: "p",
      name: "P",
      expanded: true,
      icon: { url: "u", override: "local", color: "mint" },
    })
    expect(
      enrich(
        { worktree: "/g", expanded: false },
        { project: "global", projectMeta: { name: "Mine", icon: { color: "lime" }, commands: { start: "x" } }, icon: undefined },
        server,
      ),
    ).toMatchObject({ id: "global", name: "Mine", commands: { start: "x" }, icon: { color: "lime" } })
  })

  it("seven projects get six distinct colours, then a repeated one", () => {
    const used: string[] = []
    let n = 0
    for (let i = 0; i < 7; i++) used.push(pickAvailableColor(used, () => (n++ * 0.37) % 1))
    expect(new Set(used.slice(0, 6)).size).toBe(6)
    expect(used.slice(0, 6)).toContain(used[6])
    expect(getAvatarColors("mint")).toEqual({ background: "--avatar-background-mint", foreground: "--avatar-text-mint" })
    expect(getAvatarColors("red")).toEqual({ background: "--surface-info-base", foreground: "--text-base" })
  })
})
