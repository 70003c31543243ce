import { describe, expect, it, vi } from "vitest"
import { createIncrementalRenderer, finishedEnd, type RenderStep } from "./incremental"
import { createMarkdownParser } from "./parser"
import { sanitize } from "./sanitize"

const parser = createMarkdownParser()
const render = async (text: string) => sanitize(await parser.render(text))

const DOCUMENTS: [string, string][] = [
  ["paragraphs and headings", "# One\n\nfirst para\nstill first\n\n## Two\n\nsecond *para*\n\nthird"],
  ["loose and tight lists", "- a\n- b\n\n- c\n\n1. x\n2. y\n\nafter\n\n* p\n\n  continued\n\nend"],
  ["fenced code with blank lines", "text\n\n```js\nlet a\n\n\nlet b\n```\n\n~~~\nx\n\ny\n~~~\n\nafter"],
  ["indented code", "para\n\n    code one\n\n    code two\n\nback"],
  ["block quotes", "> one\n\n> two\n>\n> still two\n\nplain"],
  ["raw HTML with blank lines", "<pre>\nkeep\n\nthis\n</pre>\n\n<!--\n\nhidden\n\n-->\n\nvisible"],
  ["math across blocks", "costs $5\n\nand $6 more\n\n$$\na\n$$\n\nend $x$"],
  ["table and rule", "| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n\nfin"],
  ["reference links", "see [the site][s]\n\nmore text\n\n[s]: https://example.com\n\nlast"],
  ["footnotes", "a claim[^1]\n\nother\n\n[^1]: source\n\nlast"],
  ["setext headings", "Title\n=====\n\nSub\n---\n\ntext"],
]

/** Feeds the text in pieces of `size`, each rendered before the next, and rebuilds the page's HTML from the steps. */
async function stream(text: string, size: number) {
  let shown = ""
  let parsedChars = 0
  let last: RenderStep | undefined
  let arrived: (() => void) | undefined
  const renderer = createIncrementalRenderer({
    render: async (t) => {
      parsedChars += t.length
      return render(t)
    },
    apply: (step) => {
      shown = step.kept + step.done + step.open
      last = step
      arrived?.()
    },
  })
  for (let at = Math.min(size, text.length); ; at = Math.min(at + size, text.length)) {
    const applied = new Promise<void>((resolve) => (arrived = resolve))
    renderer.update(text.slice(0, at))
    await applied
    if (at === text.length) break
  }
  return { shown, last: last!, parsedChars }
}

describe("incremental Markdown", () => {
  it("gives the HTML of one render for every chunking", async () => {
    for (const [name, text] of DOCUMENTS) {
      const whole = await render(text)
      for (const size of [1, 4, 9, 40, text.length]) {
        const { shown, last } = await stream(text, size)
        expect(last.text, `${name} / ${size}`).toBe(text)
        expect(shown, `${name} / ${size}`).toBe(whole)
      }
    }
  }, 120_000)

  it("gives the same HTML when updates come faster than renders and answers come back out of order", async () => {
    for (const [name, text] of DOCUMENTS) {
      const whole = await render(text)
      // Each render answers after a delay that shrinks with every call: later answers overtake earlier ones.
      let calls = 0
      let shown = ""
      let steps = 0
      const renderer = createIncrementalRenderer({
        render: async (t) => {
          const wait = Math.max(0, 12 - calls++)
          await new Promise((r) => setTimeout(r, wait))
          return render(t)
        },
        apply: (step) => {
          shown = step.kept + step.done + step.open
          steps++
        },
      })
      for (let at = 3; at < text.length + 3; at += 3) renderer.update(text.slice(0, Math.min(at, text.length)))
      await vi.waitFor(() => expect(shown, name).toBe(whole), { timeout: 5000 })
      expect(steps).toBeGreaterThan(0)
    }
  })

  it("renders the newest text again after a failed render", async () => {
    let failOnce = true
    const failures: unknown[] = []
    let shown = ""
    const renderer = createIncrementalRenderer({
      render: async (t) => {
        if (failOnce) {
          failOnce = false
          throw new Error("bridge gone")
        }
        return render(t)
      },
      apply: (step) => (shown = step.kept + step.done + step.open),
      fail: (error) => failures.push(error),
    })
    renderer.update("one")
    renderer.update("one\n\ntwo")
    const expected = await render("one\n\ntwo")
    await vi.waitFor(() => expect(shown).toBe(expected))
    expect(failures).toHaveLength(1)
  })

  it("splits only before a new block at the margin and renders texts with definitions whole", () => {
    const cases: [string, number | undefined][] = [
      ["one\n\ntwo", 5],
      ["one\n\n- two\n\n- three", 0],
      ["```\na\n\nb", 0],
      ["para\n\n    code\n\nnext", 16],
      ["price $5\n\nmore", 0],
      ["price $5 and $6\n\nmore", 17],
      ["`$` only\n\nmore", 10],
      ["x\n\n[a]: /u\n\ny", undefined],
      ["x[^1]\n\ny", undefined],
    ]
    for (const [text, end] of cases) expect(finishedEnd(text, 0), JSON.stringify(text)).toBe(end)
  })

  it("parses a streamed answer's finished blocks once", async () => {
    const text = Array.from({ length: 60 }, (_, i) => `Paragraph ${i} with some words in it.`).join("\n\n")
    const { parsedChars } = await stream(text, 20)
    expect(parsedChars).toBeLessThan(text.length * 4)
  })
})
