import type { Terminal } from "ghostty-web"

// The emulator's own loop redraws its canvas on every animation frame while it is open, so an
// idle terminal keeps the engine painting and compositing ~60 frames a second. This replaces the
// loop with one frame per change: output, a resize, a scroll, the pointer and keys over the
// screen, a selection, the cursor's blink. Every frame the page shows costs the window a redraw,
// so the cursor, like GTK's own, stops blinking (and stays shown) after a quiet while.

type Internals = {
  isDisposed: boolean
  isOpen: boolean
  viewportY: number
  scrollbarOpacity: number
  lastCursorY: number
  animationFrameId?: number
  element?: HTMLElement
  renderer?: Renderer
  wasmTerm?: { getCursor(): { y: number } }
  cursorMoveEmitter: { fire(): void }
  selectionManager?: { requestRender(): void }
  animateScroll?: () => void
  startRenderLoop(): void
  dispose(): void
} & Record<string, unknown>

type Renderer = {
  render(...args: unknown[]): void
  cursorBlink: boolean
  cursorBlinkInterval?: number
  cursorVisible: boolean
  startCursorBlink(): void
  stopCursorBlink(): void
}

// Calls after which the screen may look different.
const CHANGING = [
  "writeInternal",
  "resize",
  "clear",
  "reset",
  "focus",
  "blur",
  "clearSelection",
  "selectAll",
  "select",
  "selectLines",
  "scrollLines",
  "scrollPages",
  "scrollToTop",
  "scrollToBottom",
  "scrollToLine",
  "handleOptionChange",
  "processMouseMove",
  "processScrollbarDrag",
] as const

const POINTER_AND_KEYS = ["wheel", "mousedown", "mousemove", "mouseup", "mouseleave", "click", "dblclick", "contextmenu", "keydown", "focusin", "focusout"]

const BLINK_MS = 530
/** How long the cursor blinks after the last output, key or pointer move. */
export const BLINK_FOR_MS = 10_000

/** Call before `open()`: from then on the terminal draws only when something changed. */
export function drawOnDemand(emulator: Terminal): void {
  const t = emulator as unknown as Internals
  let frame = 0
  const draw = () => {
    frame = 0
    t.animationFrameId = undefined
    if (t.isDisposed || !t.isOpen || !t.renderer || !t.wasmTerm) return
    t.renderer.render(t.wasmTerm, false, t.viewportY, t, t.scrollbarOpacity)
    const cursor = t.wasmTerm.getCursor()
    if (cursor.y !== t.lastCursorY) {
      t.lastCursorY = cursor.y
      t.cursorMoveEmitter.fire()
    }
  }
  const request = () => {
    if (frame || t.isDisposed) return
    frame = requestAnimationFrame(draw)
    t.animationFrameId = frame
  }
  let blinkUntil = 0
  // a change: drawn, and the cursor blinks again for a while
  const changed = () => {
    request()
    blinkUntil = performance.now() + BLINK_FOR_MS
    const renderer = t.renderer
    if (renderer?.cursorBlink && renderer.cursorBlinkInterval === undefined) renderer.startCursorBlink()
  }

  for (const name of CHANGING) {
    const original = t[name]
    if (typeof original !== "function") continue
    t[name] = function (this: unknown, ...args: unknown[]) {
      try {
        return (original as (...a: unknown[]) => unknown).apply(this, args)
      } finally {
        changed()
      }
    }
  }
  if (typeof t.animateScroll === "function") {
    const step = t.animateScroll
    t.animateScroll = () => {
      step()
      changed()
    }
  }

  const removers: (() => void)[] = []
  const listen = (target: EventTarget, type: string, handler: (event: Event) => void) => {
    target.addEventListener(type, handler, { passive: true })
    removers.push(() => target.removeEventListener(type, handler))
  }

  // open() ends by starting the loop: the renderer, the selection and the element exist by then
  t.startRenderLoop = () => {
    const renderer = t.renderer
    if (renderer) {
      renderer.startCursorBlink = function (this: Renderer) {
        blinkUntil = Math.max(blinkUntil, performance.now() + BLINK_FOR_MS)
        this.cursorBlinkInterval = window.setInterval(() => {
          const resting = performance.now() >= blinkUntil
          if (resting) {
            window.clearInterval(this.cursorBlinkInterval)
            this.cursorBlinkInterval = undefined
            if (this.cursorVisible) return
          }
          this.cursorVisible = resting || !this.cursorVisible
          request()
        }, BLINK_MS)
      }
      if (renderer.cursorBlinkInterval !== undefined) {
        renderer.stopCursorBlink()
        renderer.startCursorBlink()
      }
    }
    if (t.selectionManager) t.selectionManager.requestRender = request
    if (t.element) for (const type of POINTER_AND_KEYS) listen(t.element, type, changed)
    // a selection dragged beyond the screen
    listen(document, "mousemove", (event) => (event as MouseEvent).buttons !== 0 && changed())
    listen(document, "mouseup", request)
    draw()
  }

  const dispose = t.dispose
  t.dispose = function (this: unknown) {
    for (const remove of removers.splice(0)) remove()
    if (frame) cancelAnimationFrame(frame)
    frame = 0
    return dispose.apply(this)
  }
}
