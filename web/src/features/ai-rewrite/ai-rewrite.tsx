// AI Rewrite: a button under text selected in a document preview that attaches the passage to
// the prompt as a comment on the document. Nothing is sent at the click.
import { createSignal, onCleanup, Show } from "solid-js"
import { keyForItem, type ContextItem } from "../prompt/request"

/**
 * Marks an element (or a frame) as a document preview that offers AI Rewrite; its value is the
 * document's path relative to the project. A marked frame reports selections with the messages
 * of `SELECTION_REPORTER_SCRIPT`.
 */
export const DOCUMENT_PREVIEW_ATTR = "data-document-preview"
export const SELECTION_MESSAGE = "zentil:text-select"
export const CLEAR_MESSAGE = "zentil:text-clear"

/** Script for a preview frame: reports its text selection to the page (rectangle in frame pixels). */
export const SELECTION_REPORTER_SCRIPT = `(() => {
  const report = () => {
    const sel = window.getSelection()
    const text = sel ? sel.toString().trim() : ""
    if (!sel || sel.isCollapsed || !text) return parent.postMessage({ type: "${CLEAR_MESSAGE}" }, "*")
    const r = sel.getRangeAt(0).getBoundingClientRect()
    parent.postMessage({ type: "${SELECTION_MESSAGE}", text, rect: { top: r.top, left: r.left, bottom: r.bottom, right: r.right } }, "*")
  }
  document.addEventListener("mouseup", () => setTimeout(report, 0))
  document.addEventListener("keyup", () => setTimeout(report, 0))
})()`

const NO_REWRITE = /\.(xlsx|xlsm|xls|csv|ods|pptx|ppt|odp)$/i

/** Spreadsheets and presentations offer no rewrite, whatever marks them. */
export const offersRewrite = (path: string) => !!path && !NO_REWRITE.test(path)

export interface Rect {
  top: number
  left: number
  bottom: number
  right?: number
}

/** Under the selection, never lower than 44 px above the window's bottom nor nearer than 8 px to its left. */
export function buttonPosition(rect: Rect, innerHeight: number): { top: number; left: number } {
  return { top: Math.min(rect.bottom + 6, innerHeight - 36 - 8), left: Math.max(rect.left, 8) }
}

/** The prompt's context item for a passage: a comment on the whole document. */
export function rewriteContextItem(path: string, text: string): ContextItem {
  const item: Omit<ContextItem, "key"> = { type: "file", path, comment: text, preview: text.slice(0, 300) }
  return { ...item, key: keyForItem(item) }
}

function markedAncestor(node: Node | null): HTMLElement | undefined {
  const el = node instanceof Element ? node : node?.parentElement
  return (el?.closest(`[${DOCUMENT_PREVIEW_ATTR}]`) as HTMLElement | null) ?? undefined
}

export function AiRewrite(props: { label: string; onAddToChat: (path: string, text: string) => void }) {
  const [pending, setPending] = createSignal<{ path: string; text: string; top: number; left: number }>()

  const handleTextSelect = (path: string, text: string, rect: Rect) => {
    if (!offersRewrite(path) || !text.trim()) return setPending(undefined)
    setPending({ path, text: text.trim(), ...buttonPosition(rect, window.innerHeight) })
  }
  const handleTextClear = () => setPending(undefined)
  const handleAddToChat = () => {
    const p = pending()
    if (!p?.text) return
    props.onAddToChat(p.path, p.text)
    setPending(undefined)
  }

  // selections in marked elements of the page
  // the part of the selection inside the preview it starts in (a triple click reaches into the next block)
  const readSelection = () => {
    const sel = window.getSelection()
    if (!sel || sel.isCollapsed || sel.rangeCount === 0) return
    const range = sel.getRangeAt(0).cloneRange()
    const host = markedAncestor(range.startContainer) ?? markedAncestor(range.endContainer)
    if (!host) return
    if (!host.contains(range.startContainer)) range.setStart(host, 0)
    if (!host.contains(range.endContainer)) range.setEnd(host, host.childNodes.length)
    const text = range.toString().trim()
    if (!text) return
    handleTextSelect(host.getAttribute(DOCUMENT_PREVIEW_ATTR) ?? "", text, range.getBoundingClientRect())
  }
  const onButton = (e: Event) => !!(e.target as Element | null)?.closest?.('[data-component="ai-rewrite"]')
  const onMouseDown = (e: MouseEvent) => {
    if (!onButton(e)) handleTextClear()
  }
  const onMouseUp = (e: MouseEvent) => {
    if (!onButton(e)) setTimeout(readSelection, 0)
  }
  // selections reported by marked frames: only from the frame's own window
  const onMessage = (event: MessageEvent) => {
    const data = event.data as { type?: string; text?: unknown; rect?: Rect } | null
    if (!data || !data.type) return
    // the preview frames' own reporter speaks the same shape under its own names
    const select = data.type === SELECTION_MESSAGE || data.type === "blob-iframe-select"
    const clear = data.type === CLEAR_MESSAGE || data.type === "blob-iframe-clear"
    if (!select && !clear) return
    const frame = [...document.querySelectorAll<HTMLIFrameElement>(`iframe[${DOCUMENT_PREVIEW_ATTR}]`)].find(
      (f) => f.contentWindow !== null && f.contentWindow === event.source,
    )
    if (!frame) return
    if (clear || typeof data.text !== "string" || !data.rect) return handleTextClear()
    const box = frame.getBoundingClientRect()
    const r = data.rect
    handleTextSelect(frame.getAttribute(DOCUMENT_PREVIEW_ATTR) ?? "", data.text, {
      top: Number(r.top) + box.top,
      bottom: Number(r.bottom) + box.top,
      left: Number(r.left) + box.left,
    })
  }
  document.addEventListener("mousedown", onMouseDown)
  document.addEventListener("mouseup", onMouseUp)
  window.addEventListener("message", onMessage)
  onCleanup(() => {
    document.removeEventListener("mousedown", onMouseDown)
    document.removeEventListener("mouseup", onMouseUp)
    window.removeEventListener("message", onMessage)
  })

  return (
    <Show when={pending()}>
      {(p) => (
        <button
          type="button"
          data-component="ai-rewrite"
          class="fixed z-[1000] flex items-center gap-1 rounded-full px-3 py-1 text-12-medium text-white shadow transition-transform hover:scale-105 active:scale-95"
          style={{ top: `${p().top}px`, left: `${p().left}px`, background: "linear-gradient(135deg, #6366f1, #8b5cf6)" }}
          onMouseDown={(e) => e.preventDefault()}
          onClick={handleAddToChat}
        >
          <span aria-hidden="true">✨</span>
          {props.label}
        </button>
      )}
    </Show>
  )
}
