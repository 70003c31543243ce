import { describe, expect, it } from "vitest"
import { recentProjects } from "../home/home-page"
import { hasPaidProvider } from "../sidebar/sidebar"
import { nameToSave, readImage } from "./dialog-edit-project"

describe("project rules", () => {
  it.each([
    ["the folder's own name", "  repo ", "/home/ann/repo", ""],
    ["a new name, trimmed", " My repo 📁 ", "/home/ann/repo", "My repo 📁"],
    ["a Windows folder name", "proj", "C:\\work\\proj\\", ""],
  ])("edit dialog sends %s as the name", (_name, typed, worktree, expected) => {
    expect(nameToSave(typed, worktree)).toBe(expected)
  })

  it("the icon zone only takes images", async () => {
    expect(await readImage(new File(["hello"], "notes.txt", { type: "text/plain" }))).toBeUndefined()
    expect(await readImage(new File([new Uint8Array([137, 80, 78, 71])], "a.png", { type: "image/png" }))).toMatch(/^data:image\/png;base64,/)
  })

  it("home lists the five most recently updated of eight projects, newest first", () => {
    const projects = Array.from({ length: 8 }, (_, i) => ({ id: `p${i}`, worktree: `/w/${i}`, time: i === 7 ? { created: 100 } : { created: 0, updated: i * 10 } }))
    expect(recentProjects(projects).map((p) => p.id)).toEqual(["p7", "p6", "p5", "p4", "p3"])
  })

  it.each([
    ["nothing connected", [], [], false],
    ["a paid provider", ["anthropic"], [], true],
    ["only the free built-in provider", ["agentry"], [{ id: "agentry", models: { m: { cost: { input: 0 } } } }], false],
    ["the built-in provider with a priced model", ["agentry"], [{ id: "agentry", models: { m: { cost: { input: 1 } } } }], true],
  ])("paid providers: %s", (_name, connected, all, expected) => {
    expect(hasPaidProvider({ connected, all } as never)).toBe(expected)
  })
})
