import { describe, expect, it } from "vitest"
import enUi from "../../i18n/ui/en.json"
import jaUi from "../../i18n/ui/ja.json"
import zhUi from "../../i18n/ui/zh.json"
import { layer, makeTranslate } from "../../i18n/translate"
import { buildRequestParts } from "../prompt/request"
import { changeLabel, commentPreview, openFiles, rangeLabel } from "./comments"
import { reviewContextItem } from "./review-panel"

describe("review rules", () => {
  it.each([
    [10, 10],
    [11, 0],
  ])("%i changed files start with %i open", (count, open) => {
    const files = Array.from({ length: count }, (_, i) => `f${i}`)
    expect(openFiles(files, undefined)).toHaveLength(open)
    expect(openFiles(files, ["f3"])).toEqual(["f3"])
    expect(openFiles(files, [])).toEqual([])
  })

  it.each([
    [{ before: "", after: "x" }, "added"],
    [{ after: "x" }, "added"],
    [{ before: "x", after: "" }, "removed"],
    [{ before: "x" }, "removed"],
    [{ before: "x", after: "y" }, "counts"],
    [{}, "counts"],
  ] as const)("%j is labelled %s", (diff, label) => expect(changeLabel(diff)).toBe(label))

  it.each([
    [{ start: 7, end: 7 }, "line 7"],
    [{ start: 30, end: 27 }, "lines 27-30"],
    [{ start: 2, end: 5 }, "lines 2-5"],
  ])("range %j is labelled %s", (range, label) => expect(rangeLabel(range)).toBe(label))

  it.each([
    [enUi, { start: 7, end: 7 }, "line 7"],
    [zhUi, { start: 5, end: 5 }, "第 5 行"],
    [zhUi, { start: 30, end: 27 }, "第 27-30 行"],
    [jaUi, { start: 2, end: 5 }, "2-5 行目"],
  ])("range labels read in the page's language (%#)", (dict, range, label) => {
    const t = makeTranslate(() => layer(enUi, dict))
    expect(rangeLabel(range, t)).toBe(label)
  })

  const before = "o1\no2\no3\no4"
  const after = "n1\nn2\nn3\nn4\nn5"
  it.each([
    ["a reversed range starts at its smaller line", { start: 4, end: 2 }, "n2\nn3"],
    ["one line", { start: 5, end: 5 }, "n5"],
    ["the deletion side reads the old text", { start: 1, end: 3, side: "deletions" as const }, "o1\no2"],
    ["line 0 counts from line 1", { start: 0, end: 1 }, "n1"],
  ])("preview: %s", (_name, range, expected) => expect(commentPreview(before, after, range)).toBe(expected))
})

describe("comment chips", () => {
  it.each([
    [{ start: 30, end: 27 }, "lines 27 through 30", "?start=27&end=30"],
    [{ start: 12, end: 12 }, "line 12", "?start=12&end=12"],
  ])("a comment on %j becomes a note and a file part of that range", (selection, where, query) => {
    const item = reviewContextItem({ file: "src/a.ts", selection, comment: "Rename this", preview: "x", commentID: "c1" })
    expect(item).toMatchObject({ commentOrigin: "review", commentID: "c1", preview: "x" })
    let n = 0
    const parts = buildRequestParts({ prompt: [{ type: "text", content: "hi", start: 0, end: 2 }], context: [item], directory: "/p", newID: () => `prt_${n++}` })
    expect(parts.slice(1).map(({ id: _id, ...rest }) => rest)).toEqual([
      { type: "text", text: `The user made the following comment regarding ${where} of src/a.ts: Rename this`, synthetic: true },
      { type: "file", mime: "text/plain", url: `file:///p/src/a.ts${query}`, filename: "a.ts" },
    ])
  })

  it("two comments on the same lines stay two chips", () => {
    const a = reviewContextItem({ file: "a", selection: { start: 1, end: 2 }, comment: "x", preview: "", commentID: "c1" })
    const b = reviewContextItem({ file: "a", selection: { start: 1, end: 2 }, comment: "x", preview: "", commentID: "c2" })
    expect(a.key).not.toBe(b.key)
  })
})
