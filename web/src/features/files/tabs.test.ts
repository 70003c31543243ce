import { describe, expect, it } from "vitest"
import { normalizePath } from "./paths"
import { buildHandoffFiles, buildPreviewPrompt, displayedTab, largeFileSize, normalizeTabs } from "./tabs"

const n = (p: string) => normalizePath(p, "/home/u/proj")

describe("tab lists", () => {
  it("reduce path forms of one file to a single canonical tab", () => {
    expect(normalizeTabs(["file://./src/x.ts", "context", "file://src/x.ts", "file:///home/u/proj/b.md"], n)).toEqual([
      "file://src/x.ts",
      "context",
      "file://b.md",
    ])
  })

  it.each([
    ["active context", ["file://a", "context"], "context", "context"],
    ["active file tab, normalised", ["file://./a"], "file://./a", "file://a"],
    ["no active: first file tab", ["context", "file://b", "file://c"], undefined, "file://b"],
    ["no active, only context", ["context"], undefined, "context"],
    ["nothing", [], undefined, "empty"],
  ])("displayed tab: %s", (_name, all, active, expected) => {
    expect(displayedTab(all, active, n)).toBe(expected)
  })
})

describe("large-file guard", () => {
  it.each([
    [0, undefined],
    [undefined, undefined],
    [10 * 1048576, undefined],
    [Math.round(10.1 * 1048576), "10.1"],
    [200 * 1048576, "200.0"],
  ])("%s bytes → %s", (bytes, expected) => {
    expect(largeFileSize(bytes)).toBe(expected)
  })
})

describe("hand-off", () => {
  it("builds the preview prompt from parts in order", () => {
    expect(
      buildPreviewPrompt([
        { type: "text", content: " Look at " },
        { type: "file", path: "src/a.ts" },
        { type: "agent", name: "build" },
        { type: "image", filename: "shot.png" },
        { type: "text", content: " now " },
      ]),
    ).toBe("Look at [file:src/a.ts]@build[image:shot.png] now")
  })

  it("keeps selected lines of file tabs only", () => {
    const sel = (p: string) => (p === "a.ts" ? { start: 1, end: 2 } : undefined)
    expect(buildHandoffFiles(["context", "file://a.ts", "file://b.ts"], (t) => (t.startsWith("file://") ? n(t) : undefined), sel)).toEqual({
      "a.ts": { start: 1, end: 2 },
      "b.ts": null,
    })
  })
})
