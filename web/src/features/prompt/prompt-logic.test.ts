import { describe, expect, it } from "vitest"
import { canNavigate, historyStep, pushHistory } from "./history"
import { generateID, idHead } from "./id"
import { emptyPrompt, getFilenameTruncated, isPromptEqual, type Prompt } from "./parts"
import { buildRequestParts, errorMessage, extractPromptFromParts, keyForItem, matchCommand, type ContextItem } from "./request"

const text = (content: string): Prompt => [{ type: "text", content, start: 0, end: content.length }]
const file = (path: string, selection?: { startLine: number; endLine: number }) =>
  ({ type: "file", path, content: `@${path}`, start: 0, end: 0, selection }) as const

describe("isPromptEqual", () => {
  it.each<[string, Prompt, Prompt, boolean]>([
    ["same text", text("a"), text("a"), true],
    ["offsets do not matter", [{ type: "text", content: "a", start: 3, end: 4 }], text("a"), true],
    ["different text", text("a"), text("b"), false],
    ["different length", text("a"), [...text("a"), ...text("b")], false],
    ["same file, same selection", [file("a.ts", { startLine: 1, endLine: 2 })], [file("a.ts", { startLine: 1, endLine: 2 })], true],
    ["selection on one side only", [file("a.ts", { startLine: 1, endLine: 2 })], [file("a.ts")], false],
    ["different selection", [file("a.ts", { startLine: 1, endLine: 2 })], [file("a.ts", { startLine: 1, endLine: 3 })], false],
    ["agents by name", [{ type: "agent", name: "x", content: "@x", start: 0, end: 2 }], [{ type: "agent", name: "y", content: "@x", start: 0, end: 2 }], false],
    ["images by id", [{ type: "image", id: "1", filename: "a", mime: "image/png", dataUrl: "d" }], [{ type: "image", id: "1", filename: "b", mime: "image/png", dataUrl: "e" }], true],
    ["type differs", text("@a.ts"), [file("a.ts")], false],
  ])("%s", (_n, a, b, equal) => {
    expect(isPromptEqual(a, b)).toBe(equal)
  })
})

describe("history", () => {
  it("adds a prompt first, skips empties and a repeat of the newest, keeps 100", () => {
    let entries: Prompt[] = []
    entries = pushHistory(entries, text("one"))
    entries = pushHistory(entries, text("  "))
    entries = pushHistory(entries, text("one"))
    expect(entries).toHaveLength(1)
    entries = pushHistory(entries, text("two"))
    entries = pushHistory(entries, text("one"))
    expect(entries.map((e) => (e[0] as { content: string }).content)).toEqual(["one", "two", "one"])
    for (let i = 0; i < 101; i++) entries = pushHistory(entries, text(`p${i}`))
    expect(entries).toHaveLength(100)
    expect((entries[99][0] as { content: string }).content).toBe("p1")
  })

  it("stores a copy the editor cannot change afterwards", () => {
    const prompt = text("keep")
    const entries = pushHistory([], prompt)
    ;(prompt[0] as { content: string }).content = "changed"
    expect((entries[0][0] as { content: string }).content).toBe("keep")
  })

  it.each([
    ["empty prompt: both keys walk", "", 0, false, true, true],
    ["single line, caret mid, not browsing: both walk", "hello", 2, false, true, true],
    ["two lines, caret inside the first line: neither walks", "ab\ncd", 1, false, false, false],
    ["two lines, caret at start: up walks", "ab\ncd", 0, false, true, false],
    ["two lines, caret at end: down walks", "ab\ncd", 5, false, false, true],
    ["browsing, caret at end: up walks on", "ab\ncd", 5, true, true, true],
    ["browsing single line mid: neither", "hello", 2, true, false, false],
  ])("%s", (_n, t, cursor, browsing, up, down) => {
    const s = { text: t, length: t.length, cursor, browsing }
    expect([canNavigate("up", s), canNavigate("down", s)]).toEqual([up, down])
  })

  it("walks up saving the draft, stops at the oldest, and comes back down to the draft", () => {
    const entries = [text("new"), text("old")]
    const draft = text("draft")
    const first = historyStep(entries, -1, "up", draft)
    expect(first).toMatchObject({ kind: "apply", index: 0, caret: "start", save: draft })
    expect(historyStep(entries, 0, "up", draft)).toMatchObject({ kind: "apply", index: 1 })
    expect(historyStep(entries, 1, "up", draft)).toEqual({ kind: "none" })
    expect(historyStep(entries, 1, "down", draft)).toMatchObject({ kind: "apply", index: 0, caret: "end" })
    expect(historyStep(entries, 0, "down", draft)).toMatchObject({ kind: "restore" })
    expect(historyStep([], -1, "up", draft)).toEqual({ kind: "none" })
    expect(historyStep(entries, -1, "down", draft)).toEqual({ kind: "none" })
  })
})

describe("generateID", () => {
  it("two IDs of one millisecond differ by one in the head and sort in creation order", () => {
    const now = () => 1_700_000_000_000
    const a = generateID("message", { now })
    const b = generateID("message", { now })
    expect(a).toMatch(/^msg_[0-9a-f]{12}[0-9A-Za-z]{14}$/)
    expect(parseInt(b.slice(4, 16), 16) - parseInt(a.slice(4, 16), 16)).toBe(1)
    expect(a < b).toBe(true)
    const later = generateID("part", { now: () => 1_700_000_000_001 })
    expect(later.slice(0, 4)).toBe("prt_")
    expect(later.slice(4, 16) > b.slice(4, 16)).toBe(true)
  })

  it("descending heads sort in reverse and a given ID must carry the prefix", () => {
    expect(idHead(10, 1, true) > idHead(11, 1, true)).toBe(true)
    expect(idHead(10, 1)).toBe((10 * 4096 + 1).toString(16).padStart(12, "0"))
    expect(generateID("session", { given: "ses_x" })).toBe("ses_x")
    expect(() => generateID("session", { given: "msg_x" })).toThrow("ID msg_x does not start with ses")
  })
})

describe("request parts", () => {
  let n = 0
  const newID = () => `prt_${String(++n).padStart(3, "0")}`
  const build = (prompt: Prompt, context: ContextItem[] = []) => buildRequestParts({ prompt, context, directory: "/repo", newID })
  const item = (i: Omit<ContextItem, "key">): ContextItem => ({ ...i, key: keyForItem(i) })

  it("orders text, mentions, context, agents, attachments and makes paths absolute", () => {
    const prompt: Prompt = [
      { type: "text", content: "see ", start: 0, end: 4 },
      { type: "file", path: "src/a.ts", content: "@src/a.ts", start: 4, end: 13 },
      { type: "text", content: " and ", start: 13, end: 18 },
      { type: "agent", name: "helper", content: "@helper", start: 18, end: 25 },
      { type: "image", id: "i1", filename: "x.png", mime: "image/png", dataUrl: "data:image/png;base64,AA" },
    ]
    const parts = build(prompt, [item({ type: "file", path: "/abs/b.ts" })])
    expect(parts.map((p) => p.type)).toEqual(["text", "file", "file", "agent", "file"])
    expect(parts[0].text).toBe("see @src/a.ts and @helper")
    expect(parts[1]).toMatchObject({
      url: "file:///repo/src/a.ts",
      filename: "a.ts",
      mime: "text/plain",
      source: { type: "file", text: { value: "@src/a.ts", start: 4, end: 13 }, path: "/repo/src/a.ts" },
    })
    expect(parts[2].url).toBe("file:///abs/b.ts")
    expect(parts[3]).toMatchObject({ name: "helper", source: { value: "@helper", start: 18, end: 25 } })
    expect(parts[4]).toMatchObject({ mime: "image/png", url: "data:image/png;base64,AA", filename: "x.png" })
  })

  it("a single-line comment is a note in the line form before a file part with the range", () => {
    const parts = build(text("fix"), [item({ type: "file", path: "a.ts", selection: { startLine: 12, endLine: 12 }, comment: "off by one" })])
    expect(parts[1]).toMatchObject({
      type: "text",
      synthetic: true,
      text: "The user made the following comment regarding line 12 of a.ts: off by one",
    })
    expect(parts[2].url).toBe("file:///repo/a.ts?start=12&end=12")
    const range = build(text("x"), [item({ type: "file", path: "a.ts", selection: { startLine: 9, endLine: 3 }, comment: "c" })])
    expect(range[1].text).toContain("lines 3 through 9 of a.ts")
  })

  it("a file both mentioned and attached without comment or selection is sent once", () => {
    const prompt: Prompt = [{ type: "file", path: "a.ts", content: "@a.ts", start: 0, end: 5 }]
    const parts = build(prompt, [item({ type: "file", path: "a.ts" }), item({ type: "file", path: "a.ts", selection: { startLine: 1, endLine: 2 } })])
    expect(parts.filter((p) => p.type === "file").map((p) => p.url)).toEqual(["file:///repo/a.ts", "file:///repo/a.ts?start=1&end=2"])
  })

  it("context keys distinguish selections and comments", () => {
    expect(keyForItem({ type: "file", path: "a" })).toBe("file:a:undefined:undefined")
    expect(keyForItem({ type: "file", path: "a", selection: { startLine: 1, endLine: 2 }, commentID: "c1" })).toBe("file:a:1:2:c=c1")
    expect(keyForItem({ type: "file", path: "a", comment: " x " })).toMatch(/^file:a:undefined:undefined:c=\w{1,8}$/)
  })

  it.each([
    ["/review src now", ["review"], { command: "review", arguments: "src now" }],
    ["please /review", ["review"], { command: "review", arguments: "please" }],
    ["/nothing here", ["review"], undefined],
    ["plain text", ["review"], undefined],
  ])("command in %j", (t, commands, expected) => {
    expect(matchCommand(t, commands)).toEqual(expected)
  })

  it.each([
    ["server message", { data: { message: "quota" } }, "quota"],
    ["error object", new Error("boom"), "boom"],
    ["anything else", "x", "Request failed"],
  ])("error text: %s", (_n, error, expected) => {
    expect(errorMessage(error, "Request failed")).toBe(expected)
  })
})

describe("extractPromptFromParts", () => {
  const part = (p: Record<string, unknown>) => ({ id: "p", messageID: "m", ...p }) as never

  it("puts pills back at their ranges, or at the next occurrence, and images last", () => {
    const prompt = extractPromptFromParts(
      [
        part({ type: "text", text: "note", synthetic: true }),
        part({ type: "text", text: "read @src/a.ts and @helper" }),
        part({
          type: "file",
          url: "file:///repo/src/a.ts?start=3&end=4",
          source: { text: { value: "@src/a.ts", start: 5, end: 14 }, path: "/repo/src/a.ts" },
        }),
        part({ type: "agent", name: "helper", source: { value: "@helper", start: 30, end: 37 } }),
        part({ type: "file", url: "data:image/png;base64,AA", mime: "image/png" }),
      ],
      { directory: "/repo", attachmentName: "attachment" },
    )
    expect(prompt.map((p) => p.type)).toEqual(["text", "file", "text", "agent", "image"])
    expect(prompt[1]).toMatchObject({ path: "src/a.ts", start: 5, end: 14, selection: { startLine: 3, endLine: 4 } })
    expect(prompt[3]).toMatchObject({ name: "helper", start: 19, end: 26 })
    expect(prompt[4]).toMatchObject({ filename: "attachment", mime: "image/png" })
  })

  it("is never empty", () => {
    expect(extractPromptFromParts([], { directory: "/r" })).toEqual(emptyPrompt())
  })
})

it.each([
  ["short.ts", "short.ts"],
  ["a-very-long-file-name.ts", "a-very-lon….ts"],
  ["dir/noextensionatallhere", "noextensionat…"],
])("truncated name of %s", (path, expected) => {
  expect(getFilenameTruncated(path)).toBe(expected)
})
