import { afterEach, describe, expect, it, vi } from "vitest"
import { createPill, createTextFragment, focusAtEnd, getCursorPosition, setCursorPosition } from "./editor-dom"
import { takeKeyboardWhenFree } from "./prompt-input"

afterEach(() => document.body.replaceChildren())

function editor(...nodes: Node[]) {
  const box = document.createElement("div")
  box.setAttribute("contenteditable", "true")
  box.append(...nodes)
  const outside = document.createElement("p")
  outside.textContent = "elsewhere"
  document.body.append(outside, box)
  return { box, outside }
}

describe("focusing the editor", () => {
  it("puts a caret that was elsewhere at the end of the text, pills counted", () => {
    const { box, outside } = editor(
      document.createTextNode("Look at "),
      createPill({ type: "file", path: "a.txt", content: "@a.txt" }),
      document.createTextNode(" now"),
    )
    window.getSelection()!.collapse(outside.firstChild!, 2)
    focusAtEnd(box)
    expect(document.activeElement).toBe(box)
    expect(getCursorPosition(box)).toBe("Look at @a.txt now".length)
  })

  it("gives a prompt that appears while the keyboard is nowhere the focus, the caret after its text; else leaves the focus", async () => {
    const { box, outside } = editor(document.createTextNode("Help me write a report"))
    ;(document.activeElement as HTMLElement | null)?.blur()
    takeKeyboardWhenFree(box)
    await vi.waitFor(() => expect(document.activeElement).toBe(box))
    expect(getCursorPosition(box)).toBe("Help me write a report".length)

    box.blur()
    const input = document.createElement("input")
    outside.append(input)
    input.focus()
    takeKeyboardWhenFree(box)
    await new Promise((done) => requestAnimationFrame(() => done(undefined)))
    expect(document.activeElement).toBe(input)
  })

  it("keeps a caret that is already in the editor where it is", () => {
    const { box } = editor(document.createTextNode("What"))
    box.focus()
    setCursorPosition(box, 1)
    focusAtEnd(box)
    expect(getCursorPosition(box)).toBe(1)
  })
})

describe("the caret's offset", () => {
  const pill = () => createPill({ type: "file", path: "a.txt", content: "@a.txt" })
  const div = (...nodes: Node[]) => {
    const d = document.createElement("div")
    d.append(...nodes)
    return d
  }
  // each case: the editor's nodes, where the caret is (a node found from the box and an offset), the offset
  it.each<[string, () => Node[], (box: HTMLElement) => [Node, number], number]>([
    ["inside text", () => [document.createTextNode("hello")], (b) => [b.firstChild!, 3], 3],
    ["after a pill, by child index", () => [document.createTextNode("see "), pill(), document.createTextNode(" x")], (b) => [b, 2], 10],
    ["in the text after a pill", () => [document.createTextNode("see "), pill(), document.createTextNode(" x")], (b) => [b.childNodes[2], 2], 12],
    ["after a line break, zero-width spaces not counted", () => [...createTextFragment("ab\n\ncd").childNodes], (b) => [b.lastChild!, 1], 5],
    ["on an empty line made of a zero-width space", () => [...createTextFragment("ab\n\ncd").childNodes], (b) => [b.childNodes[2], 1], 3],
    ["in a block the engine made", () => [document.createTextNode("one"), div(document.createTextNode("two"), pill())], (b) => [b.childNodes[1], 2], 12],
    ["at the very start", () => [pill()], (b) => [b, 0], 0],
  ])("%s", (_name, nodes, at, expected) => {
    const { box } = editor(...nodes())
    const [node, offset] = at(box)
    window.getSelection()!.collapse(node, offset)
    expect(getCursorPosition(box)).toBe(expected)
  })

  it("is 0 for a caret outside the editor", () => {
    const { box, outside } = editor(document.createTextNode("text"))
    window.getSelection()!.collapse(outside.firstChild!, 3)
    expect(getCursorPosition(box)).toBe(0)
  })
})
