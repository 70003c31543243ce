import { describe, expect, it } from "vitest"
import { buildRequestParts } from "../prompt/request"
import { buttonPosition, offersRewrite, rewriteContextItem } from "./ai-rewrite"

describe("AI Rewrite", () => {
  it.each([
    ["under the selection", { top: 100, left: 50, bottom: 120 }, 800, { top: 126, left: 50 }],
    ["near the bottom: 44 px above the edge", { top: 780, left: 50, bottom: 790 }, 800, { top: 756, left: 50 }],
    ["at the left edge: 8 px in", { top: 10, left: 2, bottom: 20 }, 800, { top: 26, left: 8 }],
  ])("button %s", (_name, rect, height, expected) => expect(buttonPosition(rect, height)).toEqual(expected))

  it.each([
    ["docs/report.docx", true],
    ["notes.md", true],
    ["data/sheet.xlsx", false],
    ["deck.PPTX", false],
    ["table.csv", false],
    ["", false],
  ])("%s offers rewrite: %s", (path, offered) => expect(offersRewrite(path)).toBe(offered))

  it("the same passage gives the same key, so it is attached once", () => {
    expect(rewriteContextItem("a.docx", " Some text ").key).toBe(rewriteContextItem("a.docx", "Some text").key)
    expect(rewriteContextItem("a.docx", "Some text").key).not.toBe(rewriteContextItem("a.docx", "Other text").key)
  })

  it("sends the passage as a comment on the whole document, its preview cut at 300 characters", () => {
    const text = "x".repeat(400)
    const item = rewriteContextItem("docs/r.docx", text)
    expect(item.preview).toHaveLength(300)
    expect(item.selection).toBeUndefined()
    let n = 0
    const parts = buildRequestParts({ prompt: [{ type: "text", content: "", start: 0, end: 0 }], context: [item], directory: "/p", newID: () => `prt_${n++}` })
    expect(parts.slice(1).map(({ id: _id, ...rest }) => rest)).toEqual([
      { type: "text", text: `The user made the following comment regarding this file of docs/r.docx: ${text}`, synthetic: true },
      { type: "file", mime: "text/plain", url: "file:///p/docs/r.docx", filename: "r.docx" },
    ])
  })
})
