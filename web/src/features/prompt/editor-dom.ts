// The editable box and the prompt parts, both ways, and caret offsets in the
// box's text (pills count their text, a line break counts one, zero-width
// spaces count nothing).
import { ZWSP, emptyPrompt, withOffsets, type ContentPart, type Prompt } from "./parts"

const ZWSP_RE = /\u200B/g

const isPill = (node: Node): node is HTMLElement =>
  node instanceof HTMLElement && (node.dataset.type === "file" || node.dataset.type === "agent")

const isBreak = (node: Node) => node.nodeName === "BR"

export function parseFromDOM(box: HTMLElement): Prompt {
  const parts: ContentPart[] = []
  let pending = ""
  const flush = () => {
    const text = pending.replace(/\r\n?/g, "\n").replace(ZWSP_RE, "")
    pending = ""
    if (text) parts.push({ type: "text", content: text, start: 0, end: 0 })
  }
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      pending += node.textContent ?? ""
      return
    }
    if (isPill(node)) {
      flush()
      const content = node.textContent ?? ""
      if (node.dataset.type === "file") {
        parts.push({ type: "file", path: node.dataset.path ?? content.replace(/^@/, ""), content, start: 0, end: 0 })
      } else parts.push({ type: "agent", name: node.dataset.name ?? content.replace(/^@/, ""), content, start: 0, end: 0 })
      return
    }
    if (isBreak(node)) {
      pending += "\n"
      return
    }
    node.childNodes.forEach(walk)
  }
  const children = Array.from(box.childNodes)
  children.forEach((child, i) => {
    walk(child)
    if ((child.nodeName === "DIV" || child.nodeName === "P") && i < children.length - 1) pending += "\n"
  })
  flush()
  return parts.length ? withOffsets(parts) : emptyPrompt()
}

export function createPill(part: { type: "file"; path: string; content: string } | { type: "agent"; name: string; content: string }): HTMLElement {
  const pill = document.createElement("span")
  pill.textContent = part.content
  pill.contentEditable = "false"
  pill.dataset.type = part.type
  if (part.type === "file") pill.dataset.path = part.path
  else pill.dataset.name = part.name
  pill.className = "prompt-pill"
  return pill
}

/** The lines of a text as nodes: an empty line of several becomes a zero-width space. */
export function createTextFragment(text: string): DocumentFragment {
  const fragment = document.createDocumentFragment()
  const lines = text.split("\n")
  lines.forEach((line, i) => {
    if (line) fragment.append(document.createTextNode(line))
    else if (lines.length > 1) fragment.append(document.createTextNode(ZWSP))
    if (i < lines.length - 1) fragment.append(document.createElement("br"))
  })
  return fragment
}

export function renderEditor(box: HTMLElement, prompt: Prompt) {
  box.replaceChildren()
  for (const part of prompt) {
    if (part.type === "text") box.append(createTextFragment(part.content))
    else if (part.type === "file" || part.type === "agent") box.append(createPill(part))
  }
}

/** Every child is plain text, a pill, a break, or a zero-width space beside a break. */
export function isNormalized(box: HTMLElement): boolean {
  const children = Array.from(box.childNodes)
  return children.every((node, i) => {
    if (isPill(node) || isBreak(node)) return true
    if (node.nodeType !== Node.TEXT_NODE) return false
    const text = node.textContent ?? ""
    if (!text.includes(ZWSP)) return true
    if (text.replace(ZWSP_RE, "") !== "") return false
    const prev = children[i - 1]
    const next = children[i + 1]
    return (!!prev && isBreak(prev)) || (!!next && isBreak(next))
  })
}

const nodeLength = (node: Node): number => {
  if (node.nodeType === Node.TEXT_NODE) return (node.textContent ?? "").replace(ZWSP_RE, "").length
  if (isBreak(node)) return 1
  if (isPill(node)) return (node.textContent ?? "").length
  let sum = 0
  node.childNodes.forEach((c) => (sum += nodeLength(c)))
  return sum
}

/** The text length before the boundary point (`container`, `offset`) inside `node`. */
function lengthBefore(node: Node, container: Node, offset: number): number {
  if (node === container) {
    if (node.nodeType === Node.TEXT_NODE) return (node.textContent ?? "").slice(0, offset).replace(ZWSP_RE, "").length
    let sum = 0
    for (let i = 0; i < offset && i < node.childNodes.length; i++) sum += nodeLength(node.childNodes[i])
    return sum
  }
  let sum = 0
  for (const child of node.childNodes) {
    if (child === container || child.contains(container)) return sum + lengthBefore(child, container, offset)
    sum += nodeLength(child)
  }
  return sum
}

// Counted in place: a copy of everything before the caret would be made on every key.
export function getCursorPosition(box: HTMLElement): number {
  const selection = window.getSelection()
  if (!selection || selection.rangeCount === 0) return 0
  const range = selection.getRangeAt(0)
  if (!box.contains(range.startContainer)) return 0
  return lengthBefore(box, range.startContainer, range.startOffset)
}

function place(setter: (range: Range) => void) {
  const selection = window.getSelection()
  if (!selection) return
  const range = document.createRange()
  setter(range)
  range.collapse(true)
  selection.removeAllRanges()
  selection.addRange(range)
}

/** Offset within a text node that skips zero-width spaces. */
function textOffset(node: Text, wanted: number): number {
  const text = node.textContent ?? ""
  let seen = 0
  for (let i = 0; i < text.length; i++) {
    if (seen === wanted) return i
    if (text[i] !== ZWSP) seen++
  }
  return text.length
}

export function setCursorPosition(box: HTMLElement, offset: number) {
  let remaining = Math.max(0, offset)
  const children = Array.from(box.childNodes)
  for (let i = 0; i < children.length; i++) {
    const node = children[i]
    const length = nodeLength(node)
    if (node.nodeType === Node.TEXT_NODE) {
      if (remaining <= length) return place((r) => r.setStart(node, textOffset(node as Text, remaining)))
    } else if (isPill(node)) {
      if (remaining === 0) return place((r) => r.setStartBefore(node))
      if (remaining <= length) return place((r) => r.setStartAfter(node))
    } else if (isBreak(node)) {
      if (remaining === 0) return place((r) => r.setStartBefore(node))
      if (remaining === 1) {
        const next = children[i + 1]
        if (next && next.nodeType === Node.TEXT_NODE) return place((r) => r.setStart(next, textOffset(next as Text, 0)))
        return place((r) => r.setStartAfter(node))
      }
    }
    remaining -= length
  }
  const last = box.lastChild
  if (!last) return place((r) => r.setStart(box, 0))
  if (last.nodeType === Node.TEXT_NODE) return place((r) => r.setStart(last, (last.textContent ?? "").length))
  place((r) => r.setStartAfter(last))
}

/** Focuses the editor. A caret that was not in it goes to the end of its text: focusing an
 *  editable element without one puts it at the start, and keys typed then would go before what
 *  the editor holds. */
export function focusAtEnd(box: HTMLElement, options?: FocusOptions) {
  const selection = window.getSelection()
  const inside = !!selection && selection.rangeCount > 0 && box.contains(selection.getRangeAt(0).startContainer)
  box.focus(options)
  if (!inside && !(box instanceof HTMLTextAreaElement)) setCursorPosition(box, nodeLength(box))
}

/** Keeps the caret at least 12 px inside the scrolling box. */
export function scrollCursorIntoView(scroller: HTMLElement) {
  const selection = window.getSelection()
  if (!selection || selection.rangeCount === 0) return
  const rect = selection.getRangeAt(0).getBoundingClientRect()
  if (!rect.height && !rect.top) return
  const box = scroller.getBoundingClientRect()
  const margin = 12
  if (rect.bottom > box.bottom - margin) scroller.scrollTop += rect.bottom - (box.bottom - margin)
  else if (rect.top < box.top + margin) scroller.scrollTop -= box.top + margin - rect.top
}
