import { afterEach, describe, expect, it } from "vitest"
import { createPill, focusAtEnd, getCursorPosition, setCursorPosition } from "./editor-dom"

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

  it("keeps a caret that is already in the editor where it is", () => {
    const { box } = editor(document.createTextNode("What"))
    box.focus()
    setCursorPosition(box, 1)
    focusAtEnd(box)
    expect(getCursorPosition(box)).toBe(1)
  })
})
