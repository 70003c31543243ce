// A text selection dragged over rendered code becomes the range of lines it covers; the viewer
// says it has rendered once enough lines are drawn; a large file's virtualizer takes wheel input
// without a wheel listener of its own.
import { afterEach, describe, expect, it, vi } from "vitest"
import { lineCount } from "./options"
import { selectedTextLines, steadyVirtualizer, whenRendered } from "./viewers"

function renderLines(count: number) {
  const root = document.createElement("div")
  for (let n = 1; n <= count; n++) {
    const row = document.createElement("div")
    row.setAttribute("data-line", String(n))
    const span = document.createElement("span")
    span.textContent = `line ${n} text`
    row.append(span)
    root.append(row)
  }
  document.body.append(root)
  return root
}
const textOf = (root: HTMLElement, line: number) => root.querySelector(`[data-line="${line}"] span`)!.firstChild!

function select(anchor: [Node, number], focus: [Node, number]) {
  const selection = document.getSelection()!
  selection.removeAllRanges()
  selection.setBaseAndExtent(anchor[0], anchor[1], focus[0], focus[1])
}

afterEach(() => {
  document.getSelection()?.removeAllRanges()
  document.body.replaceChildren()
})

describe("selectedTextLines", () => {
  it.each([
    ["a drag from line 2 to line 4", [2, 3], [4, 5], { start: 2, end: 4 }],
    ["a drag upwards from line 4 to line 2", [4, 5], [2, 3], { start: 2, end: 4 }],
    ["a selection inside one line", [3, 1], [3, 6], { start: 3, end: 3 }],
    ["a drag ending at the very start of line 5", [2, 0], [5, 0], { start: 2, end: 4 }],
  ] as const)("%s", (_, from, to, expected) => {
    const root = renderLines(6)
    select([textOf(root, from[0]), from[1]], [textOf(root, to[0]), to[1]])
    expect(selectedTextLines(root)).toEqual(expected)
  })

  it("answers nothing for a caret, or for a selection that leaves the code", () => {
    const root = renderLines(3)
    select([textOf(root, 2), 2], [textOf(root, 2), 2])
    expect(selectedTextLines(root)).toBeUndefined()
    const outside = document.createElement("p")
    outside.textContent = "elsewhere"
    document.body.append(outside)
    select([textOf(root, 1), 0], [outside.firstChild!, 3])
    expect(selectedTextLines(root)).toBeUndefined()
  })
})

describe("lineCount", () => {
  it.each([
    [undefined, 1],
    ["", 1],
    ["one", 1],
    ["\n", 1],
    ["one\n", 1],
    ["one\ntwo", 2],
    ["one\ntwo\n", 2],
    ["one\r\ntwo\r\n", 2],
    ["\n\n", 2],
    ["one\n\nthree", 3],
  ] as const)("%j has %i lines", (text, lines) => {
    expect(lineCount(text)).toBe(lines)
  })
})

describe("whenRendered", () => {
  const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))))
  const addLines = (host: HTMLElement, from: number, to: number) => {
    for (let n = from; n <= to; n++) {
      const row = document.createElement("div")
      row.setAttribute("data-line", String(n))
      host.append(row)
    }
  }

  it("reports once, two frames after the lines are there, whether they were drawn before or after", async () => {
    const early = renderLines(3)
    const done = vi.fn()
    whenRendered(early, (n) => n >= 3, done)
    await frames()
    expect(done).toHaveBeenCalledTimes(1)

    const late = document.createElement("div")
    document.body.append(late)
    const later = vi.fn()
    whenRendered(late, (n) => n >= 3, later)
    addLines(late, 1, 2)
    await frames()
    expect(later).not.toHaveBeenCalled()
    addLines(late, 3, 5)
    await frames()
    addLines(late, 6, 7)
    await frames()
    expect(later).toHaveBeenCalledTimes(1)
  })

  it("with no frames to wait, reports in the same task as the lines arrive, before any frame", async () => {
    const host = document.createElement("div")
    document.body.append(host)
    const done = vi.fn()
    whenRendered(host, (n) => n > 0, done, 0)
    addLines(host, 1, 1)
    // mutation observers run at the end of the task that drew the rows, ahead of its frame
    await Promise.resolve()
    expect(done).toHaveBeenCalledTimes(1)
    addLines(host, 2, 3)
    await frames()
    expect(done).toHaveBeenCalledTimes(1)
  })

  it("never reports once stopped", async () => {
    const host = renderLines(3)
    const done = vi.fn()
    const stop = whenRendered(host, (n) => n > 0, done)
    stop()
    await frames()
    expect(done).not.toHaveBeenCalled()
  })
})

describe("steadyVirtualizer", () => {
  afterEach(() => {
    vi.restoreAllMocks()
    vi.unstubAllGlobals()
  })

  it("adds no wheel listener to its scroller, yet gets the wheel input over it until cleaned up", () => {
    class Observer {
      observe() {}
      unobserve() {}
      disconnect() {}
    }
    vi.stubGlobal("ResizeObserver", Observer)
    vi.stubGlobal("IntersectionObserver", Observer)
    const scroller = document.createElement("div")
    const content = document.createElement("div")
    const row = document.createElement("div")
    const outside = document.createElement("div")
    content.append(row)
    scroller.append(content)
    document.body.append(scroller, outside)
    const added = vi.spyOn(EventTarget.prototype, "addEventListener")

    const virtualizer = steadyVirtualizer()
    virtualizer.setup(scroller, content)
    const types = added.mock.calls.filter((_, i) => added.mock.contexts[i] === scroller).map(([type]) => type)
    expect(types).toEqual(expect.arrayContaining(["scroll", "pointerdown", "keydown", "touchstart"]))
    expect(types).not.toContain("wheel")
    expect(Object.hasOwn(scroller, "addEventListener")).toBe(false)

    const input = vi.fn()
    ;(virtualizer as unknown as { handleUserScrollInput: (event: Event) => void }).handleUserScrollInput = input
    row.dispatchEvent(new WheelEvent("wheel", { bubbles: true }))
    outside.dispatchEvent(new WheelEvent("wheel", { bubbles: true }))
    expect(input).toHaveBeenCalledTimes(1)
    virtualizer.cleanUp()
    row.dispatchEvent(new WheelEvent("wheel", { bubbles: true }))
    expect(input).toHaveBeenCalledTimes(1)
  })
})
