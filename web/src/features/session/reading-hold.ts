// What is read stays where it is on the screen when a turn above the view changes height: drawn
// for the first time as it comes near (earlier turns skip layout until then), drawn again after
// it was released, or its text rendered late. An engine that anchors scrolling does this itself;
// WebKit does not, so the scroller moves by the same amount, before the frame is painted.
import { onCleanup } from "solid-js"

export interface ReadingHold {
  /** Watches `el` (a child of the scroller's content) until the calling scope ends. */
  observe(el: HTMLElement): void
}

export const anchorsNatively = (scroller: HTMLElement) =>
  typeof CSS !== "undefined" && !!CSS.supports?.("overflow-anchor", "auto") && getComputedStyle(scroller).overflowAnchor !== "none"

export function createReadingHold(scroller: () => HTMLElement | undefined): ReadingHold {
  const heights = new WeakMap<Element, number>()
  let observer: ResizeObserver | undefined

  const resized = (entries: ResizeObserverEntry[]) => {
    const el = scroller()
    const hold = !!el && !anchorsNatively(el)
    // In document order: each move keeps the later ones' places on the screen as they were.
    const targets = entries.map((e) => e.target as HTMLElement)
    targets.sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1))
    for (const target of targets) {
      const height = target.offsetHeight
      const last = heights.get(target)
      heights.set(target, height)
      if (!hold || !el || last === undefined || height === last || !target.isConnected) continue
      // wholly above the view before it changed
      if (target.getBoundingClientRect().top - el.getBoundingClientRect().top + last <= 0) el.scrollTop += height - last
    }
  }

  onCleanup(() => observer?.disconnect())

  return {
    observe(el) {
      if (typeof ResizeObserver === "undefined") return
      observer ??= new ResizeObserver(resized)
      observer.observe(el)
      onCleanup(() => {
        observer?.unobserve(el)
        heights.delete(el)
      })
    },
  }
}
