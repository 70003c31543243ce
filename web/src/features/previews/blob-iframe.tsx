// A document in a sandboxed frame loaded from a temporary object URL. The frame never gets the
// page's origin; only messages whose source is this frame's own window are heard.
import { createEffect, onCleanup, onMount, Show, type JSX } from "solid-js"
import { frameDocument } from "./frame-document"

export interface SelectionRect {
  top: number
  bottom: number
  left: number
  right: number
}

export const FRAME_SANDBOX = "allow-scripts"
/**
 * No frame may use the microphone or camera: the shell grants the page's media requests by the
 * top page's address alone, so a frame's own request would pass as the page's.
 */
export const FRAME_ALLOW = "microphone 'none'; camera 'none'; display-capture 'none'"

export function BlobIframe(props: {
  html: string
  class?: string
  style?: JSX.CSSProperties
  title?: string
  /** The project path of the document shown, for AI Rewrite of its selections. */
  documentPath?: string
  onTextSelect?: (text: string, rect: SelectionRect) => void
  onTextClear?: () => void
  /** Messages of the frame other than selections (e.g. a sheet's list of names). */
  onMessage?: (data: Record<string, unknown>) => void
  ref?: (frame: HTMLIFrameElement) => void
}) {
  let frame: HTMLIFrameElement | undefined
  let url: string | undefined
  const revoke = () => {
    if (url) URL.revokeObjectURL(url)
    url = undefined
  }
  createEffect(() => {
    const html = props.html
    if (!frame || !html) return
    const next = URL.createObjectURL(new Blob([frameDocument(html)], { type: "text/html;charset=utf-8" }))
    frame.src = next
    revoke()
    url = next
  })
  onCleanup(revoke)

  const onMessage = (event: MessageEvent) => {
    if (!frame || event.source !== frame.contentWindow) return
    const data = event.data as Record<string, unknown> | null
    if (!data || typeof data !== "object") return
    if (data.type === "blob-iframe-select" && typeof data.text === "string" && data.text) {
      const r = (data.rect ?? {}) as Partial<SelectionRect>
      const box = frame.getBoundingClientRect()
      const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0)
      props.onTextSelect?.(data.text, {
        top: num(r.top) + box.top,
        bottom: num(r.bottom) + box.top,
        left: num(r.left) + box.left,
        right: num(r.right) + box.left,
      })
    } else if (data.type === "blob-iframe-clear") props.onTextClear?.()
    else props.onMessage?.(data)
  }
  onMount(() => window.addEventListener("message", onMessage))
  onCleanup(() => window.removeEventListener("message", onMessage))

  return (
    <Show when={props.html}>
      <iframe
        ref={(el) => {
          frame = el
          props.ref?.(el)
        }}
        data-component="blob-iframe"
        data-document-preview={props.documentPath}
        sandbox={FRAME_SANDBOX}
        allow={FRAME_ALLOW}
        referrerPolicy="no-referrer"
        title={props.title ?? "preview"}
        class={props.class}
        style={{ border: "0", width: "100%", ...props.style }}
      />
    </Show>
  )
}
